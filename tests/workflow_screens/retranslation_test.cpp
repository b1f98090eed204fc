// A change of interface language while the type choice, a document's overview or a block editor is open:
// the page stays the same widget, reads its texts in the new language and keeps what the user did.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "../documents/qstring_printer.h"
#include "core/navigation/nav_tab.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/document_type_select_screen.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/work_order/presentation/work_order_edit_screen.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/navigation_bars.h"
#include "support/screenshot.h"
#include "workflow_app.h"

using namespace tobrin;

TEST(Retranslation, TheTypeChoiceSwitchesLanguageInPlace) {
    test::WorkflowApp running(600, 800);
    running.router().push("/documents/new");
    QPointer<DocumentTypeSelectScreen> screen = running.current<DocumentTypeSelectScreen>();
    ASSERT_FALSE(screen.isNull());
    ASSERT_EQ(screen->tiles().size(), 4);
    EXPECT_EQ(screen->tiles().at(0)->title(), "Дефектная ведомость");
    ASSERT_NE(screen->navigation(), nullptr);
    const int selected = screen->navigation()->selectedIndex();

    running.setEnglish(true);
    ASSERT_EQ(running.current<DocumentTypeSelectScreen>(), screen.data())
        << "the page is re-read, not replaced";
    EXPECT_EQ(screen->appBar()->title(), "Document type");
    const QStringList titles{"Defect report", "Inspection act", "Work order", "Work completion act"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(screen->tiles().at(i)->title(), titles.at(i));
        EXPECT_EQ(screen->tiles().at(i)->accessibleName(), titles.at(i));
    }
    EXPECT_EQ(screen->navigation()->button(navTabIndex(NavTab::company))->text(), "Company");
    EXPECT_EQ(screen->navigation()->selectedIndex(), selected);
    EXPECT_EQ(running.router().depth(), 2);
}

// The overview is drawn again from what it read: the cards in the new language (not twice as many),
// scrolled where they were, a failed save still showing as failed.
TEST(Retranslation, TheOverviewSwitchesLanguageInPlaceKeepingScrollAndSaveState) {
    test::WorkflowApp running(600, 460);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    auto* screen = running.open<DocumentEditScreen>("/documents/" + id + "/edit");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    running.db()->execute(
        "CREATE TRIGGER fail_document_update BEFORE UPDATE ON documents "
        "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END");
    screen->reviewAndSave();
    ASSERT_TRUE(test::waitUntil([&] { return screen->indicator()->text() == "Ошибка сохранения"; }));
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_TRUE(test::waitUntilLaidOut(screen, scroll));
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 100) << "the overview must scroll for this test";
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    const int scrolled = scroll->verticalScrollBar()->value();

    running.setEnglish(true);
    ASSERT_EQ(running.current<DocumentEditScreen>(), screen) << "the page is re-read, not replaced";
    EXPECT_EQ(screen->appBar()->title(), "Document blocks");
    EXPECT_EQ(screen->indicator()->text(), "Save error");
    ASSERT_EQ(screen->blockCards().size(), 7);
    EXPECT_EQ(screen->blockCards().at(0)->title(), "Client / Customer");
    EXPECT_EQ(screen->blockCards().at(0)->summary(), "Not selected");
    EXPECT_EQ(screen->progressBar()->text(), "1 / 7 · 14%");  // the parties come with the document
    EXPECT_TRUE(screen->reviewButton()->isEnabled());
    QScrollArea* shown = nullptr;
    for (QScrollArea* area : screen->findChildren<QScrollArea*>()) {
        shown = area->isVisible() ? area : shown;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->verticalScrollBar()->value(), scrolled);
    QTest::qWait(100);  // and once the event loop has run
    EXPECT_EQ(shown->verticalScrollBar()->value(), scrolled);
    test::saveScreenshot(running.app.get(), "document_overview_switched_to_en");

    // The back arrow still saves and leaves.
    screen->appBar()->backButton()->click();
    EXPECT_TRUE(test::waitUntil([&] { return running.router().currentLocation() == "/dashboard"; }));
}

// A work order's overview is a page of its own inside; it follows the language too.
TEST(Retranslation, TheOverviewOfAWorkOrderFollowsTheLanguage) {
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::workOrder);
    auto* screen = running.open<DocumentEditScreen>("/documents/" + id + "/edit");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->workOrderPage() != nullptr; }));
    auto* inner = qobject_cast<WorkOrderEditScreen*>(screen->workOrderPage());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->appBar()->title(), "Заказ-наряд");
    running.setEnglish(true);
    ASSERT_EQ(running.current<DocumentEditScreen>(), screen);
    auto* after = qobject_cast<WorkOrderEditScreen*>(screen->workOrderPage());
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->appBar()->title(), "Work order");
}

// The block editor builds its fields again from the texts it holds: what was typed and not yet saved
// stays, so does the field being typed in with its cursor, the scroll position and the pending save.
TEST(Retranslation, TheBlockEditorSwitchesLanguageKeepingTypedTextFocusAndScroll) {
    test::WorkflowApp running(600, 460);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    auto* screen = running.open<DocumentBlockEditScreen>("/documents/" + id + "/block/client");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded() && screen->navBar() != nullptr; }));
    screen->setDebounceInterval(60000);  // the save waits while the language changes
    FormTextField* position = screen->field("responsible_person_position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->label(), "Должность");
    QApplication::setActiveWindow(running.app.get());
    position->lineEdit()->setFocus();
    test::typeText(position->lineEdit(), "мастер цеха");
    position->lineEdit()->setCursorPosition(6);
    ASSERT_TRUE(screen->hasPendingSave());
    auto* scroll = screen->findChild<QScrollArea*>("blockEditorBody");
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(test::waitUntilLaidOut(screen, scroll));
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 100) << "the editor must scroll for this test";
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
    const int scrolled = scroll->verticalScrollBar()->value();

    running.setEnglish(true);
    ASSERT_EQ(running.current<DocumentBlockEditScreen>(), screen) << "the page is re-read, not replaced";
    EXPECT_EQ(screen->appBar()->title(), "Client / Customer");
    EXPECT_EQ(screen->indicator()->text(), "Draft saved");
    EXPECT_EQ(screen->navBar()->nextButton()->text(), "Next");
    position = screen->field("responsible_person_position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->label(), "Position");
    EXPECT_EQ(position->text(), "мастер цеха");
    EXPECT_TRUE(position->lineEdit()->hasFocus());
    EXPECT_EQ(position->lineEdit()->cursorPosition(), 6);
    EXPECT_EQ(screen->findChild<QScrollArea*>("blockEditorBody")->verticalScrollBar()->value(), scrolled);
    QTest::qWait(100);  // and once the event loop has run
    EXPECT_EQ(screen->findChild<QScrollArea*>("blockEditorBody")->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(screen->hasPendingSave());
    EXPECT_EQ(screen->findChildren<DocumentBlockNavBar*>().size(), 1);
    test::saveScreenshot(running.app.get(), "block_editor_switched_to_en");

    // Typing goes on in the new field and the save writes all of it.
    QTest::keyClicks(position->lineEdit(), "X");
    EXPECT_EQ(screen->text("responsible_person_position"), "мастерX цеха");
    ASSERT_TRUE(screen->saveNow());
    EXPECT_EQ(running.column(id, "responsible_person_position").toText(), "мастерX цеха");
}
