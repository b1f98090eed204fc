// Open work-order screens and rows written here from elsewhere (a pull, a peer exchange): the rows are
// written straight into this device's database, as a pull writes them, and the local data revision is
// bumped, as the pull does after it. The lists show the new rows where the user was, the editors keep
// what was typed, take the rest and say so, and nothing brings back what was deleted elsewhere.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "features/sync/application/local_data_revision.h"
#include "dashboard/loss_rows.h"
#include "support/screenshot.h"
#include "workflow_screens/follow_changes.h"
#include "platform/widgets/card_list_view.h"
#include "work_order_app.h"

using namespace tobrin;
using test::pulled;
using test::typeInto;

namespace {


// Finds the card by object name, so "workOrderNote" looks for "blockCard_workOrderNote". If no
// card matches, the result is an empty string and the caller's comparison fails on it.
QString summaryOf(WorkOrderEditScreen* screen, const QString& block) {
    for (BlockListTile* card : screen->blockCards()) {
        if (card->objectName() == "blockCard_" + block) {
            return card->summary();
        }
    }
    return {};
}

}  // namespace

TEST(WorkOrderFollowsChanges, TheOverviewShowsNewLinesWhereTheUserWasAndThenTheDeletion) {
    test::WorkOrderApp running(900, 420);
    const QString id = running.newWorkOrder();
    WorkOrderEditScreen* screen = running.overview(id);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(summaryOf(screen, "workOrderOperations"), "Операций: 0");
    auto* scroll = screen->findChild<QScrollArea*>("workOrderOverviewBody");
    ASSERT_NE(scroll, nullptr);
    // A scroll bar clamps its value to its range: with a maximum of 40, setValue(60) would leave
    // it at 40. The range is therefore waited for first, as it depends on the layout being done.
    ASSERT_TRUE(test::waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 60; }));
    scroll->verticalScrollBar()->setValue(60);
    // Taken before the writes, so a higher count later can only mean that the screen has loaded
    // again since this point.
    const int loads = screen->loads();

    // Neither write touches the open screen; it should learn of both from the single pulled()
    // below.
    running.lines().saveOperation({id, std::nullopt, QString("Течь"), "Замена сальника", std::nullopt});
    running.documents().autosave(id, {{"work_order_note", QString("Записано на другом устройстве")}});
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loads() > loads; }));
    EXPECT_EQ(summaryOf(screen, "workOrderOperations"), "Операций: 1");
    EXPECT_EQ(summaryOf(screen, "workOrderNote"), "Записано на другом устройстве");
    // Looked up again because a reload may build the body anew, and the earlier pointer would then
    // dangle.
    scroll = screen->findChild<QScrollArea*>("workOrderOverviewBody");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 60);

    running.documents().remove(id);
    pulled(running);
    // For a deleted document the whole page changes: the work-order screen has to leave the page
    // before the current screen is read as the general document screen with its not-found state.
    ASSERT_TRUE(test::waitUntil([&] { return running.page()->findChild<WorkOrderEditScreen*>() == nullptr; }));
    auto* overview = running.current<DocumentEditScreen>();
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->showsNotFound());
}

TEST(WorkOrderFollowsChanges, AnItemListShowsChangedLinesKeepingItsPlaceAndTheCurrentLine) {
    test::WorkOrderApp running(900, 420);
    const QString id = running.newWorkOrder();
    QStringList ids;
    for (int i = 1; i <= 12; ++i) {
        // The ids are kept in list order, so ids[2] is "Операция 3" in row 2 and ids[7] is
        // "Операция 8" in row 7.
        ids << running.lines().saveOperation({id, std::nullopt, std::nullopt, QString("Операция %1").arg(i),
                                              std::nullopt});
    }
    WorkOrderItemsScreen* screen =
        running.items("/documents/" + id + "/work-order/items/operations");
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->rowCount(), 12);
    CardListView* list = screen->list();
    ASSERT_TRUE(test::waitUntil([&] { return list->verticalScrollBar()->maximum() > 100; }));
    // The current line is set before the scroll position because making a line current can itself
    // scroll the view, which would spoil the 100 set next.
    list->setCurrentIndex(list->model()->index(7, 0));
    list->verticalScrollBar()->setValue(100);
    const int loads = screen->loads();

    // Another device renamed a line above the current one and added one at the end.
    running.lines().saveOperation({id, ids[2], std::nullopt, "Переименована там", std::nullopt});
    // Added last, it should become row 12 of 13. The rows above keep their numbers, so the current
    // line can be expected at the same place.
    running.lines().saveOperation({id, std::nullopt, std::nullopt, "Операция 13", std::nullopt});
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loads() > loads; }));
    ASSERT_EQ(screen->rowCount(), 13);
    EXPECT_EQ(screen->rowTitle(2), "Переименована там");
    EXPECT_EQ(screen->rowTitle(12), "Операция 13");
    EXPECT_EQ(list->verticalScrollBar()->value(), 100);
    // An invalid index has row -1, so this must hold before the row is used to ask for an id.
    ASSERT_TRUE(list->currentIndex().isValid());
    // Compared by id, which shows that the same line is current and not merely that some line is.
    EXPECT_EQ(screen->rowId(list->currentIndex().row()), ids[7]);

    running.documents().remove(id);
    pulled(running);
    // Unlike the overview, the list stays the same screen and shows the not-found state itself.
    EXPECT_TRUE(test::waitUntil([&] { return screen->showsNotFound(); }));
}

TEST(WorkOrderFollowsChanges, TheBlockEditorKeepsTypedTextTakesTheOtherFieldsAndSaysSo) {
    struct Case {
        const char* name;
        const char* typed;  // typed into the brand before the change arrives, or nothing
        const char* brand;  // what the brand field shows after it
        const QString* notice;
        const char* band;  // what the page says of the fields until the band is closed
    };
    // Both cases start from the brand "Бренд" and receive "Бренд оттуда". Untouched, the field
    // takes the new text. With " и здесь" typed it keeps "Бренд и здесь": the two texts are not
    // merged, and the incoming one is dropped for that field alone. The model is taken in both
    // cases, so the second band has to name one field as replaced and the other as kept.
    const Case cases[] = {
        {"untouched", nullptr, "Бренд оттуда", &test::kChangedElsewhere,
         "Поля «Марка», «Тип, модель, артикул техники» изменены на другом устройстве; в них новый текст."},
        {"typed", " и здесь", "Бренд и здесь", &test::kChangedElsewhereKept,
         "Поле «Тип, модель, артикул техники» изменено на другом устройстве; в нём новый текст. Поле «Марка» "
         "изменено на другом устройстве; набранный вами текст сохранён и будет записан поверх."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WorkOrderApp running;
        const QString id = running.newWorkOrder();
        // Stored before the editor opens, so these values are what it starts from and what a later
        // change is measured against.
        running.documents().autosave(id, {{"work_order_brand", QString("Бренд")},
                                          {"work_order_machine_type_model_article", QString("Модель")}});
        const QString owner = running.client("ООО Владелец");
        WorkOrderBlockEditScreen* screen =
            running.block("/documents/" + id + "/work-order/block/workOrderMachine");
        ASSERT_NE(screen, nullptr);
        screen->setDebounceInterval(10 * 60 * 1000);  // nothing is written until the page is left
        if (c.typed != nullptr) {
            test::typeInto(screen->field("work_order_brand"), QString::fromUtf8(c.typed));
        }

        // The owner changes together with the two text fields, yet the expected band names only
        // the text fields. The owner is checked in the database after the page is left.
        running.documents().autosave(id, {{"work_order_brand", QString("Бренд оттуда")},
                                          {"work_order_machine_type_model_article", QString("Модель оттуда")},
                                          {"work_order_owner_id", owner}});
        pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return screen->changeNotice() == *c.notice; }))
            << screen->changeNotice().toStdString();
        EXPECT_EQ(screen->field("work_order_brand")->text(), QString::fromUtf8(c.brand));
        EXPECT_EQ(screen->field("work_order_machine_type_model_article")->text(), "Модель оттуда");
        // Waited for separately from the notice, since the snack need not appear at the same
        // moment.
        EXPECT_TRUE(test::waitUntil([&] { return running.snackText() == *c.notice; }))
            << running.snackText().toStdString();
        EXPECT_EQ(test::changedBandText(screen), QString::fromUtf8(c.band));
        test::saveScreenshot(running.app.get(), QStringLiteral("work_order_fields_changed_elsewhere_%1_ru").arg(c.name));

        // Leaving writes the typed text and leaves the other device's model as it came.
        running.router().go("/dashboard");
        // In the typed case the local text overwrites "Бренд оттуда" in the database. In the
        // untouched case the other device's brand must survive the page being left.
        EXPECT_EQ(running.column(id, "work_order_brand").toText(), QString::fromUtf8(c.brand));
        // An editor that wrote back every field as it was when opened would put "Модель" here
        // again.
        EXPECT_EQ(running.column(id, "work_order_machine_type_model_article").toText(), "Модель оттуда");
        EXPECT_EQ(running.column(id, "work_order_owner_id").toText(), owner);
    }
}

TEST(WorkOrderFollowsChanges, TheMainInfoBlockTakesAPartyChosenElsewhere) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString customer = running.client("ООО Заказчик");
    WorkOrderBlockEditScreen* screen = running.block("/documents/" + id + "/work-order/block/workOrderMainInfo");
    ASSERT_NE(screen, nullptr);
    // No customer at the start, so the id found after the pull can only have come from the change
    // below.
    EXPECT_FALSE(screen->customerId().has_value());

    running.documents().autosave(id, {{"work_order_customer_id", customer}, {"client_id", customer}});
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return screen->changeNotice() == test::kChangedElsewhere; }));
    EXPECT_EQ(screen->customerId(), customer);
    // The screen's own value and the picker's are checked separately, because one could be updated
    // without the other.
    EXPECT_EQ(screen->customerPicker()->currentId(), customer);
    // isVisibleTo() asks whether the picker is hidden within the screen, whatever the state of the
    // window around it.
    EXPECT_TRUE(screen->responsiblePicker()->isVisibleTo(screen));
}

TEST(WorkOrderFollowsChanges, AnEditorOfADeletedDocumentSaysItIsGoneAndWritesNothing) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    WorkOrderBlockEditScreen* screen = running.block("/documents/" + id + "/work-order/block/workOrderNote");
    ASSERT_NE(screen, nullptr);
    // Keeps the typed text pending, so that it is still unsaved when the deletion arrives and when
    // the page is left.
    screen->setDebounceInterval(10 * 60 * 1000);
    test::typeInto(screen->field("work_order_note"), "Набрано здесь");

    running.documents().remove(id);
    // Read after the removal, because the removal may change the number itself; from here on any
    // difference comes from the editor.
    const qint64 rev = running.rev(id);
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return screen->changeNotice() == test::kDocumentDeletedElsewhere; }))
        << screen->changeNotice().toStdString();
    EXPECT_EQ(screen->field("work_order_note")->text(), "Набрано здесь");  // still there to be copied
    // Leaving is the moment when a block editor writes its pending text, so this is where a
    // deleted document could be written to again.
    running.router().go("/dashboard");
    EXPECT_FALSE(running.column(id, "deleted_at").isNull());
    // Together with deleted_at this also catches a write that left the document deleted but still
    // raised its revision.
    EXPECT_EQ(running.rev(id), rev);
}

TEST(WorkOrderFollowsChanges, TheLineEditorKeepsTypedTextTakesTheOtherFieldsAndSaysSo) {
    struct Case {
        const char* name;
        const char* typed;  // typed into the name before the change arrives, or nothing
        const char* shownName;
        const QString* notice;
    };
    // The stored name is "Мойка" and "Мойка оттуда" arrives. With " и сушка" typed, the name stays
    // "Мойка и сушка", while the quantity goes from 1 to 3 and the total from 100,00 to 300,00 in
    // both cases.
    const Case cases[] = {
        {"untouched", nullptr, "Мойка оттуда", &test::kChangedElsewhere},
        {"typed", " и сушка", "Мойка и сушка", &test::kChangedElsewhereKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WorkOrderApp running;
        const QString id = running.newWorkOrder();
        const QString line = running.lines().saveCostLine(
            {id, std::nullopt, "Мойка", QString("шт"), QString("1"), QString("100"), QString("100,00")});
        WorkOrderItemEditScreen* screen =
            running.item("/documents/" + id + "/work-order/items/cost/" + line + "/edit");
        ASSERT_NE(screen, nullptr);
        if (c.typed != nullptr) {
            test::typeInto(screen->field("name"), QString::fromUtf8(c.typed));
        }

        // Passing the existing line id changes that line and adds no new one.
        running.lines().saveCostLine(
            {id, line, "Мойка оттуда", QString("шт"), QString("3"), QString("100"), QString("300,00")});
        pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return screen->changeNotice() == *c.notice; }))
            << screen->changeNotice().toStdString();
        EXPECT_EQ(screen->text("name"), QString::fromUtf8(c.shownName));
        EXPECT_EQ(screen->text("quantity"), "3");
        EXPECT_EQ(screen->text("total_price"), "300,00");

        // The save must combine both sides: the name as shown on screen and the quantity from the
        // other device. A save built from the values first loaded would put the quantity back to
        // 1.
        screen->save();
        const auto stored = running.lines().byId(WorkOrderLineKind::costLine, line);
        ASSERT_TRUE(stored.has_value());
        const auto& cost = std::get<WorkOrderCostLine>(*stored);
        EXPECT_EQ(cost.name, QString::fromUtf8(c.shownName));
        EXPECT_EQ(cost.quantity, "3");
    }
}

TEST(WorkOrderFollowsChanges, ALineEditorWhoseLineOrDocumentWasDeletedSaysSoAndBringsNothingBack) {
    struct Case {
        const char* name;
        bool wholeDocument;
        const QString* notice;
    };
    // The text depends on what was deleted: the line alone is reported as an entry, the whole
    // order as a document, though the same editor is open in both cases.
    const Case cases[] = {{"line", false, &test::kEntryDeletedElsewhere}, {"document", true, &test::kDocumentDeletedElsewhere}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WorkOrderApp running;
        const QString id = running.newWorkOrder();
        const QString line =
            running.lines().saveOperation({id, std::nullopt, std::nullopt, "Диагностика", std::nullopt});
        WorkOrderItemEditScreen* screen =
            running.item("/documents/" + id + "/work-order/items/operations/" + line + "/edit");
        ASSERT_NE(screen, nullptr);
        test::typeInto(screen->field("operation_name"), " ходовой");

        if (c.wholeDocument) {
            running.documents().remove(id);
        } else {
            running.lines().remove(WorkOrderLineKind::operation, id, line);
        }
        pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return screen->changeNotice() == *c.notice; }))
            << screen->changeNotice().toStdString();
        EXPECT_EQ(screen->text("operation_name"), "Диагностика ходовой");
        screen->save();  // stays, and says it again
        // The same pointer shows that save() neither closed the page nor opened it anew, so the
        // typed text can still be copied.
        EXPECT_EQ(running.current<WorkOrderItemEditScreen>(), screen);
        EXPECT_EQ(running.snackText(), *c.notice);
        running.router().go("/dashboard");  // leaving writes nothing either
        // In the document case the line was never removed by itself, yet looking it up must find
        // nothing there as well.
        EXPECT_FALSE(running.lines().byId(WorkOrderLineKind::operation, line).has_value());
    }
}

TEST(WorkOrderFollowsChanges, AnEditorAlreadyLeftSaysNothingOverThePageNowShown) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString line =
        running.lines().saveOperation({id, std::nullopt, std::nullopt, "Диагностика", std::nullopt});
    WorkOrderItemEditScreen* screen =
        running.item("/documents/" + id + "/work-order/items/operations/" + line + "/edit");
    ASSERT_NE(screen, nullptr);
    // If the router destroyed the covered page, this would become null and the ASSERT would fail
    // before the page is read.
    QPointer<WorkOrderItemEditScreen> kept(screen);
    // The page is kept under the one pushed over it, so it still hears the revision.
    running.router().push("/documents/" + id + "/work-order/items/operations");
    ASSERT_TRUE(kept);
    running.lines().saveOperation({id, line, std::nullopt, "Переименована там", std::nullopt});
    pulled(running);
    // This wait gives the last check its meaning: the covered page has noticed the change, so an
    // empty snack means that it kept quiet, not that the news had yet to arrive.
    ASSERT_TRUE(test::waitUntil([&] { return kept && kept->changeNotice() == test::kChangedElsewhere; }));
    // Lets pending work finish first, so a snack that comes late is not missed.
    running.settle();
    EXPECT_TRUE(running.snackText().isEmpty()) << running.snackText().toStdString();
}
