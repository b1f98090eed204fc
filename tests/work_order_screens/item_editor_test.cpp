/*
 * Drives the editor of a single work order line through a running application and checks what ends
 * up stored. The tests open an editor route, type or pick values with simulated input, leave by
 * Save, Back or the router, and read the line back through running.lines(). The four kinds (cost,
 * materials, operations, periods) share one screen class, with a group form for new operations. A
 * save that succeeds moves on to the list, so the tests open the route again before they go on
 * editing. A refused or failed save must leave the same screen in place with its text, and
 * failures of the store are provoked with SQLite triggers.
 */
#include <gtest/gtest.h>

#include <QComboBox>

#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/choice_list.h"
#include "support/manual_clock.h"
#include "support/screenshot.h"
#include "core/l10n/app_localizations.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

// The rest is appended as it stands, so it brings its own leading slash: "/new" gives the form for
// a new line, "/<line>/edit" an existing one, and an empty text the list. Nothing is escaped here;
// an id with special characters must be passed already encoded.
QString itemRoute(const QString& id, const QString& kind, const QString& rest) {
    return "/documents/" + id + "/work-order/items/" + kind + rest;
}

// Returns the id under which the part was saved, which the tests use as the link from a material
// line. The price is text with a decimal comma, as in the form.
QString part(test::WorkOrderApp& running, const QString& article, const QString& name, const QString& unit,
             const QString& price) {
    return running.directories().save(
        "parts", RowMap{{"article_number", article}, {"name", name}, {"unit", unit}, {"unit_price", price}});
}

// The catalogue may arrive after the screen itself, so this waits for one of its two end states:
// rows in the picker, or the note that there are none. A null screen is passed through for the
// caller's own ASSERT_NE to report. The outcome of the wait is not checked here; a catalogue that
// never shows up fails the expectations that follow in the test.
WorkOrderItemEditScreen* withParts(WorkOrderItemEditScreen* screen) {
    if (screen != nullptr) {
        test::waitUntil([&] {
            return !screen->partPicker()->rows().isEmpty() || screen->noPartsLabel()->isVisibleTo(screen);
        });
    }
    return screen;
}

}  // namespace

// The total is derived, so its field is read-only, and it is present only while both factors are:
// 3 × 150,5 gives 451,50, and taking either factor away empties it.
TEST(WorkOrderItemEditor, TheTotalFollowsQuantityAndPriceWhileTyping) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "cost", "/new"));
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->isGroupForm());
    EXPECT_TRUE(screen->field("total_price")->lineEdit()->isReadOnly());
    test::typeInto(screen->field("quantity"), "3");
    // One factor alone gives an empty total, not a zero.
    EXPECT_EQ(screen->text("total_price"), "");
    test::typeInto(screen->field("unit_price"), "150,5");
    EXPECT_EQ(screen->text("total_price"), "451,50");
    // Clearing a factor must also clear the product already shown, otherwise an outdated total
    // could be saved.
    test::clearField(screen->field("quantity"));
    EXPECT_EQ(screen->text("total_price"), "");
    EXPECT_EQ(screen->unitChoice()->entries().size(), 5);

    // The price is still 150,5 from above, so the total that gets stored is 2 × 150,5 = 301,00.
    test::typeInto(screen->field("quantity"), "2");
    // The spaces around the name are there to show that saving trims them.
    test::typeInto(screen->field("name"), "  Мойка  ");
    screen->unitChoice()->choose("ч");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    // A successful save lands on the list of the same kind, which is the item route with nothing
    // after it.
    EXPECT_EQ(running.router().currentLocation(), itemRoute(id, "cost", ""));
    const std::vector<WorkOrderCostLine> lines = running.lines().costLines(id);
    // A new work order already has four standard cost lines, so the saved one is the fifth and
    // comes last.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back().name, "Мойка");
    EXPECT_EQ(lines.back().unit, "ч");
    EXPECT_EQ(lines.back().totalPrice, "301,00");
}

TEST(WorkOrderItemEditor, AStoredUnitOutsideTheListComesFirstAndALumpSumStaysUntilChanged) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    // The stored total of 999,00 contradicts 2 × 100 on purpose: only then can the test tell a
    // recalculated total from one that was merely loaded.
    const QString material =
        running.lines().saveMaterial({id, std::nullopt, "Смазка", QString("упак"), QString("2"),
                                      QString("100"), QString("999,00"), std::nullopt});
    // A lump sum has a total but neither quantity nor price, so there is nothing to recalculate it
    // from. The total is written with a no-break space between digit groups, the same form the
    // editor prints.
    const QString lump = running.lines().saveCostLine(
        {id, std::nullopt, "Ремонт", QString("н/ч"), std::nullopt, std::nullopt, QString("15\u00A0000,00")});

    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "materials", "/" + material + "/edit"));
    ASSERT_NE(screen, nullptr);
    const QList<ChoiceList::Entry> units = screen->unitChoice()->entries();
    // The stored unit stands in front of eight others, so the entry that follows it is the regular
    // "ч". Without the extra entry the picker could not show the stored unit as its current value.
    ASSERT_EQ(units.size(), 9);
    EXPECT_EQ(units.first().value, "упак");
    EXPECT_EQ(units.at(1).value, "ч");
    EXPECT_EQ(screen->unitChoice()->currentValue(), "упак");
    EXPECT_EQ(screen->text("total_price"), "200,00");  // follows quantity and price, not the stored total

    // A lump sum without quantity and price keeps its total until one of them changes.
    screen = running.item(itemRoute(id, "cost", "/" + lump + "/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->text("total_price"), "15\u00A0000,00");
    // Saving an untouched lump sum must write the same total back and not replace it with the
    // empty result of two missing factors.
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(
        std::get<WorkOrderCostLine>(*running.lines().byId(WorkOrderLineKind::costLine, lump)).totalPrice,
        "15\u00A0000,00");
    // The save above left the editor, so the line is opened again with its stored values.
    screen = running.item(itemRoute(id, "cost", "/" + lump + "/edit"));
    ASSERT_NE(screen, nullptr);
    // A quantity without a price has no product, so from this change on the old lump sum no longer
    // applies and the total goes empty.
    test::typeInto(screen->field("quantity"), "1");
    EXPECT_EQ(screen->text("total_price"), "");
}

// Choosing a part copies its name, unit and price into the line and keeps its id as a link. Taking
// the selection back removes that id alone; the copied values then count as the line's own text.
TEST(WorkOrderItemEditor, APartFillsTheLineAndNotSelectedDropsOnlyTheLink) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString filter = part(running, "F-100", "Фильтр масляный", "шт", "1250,5");
    WorkOrderItemEditScreen* screen = withParts(running.item(itemRoute(id, "materials", "/new")));
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->partPicker()->rows().size(), 1);
    // The row title joins name and article number, so parts with the same name can be told apart.
    EXPECT_EQ(screen->partPicker()->rows().first().title, "Фильтр масляный · F-100");
    EXPECT_EQ(screen->partPicker()->shownText(), "Не выбрано");
    // The quantity is entered before the part is chosen, so the choice alone has to bring about
    // the total: 2 × 1250,5 = 2501,00, printed with a no-break space after the 2.
    test::typeInto(screen->field("quantity"), "2");
    ASSERT_TRUE(screen->partPicker()->choose(filter));
    EXPECT_EQ(screen->partId(), filter);
    EXPECT_EQ(screen->text("article_or_name"), "Фильтр масляный");
    EXPECT_EQ(screen->text("unit"), "шт");
    EXPECT_EQ(screen->unitChoice()->currentValue(), "шт");
    // The price arrives exactly as the catalogue holds it, without padding to two decimals or
    // digit groups; only the total is formatted.
    EXPECT_EQ(screen->text("unit_price"), "1250,5");
    EXPECT_EQ(screen->text("total_price"), "2\u00A0501,00");

    // This button is the deliberate way to drop the link. The next test shows the other case,
    // where the picker reads the same although a link is still held.
    QTest::mouseClick(screen->findChild<QToolButton*>("partNotSelected"), Qt::LeftButton);
    EXPECT_EQ(screen->partId(), std::nullopt);
    EXPECT_EQ(screen->partPicker()->shownText(), "Не выбрано");
    EXPECT_EQ(screen->text("article_or_name"), "Фильтр масляный");
    EXPECT_EQ(screen->text("unit_price"), "1250,5");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    const std::vector<WorkOrderMaterial> materials = running.lines().materials(id);
    ASSERT_EQ(materials.size(), 1u);
    // The missing link is stored as null while the copied name stays with the line.
    EXPECT_EQ(materials.front().partId, std::nullopt);
    EXPECT_EQ(materials.front().articleOrName, "Фильтр масляный");
}

// The picker shows "Не выбрано" both for a line without a part and for one whose part was deleted.
// Saving must not confuse the two: as long as the user does not touch the picker, the stored id is
// written back unchanged.
TEST(WorkOrderItemEditor, ADeletedPartShowsNotSelectedAndSavingKeepsTheLink) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString gone = part(running, "X-1", "Ремкомплект", "шт", "10");
    // A second part keeps the catalogue from being empty after the first is removed, so the picker
    // still has a row to offer.
    part(running, "X-2", "Прокладка", "шт", "5");
    const QString material =
        running.lines().saveMaterial({id, std::nullopt, "Ремкомплект", QString("шт"), QString("1"),
                                      QString("10"), QString("10,00"), gone});
    // The part is removed only after the material line refers to it, which leaves a line linked to
    // a part that the picker no longer lists.
    running.directories().remove("parts", gone);
    WorkOrderItemEditScreen* screen =
        withParts(running.item(itemRoute(id, "materials", "/" + material + "/edit")));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->partPicker()->rows().size(), 1);
    EXPECT_EQ(screen->partPicker()->shownText(), "Не выбрано");
    // Nothing was chosen or cleared, so this save has to carry the hidden id along.
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(
        std::get<WorkOrderMaterial>(*running.lines().byId(WorkOrderLineKind::material, material)).partId,
        gone);

    // An empty catalogue shows only its note.
    running.db()->execute("UPDATE parts SET deleted_at = '2026-01-01T00:00:00'");
    // All parts are now marked as deleted, so the wait in withParts ends on the note and not on a
    // row.
    screen = withParts(running.item(itemRoute(id, "materials", "/new")));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->noPartsLabel()->isVisibleTo(screen));
    EXPECT_EQ(screen->noPartsLabel()->text(), "Запчастей пока нет");
}

// New operations are entered as a group: several rows of name and hours under a single defect
// reason. Each row with a name becomes an operation of its own, appended in row order after those
// already stored.
TEST(WorkOrderItemEditor, TheGroupFormAddsTheNamedRowsAfterTheExistingOperations) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    // An operation that exists beforehand makes the order visible: the new ones must come after
    // it.
    running.lines().saveOperation({id, std::nullopt, std::nullopt, "Диагностика", std::nullopt});
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->isGroupForm());
    EXPECT_EQ(screen->operationRowCount(), 1);
    // While there is only one row its remove button is hidden, as the form needs at least one row.
    EXPECT_FALSE(screen->operationName(0)
                     ->parentWidget()
                     ->findChild<QToolButton*>("removeOperationRow")
                     ->isVisibleTo(screen));
    QTest::mouseClick(screen->addRowButton(), Qt::LeftButton);
    QTest::mouseClick(screen->addRowButton(), Qt::LeftButton);
    ASSERT_EQ(screen->operationRowCount(), 3);
    // The reason is one field for the whole form and is copied into each operation it stores.
    test::typeInto(screen->field("defect_reason"), "Течь гидравлики");
    test::typeInto(screen->operationName(0), "Замена");
    test::typeInto(screen->operationHours(0), "2,5");
    // A name made of spaces counts as no name, so this middle row is skipped. Of the three rows
    // two are stored, which with the existing operation makes the three expected below.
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
    // Hours left blank on a named row are stored as null, not as an empty text.
    EXPECT_EQ(operations.at(2).laborHours, std::nullopt);
    // Index 0 is the operation from before and is left out, since the reason belongs only to the
    // rows of this form.
    for (int i : {1, 2}) {
        EXPECT_EQ(operations.at(i).defectReason, "Течь гидравлики");
    }

    // A row is removed with its own button; one row cannot be removed.
    screen = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->addRowButton(), Qt::LeftButton);
    // Only the second row gets a text, so after the first is removed it is clear which row is left
    // and that it moved up to index 0.
    test::typeInto(screen->operationName(1), "Вторая");
    screen->removeOperationRow(0);
    ASSERT_EQ(screen->operationRowCount(), 1);
    EXPECT_EQ(screen->operationName(0)->text(), "Вторая");
    // The request to remove the last row is ignored, even when it comes by call and not by the
    // hidden button.
    screen->removeOperationRow(0);
    EXPECT_EQ(screen->operationRowCount(), 1);
}

// Times and dates are picked in dialogs, not typed. The test covers the value a dialog opens with,
// what its answer does to the field, and that values not touched here, such as the comment,
// survive the save.
TEST(WorkOrderItemEditor, APeriodKeepsItsCommentAndPicksItsTimes) {
    test::WorkOrderApp running;
    test::ScriptedDialogs dialogs;
    // The clock is fixed because two results depend on it: a time dialog without a readable start
    // value opens at 14:37, and the latest date offered is the end of 2026.
    running.clock.set(LocalDateTime::fromParts(2026, 3, 5, 14, 37));
    const QString id = running.newWorkOrder();
    // The stored times are deliberately irregular: "7:5" can still be read as 07:05, while "24:00"
    // is not taken as a time of day.
    const QString period = running.lines().savePeriod(
        {id, std::nullopt, QString("05.03.2026"), QString("7:5"), QString("24:00"), QString("Ночной выезд")});
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "periods", "/" + period + "/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->field("start_time")->lineEdit()->isReadOnly());

    // Each case puts a text into the field, scripts the answer of the dialog, and names the time
    // the dialog should open at and the text that should be left afterwards.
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
        // The field refuses typing, so the text is set directly.
        screen->setText(row.key, row.stored);
        // The answer has to be queued before the click, because the click is what opens the
        // dialog.
        dialogs.answerNext(row.answer);
        QTest::mouseClick(screen->field(row.key)->lineEdit(), Qt::LeftButton);
        // Stops the test before last() is called on an empty list.
        ASSERT_FALSE(dialogs.requests().isEmpty());
        EXPECT_EQ(dialogs.requests().last().kind, DialogRequest::Kind::time);
        // "7:5" opens the dialog at 07:05; "24:00" and "x" cannot be read as times, so it opens at
        // the current 14:37.
        EXPECT_EQ(dialogs.requests().last().values, QStringList{row.opensAt});
        EXPECT_EQ(screen->text(row.key), row.after);
    }

    // The work date: up to the end of this year, earlier years too.
    dialogs.answerNext(QString("2026-12-31"));
    screen->pick("work_date");
    EXPECT_EQ(dialogs.requests().last().kind, DialogRequest::Kind::date);
    // The values are the date shown first, the earliest and the latest. The dialog works with ISO
    // dates, while the field shows the day first: 2026-12-31 becomes 31.12.2026.
    EXPECT_EQ(dialogs.requests().last().values, (QStringList{"2026-03-05", "2000-01-01", "2026-12-31"}));
    EXPECT_EQ(screen->text("work_date"), "31.12.2026");

    // The end time is still "x" from the cancelled case. As it is no time, it is not compared with
    // the start, does not hold up the save and is stored as it stands.
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    const auto saved = std::get<WorkOrderPeriod>(*running.lines().byId(WorkOrderLineKind::period, period));
    EXPECT_EQ(saved.comment, "Ночной выезд");
    EXPECT_EQ(saved.workDate, "31.12.2026");
    EXPECT_EQ(saved.startTime, "07:30");
    EXPECT_EQ(saved.endTime, "x");
    // Saving leads to the list, which loads on its own, so its row texts are read only once it
    // reports that it is loaded.
    WorkOrderItemsScreen* list = running.landed<WorkOrderItemsScreen>([](auto* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowSubtitle(0), "Ночной выезд");
    EXPECT_EQ(list->rowTitle(0), "31.12.2026 · 07:30 · x");
}

// An id in the route that matches no line opens an empty single form, and saving creates the line
// under exactly that id. A second edit of the same line is then made to fail in the database.
TEST(WorkOrderItemEditor, AnUnknownIdSavesUnderThatIdAndAFailedSaveSaysSoAndLeavesOneEntry) {
    test::WorkOrderApp running;
    // The hooks go in before the failure is provoked, since the test goes on to check what was
    // logged.
    running.core->crashReporter().installErrorHooks();
    const QString id = running.newWorkOrder();
    // "%2B" in the route stands for a plus sign, so the line is stored under
    // "line+from-elsewhere". A decoding that turned the plus into a space would miss it.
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

    // The line exists now, so this form loads it and its save is an update. That matters for the
    // trigger below, which fires on updates only.
    screen = running.item(itemRoute(id, "operations", "/line%2Bfrom-elsewhere/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->text("operation_name"), "Сварка");
    running.db()->execute(
        "CREATE TRIGGER fail_line BEFORE UPDATE ON work_order_operations BEGIN SELECT RAISE(ABORT, "
        "'injected'); END");
    // typeInto adds to the text already there, so "Сварка" becomes "Сварка 2". Tests that want to
    // replace a value clear the field first.
    test::typeInto(screen->field("operation_name"), " 2");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    // The form stays with what was typed, says that it was not saved, and the log holds why.
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(screen->text("operation_name"), "Сварка 2");
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    // The editor handles the failure itself: it is logged once as a save error with the trigger's
    // message, and not as a fatal one.
    EXPECT_EQ(running.fatalLogs(), 0);
    EXPECT_EQ(running.count(QStringLiteral("SELECT COUNT(*) FROM error_logs WHERE action = 'save' AND "
                                           "screen = 'work_order_item_edit' AND technical_message LIKE '%injected%'")),
              1);
}

namespace {

// Looks the key up in the localization that is current at the moment of the call, so the result
// depends on the language set by then.
QString tr(const char* key) {
    return AppLocalizations::current()->text(QString::fromLatin1(key));
}

// Goes through the button in the app bar, so whatever the screen does before it lets the user
// leave takes part in the test.
void pressBack(WorkOrderItemEditScreen* screen) {
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
}

}  // namespace

// Leaving saves, in every line editor: what was typed is stored when the user goes back.
TEST(WorkOrderItemEditor, BackStoresWhatWasTypedInEveryLineEditor) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    // The lines start without quantity, price, hours or times, so the values found later can only
    // have come from the editor.
    const QString cost = running.lines().saveCostLine({id, std::nullopt, QString("Мойка"), QString("ч"), {}, {}, {}});
    const QString material = running.lines().saveMaterial(
        {id, std::nullopt, QString("Фильтр"), QString("шт"), {}, {}, {}, std::nullopt});
    const QString operation = running.lines().saveOperation({id, std::nullopt, QString(), "Замена", {}});
    const QString period = running.lines().savePeriod({id, std::nullopt, QString("05.03.2026"), {}, {}, {}});
    test::ScriptedDialogs dialogs;
    // One case per kind: the route segment, the line to open, the fields to type into, and a check
    // that reads that line back from the store.
    const struct {
        const char* kind;
        QString line;
        QList<std::pair<const char*, const char*>> typed;
        std::function<void()> check;
    } cases[] = {
        {"cost", cost, {{"quantity", "2"}, {"unit_price", "150"}}, [&] {
             const auto line = std::get<WorkOrderCostLine>(*running.lines().byId(WorkOrderLineKind::costLine, cost));
             EXPECT_EQ(line.quantity, "2");
             EXPECT_EQ(line.unitPrice, "150");
             // The derived total is stored on the way back as well: 2 × 150 = 300,00.
             EXPECT_EQ(line.totalPrice, "300,00");
         }},
        {"materials", material, {{"quantity", "3"}, {"unit_price", "10,5"}}, [&] {
             const auto line =
                 std::get<WorkOrderMaterial>(*running.lines().byId(WorkOrderLineKind::material, material));
             EXPECT_EQ(line.quantity, "3");
             EXPECT_EQ(line.unitPrice, "10,5");
             // 3 × 10,5 = 31,50.
             EXPECT_EQ(line.totalPrice, "31,50");
         }},
        {"operations", operation, {{"labor_hours", "1,5"}}, [&] {
             const auto line =
                 std::get<WorkOrderOperation>(*running.lines().byId(WorkOrderLineKind::operation, operation));
             EXPECT_EQ(line.laborHours, "1,5");
         }},
        {"periods", period, {}, [&] {
             const auto line = std::get<WorkOrderPeriod>(*running.lines().byId(WorkOrderLineKind::period, period));
             EXPECT_EQ(line.startTime, "08:00");
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.kind);
        WorkOrderItemEditScreen* screen = running.item(itemRoute(id, row.kind, "/" + row.line + "/edit"));
        ASSERT_NE(screen, nullptr);
        for (const auto& [key, text] : row.typed) {
            test::typeInto(screen->field(key), QString::fromUtf8(text));
        }
        // The time fields take no typing, so this case has no typed texts and gets its change from
        // a scripted dialog.
        if (QString(row.kind) == "periods") {
            dialogs.answerNext(QString("08:00"));
            screen->pick("start_time");
        }
        // The change must be noticed before Back is pressed, since an editor without changes
        // leaves without writing.
        EXPECT_TRUE(screen->hasChanges());
        pressBack(screen);
        EXPECT_EQ(running.router().currentLocation(), itemRoute(id, row.kind, ""));
        // Reads the store right after Back with no waiting, so the save has to be finished by the
        // time the route has changed.
        row.check();
    }

    // The group form: the named row is stored on the way back.
    WorkOrderItemEditScreen* group = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(group, nullptr);
    test::typeInto(group->operationName(0), "Регулировка клапанов");
    pressBack(group);
    // The operation created at the start plus the row from the group form.
    EXPECT_EQ(running.lines().operations(id).size(), 2u);
    EXPECT_EQ(running.lines().operations(id).back().operationName, "Регулировка клапанов");

    // Nothing typed: Back writes nothing.
    const qint64 rev = running.rev(id);
    const std::size_t costLines = running.lines().costLines(id).size();
    WorkOrderItemEditScreen* untouched = running.item(itemRoute(id, "cost", "/" + cost + "/edit"));
    ASSERT_NE(untouched, nullptr);
    pressBack(untouched);
    // The number of lines alone would not reveal a line that was rewritten in place, so the
    // revision has to stay the same too.
    EXPECT_EQ(running.rev(id), rev);
    EXPECT_EQ(running.lines().costLines(id).size(), costLines);
}

// Another way out (here the dashboard) stores the typed values too, before the next page reads them.
TEST(WorkOrderItemEditor, GoingElsewhereStoresTheTypedValues) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString cost = running.lines().saveCostLine({id, std::nullopt, QString("Мойка"), QString("ч"), {}, {}, {}});
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "cost", "/" + cost + "/edit"));
    ASSERT_NE(screen, nullptr);
    test::typeInto(screen->field("quantity"), "4");
    // The router is told to go directly, past both Back and Save. The line is read straight
    // afterwards, so it must already be stored when this call returns.
    running.router().go("/dashboard");
    const auto line = std::get<WorkOrderCostLine>(*running.lines().byId(WorkOrderLineKind::costLine, cost));
    EXPECT_EQ(line.quantity, "4");
}

// A number typed with digit groups is the number typed: stored as typed, counted as that number.
TEST(WorkOrderItemEditor, GroupedNumbersCountAsTypedAndTextThatIsNoNumberIsRefused) {
    test::WorkOrderApp running;
    // The language is fixed because the error texts are looked up through tr.
    running.setEnglish(false);
    const QString id = running.newWorkOrder();
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "cost", "/new"));
    ASSERT_NE(screen, nullptr);
    test::typeInto(screen->field("name"), "Шлифовка");
    test::typeInto(screen->field("quantity"), "1,25");
    // The dot separates digit groups and the comma the decimals, so this is 2850,50. With a
    // quantity of 1,25 the product is 3563,125, which is rounded up to 3563,13.
    test::typeInto(screen->field("unit_price"), "2.850,50");
    EXPECT_EQ(screen->text("unit_price"), "2.850,50");
    EXPECT_EQ(screen->text("total_price"), QString::fromUtf8("3\u00A0563,13"));
    EXPECT_EQ(screen->field("unit_price")->errorText(), "");

    // Text that reads as no number is named on its field, and nothing is stored.
    const std::size_t before = running.lines().costLines(id).size();
    test::clearField(screen->field("quantity"));
    // A comma followed by a dot fits no way of writing a number, unlike "2.850,50" above. The
    // error shows while typing, before any attempt to save.
    test::typeInto(screen->field("quantity"), "12,5.0");
    EXPECT_EQ(screen->field("quantity")->errorText(), tr("amount_not_a_number"));
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(running.snackText(), tr("fix_marked_fields"));
    // Leaving saves, so a value that cannot be saved also holds the user on the form when Back is
    // pressed; otherwise the input would be lost without a word.
    pressBack(screen);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(running.lines().costLines(id).size(), before);

    // Letters are kept as typed (a Cyrillic «О» for a zero, an exponent, a stray letter) and refused.
    for (const QString typed : {QString::fromUtf8("2О0"), QString("1e3"), QString("12a")}) {
        SCOPED_TRACE(typed.toStdString());
        // Each text is tried in both number fields, one after the other, and each time both Save
        // and Back have to be refused.
        for (const char* key : {"quantity", "unit_price"}) {
            test::clearField(screen->field(key));
            test::typeInto(screen->field(key), typed);
            EXPECT_EQ(screen->field(key)->text(), typed);
            EXPECT_EQ(screen->field(key)->errorText(), tr("amount_not_a_number"));
            QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
            EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
            pressBack(screen);
            EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
            EXPECT_EQ(running.lines().costLines(id).size(), before);
            test::clearField(screen->field(key));
            // Puts a valid number back, so that in the next round only the field under test is
            // wrong. The key is compared as text through QString, because comparing two char
            // pointers would compare addresses.
            test::typeInto(screen->field(key), key == QString("quantity") ? "1,25" : "2.850,50");
        }
    }
    test::clearField(screen->field("quantity"));
    // Brings the refused state back for the screenshot, as the loop left both fields valid.
    test::typeInto(screen->field("quantity"), "12a");
    test::saveScreenshot(running.app.get(), "work_order_amount_refused_ru");
    {
        // A second application in its own block, which ends with the block before the test goes on
        // with the first one.
        test::WorkOrderApp english;
        english.setEnglish(true);
        WorkOrderItemEditScreen* shown = english.item(itemRoute(english.newWorkOrder(), "cost", "/new"));
        ASSERT_NE(shown, nullptr);
        test::typeInto(shown->field("quantity"), "12a");
        // The wording is written out here and not looked up, so a change of the English text is
        // noticed.
        EXPECT_EQ(shown->field("quantity")->errorText(), "Enter a number, for example 1 234,50");
        test::saveScreenshot(english.app.get(), "work_order_amount_refused_en");
    }

    test::clearField(screen->field("quantity"));
    // A plain space between digit groups is accepted too, so this counts as 2000.
    test::typeInto(screen->field("quantity"), "2 000");
    EXPECT_EQ(screen->field("quantity")->errorText(), "");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    const WorkOrderCostLine stored = running.lines().costLines(id).back();
    EXPECT_EQ(stored.quantity, "2 000");
    EXPECT_EQ(stored.unitPrice, "2.850,50");
    // 2000 × 2850,50 = 5 701 000,00. The total is printed with no-break spaces, while quantity and
    // price above keep the separators that were typed.
    EXPECT_EQ(stored.totalPrice, QString::fromUtf8("5\u00A0701\u00A0000,00"));
}

// A price is money: at most two digits after the comma, else it is named on its field and not stored (the
// form would print it rounded, and the printed numbers would not give the total). A price stored with
// more by an import or an older version stays as it is until the user changes it.
TEST(WorkOrderItemEditor, APriceTakesKopecksAndAFinerStoredPriceStaysUntilChanged) {
    test::WorkOrderApp running;
    running.setEnglish(false);
    const QString id = running.newWorkOrder();
    // Counts the lines a new work order starts with, so that a refused save that stored something
    // after all would show.
    const std::size_t before = running.lines().costLines(id).size();
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "cost", "/new"));
    ASSERT_NE(screen, nullptr);
    test::typeInto(screen->field("name"), "Диагностика");
    test::typeInto(screen->field("quantity"), "10");
    test::typeInto(screen->field("unit_price"), "12,345");
    EXPECT_EQ(screen->field("unit_price")->text(), "12,345");  // kept as typed
    EXPECT_EQ(screen->field("unit_price")->errorText(), tr("amount_too_many_decimals"));
    // Only the price is limited to two decimals, so the error belongs to that field alone.
    EXPECT_EQ(screen->field("quantity")->errorText(), "");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(running.snackText(), tr("fix_marked_fields"));
    pressBack(screen);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(running.lines().costLines(id).size(), before);
    test::saveScreenshot(running.app.get(), "work_order_price_decimals_refused_ru");

    // Kopecks are taken; the total is the product of what was typed, rounded once (1,5 × 12,35 is 18,525).
    test::clearField(screen->field("unit_price"));
    test::typeInto(screen->field("unit_price"), "12,35");
    EXPECT_EQ(screen->field("unit_price")->errorText(), "");
    test::clearField(screen->field("quantity"));
    test::typeInto(screen->field("quantity"), "1,5");
    EXPECT_EQ(screen->text("total_price"), "18,53");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    // Exactly one more line than at the start: the refused attempts left nothing behind and this
    // save stored the line once.
    ASSERT_EQ(running.lines().costLines(id).size(), before + 1);
    EXPECT_EQ(running.lines().costLines(id).back().unitPrice, "12,35");
    EXPECT_EQ(running.lines().costLines(id).back().totalPrice, "18,53");

    // A line an import wrote with a finer price: shown as stored, not refused while it stays.
    const QString imported = running.lines().saveCostLine(
        {id, std::nullopt, "Пробег", QString("км"), QString("10"), QString("12,345"), QString("123,45")});
    screen = running.item(itemRoute(id, "cost", "/" + imported + "/edit"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->text("unit_price"), "12,345");
    // The total comes from the full price: 10 × 12,345 = 123,45. Rounding the price to 12,35 first
    // would give 123,50.
    EXPECT_EQ(screen->text("total_price"), "123,45");
    // Only the name is changed, by adding to it. The price stays as loaded, so it is exempt from
    // the two-decimal rule and the save goes through.
    test::typeInto(screen->field("name"), " туда и обратно");
    EXPECT_EQ(screen->field("unit_price")->errorText(), "");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    // Reads the line from the store on each call, so the same helper serves before and after a
    // later save attempt.
    const auto stored = [&] {
        return std::get<WorkOrderCostLine>(*running.lines().byId(WorkOrderLineKind::costLine, imported));
    };
    EXPECT_EQ(stored().name, "Пробег туда и обратно");
    EXPECT_EQ(stored().unitPrice, "12,345");
    EXPECT_EQ(stored().totalPrice, "123,45");
    // Changed, it is money typed now.
    screen = running.item(itemRoute(id, "cost", "/" + imported + "/edit"));
    ASSERT_NE(screen, nullptr);
    // The digit is added to the stored text, giving "12,3456". The price is no longer the one that
    // was loaded, so the rule applies and the save below is refused.
    test::typeInto(screen->field("unit_price"), "6");
    EXPECT_EQ(screen->field("unit_price")->errorText(), tr("amount_too_many_decimals"));
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(stored().unitPrice, "12,345");
    {
        test::WorkOrderApp english;
        english.setEnglish(true);
        // The material form follows the same rule for its price as the cost form.
        WorkOrderItemEditScreen* shown = english.item(itemRoute(english.newWorkOrder(), "materials", "/new"));
        ASSERT_NE(shown, nullptr);
        test::typeInto(shown->field("unit_price"), "0,125");
        EXPECT_EQ(shown->field("unit_price")->errorText(),
                  "At most two digits after the comma, for example 12,35");
        test::saveScreenshot(english.app.get(), "work_order_price_decimals_refused_en");
    }
}

// A period that ends before it starts is named on its end and not stored.
TEST(WorkOrderItemEditor, AnEndTimeBeforeTheStartIsNamedAndNotStored) {
    test::WorkOrderApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newWorkOrder();
    const QString period = running.lines().savePeriod(
        {id, std::nullopt, QString("05.03.2026"), QString("09:00"), QString("12:00"), std::nullopt});
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "periods", "/" + period + "/edit"));
    ASSERT_NE(screen, nullptr);
    // The start is 09:00, so 08:30 lies before it. The error shows as soon as the time is picked.
    dialogs.answerNext(QString("08:30"));
    screen->pick("end_time");
    EXPECT_EQ(screen->field("end_time")->errorText(), tr("end_time_before_start"));
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    // Save and Back are both refused, and the line keeps its earlier end of 12:00.
    pressBack(screen);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    EXPECT_EQ(std::get<WorkOrderPeriod>(*running.lines().byId(WorkOrderLineKind::period, period)).endTime, "12:00");

    dialogs.answerNext(QString("17:45"));
    screen->pick("end_time");
    // A valid pick removes the error, after which Back is free to store the line and leave.
    EXPECT_EQ(screen->field("end_time")->errorText(), "");
    pressBack(screen);
    EXPECT_EQ(std::get<WorkOrderPeriod>(*running.lines().byId(WorkOrderLineKind::period, period)).endTime, "17:45");
}

// Several operations saved at once: a failure part-way stores none of them, so saving again stores each
// exactly once.
TEST(WorkOrderItemEditor, ARetryAfterAFailedGroupSaveStoresEachOperationOnce) {
    test::WorkOrderApp running;
    running.core->crashReporter().installErrorHooks();
    const QString id = running.newWorkOrder();
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(screen, nullptr);
    // Three rows, of which the trigger below will reject the middle one, so that there is work
    // before and after the point of failure.
    test::typeInto(screen->operationName(0), "Первая");
    screen->addOperationRow();
    test::typeInto(screen->operationName(1), "Вторая");
    screen->addOperationRow();
    test::typeInto(screen->operationName(2), "Третья");
    // The trigger looks at the name, so the insert of the first row succeeds and has to be undone
    // when the second one fails.
    running.db()->execute(
        "CREATE TRIGGER fail_second BEFORE INSERT ON work_order_operations WHEN NEW.operation_name = 'Вторая' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    EXPECT_EQ(running.fatalLogs(), 0);
    EXPECT_EQ(running.count(QStringLiteral("SELECT COUNT(*) FROM error_logs WHERE level = 'error'")), 1);
    EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
    // "Первая" was already inserted when the failure came; an empty list shows that the whole
    // group was rolled back.
    EXPECT_TRUE(running.lines().operations(id).empty());

    running.db()->execute("DROP TRIGGER fail_second");
    // The form was never left and still holds all three rows, so the second attempt needs no new
    // typing. Had the first attempt kept "Первая", the name would now appear twice.
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    QStringList names;
    for (const WorkOrderOperation& operation : running.lines().operations(id)) {
        names << operation.operationName;
    }
    EXPECT_EQ(names, (QStringList{"Первая", "Вторая", "Третья"}));
}

// Names of things keep what was typed; only people's names get capital initials.
TEST(WorkOrderItemEditor, AnOperationNameIsStoredAsTyped) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    WorkOrderItemEditScreen* screen = running.item(itemRoute(id, "operations", "/new"));
    ASSERT_NE(screen, nullptr);
    // All in lower case, so that a capital added either while typing or on saving would show; the
    // field and the stored line are therefore both checked.
    test::typeInto(screen->operationName(0), "замена гидравлического фильтра");
    EXPECT_EQ(screen->operationName(0)->text(), "замена гидравлического фильтра");
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_EQ(running.lines().operations(id).size(), 1u);
    EXPECT_EQ(running.lines().operations(id).front().operationName, "замена гидравлического фильтра");
}
