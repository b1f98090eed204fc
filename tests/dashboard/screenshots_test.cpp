/*
 * Saves pictures of the dashboard in both themes and both languages, each time with a fresh app,
 * at two widths when filled and only the wide one when empty. It compares no images: the
 * assertions only make sure that the screen exists and has loaded before its picture is taken.
 */
#include <gtest/gtest.h>

#include "core/navigation/home_shell.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "support/screenshot.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

TEST(DashboardScreens, Screenshots) {
    for (const bool dark : {false, true}) {
        for (const bool english : {false, true}) {
            for (const int width : {600, 1280}) {
                for (const bool empty : {false, true}) {
                    // The empty dashboard is taken at 1280 only, which makes three pictures per
                    // theme and language, twelve in all.
                    if (empty && width == 600) {
                        continue;
                    }
                    test::WorkflowApp running(width, 800);
                    running.setEnglish(english);
                    running.setDark(dark);
                    if (!empty) {
                        const QString client = running.repos().directories().save(
                            "clients", {{"name", QString("ООО «Ромашка»")}});
                        for (DocumentType type : kAllDocumentTypes) {
                            // The clock moves on 47 minutes after each document, so times taken
                            // from it differ between them.
                            const QString id = running.repos().documentCreation().create(type);
                            running.documents().autosave(id, {{"client_id", client}});
                            running.clock.advanceSeconds(47 * 60);
                        }
                        // Statuses are written straight into the table, without running a sync or
                        // making a PDF, and before the dashboard is opened below.
                        running.db()->execute(
                            "UPDATE documents SET status = 'waiting_for_sync' WHERE document_type = "
                            "'work_order'");
                        running.db()->execute(
                            "UPDATE documents SET status = 'pdf_generated', pdf_path = 'generated/x.pdf' "
                            "WHERE document_type = 'inspection_act'");
                    }
                    running.router().go("/documents/history");
                    running.router().go("/dashboard");
                    auto* shell = running.current<HomeShell>();
                    ASSERT_NE(shell, nullptr);
                    ASSERT_TRUE(test::waitUntil([&] { return shell->content(NavTab::home) != nullptr; }));
                    auto* screen = qobject_cast<DashboardScreen*>(shell->content(NavTab::home));
                    ASSERT_NE(screen, nullptr);
                    ASSERT_TRUE(
                        test::waitUntil([&] { return screen->isLoaded() && screen->isBrandLoaded(); }));
                    // The condition never holds, so this is a plain pause for the full limit, and
                    // its result is ignored.
                    test::waitUntil([] { return false; }, 400);
                    // An empty, wide, English, dark run gives dashboard_empty_1280_en_dark.
                    test::saveScreenshot(running.app.get(),
                                         QStringLiteral("dashboard_%1%2_%3_%4")
                                             .arg(empty ? "empty_" : "")
                                             .arg(width)
                                             .arg(english ? "en" : "ru", dark ? "dark" : "light"));
                }
            }
        }
    }
}
