// What the preview shows of a review's decision is the decision that stands: an approval taken away by an
// edit, or a return superseded by sending the document again, leaves no comment of itself on the screen.

#include <gtest/gtest.h>

#include <QLabel>

#include "../accounts/accounts_fixture.h"
#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "core/widgets/status_chips.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/sync/application/sync_controller.h"
#include "platform/widgets/pill.h"
#include "support/pdf_reader.h"
#include "support/screenshot.h"
#include "sync_engine/sync_engine_fixture.h"

using namespace tobrin;
using test::await;

namespace {

const QString kCommentLabel = QStringLiteral("Комментарий согласования: ");

// The application signed in to an organisation of the local sync server as its administrator (who may
// both send and decide), with a synced defect report that has a client, a defect and a current PDF.
class ApprovalComment : public ::testing::Test {
  protected:
    ApprovalComment() : account(server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass")) {
        running.repos().syncService().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000),
                                                                  std::chrono::milliseconds(5000),
                                                                  std::chrono::milliseconds(2000)});
        await(running.repos().syncController().signIn(server.baseUrl(), QStringLiteral("admin@example.org"),
                                                      QStringLiteral("admin-pass")));
        CompanyProfileDraft profile;
        profile.name = QStringLiteral("ООО Север");
        profile.makeActive = true;
        running.repos().companies().save(profile);
    }

    // Takes a new document up to a pending review: fill, sync, generate the PDF, send. The PDF
    // comes after the last edit, as it does when the work order test edits and sends again.
    QString readyDocument(DocumentType type) {
        const QString client = running.repos().directories().save(
            "clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701234567")}});
        const QString id = running.repos().documentCreation().create(type);
        running.documents().autosave(id, {{"client_id", client},
                                          {"employee_name", QString("Иванов И.И.")},
                                          {"conclusion", QString("Требуется ремонт")}});
        // A work order gets no defect, so the member stays empty for it. The id is kept so that a
        // test can change this same defect instead of adding a second one.
        if (type == DocumentType::defectReport) {
            defect = running.repos().defects().save(id, "Трещина корпуса", {}, {}, {}, {}, {});
        }
        await(running.repos().syncController().syncNow());
        running.repos().pdfLifecycle().generate(id);
        await(running.repos().syncController().sendForApproval(id));
        return id;
    }

    // Decides on the server directly with the account's token, as another client would. The
    // application has no part in that call, so the sync that follows is what brings the decision
    // into its database; without it the preview would still read the earlier state.
    void decide(const QString& id, bool approve, const QString& comment) {
        SyncApiClient(server.baseUrl(), account.token).decideReview(id, approve, comment);
        await(running.repos().syncController().syncNow());
    }

    // The preview of the document opened afresh, loaded.
    DraftPreviewScreen* openPreview(const QString& id) {
        // Leaves a preview that an earlier call may have opened for the same id, so the next check
        // does not read its old contents.
        running.router().go("/documents/history");
        auto* screen = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
        // Failure is returned as null because ASSERT macros need a function returning void;
        // callers assert on the pointer before using it.
        if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
            return nullptr;
        }
        return screen;
    }

    // The texts the preview shows that begin with `prefix`.
    static QStringList shown(DraftPreviewScreen* screen, const QString& prefix) {
        QStringList texts;
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            // isVisibleTo(screen) asks whether the label would show along with the screen, so a
            // label that was hidden but not deleted does not count as shown.
            if (label->isVisibleTo(screen) && label->text().startsWith(prefix)) {
                texts << label->text();
            }
        }
        return texts;
    }

    // The path is read from the document's row on each call, so it follows a regenerated PDF.
    // simplified() turns the line breaks of the page layout into single spaces.
    QString pdfText(const QString& id) {
        return test::PdfReader::fromFile(
                   running.core->paths().resolve(running.column(id, "pdf_path").toText()))
            .allText()
            .simplified();
    }

    // Declared before the account because registering the organisation needs a running server.
    // Members are destroyed in reverse order, so the application goes before the server it talks
    // to.
    test::LocalSyncServer server;
    test::LocalSyncServer::Account account;
    test::WorkflowApp running{600, 1100};
    QString defect;
};

TEST_F(ApprovalComment, AnApprovalTakenAwayByAnEditTakesItsCommentFromTheScreenAndThePdf) {
    const QString id = readyDocument(DocumentType::defectReport);
    decide(id, true, QStringLiteral("Согласовано, в работу"));
    DraftPreviewScreen* screen = openPreview(id);
    ASSERT_NE(screen, nullptr);
    // Comparing the whole list also fails when the comment appears twice.
    EXPECT_EQ(shown(screen, kCommentLabel), QStringList{kCommentLabel + "Согласовано, в работу"});

    // The engineer changes a defect the approver saw: the approval goes, and what was said with it.
    running.repos().defects().save(id, "Трещина корпуса, сквозная", {}, {}, {}, {}, {}, defect);
    screen = openPreview(id);
    ASSERT_NE(screen, nullptr);
    // value_or makes a missing status and an empty one count alike as no decision.
    EXPECT_EQ(screen->state()->record.agreementStatus.value_or(QString()), QString());
    EXPECT_TRUE(shown(screen, kCommentLabel).isEmpty())
        << shown(screen, kCommentLabel).join('|').toStdString();
    // The approved PDF was made before the edit, so it is generated again before its text is read.
    running.repos().pdfLifecycle().generate(id);
    const QString pdf = pdfText(id);
    // Finding the new defect text proves that this is the regenerated PDF and that it could be
    // read; otherwise the missing comment below would prove nothing.
    EXPECT_TRUE(pdf.contains(QStringLiteral("сквозная"))) << pdf.toStdString();
    EXPECT_FALSE(pdf.contains(QStringLiteral("Согласовано"))) << pdf.toStdString();

    // The manager's device receives the document without the approval's comment.
    await(running.repos().syncController().syncNow());
    // A second device on the same account, starting from its own storage. It sees what the server
    // holds, which is why the application has to sync first.
    test::SyncDevice manager;
    manager.signIn(server, account);
    manager.syncNow();
    EXPECT_EQ(test::documentField(manager, id, "agreement_status"), "");
    EXPECT_EQ(test::documentField(manager, id, "agreement_comment"), "");
}

TEST_F(ApprovalComment, AReturnedWorkOrderSentAgainReadsPendingWithoutTheOldReason) {
    // Both passes share one application and server; readyDocument makes a new document each time,
    // so the first pass's decision does not touch the second.
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english);
        running.setEnglish(english);
        const QString id = readyDocument(DocumentType::workOrder);
        decide(id, false, QStringLiteral("Нет подписи заказчика"));
        // The label follows the language, while the approver's words are shown as they were
        // written.
        const QString label = english ? QStringLiteral("Agreement comment: ") : kCommentLabel;
        DraftPreviewScreen* screen = openPreview(id);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(shown(screen, label), QStringList{label + "Нет подписи заказчика"});

        // The order is edited after the return, then printed, then sent: the steps that put the
        // refused decision out of force.
        running.documents().autosave(id, {{"conclusion", QString("Подпись получена")}});
        running.repos().pdfLifecycle().generate(id);
        await(running.repos().syncController().sendForApproval(id));
        screen = openPreview(id);
        ASSERT_NE(screen, nullptr);
        // The record the screen loaded is checked here and the chip the user sees below, so a
        // right state with a stale widget would still fail.
        EXPECT_EQ(screen->state()->record.agreementStatus.value_or(QString()), QStringLiteral("pending"));
        QStringList chips;
        for (AgreementStatusChip* chip : screen->findChildren<AgreementStatusChip*>()) {
            chips << chip->pill()->text();
        }
        EXPECT_TRUE(
            chips.contains(english ? QStringLiteral("Pending approval") : QStringLiteral("На согласовании")))
            << chips.join('|').toStdString();
        EXPECT_TRUE(shown(screen, label).isEmpty()) << shown(screen, label).join('|').toStdString();
        // The language suffix keeps the second pass from overwriting the first picture.
        test::saveScreenshot(running.app.get(),
                             QStringLiteral("preview_sent_again_") + (english ? "en" : "ru"));
    }
}

}  // namespace
