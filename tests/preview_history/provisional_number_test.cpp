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
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/elided_label.h"
#include "support/pdf_reader.h"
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

// A report typed on a device that has never signed in holds a number of this device's own, which a
// colleague's report may already hold: the screen and the PDF mark it, whoever wrote the report. The sync
// that signs it in gives it the organisation's number, and the next PDF prints that one plainly.
TEST(ProvisionalNumber, ADeviceWithoutAnAccountMarksItsNumbersOnTheScreenAndInThePdf) {
    test::LocalSyncServer server;
    const test::LocalSyncServer::Account account =
        server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass");
    test::SyncDevice colleague;
    colleague.signIn(server, account);
    const QString theirs = colleague.repos().documentCreation().create(DocumentType::defectReport);
    colleague.syncNow();
    const QString taken = test::documentField(colleague, theirs, "server_document_number");
    ASSERT_FALSE(taken.isEmpty());

    test::WorkflowApp running{600, 640};
    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    const std::optional<DocumentRecord> record = running.documents().byId(id);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->documentNumber, taken) << "both devices counted from one";
    EXPECT_TRUE(record->numberProvisional);
    auto* preview = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return preview->isLoaded(); }));
    EXPECT_TRUE(previewTitle(preview).endsWith(taken + QLatin1Char(' ') + kMarker))
        << previewTitle(preview).toStdString();
    const auto pdfText = [&] {
        return test::PdfReader::fromFile(
                   running.core->paths().resolve(running.column(id, QStringLiteral("pdf_path")).toText()))
            .allText()
            .simplified();
    };
    running.repos().pdfLifecycle().generate(id);
    EXPECT_TRUE(pdfText().contains(taken + QLatin1Char(' ') + kMarker)) << pdfText().toStdString();

    // Signed in, the sync gives the report the organisation's next number: the PDF is out of date, and
    // the next one prints the new number without the mark.
    test::signInTo(running.repos(), running.host, server, account);
    QFuture<SyncSummary> cycle = running.repos().syncService().syncNow();
    ASSERT_TRUE(test::waitForFuture(cycle, 60000));
    cycle.result();
    const std::optional<DocumentRecord> numbered = running.documents().byId(id);
    ASSERT_TRUE(numbered.has_value());
    EXPECT_NE(numbered->documentNumber, taken);
    EXPECT_FALSE(numbered->numberProvisional);
    EXPECT_TRUE(numbered->isPdfOutdated);
    running.repos().pdfLifecycle().generate(id);
    EXPECT_TRUE(pdfText().contains(numbered->documentNumber)) << pdfText().toStdString();
    EXPECT_FALSE(pdfText().contains(kMarker)) << pdfText().toStdString();
}

}  // namespace
