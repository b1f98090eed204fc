/*
 * Drives the document type choice inside a whole application, with its router, database and event
 * loop, and checks what ends up on the screen stack and in the tables. A tile click or a preset
 * type starts a creation that finishes later in the event loop, so the tests poll with waitUntil
 * before they read a result. Successful creations come in through the router; the failing ones
 * build the screen directly with services that throw. Each WorkflowApp works over its own folder,
 * so row counts concern one test alone.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>

#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/document_type_select_screen.h"
#include "features/pilot/error_log_service.h"
#include "platform/widgets/navigation_bars.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

qint64 documentCount(test::WorkflowApp& running) {
    return running.db()->queryValue("SELECT COUNT(*) FROM documents").toInt64();
}

}  // namespace

TEST(DocumentTypeSelect, TwoFastClicksCreateOneDocumentAndBackShowsTheTilesEnabled) {
    test::WorkflowApp running;
    running.router().push("/documents/new");
    auto* screen = running.current<DocumentTypeSelectScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->tiles().size(), 4);
    EXPECT_EQ(screen->tiles().at(0)->title(), "Дефектная ведомость");
    EXPECT_EQ(screen->tiles().at(3)->title(), "Акт выполненных работ");
    DocumentTypeTile* tile = screen->tiles().at(0);
    // No wait separates the clicks, so the second arrives while the creation begun by the first is
    // still pending. isBusy() holds after both, and the count of 1 below shows that the second
    // click added no row.
    QTest::mouseClick(tile, Qt::LeftButton);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_TRUE(screen->isBusy());
    ASSERT_TRUE(test::waitUntil([&] { return running.current<DocumentEditScreen>() != nullptr; }));
    EXPECT_EQ(documentCount(running), 1);
    const QString id = running.db()->queryValue("SELECT id FROM documents").toText();
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/edit");
    EXPECT_EQ(running.router().depth(), 3);  // dashboard, type choice, overview

    running.router().pop();
    // The type choice stayed under the overview, so one pop brings it back. It has to be idle
    // again by then, or the next tile click would do nothing.
    screen = running.current<DocumentTypeSelectScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->isBusy());
    for (DocumentTypeTile* t : screen->tiles()) {
        EXPECT_TRUE(t->isEnabled());
    }
    // An untouched draft of the type is opened again instead of numbering a new one.
    QTest::mouseClick(screen->tiles().at(0), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.current<DocumentEditScreen>() != nullptr; }));
    EXPECT_EQ(documentCount(running), 1);
}

TEST(DocumentTypeSelect, APresetRouteShowsNoTilesAndReplacesItselfByTheOverview) {
    test::WorkflowApp running;
    // open() uses go(), not push(), so no dashboard lies underneath. The creation starts without a
    // click, and the screen is inspected before the first wait because the overview then takes its
    // place. A final depth of 1 shows a replacement; a push would give 2.
    auto* screen = running.open<DocumentTypeSelectScreen>("/documents/new/work-order");
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->tiles().isEmpty());
    EXPECT_EQ(screen->navigation(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return running.current<DocumentEditScreen>() != nullptr; }));
    EXPECT_EQ(running.router().depth(), 1);
    EXPECT_EQ(running.db()->queryValue("SELECT document_type FROM documents").toText(), "work_order");
    // A work order's overview is its own page.
    auto* overview = running.current<DocumentEditScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return overview->workOrderPage() != nullptr; }));
}

TEST(DocumentTypeSelect, AFailedCreationIsLoggedAndShownWithItsTechnicalDetails) {
    test::WorkflowApp running;
    test::ScriptedDialogs dialogs;
    dialogs.answerNext(0);  // Copy technical info: the dialog stays open
    dialogs.answerNext(1);  // Close
    // The first service fails the creation, the second the diagnostics that should accompany it.
    // The dialog text joins the two with a blank line, and the diagnostics error becomes
    // "diagnostics_failed: x" instead of hiding "boom".
    DocumentTypeSelectServices services{[](DocumentType) -> QString { throw std::runtime_error("boom"); },
                                        []() -> QString { throw std::runtime_error("x"); },
                                        &running.repos().errorLog()};
    auto* screen = new DocumentTypeSelectScreen(services, std::nullopt, running.page());
    // A child created after its parent was shown stays hidden until it is shown itself, and no
    // route places this one, so the test sets both size and visibility.
    screen->resize(600, 800);
    screen->show();
    QTest::mouseClick(screen->tiles().at(0), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));

    // Copying leaves the dialog open and counts as an answered request, so the two scripted
    // answers make two requests.
    ASSERT_EQ(dialogs.requests().size(), 2);
    const DialogRequest& request = dialogs.requests().at(0);
    EXPECT_EQ(request.kind, DialogRequest::Kind::technicalDetails);
    EXPECT_EQ(request.title, "Ошибка сохранения");
    EXPECT_EQ(request.message, "boom\n\ndiagnostics_failed: x");
    EXPECT_EQ(request.actions, (QStringList{"Скопировать техническую информацию", "Закрыть"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "boom\n\ndiagnostics_failed: x");
    EXPECT_EQ(running.snackText(), "Техническая информация скопирована");

    const auto rows =
        running.db()->query("SELECT action, category, screen, technical_message FROM error_logs");
    ASSERT_EQ(rows.size(), 1u);
    // The action follows the type of the clicked tile, and the logged message is the exception
    // text alone, without the diagnostics the dialog adds.
    EXPECT_EQ(rows[0].text("action"), "create_defect_report");
    EXPECT_EQ(rows[0].text("category"), "document");
    EXPECT_EQ(rows[0].text("screen"), "document_type_select");
    EXPECT_EQ(rows[0].text("technical_message"), "boom");
    for (DocumentTypeTile* t : screen->tiles()) {
        EXPECT_TRUE(t->isEnabled());
    }
    // Deleted while the error log its services point to still exists; this also takes it off its
    // parent page, which will not delete it a second time.
    delete screen;
}

TEST(DocumentTypeSelect, AFailedCreationFromALinkEndsOnTheDashboard) {
    test::WorkflowApp running;
    // The router has to leave the dashboard first, otherwise the wait for "/dashboard" below would
    // succeed before anything had failed.
    running.router().push("/documents/new");
    test::ScriptedDialogs dialogs;
    dialogs.answerNext(1);  // Close
    DocumentTypeSelectServices services{[](DocumentType) -> QString { throw std::runtime_error("boom"); },
                                        [] { return QStringLiteral("integrity: ok"); },
                                        &running.repos().errorLog()};
    // A preset type starts the creation without a click. The pointer is guarded because leaving
    // for the dashboard can destroy the parent page and this child with it, so the tiles are read
    // before the wait.
    QPointer<DocumentTypeSelectScreen> screen =
        new DocumentTypeSelectScreen(services, DocumentType::inspectionAct, running.page());
    EXPECT_TRUE(screen->tiles().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation() == "/dashboard"; }));
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().at(0).message, "boom\n\nintegrity: ok");
    EXPECT_EQ(running.db()->queryValue("SELECT action FROM error_logs").toText(), "create_inspection_act");
}

TEST(DocumentTypeSelect, TilesFillTheHeightDownToEightyEightPixelsAndTheNavigationFollowsTheWidth) {
    // The values fit the height less 68, split among four tiles, with a floor of 88: (900 - 68) /
    // 4 = 208, (420 - 68) / 4 = 88 exactly, and 300 would give 58, so the floor applies.
    EXPECT_EQ(DocumentTypeSelectScreen::tileHeightFor(300), 88);
    EXPECT_EQ(DocumentTypeSelectScreen::tileHeightFor(900), 208);
    EXPECT_EQ(DocumentTypeSelectScreen::tileHeightFor(420), 88);

    test::WorkflowApp running(600, 800);
    running.router().push("/documents/new");
    auto* screen = running.current<DocumentTypeSelectScreen>();
    ASSERT_NE(screen, nullptr);
    struct Case {
        int width;
        int height;
        NavigationBar::Form form;
    };
    for (const Case& c :
         {Case{600, 300, NavigationBar::Form::bottomBar}, Case{600, 900, NavigationBar::Form::bottomBar},
          Case{1280, 900, NavigationBar::Form::extendedRail}, Case{800, 600, NavigationBar::Form::rail}}) {
        running.app->resize(c.width, c.height);
        ASSERT_TRUE(test::waitUntil([&] {
            return screen->navigation() && screen->navigation()->form() == c.form;
        })) << c.width;
        auto* scroll = screen->findChild<QScrollArea*>();
        // Tiles are measured against the scroll viewport, not the window, since a bottom bar takes
        // part of the height. Both sides are read on every poll because the layout settles after
        // the resize.
        ASSERT_TRUE(test::waitUntil([&] {
            return screen->tiles().at(0)->height() ==
                   DocumentTypeSelectScreen::tileHeightFor(scroll->viewport()->height());
        })) << c.width
            << "x" << c.height;
        EXPECT_GE(screen->tiles().at(0)->height(), 88);
    }
    // The home destination is selected; choosing another goes to that tab of the dashboard.
    EXPECT_EQ(screen->navigation()->selectedIndex(), 2);
    screen->navigation()->button(0)->click();
    ASSERT_TRUE(
        test::waitUntil([&] { return running.router().currentLocation() == "/dashboard?tab=history"; }));
}

// Has no expectations: it saves eight pictures, two widths for each pair of language and theme,
// with names such as document_type_select_600_ru_light.
TEST(DocumentTypeSelect, Screenshots) {
    for (bool english : {false, true}) {
        for (bool dark : {false, true}) {
            test::WorkflowApp running(600, 800);
            running.setEnglish(english);
            running.setDark(dark);
            running.router().push("/documents/new");
            for (int width : {600, 1280}) {
                running.app->resize(width, 800);
                QTest::qWait(60);
                test::saveScreenshot(running.app.get(),
                                     QStringLiteral("document_type_select_%1_%2_%3")
                                         .arg(width)
                                         .arg(english ? "en" : "ru", dark ? "dark" : "light"));
            }
        }
    }
}
