/*
 * Checks the lists of work order lines: the texts of their rows, deleting, the routes to the
 * editor and back, and how a change reaches the list and the overview. Lines are mostly written
 * straight to the store, then a list route is opened and the loaded screen is inspected. Lists
 * load asynchronously, so a screen has to be loaded before its rows count. Going to another page
 * can replace the screen, so the tests fetch it again after navigating.
 */
#include <gtest/gtest.h>

#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/work_order/presentation/work_order_presentation.h"
#include "platform/widgets/card_list_view.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

// The query brings its own question mark and goes last. Routes below the list are therefore built
// from the plain path, with the query added after "/new" or "/edit".
QString itemsOf(const QString& id, const QString& kind, const QString& query = {}) {
    return "/documents/" + id + "/work-order/items/" + kind + query;
}

}  // namespace

// A row text joins only the values that are filled in, so a missing one leaves no stray separator.
// Each kind picks its own values for title and subtitle.
TEST(WorkOrderItems, RowTextsPerKindJoinTheFilledValues) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    running.lines().saveMaterial({id, std::nullopt, "Фильтр", QString("шт"), QString("2"), QString("500"),
                                  QString("1\u00A0000,00"), std::nullopt});
    // This line has a null, empty texts and a text of spaces, to show which of them count as
    // filled: only the spaces do.
    running.lines().saveMaterial(
        {id, std::nullopt, "", QString(""), std::nullopt, std::nullopt, QString("  "), std::nullopt});
    running.lines().savePeriod(
        {id, std::nullopt, QString("05.03.2026"), QString("08:00"), std::nullopt, QString("Выезд")});
    running.lines().saveOperation({id, std::nullopt, QString("Течь"), "", QString("1,5")});
    running.lines().saveCostLine(
        {id, std::nullopt, "Мойка", std::nullopt, QString(""), QString("100"), std::nullopt});

    WorkOrderItemsScreen* materials = running.items(itemsOf(id, "materials"));
    ASSERT_NE(materials, nullptr);
    EXPECT_EQ(materials->appBar()->title(), "Materials");
    ASSERT_EQ(materials->rowCount(), 2);
    EXPECT_EQ(materials->rowTitle(0), "Фильтр");
    // Quantity, unit and total are shown; the unit price of 500 is not.
    EXPECT_EQ(materials->rowSubtitle(0), "2 · шт · 1\u00A0000,00");
    EXPECT_EQ(materials->rowTitle(1), "");
    EXPECT_EQ(materials->rowSubtitle(1), "  ");  // spaces are text

    WorkOrderItemsScreen* periods = running.items(itemsOf(id, "periods"));
    ASSERT_NE(periods, nullptr);
    EXPECT_EQ(periods->appBar()->title(), "Work periods");
    // There is no end time, so the title stops after the start without a trailing dot.
    EXPECT_EQ(periods->rowTitle(0), "05.03.2026 · 08:00");
    EXPECT_EQ(periods->rowSubtitle(0), "Выезд");

    WorkOrderItemsScreen* cost = running.items(itemsOf(id, "cost"));
    ASSERT_NE(cost, nullptr);
    EXPECT_EQ(cost->appBar()->title(), "Work cost");
    ASSERT_EQ(cost->rowCount(), 5);  // the standard lines of a new work order, then ours
    EXPECT_EQ(cost->rowTitle(4), "Мойка");
    // The line has only a unit price, which the subtitle does not use, so nothing is left to show.
    EXPECT_EQ(cost->rowSubtitle(4), "");

    // A kind that names none lists the operations.
    WorkOrderItemsScreen* unknown = running.items(itemsOf(id, "tyres"));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->appBar()->title(), "Operations");
    ASSERT_EQ(unknown->rowCount(), 1);
    // The operation has no name, so its title is empty; reason and hours still fill the subtitle.
    EXPECT_EQ(unknown->rowTitle(0), "");
    EXPECT_EQ(unknown->rowSubtitle(0), "Течь · 1,5");
}

TEST(WorkOrderItems, DeleteIsAtOnceAndTheLastLineLeavesTheAddButtonAndEmptyText) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    const QString id = running.newWorkOrder();
    running.lines().saveOperation({id, std::nullopt, std::nullopt, "Диагностика", std::nullopt});
    WorkOrderItemsScreen* screen = running.items(itemsOf(id, "operations"));
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->rowCount(), 1);
    EXPECT_TRUE(screen->emptyLabel()->isHidden());
    // The rectangle is in viewport coordinates, which is why the click goes to the viewport and
    // not to the list itself.
    const QRect card = screen->list()->visualRect(screen->list()->model()->index(0, 0));
    // Twenty pixels in from the right edge lies the delete control of the card. A click elsewhere
    // on the card could open the line instead.
    QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {},
                      QPoint(card.right() - 20, card.center().y() - 4));
    // Deleting makes the list read again, so the test waits for a loaded list without rows, not
    // just for zero rows.
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded() && screen->rowCount() == 0; }));
    EXPECT_TRUE(dialogs.requests().isEmpty());
    EXPECT_FALSE(screen->addButton()->isHidden());
    EXPECT_FALSE(screen->emptyLabel()->isHidden());
    EXPECT_EQ(screen->emptyLabel()->text(), "No records yet");
    // The row is only marked with a deletion time and stays in the table.
    EXPECT_EQ(
        running.count(
            "SELECT COUNT(*) FROM work_order_operations WHERE document_id = ? AND deleted_at IS NOT NULL",
            {id}),
        1);
    EXPECT_EQ(running.router().currentLocation(), itemsOf(id, "operations"));
}

// A list opened from the preview carries "?from=preview" along to the editor, so that the way back
// leads to the same list and from there to the preview.
TEST(WorkOrderItems, FromThePreviewTheQueryStaysOnAddEditAndBack) {
    test::WorkOrderApp running;
    const QString id = running.newWorkOrder();
    const QString line = running.lines().saveCostLine(
        {id, std::nullopt, "Выезд", QString("км"), QString("10"), QString("50"), QString("500,00")});
    const QString list = itemsOf(id, "cost", "?from=preview");
    WorkOrderItemsScreen* screen = running.items(list);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + id + "/preview");
    EXPECT_EQ(screen->addRoute(), itemsOf(id, "cost") + "/new?from=preview");
    EXPECT_EQ(screen->editRoute(line), itemsOf(id, "cost") + "/" + line + "/edit?from=preview");
    // Index 4 is the line saved above, after the four standard ones.
    screen->list()->tapRow(4);
    EXPECT_EQ(running.router().currentLocation(), screen->editRoute(line));
    WorkOrderItemEditScreen* editor =
        running.landed<WorkOrderItemEditScreen>([](auto* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    // The fallback is the list with its query; without the query the list would lead back to the
    // overview and not to the preview.
    EXPECT_EQ(editor->appBar()->fallbackLocation(), list);

    screen = running.items(list);
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->addButton()->button(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), itemsOf(id, "cost") + "/new?from=preview");

    // Without the preview the back control falls back to the overview.
    screen = running.items(itemsOf(id, "cost"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + id + "/edit");
}

TEST(WorkOrderItems, AFailedReadOrDeleteLeavesOneFatalEntryAndTheScreenStays) {
    test::WorkOrderApp running;
    running.core->crashReporter().installErrorHooks();
    const QString id = running.newWorkOrder();
    const QString line =
        running.lines().saveOperation({id, std::nullopt, std::nullopt, "Диагностика", std::nullopt});
    WorkOrderItemsScreen* screen = running.items(itemsOf(id, "operations"));
    ASSERT_NE(screen, nullptr);
    // Deleting sets a column and is therefore an update, which is what this trigger rejects.
    running.db()->execute(
        "CREATE TRIGGER fail_line_update BEFORE UPDATE ON work_order_operations BEGIN SELECT RAISE(ABORT, "
        "'injected'); END");
    screen->list()->tapTrailing(0);
    // Unlike a failed save in the editor, a failed delete is logged as fatal. The row stays in the
    // list, as nothing was deleted.
    EXPECT_EQ(running.fatalLogs(), 1);
    EXPECT_EQ(running.current<WorkOrderItemsScreen>(), screen);
    EXPECT_EQ(screen->rowCount(), 1);

    // A row that cannot be read fails the read: the spinner stays.
    running.db()->execute("DROP TRIGGER fail_line_update");
    // The trigger had to be dropped first, since spoiling the row is itself an update.
    running.db()->execute("UPDATE work_order_operations SET created_at = 'not a time' WHERE id = ?", {line});
    // Going to another kind and back makes the operations list read its rows again.
    running.router().go(itemsOf(id, "periods"));
    running.router().go(itemsOf(id, "operations"));
    // The count includes the entry from the failed delete, so the failed read brings it to two.
    ASSERT_TRUE(test::waitUntil([&] { return running.fatalLogs() == 2; }));
    EXPECT_FALSE(running.current<WorkOrderItemsScreen>()->isLoaded());
}

TEST(WorkOrderItems, ASavedLineShowsAtOnceInItsListAndOnTheOverview) {
    test::WorkOrderApp running;
    running.setEnglish(true);
    const QString id = running.newWorkOrder();
    WorkOrderItemsScreen* list = running.items(itemsOf(id, "cost"));
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list->addButton()->button(), Qt::LeftButton);
    WorkOrderItemEditScreen* editor =
        running.landed<WorkOrderItemEditScreen>([](auto* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    test::typeInto(editor->field("name"), "Доставка");
    test::typeInto(editor->field("quantity"), "2");
    test::typeInto(editor->field("unit_price"), "1500");
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    // The list is looked up again after the save, because the pointer from before the editor may
    // no longer be valid.
    list = running.landed<WorkOrderItemsScreen>([](auto* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowCount(), 5);
    EXPECT_EQ(list->rowTitle(4), "Доставка");
    // No unit was given, so the quantity is followed directly by the total, 2 × 1500 = 3000,00.
    EXPECT_EQ(list->rowSubtitle(4), "2 · 3\u00A0000,00");

    QTest::mouseClick(list->appBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
    WorkOrderEditScreen* overview = nullptr;
    // The overview is created and loaded after the route changes, so it is searched for again on
    // each try until it is there and loaded.
    ASSERT_TRUE(test::waitUntil([&] {
        overview = running.page()->findChild<WorkOrderEditScreen*>();
        return overview != nullptr && overview->isLoaded();
    }));
    // Four standard lines and the new one.
    EXPECT_EQ(overview->findChild<BlockListTile*>("blockCard_workOrderCost")->summary(), "Rows: 5");
}
