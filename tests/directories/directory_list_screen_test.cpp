/*
 * Drives the directories menu and the list screen inside a whole running application, using
 * clicks, presses and typed text. A test starts its own DirectoryApp, saves the rows it needs,
 * opens a screen through the router, and then reads the result from the screen's model, its
 * widgets and the router's location and depth. Rows are saved before the list is opened, and the
 * language is set to English wherever English texts are compared. Holding a card and deleting rows
 * finish later than the call that starts them, so those tests wait for a condition before they
 * check the outcome.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "../documents/qstring_printer.h"
#include "core/navigation/home_shell.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "directory_app.h"
#include "features/directories/presentation/directories_menu_screen.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/floating_action_button.h"
#include "platform/widgets/segmented_button.h"
#include "support/scripted_dialogs.h"

using namespace tobrin;

namespace {

// Reads the titles from the model in row order, so the result reflects both the current search and
// the current sort, whether or not a card is scrolled into view.
QStringList shownTitles(DirectoryListScreen* screen) {
    QStringList titles;
    for (int row = 0; row < screen->model()->rowCount(); ++row) {
        titles << screen->model()->entryAt(row).title;
    }
    return titles;
}

}  // namespace

// The same menu screen is reached in two ways: as a tab inside the shell, where there is nothing
// to go back to, and by its own route, where a back button is expected.
TEST(DirectoriesMenu, OffersFiveDirectoriesAndHasABackButtonOnlyOutsideTheShell) {
    test::DirectoryApp running;
    running.setEnglish(true);
    auto* shell = running.current<HomeShell>();
    ASSERT_NE(shell, nullptr);
    shell->selectTab(NavTab::directories);
    auto* embedded = qobject_cast<DirectoriesMenuScreen*>(shell->content(NavTab::directories));
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->appBar()->backButton(), nullptr);
    EXPECT_EQ(embedded->appBar()->title(), "Directories");
    QStringList titles;
    for (AppListCard* tile : embedded->tiles()) {
        titles << tile->titleLabel()->fullText();
    }
    EXPECT_EQ(titles,
              (QStringList{"Clients", "Equipment", "Employees", "Defect templates", "Parts catalog"}));
    // Index 3 is "Defect templates" in the list just checked. The route carries the table's name,
    // not the translated title.
    QTest::mouseClick(embedded->tiles().at(3), Qt::LeftButton);
    EXPECT_EQ(running.router().currentLocation(), "/directory/defect_templates");
    EXPECT_EQ(running.router().depth(), 2) << "the list is pushed over the shell";

    // A change of theme recolours the tab that stays alive.
    running.router().pop();
    running.setDark(true);
    // The tiles are asked for again after the change of theme instead of being kept in a variable,
    // so the check holds whether the screen recolours its tiles or builds new ones. The size is
    // asserted first because at(0) needs a tile.
    ASSERT_EQ(embedded->tiles().size(), 5);
    EXPECT_EQ(embedded->tiles().at(0)->accent().main, AppTheme::dark().scheme().primary);
    running.setDark(false);
    EXPECT_EQ(embedded->tiles().at(0)->accent().main, AppTheme::light().scheme().primary);

    auto* menu = running.open<DirectoriesMenuScreen>("/settings/directories");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->appBar()->backButton(), nullptr);
    // Going back leads to /dashboard, although the directories tab was the last one chosen in the
    // shell.
    menu->appBar()->backButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/dashboard");
}

// Two kinds of absence are told apart here: the import button is not created at all, while the
// search field exists and is only hidden. isVisibleTo(screen) answers for the widget within the
// screen, regardless of whether the window itself is showing.
TEST(DirectoryList, AnEmptyTableShowsOnlyTheEmptyStateWhoseActionAdds) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryListScreen* screen = running.openList("parts");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), "Parts catalog");
    EXPECT_EQ(screen->importButton(), nullptr) << "parts have no spreadsheet links";
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), "No records yet");
    EXPECT_FALSE(screen->searchField()->isVisibleTo(screen));
    ASSERT_NE(screen->emptyState()->actionButton(), nullptr);
    screen->emptyState()->actionButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/directory/parts/new");
    running.router().pop();
    // The floating button stays available beside the empty state, and both lead to the same route
    // for a new record. The pop in between makes the second location check meaningful, since the
    // route would otherwise still be the first one.
    ASSERT_TRUE(screen->addButton()->isVisibleTo(screen));
    screen->addButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/directory/parts/new");
}

// One list of three clients is taken through search, both sort orders, the spreadsheet links and a
// tap. The steps build on each other: the row tapped at the end depends on the sort chosen before
// it.
TEST(DirectoryList, SearchesSortsAndCountsWhatItShows) {
    test::DirectoryApp running;
    running.setEnglish(true);
    running.save("clients", {{"name", QString("ООО Ромашка")},
                             {"inn", QString("7701234567")},
                             {"contact_person", QString("Иванов")},
                             {"client_type", QString("organization")}});
    // The minute between saves gives the rows different update times, which the sort by date
    // further down needs for a definite order.
    running.clock.advanceSeconds(60);
    running.save("clients", {{"name", QString("  Пётр Сидоров ")},
                             {"phone", QString("+7 900 1")},
                             {"client_type", QString("private_person")}});
    running.clock.advanceSeconds(60);
    running.save("clients", {{"name", QString("АО Берёза")}, {"client_type", QString("organization")}});
    DirectoryListScreen* screen = running.openList("clients");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), "Clients");
    // By the stored name, lower-cased: the leading spaces of one name sort it first; the card shows it
    // trimmed.
    EXPECT_EQ(shownTitles(screen), (QStringList{"Пётр Сидоров", "АО Берёза", "ООО Ромашка"}));
    // The cards' subtitles: the kind, then the tax id and contact or the phone.
    EXPECT_EQ(screen->model()->entryAt(2).subtitle, "Organization · Tax ID 7701234567 · Иванов");
    // A private person is labelled "Client". Missing parts leave no stray separator: the row after
    // this one has neither tax id, contact nor phone, and shows the kind alone.
    EXPECT_EQ(screen->model()->entryAt(0).subtitle, "Client · +7 900 1");
    EXPECT_EQ(screen->model()->entryAt(1).subtitle, "Organization");

    QLineEdit* search = screen->searchField();
    test::typeText(search, "   ");
    EXPECT_TRUE(screen->clearAction()->isVisible()) << "spaces count as text for the clear button";
    // Three spaces trim to an empty query, so all three rows stay and the counter, which
    // accompanies a real search, remains hidden.
    EXPECT_FALSE(screen->counterLabel()->isVisibleTo(screen));
    EXPECT_EQ(screen->model()->rowCount(), 3);
    search->clear();
    test::typeText(search, "РОМ");
    EXPECT_EQ(shownTitles(screen), QStringList{"ООО Ромашка"});
    ASSERT_TRUE(screen->counterLabel()->isVisibleTo(screen));
    // The counter gives the rows shown, then the rows in the table: one match out of three.
    EXPECT_EQ(screen->counterLabel()->text(), "1 / 3");
    test::typeText(search, "x");
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), "Nothing found");
    // Unlike the empty state of an empty table, the one for a search without matches offers no
    // button to add a record.
    EXPECT_EQ(screen->emptyState()->actionButton(), nullptr);
    EXPECT_TRUE(search->isVisibleTo(screen)) << "the search bar stays above Nothing found";
    EXPECT_EQ(screen->counterLabel()->text(), "0 / 3");
    screen->clearAction()->trigger();
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(screen->model()->rowCount(), 3);
    EXPECT_FALSE(screen->clearAction()->isVisible());

    // By date of change, oldest first; the arrow then flips it.
    screen->sortControl()->setSelectedIndex(1);
    // Segment 1 is "By date modified". The rows were saved a minute apart in just this order, so
    // ascending order repeats the order of saving.
    EXPECT_EQ(shownTitles(screen), (QStringList{"ООО Ромашка", "Пётр Сидоров", "АО Берёза"}));
    screen->directionButton()->click();
    EXPECT_TRUE(screen->descending());
    EXPECT_EQ(shownTitles(screen), (QStringList{"АО Берёза", "Пётр Сидоров", "ООО Ромашка"}));
    EXPECT_EQ(screen->sortControl()->segmentToolTips(), (QStringList{"By name", "By date modified"}));

    // The spreadsheet links of clients.
    ASSERT_NE(screen->importButton(), nullptr);
    EXPECT_EQ(screen->importButton()->toolTip(), "Import data");
    screen->importButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/excel/import/clients");
    // The list stays alive under the pushed route, so the same screen pointer is used again after
    // the pop. Without the pops the routes would pile up and the depth of 2 at the end would not
    // hold.
    running.router().pop();
    screen->exportButton()->click();
    // The export route names no table, while the import route ends in the table it was opened
    // from.
    EXPECT_EQ(running.router().currentLocation(), "/excel/export");
    running.router().pop();
    // A tap opens the row in the editor, on top.
    screen->tapRow(0);
    // The id is taken from the model because row 0 depends on the sort: with the newest first it
    // is "АО Берёза".
    EXPECT_EQ(running.router().currentLocation(),
              "/directory/clients/" + screen->model()->entryAt(0).entity.id + "/edit");
    EXPECT_EQ(running.router().depth(), 2);
}

// Selection mode has several ways in and out: a hold or a context menu enters it, while
// deselecting the last row, clearing all rows or the close button leaves it. None of them may open
// a record, hence the depth checks.
TEST(DirectoryList, ALongPressByHoldOrContextMenuSelectsAndTheLastDeselectLeaves) {
    test::DirectoryApp running;
    running.setEnglish(true);
    for (const char* model : {"PC200", "PC300", "D65"}) {
        running.save("equipment", {{"model", QString(model)}});
    }
    DirectoryListScreen* screen = running.openList("equipment");
    ASSERT_NE(screen, nullptr);
    CardListView* list = screen->listView();
    // Pending events are handled first so that the list is laid out before the positions of its
    // cards are asked for.
    QCoreApplication::processEvents();

    // Held for half a second.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, test::cardCentre(list, 0));
    // The button stays pressed while events are processed, so the hold can run its course. Three
    // seconds is only the upper limit; the wait ends as soon as selection mode starts.
    ASSERT_TRUE(test::waitUntil([&] { return screen->inSelectionMode(); }, 3000));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, test::cardCentre(list, 0));
    EXPECT_EQ(running.router().depth(), 1) << "the release after a hold opens nothing";
    EXPECT_TRUE(screen->selectionBar()->isVisibleTo(screen));
    EXPECT_FALSE(screen->appBar()->isVisibleTo(screen));
    EXPECT_FALSE(screen->addButton()->isVisibleTo(screen));
    EXPECT_EQ(screen->selectionTitle(), "Selected: 1");
    EXPECT_TRUE(screen->model()->isSelected(0));

    // A short click in selection mode toggles; the context menu does too.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, test::cardCentre(list, 1));
    EXPECT_EQ(screen->selectionTitle(), "Selected: 2");
    // Row 1 was selected by the click just before, so the context menu takes it out again and the
    // count falls from 2 to 1.
    test::contextMenuOn(list, 1);
    EXPECT_EQ(screen->selectionTitle(), "Selected: 1");
    screen->tapRow(0);
    EXPECT_FALSE(screen->inSelectionMode()) << "deselecting the last row ends selection mode";
    EXPECT_TRUE(screen->appBar()->isVisibleTo(screen));

    // Outside selection mode the same gesture starts it, with the row under the pointer as the
    // first one selected.
    test::contextMenuOn(list, 2);
    EXPECT_EQ(screen->selectionTitle(), "Selected: 1");
    EXPECT_EQ(screen->selectAllButton()->toolTip(), "Select all");
    screen->selectAllButton()->click();
    EXPECT_EQ(screen->selectionTitle(), "Selected: 3");
    EXPECT_EQ(screen->selectAllButton()->toolTip(), "Clear selection");
    // The button has two roles: with all three rows selected it clears them, and an empty
    // selection ends the mode.
    screen->selectAllButton()->click();
    EXPECT_FALSE(screen->inSelectionMode());
    test::contextMenuOn(list, 0);
    // Closing works with a row still selected; it does not need to be deselected first.
    screen->closeSelectionButton()->click();
    EXPECT_FALSE(screen->inSelectionMode());
    EXPECT_EQ(running.router().depth(), 1);
}

TEST(DirectoryList, ClientsAndEmployeesAreDeletedOnlyByACompanyAdministrator) {
    const struct {
        const char* table;
        bool admin;
        bool deletes;
    } cases[] = {
        {"clients", false, false}, {"employees", false, false}, {"equipment", false, true},
        {"clients", true, true},   {"employees", true, true},   {"defect_templates", false, true},
    };
    // A fresh application for each case keeps the administrator flag and the saved rows of one
    // case out of the next.
    for (const auto& c : cases) {
        test::DirectoryApp running;
        running.setAdmin(c.admin);
        // The column that holds the title has a different name in each table, so a row is saved
        // under the one that fits.
        const QString column = QString(c.table) == "clients"     ? "name"
                               : QString(c.table) == "employees" ? "full_name"
                               : QString(c.table) == "equipment" ? "model"
                                                                 : "defect_name";
        running.save(c.table, {{column, QString("Строка")}});
        DirectoryListScreen* screen = running.openList(c.table);
        ASSERT_NE(screen, nullptr) << c.table;
        screen->longPressRow(0);
        ASSERT_TRUE(screen->inSelectionMode());
        // A user who may not delete can still select rows; only the button is missing. The
        // comparison with nullptr turns its presence into the bool that the table of cases
        // expects.
        EXPECT_EQ(screen->deleteButton() != nullptr, c.deletes) << c.table << " admin " << c.admin;
    }
}

// Covers deletion in three rounds over the same rows: cancelled, confirmed with one row failing,
// and confirmed without failures. The selection spans several searches, so it includes rows that
// are not on screen when the button is pressed.
TEST(DirectoryList, BulkDeleteCountsFailuresAndDeletesRowsSelectedUnderAnEarlierSearch) {
    test::DirectoryApp running;
    running.setEnglish(true);
    test::ScriptedDialogs dialogs;
    // Ids are collected in the order of saving, which makes ids.at(1) the row "Beta" that the
    // trigger singles out.
    QStringList ids;
    for (const char* model : {"Alpha", "Beta", "Gamma", "Delta"}) {
        ids << running.save("equipment", {{"model", QString(model)}});
    }
    // The row "Beta" refuses to be deleted.
    running.db()->execute(
        QStringLiteral("CREATE TRIGGER refuse_delete BEFORE UPDATE ON equipment WHEN OLD.id = '%1' "
                       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
            .arg(ids.at(1)));
    DirectoryListScreen* screen = running.openList("equipment");
    ASSERT_NE(screen, nullptr);
    test::typeText(screen->searchField(), "alpha");
    screen->longPressRow(0);
    // Each query leaves one row, so row 0 is the wanted one. The long press has already started
    // selection mode, and a tap therefore adds to the selection instead of opening a record. The
    // last query, "beta", stays in the field for the check after the reload.
    for (const char* query : {"delta", "beta"}) {
        screen->searchField()->clear();
        test::typeText(screen->searchField(), query);
        ASSERT_EQ(screen->model()->rowCount(), 1) << query;
        screen->tapRow(0);
    }
    EXPECT_EQ(screen->selectionTitle(), "Selected: 3")
        << "rows selected under earlier searches stay selected";

    // The answer has to be set before the click, because the click is what brings up the dialog.
    dialogs.cancelNext();
    screen->deleteButton()->click();
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().at(0).title, "Delete selected?");
    EXPECT_EQ(dialogs.requests().at(0).message, "This will delete 3 records. It cannot be undone.");
    EXPECT_EQ(screen->selection().length(), 3) << "cancel deletes nothing";

    dialogs.confirmNext();
    // Taken before the click so that the wait below can tell the reload after the deletion from
    // loads that happened earlier.
    const int loads = screen->loadCount();
    screen->deleteButton()->click();
    // The click returns while the deletion is still under way, so the busy state can be checked
    // here, before any waiting: the bar is shown and the button is locked against a second press.
    EXPECT_TRUE(screen->isDeleting());
    EXPECT_TRUE(screen->deletingBar()->isVisibleTo(screen));
    EXPECT_FALSE(screen->deleteButton()->isEnabled());
    // Both conditions are needed. Once the deletion has ended, the list may still hold the old
    // rows until it has loaded again.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isDeleting() && screen->loadCount() > loads; }));
    // With a failure the message counts only the rows that failed: one of the three, while the
    // other two are deleted.
    EXPECT_EQ(running.snackText(), "Could not delete 1 records");
    EXPECT_FALSE(screen->inSelectionMode());
    EXPECT_EQ(screen->searchField()->text(), "beta") << "the search survives the reload";
    // Of the four rows "Alpha" and "Delta" are gone; "Beta" was refused and "Gamma" was never
    // selected. Deletion marks a row through deleted_at instead of removing it, which is why the
    // trigger watches for UPDATE.
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM equipment WHERE deleted_at IS NULL"), 2);
    EXPECT_EQ(shownTitles(screen), QStringList{"Beta"}) << "the row that failed is shown again";

    // Without failures: every id processed is reported.
    running.db()->execute("DROP TRIGGER refuse_delete");
    // The kept search would hide "Gamma"; clearing it brings both remaining rows into view for
    // selection as rows 0 and 1.
    screen->searchField()->clear();
    screen->longPressRow(0);
    screen->tapRow(1);
    dialogs.confirmNext();
    const int again = screen->loadCount();
    screen->deleteButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isDeleting() && screen->loadCount() > again; }));
    EXPECT_EQ(running.snackText(), "Deleted 2 records");
    // No live row is left, so the message is the one for an empty table and not the one for a
    // search without matches.
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), "No records yet");
}

TEST(DirectoryList, TablesWithoutTheirOwnEntryShowTheirNameAndAFolder) {
    test::DirectoryApp running;
    running.setEnglish(true);
    DirectoryListScreen* employees = running.openList("employees");
    ASSERT_NE(employees, nullptr);
    EXPECT_EQ(employees->appBar()->title(), "Employees");
    DirectoryListScreen* responsibles = running.openList("responsibles");
    ASSERT_NE(responsibles, nullptr);
    // The title is the bare table name, in lower case and untranslated even with English set,
    // whereas "employees" has a title of its own.
    EXPECT_EQ(responsibles->appBar()->title(), "responsibles");
    ASSERT_NE(responsibles->emptyState(), nullptr);
    EXPECT_EQ(responsibles->emptyState()->disc()->icon(), AppIcon::folder);
    EXPECT_EQ(responsibles->importButton(), nullptr);
}

// Runs the same list at one width below the limit of 700 and one above it, and checks the layout
// by where the controls really stand as well as by the screen's own flag.
TEST(DirectoryList, TheSearchBarStandsInOneRowBesideSideNavigationAndInTwoBelowIt) {
    for (const int width : {600, 1280}) {
        test::DirectoryApp running(width, 800);
        running.save("parts", {{"name", QString("Фильтр")}, {"article_number", QString("F-1")}});
        DirectoryListScreen* screen = running.openList("parts");
        ASSERT_NE(screen, nullptr);
        // The positions below are valid only after the layout has been carried out, so waiting
        // events are processed first.
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->searchInOneRow(), width >= 700);
        // Both corners are converted to the screen's coordinates, as y values relative to
        // different parents could not be compared.
        const int searchY = screen->searchField()->mapTo(screen, QPoint()).y();
        const int sortY = screen->sortControl()->mapTo(screen, QPoint()).y();
        if (width >= 700) {
            // Controls in one row may differ in height, so their tops need only lie within 20
            // pixels of each other. In two rows the sort control has to start more than 20 pixels
            // lower.
            EXPECT_LT(std::abs(searchY - sortY), 20) << width;
        } else {
            EXPECT_GT(sortY, searchY + 20) << width;
        }
    }
}
