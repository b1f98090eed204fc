// The number of a document the organisation's server has not numbered yet is marked provisional on every
// screen that shows it; once the server has numbered it, its number is shown plainly, also on screens that
// were open during the sync.

#include <gtest/gtest.h>

#include <QLabel>

#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "core/widgets/app_list_card.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/elided_label.h"
#include "support/screenshot.h"
#include "sync_engine/sync_engine_fixture.h"

using namespace tobrin;

namespace {

const QString kMarker = QStringLiteral("(предварительный)");

QString previewTitle(DraftPreviewScreen* screen) {
    auto* label = screen->findChild<QLabel*>(QStringLiteral("previewTitle"));
    return label != nullptr ? label->text() : QString();
}

QString overviewNumber(DocumentEditScreen* screen) {
    auto* header = screen->findChild<DocumentEditHeader*>();
    return header != nullptr ? header->numberLabel()->text() : QString();
}

TEST(ProvisionalNumber, MarkedUntilTheServerNumbersTheDocumentThenShownPlainOnOpenScreens) {
    test::LocalSyncServer server;
    const test::LocalSyncServer::Account account =
        server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass");
    test::WorkflowApp running{600, 640};
    test::signInTo(running.repos(), running.host, server, account);
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    const QString localNumber = running.documents().byId(id)->documentNumber;
    ASSERT_TRUE(running.documents().byId(id)->numberProvisional);

    running.router().go(QStringLiteral("/dashboard"));
    auto* dashboard = running.app->findChild<DashboardScreen*>();
    ASSERT_NE(dashboard, nullptr);
    const auto recentTitle = [&] {
        for (AppListCard* card : dashboard->recentCards()) {
            if (card->objectName() == QStringLiteral("dashboardRecent_") + id) {
                return card->titleLabel()->fullText();
            }
        }
        return QString();
    };
    ASSERT_TRUE(test::waitUntil([&] { return !recentTitle().isEmpty(); }));
    EXPECT_EQ(recentTitle(), localNumber + QLatin1Char(' ') + kMarker);

    auto* preview = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return preview->isLoaded(); }));
    EXPECT_TRUE(previewTitle(preview).endsWith(localNumber + QLatin1Char(' ') + kMarker))
        << previewTitle(preview).toStdString();
    test::saveScreenshot(running.app.get(), "provisional_number_preview_ru");

    auto* overview = running.open<DocumentEditScreen>("/documents/" + id + "/edit");
    ASSERT_NE(overview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return overview->isLoaded(); }));
    EXPECT_EQ(overviewNumber(overview), localNumber + QLatin1Char(' ') + kMarker);

    // The sync gives the document the organisation's number; the open overview shows it unmarked.
    QFuture<SyncSummary> cycle = running.repos().syncService().syncNow();
    ASSERT_TRUE(test::waitForFuture(cycle, 60000));
    cycle.result();
    const std::optional<DocumentRecord> numbered = running.documents().byId(id);
    ASSERT_TRUE(numbered.has_value());
    EXPECT_FALSE(numbered->numberProvisional);
    ASSERT_TRUE(test::waitUntil([&] { return overviewNumber(overview) == numbered->documentNumber; }))
        << overviewNumber(overview).toStdString();
    EXPECT_FALSE(overviewNumber(overview).contains(kMarker));
}

TEST(ProvisionalNumber, ADeviceWithoutAnAccountShowsItsOwnNumbersPlain) {
    test::WorkflowApp running{600, 640};
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    const std::optional<DocumentRecord> record = running.documents().byId(id);
    ASSERT_TRUE(record.has_value());
    EXPECT_FALSE(record->numberProvisional);
    auto* preview = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return preview->isLoaded(); }));
    EXPECT_TRUE(previewTitle(preview).endsWith(record->documentNumber)) << previewTitle(preview).toStdString();
}

}  // namespace
