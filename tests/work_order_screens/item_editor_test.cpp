#include <gtest/gtest.h>

#include <QComboBox>

#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/choice_list.h"
#include "support/manual_clock.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

QString itemRoute(const QString& id, const QString& kind, const QString& rest) {
    return "/documents/" + id + "/work-order/items/" + kind + rest;
}

QString part(test::WorkOrderApp& running, const QString& article, const QString& name, const QString& unit,
             const QString& price) {
    return running.directories().save(
        "parts", RowMap{{"article_number", article}, {"name", name}, {"unit", unit}, {"unit_price", price}});
}

WorkOrderItemEditScreen* withParts(WorkOrderItemEditScreen* screen) {
    if (screen != nullptr) {
        test::waitUntil([&] {
            return !screen->partPicker()->rows().isEmpty() || screen->noPartsLabel()->isVisibleTo(screen);
        });
    }
    return screen;
}

}  // namespace

TEST(WorkOrderItemEditor, TheTotalFollowsQuantityAndPriceWhileTyping) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "cost", "/new"));
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->isGroupForm());
    EXPECT_TRUE(screen->field("total_price")->lineEdit()->isReadOnly());
    test::typeInto(screen->field("quantity"), "3");
    EXPECT_EQ(screen->text("total_price"), "");
    test::typeInto(screen->field("unit_price"), "150,5");
    EXPECT_EQ(screen->text("total_price"), "451,50");
    test::clearField(screen->field("quantity"));
    EXPECT_EQ(screen->text("total_price"), "");
    EXPECT_EQ(screen->unitChoice()->entries().size(), 5);

    test::typeInto(screen->field("quantity"), "2");
    test::typeInto(screen->field("name"), "  Мойка  ");
    screen->unitChoice()->choose("ч");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), itemRoute(id, "cost", ""));
    const std::vector<WorkOrderCostLine> lines = running.lines().costLines(id);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back().name, "Мойка");
    EXPECT_EQ(lines.back().unit, "ч");
    EXPECT_EQ(lines.back().totalPrice, "301,00");
}

TEST(WorkOrderItemEditor, AStoredUnitOutsideTheListComesFirstAndALumpSumStaysUntilChanged) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString material =
        running.lines().saveMaterial({id, std::nullopt, "Смазка", QString("упак"), QString("2"),
                                      QString("100"), QString("999,00"), std::nullopt});
    const QString lump = running.lines().saveCostLine(
        {id, std::nullopt, "Ремонт", QString("н/ч"), std::nullopt, std::nullopt, QString("15\u00A0000,00")});

    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "materials", "/" + material + "/edit"));
    ASSERT_NE(screen, nullptr);
    const QList<ChoiceList::Entry> units = screen->unitChoice()->entries();
    ASSERT_EQ(units.size(), 9);
    EXPECT_EQ(units.first().value, "упак");
    EXPECT_EQ(units.at(1).value, "ч");
    EXPECT_EQ(screen->unitChoice()->currentValue(), "упак");
    EXPECT_EQ(screen->text("total_price"), "200,00");  // follows quantity and price, not the stored total

    // A lump sum without quantity and price keeps its total until one of them changes.
    screen = running.item(itemRoute(id, "cost", "/" + lump + "/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->text("total_price"), "15\u00A0000,00");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(
        std::get<WorkOrderCostLine>(*running.lines().byId(WorkOrderLineKind::costLine, lump)).totalPrice,
        "15\u00A0000,00");
    screen = running.item(itemRoute(id, "cost", "/" + lump + "/edit"));
    ASSERT_NE(screen, nullptr);
    test::typeInto(screen->field("quantity"), "1");
    EXPECT_EQ(screen->text("total_price"), "");
}

TEST(WorkOrderItemEditor, APartFillsTheLineAndNotSelectedDropsOnlyTheLink) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString filter = part(running, "F-100", "Фильтр масляный", "шт", "1250,5");
    WorkOrderItemEditScreen* screen = withParts(running.item(itemRoute(id, "materials", "/new")));
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->partPicker()->rows().size(), 1);
    EXPECT_EQ(screen->partPicker()->rows().first().title, "Фильтр масляный · F-100");
    EXPECT_EQ(screen->partPicker()->shownText(), "Не выбрано");
    test::typeInto(screen->field("quantity"), "2");
    ASSERT_TRUE(screen->partPicker()->choose(filter));
    EXPECT_EQ(screen->partId(), filter);
    EXPECT_EQ(screen->text("article_or_name"), "Фильтр масляный");
    EXPECT_EQ(screen->text("unit"), "шт");
    EXPECT_EQ(screen->unitChoice()->currentValue(), "шт");
    EXPECT_EQ(screen->text("unit_price"), "1250,5");
    EXPECT_EQ(screen->text("total_price"), "2\u00A0501,00");

    QTest::mouseClick(screen->findChild<QToolButton*>("partNotSelected"), Qt::LeftButton);
    EXPECT_EQ(screen->partId(), std::nullopt);
    EXPECT_EQ(screen->partPicker()->shownText(), "Не выбрано");
    EXPECT_EQ(screen->text("article_or_name"), "Фильтр масляный");
    EXPECT_EQ(screen->text("unit_price"), "1250,5");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    const std::vector<WorkOrderMaterial> materials = running.lines().materials(id);
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(materials.front().partId, std::nullopt);
    EXPECT_EQ(materials.front().articleOrName, "Фильтр масляный");
}

TEST(WorkOrderItemEditor, ADeletedPartShowsNotSelectedAndSavingKeepsTheLink) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString gone = part(running, "X-1", "Ремкомплект", "шт", "10");
    part(running, "X-2", "Прокладка", "шт", "5");
    const QString material =
        running.lines().saveMaterial({id, std::nullopt, "Ремкомплект", QString("шт"), QString("1"),
                                      QString("10"), QString("10,00"), gone});
    running.directories().remove("parts", gone);
    WorkOrderItemEditScreen* screen =
        withParts(running.item(itemRoute(id, "materials", "/" + material + "/edit")));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->partPicker()->rows().size(), 1);
    EXPECT_EQ(screen->partPicker()->shownText(), "Не выбрано");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(
        std::get<WorkOrderMaterial>(*running.lines().byId(WorkOrderLineKind::material, material)).partId,
        gone);

    // An empty catalogue shows only its note.
    running.db()->execute("UPDATE parts SET deleted_at = '2026-01-01T00:00:00'");
    screen = withParts(running.item(itemRoute(id, "materials", "/new")));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->noPartsLabel()->isVisibleTo(screen));
    EXPECT_EQ(screen->noPartsLabel()->text(), "Запчастей пока нет");
}

TEST(WorkOrderItemEditor, TheGroupFormAddsTheNamedRowsAfterTheExistingOperations) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    running.lines().saveOperation({id, std::nullopt, std::nullopt, "Диагностика", std::nullopt});
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->isGroupForm());
    EXPECT_EQ(screen->operationRowCount(), 1);
    EXPECT_FALSE(screen->operationName(0)
                     ->parentWidget()
                     ->findChild<QToolButton*>("removeOperationRow")
                     ->isVisibleTo(screen));
    QTest::mouseClick(screen->addRowButton(), Qt::LeftButton);
    QTest::mouseClick(screen->addRowButton(), Qt::LeftButton);
    ASSERT_EQ(screen->operationRowCount(), 3);
    test::typeInto(screen->field("defect_reason"), "Течь гидравлики");
    test::typeInto(screen->operationName(0), "Замена");
    test::typeInto(screen->operationHours(0), "2,5");
    test::typeInto(screen->operationName(1), "   ");
    test::typeInto(screen->operationName(2), "Опрессовка");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), itemRoute(id, "operations", ""));
    const std::vector<WorkOrderOperation> operations = running.lines().operations(id);
    ASSERT_EQ(operations.size(), 3u);
    EXPECT_EQ(operations.at(0).operationName, "Диагностика");
    EXPECT_EQ(operations.at(1).operationName, "Замена");
    EXPECT_EQ(operations.at(1).laborHours, "2,5");
    EXPECT_EQ(operations.at(2).operationName, "Опрессовка");
    EXPECT_EQ(operations.at(2).laborHours, std::nullopt);
    for (int i : {1, 2}) {
        EXPECT_EQ(operations.at(i).defectReason, "Течь гидравлики");
    }

    // A row is removed with its own button; one row cannot be removed.
    screen = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->addRowButton(), Qt::LeftButton);
    test::typeInto(screen->operationName(1), "Вторая");
    screen->removeOperationRow(0);
    ASSERT_EQ(screen->operationRowCount(), 1);
    EXPECT_EQ(screen->operationName(0)->text(), "Вторая");
    screen->removeOperationRow(0);
    EXPECT_EQ(screen->operationRowCount(), 1);
}

TEST(WorkOrderItemEditor, APeriodKeepsItsCommentAndPicksItsTimes) {
    test::WorkOrderApp running;
    test::ScriptedDialogs dialogs;
    running.clock.set(LocalDateTime::fromParts(2026, 3, 5, 14, 37));
    const QString id = running.newWorkOrder();
    const QString period = running.lines().savePeriod(
        {id, std::nullopt, QString("05.03.2026"), QString("7:5"), QString("24:00"), QString("Ночной выезд")});
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "periods", "/" + period + "/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->field("start_time")->lineEdit()->isReadOnly());

    const struct {
        const char* key;
        QString stored;
        DialogAnswer answer;
        QString opensAt;
        QString after;
    } cases[] = {
        {"start_time", "7:5", QString("07:30"), "07:05", "07:30"},
        {"end_time", "24:00", QString("16:00"), "14:37", "16:00"},
        {"end_time", "x", 0, "14:37", "x"},  // cancelled: the text stays
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stored.toStdString());
        screen->setText(row.key, row.stored);
        dialogs.answerNext(row.answer);
        QTest::mouseClick(screen->field(row.key)->lineEdit(), Qt::LeftButton);
        ASSERT_FALSE(dialogs.requests().isEmpty());
        EXPECT_EQ(dialogs.requests().last().kind, DialogRequest::Kind::time);
        EXPECT_EQ(dialogs.requests().last().values, QStringList{row.opensAt});
        EXPECT_EQ(screen->text(row.key), row.after);
    }

    // The work date: this year only.
    dialogs.answerNext(QString("2026-12-31"));
    screen->pick("work_date");
    EXPECT_EQ(dialogs.requests().last().kind, DialogRequest::Kind::date);
    EXPECT_EQ(dialogs.requests().last().values, (QStringList{"2026-03-05", "2026-01-01", "2026-12-31"}));
    EXPECT_EQ(screen->text("work_date"), "31.12.2026");

    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    const auto saved = std::get<WorkOrderPeriod>(*running.lines().byId(WorkOrderLineKind::period, period));
    EXPECT_EQ(saved.comment, "Ночной выезд");
    EXPECT_EQ(saved.workDate, "31.12.2026");
    EXPECT_EQ(saved.startTime, "07:30");
    EXPECT_EQ(saved.endTime, "x");
    WorkOrderItemsScreen* list = running.landed<WorkOrderItemsScreen>([](auto* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowSubtitle(0), "Ночной выезд");
    EXPECT_EQ(list->rowTitle(0), "31.12.2026 · 07:30 · x");
}

TEST(WorkOrderItemEditor, AnUnknownIdSavesUnderThatIdAndAFailedSaveLeavesOneFatalEntry) {
    test::WorkOrderApp running;
    running.core->crashReporter().installErrorHooks();
    const QString id = running.newWorkOrder();
    WorkOrderItemEditScreen* screen =
        running.item(itemRoute(id, "operations", "/line%2Bfrom-elsewhere/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->isGroupForm());
    EXPECT_EQ(screen->text("operation_name"), "");
    test::typeInto(screen->field("operation_name"), "Сварка");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    const auto saved = running.lines().byId(WorkOrderLineKind::operation, "line+from-elsewhere");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(std::get<WorkOrderOperation>(*saved).operationName, "Сварка");
    EXPECT_EQ(std::get<WorkOrderOperation>(*saved).defectReason, "");  // blank is the empty text

    screen = running.item(itemRoute(id, "operations", "/line%2Bfrom-elsewhere/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->text("operation_name"), "Сварка");
    running.db()->execute(
        "CREATE TRIGGER fail_line BEFORE UPDATE ON work_order_operations BEGIN SELECT RAISE(ABORT, "
        "'injected'); END");
    test::typeInto(screen->field("operation_name"), " 2");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(running.fatalLogs(), 1);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(screen->text("operation_name"), "Сварка 2");
}
