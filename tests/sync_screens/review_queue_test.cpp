/*
 * Drives the review queue screen inside the whole application, against a local sync server and a
 * second device that plays the author of the report. A test opens the queue, decides through a
 * card's buttons, then checks three places: the screen, the request body the server received, and,
 * after the author's next sync, the author's own document row. Server faults replace, hold or fail
 * the answers where the real server would not give the wanted case. Counts such as loadCount() are
 * read before an action, because the waits look for a value above that earlier one.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QProgressBar>
#include <QTest>

#include "core/widgets/empty_state.h"
#include "support/scripted_dialogs.h"
#include "sync_screens_app.h"

namespace tobrin {
namespace {

using test::click;
using test::SyncScreensApp;

// Routes are written as templates: "{id}" stands for the document's id, so one constant covers
// reviews of different documents when faults are set or requests counted.
const char* const kPendingRoute = "GET /auth/documents/pending-review";
const char* const kReviewRoute = "POST /auth/documents/{id}/review";

// A server answer to the pending list in place of the real one.
server::Fault pendingAnswer(const Json& documents) {
    server::Fault fault;
    fault.route = kPendingRoute;
    const std::string text = toJsonText(Json{{"documents", documents}});
    // The real answer is ignored. The text is captured by value because the function object
    // outlives this call inside the returned fault.
    fault.rewrite = [text](const std::string&) { return text; };
    return fault;
}

// The administrator's application and an employee's device whose report waits for approval.
struct ReviewFixture : ::testing::Test {
    ReviewFixture() : employee(running.server, test::kOrgName) {
        running.makeActiveCompany(test::kOrgName);
        // The report is created and sent before the administrator signs in, so the first load of
        // the queue already finds it pending.
        documentId = employee.report();
        employee.send(documentId);
        running.signIn();
    }

    // Members are built in this order: the employee's device needs running.server, so it must come
    // after the application. It is also destroyed first, while the server still exists.
    SyncScreensApp running;
    test::EmployeeDevice employee;
    QString documentId;
};

TEST_F(ReviewFixture, ApprovingWithoutACommentSendsNullAndTheAuthorReadsApproved) {
    test::ScriptedDialogs dialogs;
    ReviewQueueScreen* screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->view(), ReviewQueueScreen::View::list);
    ASSERT_EQ(screen->cards().size(), 1);
    ReviewCard* card = screen->cards().first();
    EXPECT_EQ(card->document().id, documentId);
    // The card shows the number the server gave, if the author's row has one; otherwise the number
    // made on the device is expected.
    const QString number = employee.column(documentId, "server_document_number").isEmpty()
                               ? employee.column(documentId, "document_number")
                               : employee.column(documentId, "server_document_number");
    EXPECT_EQ(card->numberLabel()->text(), number);
    EXPECT_TRUE(card->detailLabel()->text().startsWith(QStringLiteral("Дефектная ведомость · ")))
        << card->detailLabel()->text().toStdString();
    // The date comes from the run, so just its length is compared: a ten-character day such as
    // 2026-03-01 fits, while a full timestamp would make the text longer.
    EXPECT_EQ(card->detailLabel()->text().size(), QStringLiteral("Дефектная ведомость · 2026-03-01").size());
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Очередь проверки"));
    EXPECT_EQ(card->returnButton()->text(), QStringLiteral("Вернуть"));
    EXPECT_EQ(card->approveButton()->text(), QStringLiteral("Проверено"));

    // The answer must be queued before the click, since the dialog is asked for during it: the
    // request is checked right after the click returns. An empty text means confirmed without a
    // comment.
    dialogs.answerNext(QString());
    const int before = screen->loadCount();
    click(card->approveButton());
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().first().kind, DialogRequest::Kind::multilineInput);
    EXPECT_EQ(dialogs.requests().first().title, QStringLiteral("Проверено"));
    EXPECT_EQ(dialogs.requests().first().message, QStringLiteral("Комментарий (необязательно)"));
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Документ согласован")));
    // The whole body is compared, so a missing comment has to travel as null and not as an empty
    // string.
    EXPECT_EQ(running.lastBody(kReviewRoute), QStringLiteral(R"({"approve":true,"comment":null})"));
    ASSERT_TRUE(running.waitForReload(screen, before));
    // The decided document is no longer pending on the server, so the reload after the decision
    // leaves nothing to list.
    EXPECT_EQ(screen->view(), ReviewQueueScreen::View::empty);
    ASSERT_NE(screen->emptyState(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), QStringLiteral("Нет документов на проверку"));
    EXPECT_EQ(screen->emptyState()->actionButton(), nullptr);

    // The decision reaches the author's database with a sync of that device; before it the row
    // would still hold the old status.
    test::await(employee.controller().syncNow());
    EXPECT_EQ(employee.column(documentId, "agreement_status"), QStringLiteral("approved"));
}

TEST_F(ReviewFixture, ReturningNeedsAReasonThatTheAuthorReads) {
    ReviewQueueScreen* screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 1);
    ReviewCard* card = screen->cards().first();

    // The real dialog: a reason of spaces keeps confirm disabled; a reason enables it.
    bool blankRefused = false;
    // The click on the return button does not come back until the dialog closes, so the checks run
    // from a timer inside it. The last step must therefore close the dialog.
    const bool opened = test::withOpenDialog(
        [&](QWidget* dialog) {
            auto* field = dialog->findChild<QPlainTextEdit*>();
            QPushButton* confirm = test::dialogButton(dialog, QStringLiteral("Подтвердить"));
            ASSERT_NE(field, nullptr);
            ASSERT_NE(confirm, nullptr);
            EXPECT_TRUE(field->hasFocus());
            EXPECT_FALSE(confirm->isEnabled());
            test::typeKeys(field, QStringLiteral("   "));
            blankRefused = !confirm->isEnabled();
            // This is typed after the three spaces and ends with a space itself. The body expected
            // below has neither, so the reason is trimmed before it is sent.
            test::typeKeys(field, QStringLiteral("Нет фото насоса "));
            EXPECT_TRUE(confirm->isEnabled());
            click(confirm);
        },
        [&] { click(card->returnButton()); });
    ASSERT_TRUE(opened);
    EXPECT_TRUE(blankRefused);
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Документ возвращён исполнителю")));
    EXPECT_EQ(running.lastBody(kReviewRoute),
              QStringLiteral(R"({"approve":false,"comment":"Нет фото насоса"})"));

    test::await(employee.controller().syncNow());
    // A refusal sent as "approve": false arrives at the author as the status "rejected", together
    // with the reason.
    EXPECT_EQ(employee.column(documentId, "agreement_status"), QStringLiteral("rejected"));
    EXPECT_EQ(employee.column(documentId, "agreement_comment"), QStringLiteral("Нет фото насоса"));
}

TEST_F(ReviewFixture, OneDecisionAtATimeAndLeavingDuringItShowsNothing) {
    test::ScriptedDialogs dialogs;
    // The first entry carries the id of the real report, the second exists in this answer alone.
    // Two cards are needed to show that a decision on one also blocks the other.
    running.server.addFault(pendingAnswer(Json::array({Json{{"id", documentId.toStdString()},
                                                            {"document_type", "defect_report"},
                                                            {"number", "1"},
                                                            {"updated_at", Json()}},
                                                       Json{{"id", "other"},
                                                            {"document_type", "defect_report"},
                                                            {"number", "2"},
                                                            {"updated_at", Json()}}})));
    ReviewQueueScreen* screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 2);

    server::Fault hold;
    hold.route = kReviewRoute;
    // The held request stays unanswered, which keeps the screen busy for as long as the checks
    // below need.
    hold.hold = true;
    running.server.addFault(hold);
    dialogs.answerNext(QStringLiteral("ok"));
    click(screen->cards().first()->approveButton());
    ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }));
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(screen->busyBar()->isHidden());
    for (ReviewCard* card : screen->cards()) {
        EXPECT_FALSE(card->approveButton()->isEnabled());
        EXPECT_FALSE(card->returnButton()->isEnabled());
    }
    // A second decision asks nothing and sends nothing.
    screen->decide(screen->cards().last()->document(), true);
    EXPECT_EQ(dialogs.requests().size(), 1);

    // The QPointer turns null when the screen is destroyed, so the test can watch for that without
    // touching a dead object.
    QPointer<ReviewQueueScreen> gone(screen);
    running.router().go(QStringLiteral("/dashboard"));
    ASSERT_TRUE(test::waitUntil([&] {
        // Objects released with deleteLater() wait for a DeferredDelete event, which plain event
        // processing may leave in the queue; it is delivered here by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));
    running.server.clearFaults();
    // The answer is let go once the screen is gone, so it arrives with nobody left to show it.
    running.server.releaseHeld();
    ASSERT_TRUE(test::waitUntil([&] { return running.requestCount(kReviewRoute) == 1; }));
    // That nothing appears cannot be waited for, so a few rounds of events give a late message or
    // a change of page its chance first.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(running.snackText().isEmpty());
    EXPECT_EQ(running.location(), QStringLiteral("/dashboard"));
    EXPECT_EQ(running.requestCount(kReviewRoute), 1);
}

TEST_F(ReviewFixture, FailuresOfLoadingAndDecidingShowTheirTexts) {
    test::ScriptedDialogs dialogs;
    // This failure is spent by the first load, so the retry below gets the real list without
    // clearing the faults. The detail sent by the server becomes the message on the screen.
    running.server.addFault(test::failWith(kPendingRoute, 1, 500, R"({"detail":"Сбой очереди"})"));
    ReviewQueueScreen* screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->view(), ReviewQueueScreen::View::failure);
    ASSERT_NE(screen->emptyState()->actionButton(), nullptr);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(), QStringLiteral("Сбой очереди"));
    EXPECT_EQ(screen->emptyState()->actionButton()->text(), QStringLiteral("Повторить"));
    const int before = screen->loadCount();
    click(screen->emptyState()->actionButton());
    ASSERT_TRUE(running.waitForReload(screen, before));
    ASSERT_EQ(screen->view(), ReviewQueueScreen::View::list);

    // A failing decision shows its text; the card stays and nothing reloads.
    running.server.addFault(test::failWith(kReviewRoute, 0, 403, R"({"detail":"Решение запрещено"})"));
    dialogs.answerNext(QString());
    // Read anew after the retry: the count must be the same once the decision has failed.
    const int loads = screen->loadCount();
    click(screen->cards().first()->approveButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Решение запрещено")));
    EXPECT_FALSE(screen->isBusy());
    EXPECT_EQ(screen->cards().size(), 1);
    EXPECT_TRUE(screen->cards().first()->approveButton()->isEnabled());
    EXPECT_EQ(screen->loadCount(), loads);
    EXPECT_EQ(screen->view(), ReviewQueueScreen::View::list);

    // F5 reloads too.
    running.server.clearFaults();
    const int beforeKey = screen->loadCount();
    // The key goes to a focused child of the screen and the button is not clicked, so the reload
    // comes from the key itself.
    screen->refreshButton()->setFocus();
    QTest::keyClick(screen->refreshButton(), Qt::Key_F5);
    EXPECT_TRUE(running.waitForReload(screen, beforeKey));
}

TEST_F(ReviewFixture, CardsShowWhatTheServerSentAndAnIdReachesOnlyItsOwnPath) {
    test::ScriptedDialogs dialogs;
    // Each entry holds an edge case: an unknown type is shown as a defect report, a timestamp is
    // cut to its day (2026-02-03T10:11:12 gives 2026-02-03), an empty number stays empty, and a
    // null date drops the separator along with the date.
    running.server.addFault(pendingAnswer(Json::array(
        {Json{{"id", "a/../b"},
              {"document_type", "unknown_type"},
              {"number", "Д-7"},
              {"updated_at", "2026-02-03T10:11:12"}},
         Json{
             {"id", "n2"}, {"document_type", "inspection_act"}, {"number", ""}, {"updated_at", "2026-02-04"}},
         Json{{"id", "n3"}, {"document_type", "work_order"}, {"number", "3"}, {"updated_at", Json()}}})));
    ReviewQueueScreen* screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 3);
    const QList<ReviewCard*> cards = screen->cards();
    EXPECT_EQ(cards.at(0)->numberLabel()->text(), QStringLiteral("Д-7"));
    EXPECT_EQ(cards.at(0)->detailLabel()->text(), QStringLiteral("Дефектная ведомость · 2026-02-03"));
    EXPECT_EQ(cards.at(1)->numberLabel()->text(), QString());
    // A label without text still takes up its line.
    EXPECT_GT(cards.at(1)->numberLabel()->height(), 0);
    EXPECT_EQ(cards.at(1)->detailLabel()->text(), QStringLiteral("Акт осмотра техники · 2026-02-04"));
    EXPECT_EQ(cards.at(2)->detailLabel()->text(), QStringLiteral("Заказ-наряд"));

    dialogs.answerNext(QStringLiteral("ok"));
    click(cards.at(0)->approveButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy(); }));
    const auto sent = test::requestsOfRoute(running.server, kReviewRoute);
    ASSERT_EQ(sent.size(), 1u);
    // The slashes of the id are escaped, so "a/../b" stays one path segment instead of climbing to
    // another path. Split and decoded, the target gives auth, documents, a/../b, review, hence
    // index 2. The server knows no such document and answers 404, and the cards stay.
    EXPECT_EQ(sent.front().target, "/auth/documents/a%2F..%2Fb/review");
    EXPECT_EQ(sent.front().segments.at(2), "a/../b");
    EXPECT_EQ(sent.front().status, 404);
    EXPECT_EQ(screen->cards().size(), 3);
}

TEST(ReviewQueue, AnEmployeeHasNoPermissionAndASignedOutDeviceIsNotConfigured) {
    SyncScreensApp running;
    // Building this device creates the worker's account and joins it to the organisation, so it
    // must come before the sign-in below.
    test::EmployeeDevice colleague(running.server, test::kOrgName);
    // The employee's own sign-in on this application.
    running.signIn(QStringLiteral("worker@example.ru"), QStringLiteral("worker-pass-1"));
    ReviewQueueScreen* screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->view(), ReviewQueueScreen::View::noPermission);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(),
              QStringLiteral("У вашей роли нет прав на проверку документов"));
    EXPECT_EQ(screen->emptyState()->actionButton(), nullptr);

    // Without a stored token (the session gate has not heard yet).
    running.host.secureItems().remove(QStringLiteral("sync_access_token"));
    // Leaving the queue first makes openQueue() wait for a new screen's load; the old one has
    // already counted a load made with the token.
    running.router().go(QStringLiteral("/dashboard"));
    screen = running.openQueue();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->view(), ReviewQueueScreen::View::failure);
    EXPECT_EQ(screen->emptyState()->messageLabel()->text(),
              QStringLiteral("Войдите в аккаунт в разделе «Синхронизация»."));
    ASSERT_NE(screen->emptyState()->actionButton(), nullptr);
    EXPECT_EQ(screen->emptyState()->actionButton()->text(), QStringLiteral("Повторить"));

    // The queue's texts follow the language.
    running.setEnglish(true);
    // The screen is looked up again after the change of language and its load awaited, so the
    // texts are not read through the earlier pointer.
    screen = running.current<ReviewQueueScreen>();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > 0; }));
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Review queue"));
    EXPECT_EQ(screen->emptyState()->actionButton()->text(), QStringLiteral("Retry"));
}

}  // namespace
}  // namespace tobrin
