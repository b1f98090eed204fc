/*
 * Opens real editors in a test window and checks widget geometry: drop-down lists must show all
 * their entries at once, and adding a responsible person must not shift the form under the user.
 * Directory rows and the document are written through the repositories first, then a screen is
 * opened by its route and its loading awaited. Positions are measured only after layout, since
 * sizes read earlier would say nothing about what the user sees.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

// Returns null instead of asserting, because the fatal gtest macros only work in functions
// returning void; callers assert on the result. A screen is handed back once it is loaded, has its
// navigation bar and is laid out.
DocumentBlockEditScreen* openBlock(test::WorkflowApp& running, const QString& location) {
    auto* screen = running.open<DocumentBlockEditScreen>(location);
    if (screen == nullptr ||
        !test::waitUntil([&] { return screen->isLoaded() && screen->navBar() != nullptr; })) {
        return nullptr;
    }
    // A list opened on a page not laid out yet is as narrow as a box that has no width of its own.
    auto* body = screen->findChild<QScrollArea*>("blockEditorBody");
    if (body == nullptr || !test::waitUntilLaidOut(screen, body)) {
        return nullptr;
    }
    return screen;
}

// Opens the box's list and checks that every entry lies whole inside it, with nothing to scroll.
void expectOpensWhole(QComboBox* box, const char* name) {
    SCOPED_TRACE(name);
    // A failed ASSERT leaves only this function, so the test goes on to its next list. A list of
    // one entry would fit almost anywhere and prove nothing.
    ASSERT_GT(box->count(), 1);
    box->showPopup();
    QCoreApplication::processEvents();
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(view->isVisible());
    // A maximum of 0 means the scroll range is empty, so the whole list fits in the viewport.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
    const QRect inside = view->viewport()->rect();
    for (int row = 0; row < box->count(); ++row) {
        // visualRect is given in viewport coordinates, so it can be compared with the viewport's
        // own rectangle.
        const QRect entry = view->visualRect(box->model()->index(row, box->modelColumn()));
        EXPECT_TRUE(inside.contains(entry)) << row << " of " << box->count();
        // A row a finger can hit, with room around its text.
        EXPECT_GE(entry.height(), view->fontMetrics().height() + 8);
    }
    box->hidePopup();
}

}  // namespace

// The lists of one document are opened in turn. Six saved clients make the first one long enough
// for a popup that is too short to show up.
TEST(ListsAndPlaces, DropDownListsOpenTallEnoughForAllTheirEntries) {
    test::WorkflowApp running(1280, 900);
    for (int i = 1; i <= 6; ++i) {
        running.repos().directories().save(
            "clients", RowMap{{"name", QString("ООО Клиент %1").arg(i)}, {"client_type", "organization"}});
    }
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);

    DocumentBlockEditScreen* clientBlock = openBlock(running, "/documents/" + id + "/block/client");
    ASSERT_NE(clientBlock, nullptr);
    auto* picker = clientBlock->findChild<DirectoryPicker*>("directoryPicker");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
    expectOpensWhole(picker->comboBox(), "clients");

    DocumentBlockEditScreen* repair = openBlock(running, "/documents/" + id + "/block/repairObject");
    ASSERT_NE(repair, nullptr);
    auto* kind = repair->findChild<ChoiceList*>("repairObjectType");
    ASSERT_NE(kind, nullptr);
    // The entries may arrive after the screen, and expectOpensWhole needs at least two.
    ASSERT_TRUE(test::waitUntil([&] { return kind->entries().size() > 1; }));
    expectOpensWhole(kind->comboBox(), "repair object type");

    auto* defect = running.open<DefectEditScreen>("/documents/" + id + "/defects/new");
    ASSERT_NE(defect, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return defect->isLoaded() && defect->categoryChoice()->entries().size() > 1; }));
    // This screen does not come through openBlock, so its layout is awaited here.
    ASSERT_TRUE(test::waitUntilLaidOut(defect, defect->findChild<QScrollArea*>()));
    expectOpensWhole(defect->severityChoice()->comboBox(), "severity");
    expectOpensWhole(defect->categoryChoice()->comboBox(), "category");
}

TEST(ListsAndPlaces, AddingAResponsibleKeepsTheFormWhereTheUserWas) {
    for (const bool atBottom : {false, true}) {
        SCOPED_TRACE(atBottom ? "scrolled to the bottom" : "scrolled half way");
        // The low window forces the form to scroll. The range must exceed 100, so half way is at
        // least 50 from the top: a maximum of 101 gives 50.
        test::WorkflowApp running(1280, 560);
        const QString clientId = running.repos().directories().save(
            "clients", RowMap{{"name", QString("ООО Клиент")}, {"client_type", "organization"}});
        const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
        running.documents().autosave(id, {{"client_id", clientId}});
        DocumentBlockEditScreen* screen = openBlock(running, "/documents/" + id + "/block/responsiblePerson");
        ASSERT_NE(screen, nullptr);
        auto* picker = screen->findChild<DirectoryPicker*>("responsiblePicker");
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return !picker->isLoading(); }));
        auto* body = screen->findChild<QScrollArea*>("blockEditorBody");
        ASSERT_NE(body, nullptr);
        QCoreApplication::processEvents();
        QScrollBar* bar = body->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 100);
        test::typeText(screen->field("responsible_person_name")->editor(), "Кузнецов К.К.");
        // Scrolled after typing, so that any scrolling the typing causes is over before the place
        // is noted.
        bar->setValue(atBottom ? bar->maximum() : bar->maximum() / 2);
        const int place = bar->value();
        auto* add = screen->findChild<QPushButton*>("addResponsible");
        ASSERT_NE(add, nullptr);
        // The button's top edge as seen in the viewport, noted before the press to compare with
        // afterwards.
        const int shownAt = add->mapTo(body->viewport(), QPoint()).y();
        QTest::mouseClick(add, Qt::LeftButton);
        // Proves that the press really added a person; a press without effect would leave the form
        // in place too.
        ASSERT_EQ(running.db()->queryValue("SELECT COUNT(*) FROM responsibles").toInt64(), 1);
        QCoreApplication::processEvents();
        // The same form, not a new one: half way it stays scrolled as it was; at the bottom (where the
        // form grew shorter above) the pressed button stays where the user saw it.
        EXPECT_EQ(screen->findChild<QScrollArea*>("blockEditorBody"), body);
        if (atBottom) {
            EXPECT_EQ(add->mapTo(body->viewport(), QPoint()).y(), shownAt);
        } else {
            EXPECT_EQ(bar->value(), place);
        }
    }
}
