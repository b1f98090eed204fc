/*
 * Checks sending a document for approval from the preview, with the application signed in to a
 * local sync server. The fixture signs in, saves a company profile and prepares a synced report
 * with a PDF; each test then opens the preview and sends, or tries to. Faults placed on the
 * sending route hold the request or refuse it, which gives the tests control over when and how the
 * server answers. Results are compared on several sides: the screen, the local database and the
 * requests the server has received.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "../accounts/accounts_fixture.h"
#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "platform/widgets/spinner_button.h"
#include "platform/widgets/snack_bar_host.h"
#include "support/screenshot.h"

using namespace tobrin;
using test::await;

namespace {

// Used both to place faults and to count requests, so it has to match the server's own form of the
// route, with {id} as written and not a real id.
const std::string kSendRoute = "POST /auth/documents/{id}/send-for-approval";

// The whole application signed in to an organisation of the local sync server, with its company
// profile active here, and a defect report with a client and a current PDF, ready to be sent.
class PreviewApproval : public ::testing::Test {
  protected:
    PreviewApproval() : account(server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass")) {
        // Set before signing in, so they already apply to the first request.
        running.repos().syncService().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000),
                                                                  std::chrono::milliseconds(5000),
                                                                  std::chrono::milliseconds(2000)});
        await(running.repos().syncController().signIn(server.baseUrl(), QStringLiteral("admin@example.org"),
                                                      QStringLiteral("admin-pass")));
        // A signed-in account is not enough: with no company profile here, the card asks to
        // configure sync and keeps Send disabled.
        CompanyProfileDraft profile;
        profile.name = QStringLiteral("ООО Север");
        profile.makeActive = true;
        running.repos().companies().save(profile);

        // Comes last because readyReport() syncs, which needs the sign-in above to be complete.
        documentId = readyReport();
    }

    // A defect report with a client and a current PDF.
    QString readyReport() {
        // Each call makes another client and another report, so it can be called again when a test
        // needs a document that has not been sent yet.
        const QString client = running.repos().directories().save(
            "clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701234567")}});
        const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
        running.documents().autosave(id, {{"client_id", client},
                                          {"employee_name", QString("Иванов И.И.")},
                                          {"conclusion", QString("Требуется ремонт")},
                                          {"repair_object_type", QString("hydraulic_pump")},
                                          {"repair_object_name", QString("Насос")}});
        running.repos().defects().save(id, "Трещина корпуса", {}, {}, {}, {}, {});
        // Synced before its PDF is made: the number the server gives would outdate an earlier PDF.
        await(running.repos().syncController().syncNow());
        running.repos().pdfLifecycle().generate(id);
        return id;
    }

    // The preview, loaded, once it has read the sync account.
    DraftPreviewScreen* openPreview() {
        // The load and the reading of the sync account end separately, so both are awaited; a
        // check made between them could find Send disabled for a ready document. A missing
        // document is not accepted here: the wait runs out and the result is null.
        auto* screen = running.open<DraftPreviewScreen>("/documents/" + documentId + "/preview");
        if (screen == nullptr ||
            !test::waitUntil([&] { return screen->isLoaded() && screen->syncReadyReads() > 0; })) {
            return nullptr;
        }
        return screen;
    }

    // The order of these members matters. The account is registered on the server while the
    // fixture is constructed, so the server comes first, and as members are destroyed in reverse,
    // the application ends before the server it talks to.
    test::LocalSyncServer server;
    test::LocalSyncServer::Account account;
    test::WorkflowApp running{600, 1100};
    QString documentId;
};

// Holds the request on the server to look at the screen in the middle of the sending, then
// releases it and follows the document to its pending state.
TEST_F(PreviewApproval, SendingSpinsItsOwnButtonThenReloadsThePendingDocument) {
    running.setEnglish(true);
    DraftPreviewScreen* screen = openPreview();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->syncReady());
    EXPECT_EQ(screen->approvalReason(), nullptr);
    ASSERT_TRUE(screen->sendButton()->isEnabled());
    EXPECT_EQ(screen->sendButton()->text(), "Send for approval");

    // A held request has arrived but gets no answer until releaseHeld(), so the busy state lasts
    // as long as the checks need.
    server::Fault hold;
    hold.route = kSendRoute;
    hold.hold = true;
    server.addFault(hold);
    // Read before the click, so the reload after the sending can be told from the load already
    // shown.
    const int before = screen->loadCount();
    screen->sendButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    EXPECT_TRUE(screen->sending());
    EXPECT_FALSE(screen->sendButton()->isEnabled());
    EXPECT_EQ(screen->sendButton()->text(), "Saving...");
    // The other actions stay available meanwhile.
    EXPECT_TRUE(screen->generateButton()->isEnabled());
    EXPECT_TRUE(screen->saveButton()->isEnabled());
    server.releaseHeld();

    ASSERT_TRUE(test::waitUntil([&] {
        return running.snackText() == "Document sent to the administrator for approval";
    })) << running.snackText().toStdString();
    // The message and the reload are awaited one after the other, since seeing the message does
    // not prove that the new load has finished.
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before && screen->isLoaded(); }));
    EXPECT_FALSE(screen->sending());
    EXPECT_EQ(test::requestsOf(server, kSendRoute), 1);
    // The cycle after the request brought the review state back, and the card shows it.
    EXPECT_EQ(running.column(documentId, "agreement_status").toText(), "pending");
    // The row checked above shows what sync stored; this shows that the screen has loaded it.
    EXPECT_EQ(screen->state()->record.agreementStatus, QStringLiteral("pending"));
    ASSERT_NE(screen->approvalReason(), nullptr);
    EXPECT_EQ(screen->approvalReason()->text(), "Already pending client approval");
    EXPECT_FALSE(screen->sendButton()->isEnabled());
}

// Sends the same document again and again, each time refused with another status. 404 and 422 have
// texts of their own, while 500 and 503 share one text with the number filled in, such as "(HTTP
// 500)". The "refused" in the server's answer does not reach the user.
TEST_F(PreviewApproval, ServerRefusalsShowTheirTextsAndFreeTheButton) {
    struct Case {
        bool english;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {true, 404, "Document not found on the server. Check sync and company."},
        {true, 422, "Select a client in the document"},
        {true, 500, "Could not send for approval (HTTP 500)"},
        {false, 404, "Документ не найден на сервере. Проверьте синхронизацию и компанию."},
        {false, 422, "Укажите клиента в документе"},
        {false, 503, "Не удалось отправить на согласование (HTTP 503)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        running.setEnglish(c.english);
        DraftPreviewScreen* screen = openPreview();
        ASSERT_NE(screen, nullptr);
        // The previous case's fault is removed first, or it could answer in place of the new one.
        server.clearFaults();
        server.addFault(test::failWith(kSendRoute, 0, c.status, R"({"detail":"refused"})"));
        screen->sendForApproval();
        // The wait relies on sending() being true by the time sendForApproval() returns; otherwise
        // it would end at once, before the answer.
        ASSERT_TRUE(test::waitUntil([&] { return !screen->sending(); }));
        EXPECT_EQ(running.snackText(), QString::fromUtf8(c.text));
        EXPECT_TRUE(screen->sendButton()->isEnabled());
        // A refusal must not mark the document as pending, and the next case depends on that to be
        // able to send it again.
        EXPECT_FALSE(running.column(documentId, "agreement_status").toText() == "pending");
    }
}

// Takes away the two things sending needs, one at a time: first the company profile, then the
// sign-in. Either way the card must show the same reason, and the last part proves that no request
// leaves.
TEST_F(PreviewApproval, SignedOutOrWithoutACompanyTheCardAsksForSyncAndNothingIsSent) {
    running.setEnglish(true);
    // Signed in, but no company profile here.
    for (const CompanyProfile& profile : running.repos().companies().list()) {
        running.repos().companies().remove(profile.id);
    }
    DraftPreviewScreen* screen = openPreview();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->approvalReason(), nullptr);
    EXPECT_EQ(screen->approvalReason()->text(), "Configure server sync first");
    EXPECT_FALSE(screen->sendButton()->isEnabled());

    // With the profile back the card is ready; the open card then follows the sign-out.
    CompanyProfileDraft profile;
    profile.name = QStringLiteral("ООО Север");
    profile.makeActive = true;
    running.repos().companies().save(profile);
    // Leaving for the history closes the old preview, so the next opening builds a screen that
    // sees the new profile.
    running.router().go("/documents/history");
    screen = openPreview();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->sendButton()->isEnabled());
    await(running.repos().syncController().signOut());
    // The screen is neither reopened nor reloaded by the test: it has to notice the sign-out while
    // it is open.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->syncReady(); }));
    ASSERT_NE(screen->approvalReason(), nullptr);
    EXPECT_EQ(screen->approvalReason()->text(), "Configure server sync first");
    EXPECT_FALSE(screen->sendButton()->isEnabled());
    // Forgets earlier requests, so the count at the end covers only what happens after the
    // sign-out.
    server.clearRequests();
    // Called directly because the disabled button ignores clicks; the method has to refuse by
    // itself as well.
    screen->sendForApproval();
    EXPECT_EQ(running.snackText(), "Configure server sync first");
    EXPECT_FALSE(screen->sending());
    // Lets queued work run first, so a request about to start would not be missed by the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(test::requestsOf(server, kSendRoute), 0);
}

// Closes the preview while its request is held on the server. The document must still become
// pending, but the success message must not appear on the page that follows.
TEST_F(PreviewApproval, AClosedScreenHearsNothingOfItsSending) {
    running.setEnglish(true);
    // The QPointer does not keep the screen alive; it only turns null once the router has removed
    // it.
    QPointer<DraftPreviewScreen> screen = openPreview();
    ASSERT_FALSE(screen.isNull());
    server::Fault hold;
    hold.route = kSendRoute;
    hold.hold = true;
    server.addFault(hold);
    screen->sendForApproval();
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    running.router().go("/documents/history");
    ASSERT_TRUE(test::waitUntilDeleted(screen.data()));
    // Released only after the screen is gone, so the answer surely arrives with nobody left to
    // show it.
    server.releaseHeld();
    // The sending itself goes on to its end; the history shows no word of it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return running.column(documentId, "agreement_status").toText() == "pending"; }));
    // Delivers what is still queued, so a late message would be visible to the check below.
    QCoreApplication::processEvents();
    EXPECT_NE(running.snackText(), "Document sent to the administrator for approval");
}

// Uses one application for all four combinations of theme and language, so what one round leaves
// behind has to be cleared or replaced in the next.
TEST_F(PreviewApproval, Screenshots) {
    for (const bool dark : {false, true}) {
        for (const bool english : {false, true}) {
            running.setEnglish(english);
            running.setDark(dark);
            const QString suffix = QString(english ? "_en" : "_ru") + (dark ? "_dark" : "_light");
            // The previous round's report is already pending and cannot be sent again. Storing the
            // new id in the member is what makes openPreview() open the new report.
            documentId = readyReport();
            DraftPreviewScreen* screen = openPreview();
            ASSERT_NE(screen, nullptr);
            screen->findChild<QScrollArea*>()->verticalScrollBar()->setValue(100000);
            if (SnackBarHost* snack = SnackBarHost::of(screen)) {
                snack->hideCurrent();  // the previous language's message
            }
            test::saveScreenshot(running.app.get(), "preview_approval_ready" + suffix);
            const int before = screen->loadCount();
            screen->sendForApproval();
            // Both conditions are needed: the new load brings the pending state into the card, and
            // the end of the sending returns the button to its resting look.
            ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before && !screen->sending(); }));
            // The reload may change the height of the content, so the view is scrolled to the end
            // once more before the picture.
            screen->findChild<QScrollArea*>()->verticalScrollBar()->setValue(100000);
            test::saveScreenshot(running.app.get(), "preview_approval_sent" + suffix);
        }
    }
}

}  // namespace
