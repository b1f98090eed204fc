// A text typed here that gave way to another device's stays with its named loss on this device: the
// dashboard's card and the editor's band show it, copy it and put it back, and putting it back is an
// edit of this device that reaches the other device through the server like any other. Dismissing the
// loss forgets it.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/navigation/home_shell.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/presentation/changed_elsewhere_band.h"
#include "loss_rows.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "support/screenshot.h"
#include "sync_engine/sync_engine_fixture.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

namespace {

// Opens the dashboard and hands back its screen only once it has loaded. The wait comes in two
// stages, because the shell may exist before its home content does, and that content before its
// data. Gives null if a stage fails, so callers assert on the result before using it.
DashboardScreen* dashboardOf(test::WorkflowApp& running) {
    running.router().go(QStringLiteral("/dashboard"));
    auto* shell = running.current<HomeShell>();
    if (shell == nullptr || !test::waitUntil([&] { return shell->content(NavTab::home) != nullptr; })) {
        return nullptr;
    }
    auto* screen = qobject_cast<DashboardScreen*>(shell->content(NavTab::home));
    if (screen == nullptr || !test::waitUntil([&] { return screen->isLoaded(); })) {
        return nullptr;
    }
    return screen;
}

// Saves a picture of the whole app window under the given name, after settling it and clearing
// snack bars away.
void shoot(test::WorkflowApp& running, const QString& name) {
    running.settle();
    for (SnackBarHost* bar : running.app->findChildren<SnackBarHost*>()) {
        bar->hideCurrent();  // a snack of an earlier step, in the language it was shown in
    }
    // processEvents handles what is pending and returns without waiting for more, so several
    // passes also cover events that earlier ones post, such as repaints after the hiding.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), name);
}

// What a painted row of the card says of its texts that gave way: their lines, in order.
struct LostLine {
    // The whole label as shown, with the lead-in naming the field, for instance “Your text in
    // “Conclusion”: ” followed by the lost text.
    QString text;
    // Either button is null when the line has none, so the test asserts on it before clicking.
    QPushButton* copy = nullptr;
    QPushButton* putBack = nullptr;
};

// Finds rows by the start of their head text, so the number must not be the beginning of another
// document's number. A missing or hidden card gives an empty list, just as a document without
// lines does. Lines are ordered within their row.
QList<LostLine> lostLinesUnder(const QWidget* page, const QString& number) {
    QList<LostLine> lines;
    const auto* card = page->findChild<QWidget*>(QStringLiteral("unseenLossesCard"));
    if (card == nullptr || card->isHidden()) {
        return lines;
    }
    for (const QWidget* row :
         card->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^unseenLoss_\\d+$")))) {
        const auto* head = row->findChild<QLabel*>(QStringLiteral("unseenLossText"));
        if (row->isHidden() || head == nullptr || !head->text().startsWith(number)) {
            continue;
        }
        QList<QWidget*> holders =
            row->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^unseenLossLost_\\d+$")));
        // findChildren follows the order of the object tree, not of the screen, so the lines are
        // put in order by their vertical position, which is relative to their parent.
        std::sort(holders.begin(), holders.end(),
                  [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
        for (const QWidget* holder : holders) {
            const auto* text = holder->findChild<QLabel*>(QStringLiteral("unseenLossLostText"));
            // isHidden tells only whether the widget itself is hidden, while isVisible also needs
            // every ancestor to be shown. A text inside a collapsed or unshown part is therefore
            // left out.
            if (holder->isHidden() || text == nullptr || !text->isVisible()) {
                continue;
            }
            lines.append({text->text(), holder->findChild<QPushButton*>(QStringLiteral("unseenLossCopy")),
                          holder->findChild<QPushButton*>(QStringLiteral("unseenLossPutBack"))});
        }
    }
    return lines;
}

// Keeps the order on screen, unlike test::lossTexts, which sorts; a comparison with the result
// checks the order of the lines as well.
QStringList textsOf(const QList<LostLine>& lines) {
    QStringList texts;
    for (const LostLine& line : lines) {
        texts << line.text;
    }
    return texts;
}

// The lines of lost texts the band of an open editor shows.
QList<LostLine> bandLines(const QWidget* editor) {
    QList<LostLine> lines;
    const auto* band = editor->findChild<QWidget*>(QStringLiteral("changedElsewhereBand"));
    // An absent band and a hidden one read the same, so an empty result after Put back means that
    // no line is shown, not that the band was destroyed.
    if (band == nullptr || band->isHidden()) {
        return lines;
    }
    QList<QWidget*> holders =
        band->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^changedElsewhereLost_\\d+$")));
    std::sort(holders.begin(), holders.end(),
              [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
    for (const QWidget* holder : holders) {
        const auto* text = holder->findChild<QLabel*>(QStringLiteral("changedElsewhereLostText"));
        if (holder->isHidden() || text == nullptr || !text->isVisible()) {
            continue;
        }
        lines.append({text->text(), holder->findChild<QPushButton*>(QStringLiteral("changedElsewhereCopy")),
                      holder->findChild<QPushButton*>(QStringLiteral("changedElsewherePutBack"))});
    }
    return lines;
}

// The device under test: an app already signed in to its own local server, with a saved company
// profile. The members at the end are constructed before the constructor's body runs, so the
// server is ready when the organisation is registered there.
struct SignedInApp : test::WorkflowApp {
    SignedInApp() {
        // The first texts the test compares are English, so the language is fixed before anything
        // is shown.
        setEnglish(true);
        account = server.registerOrganisation("ООО Север", "admin@example.org");
        test::signInTo(repos(), host, server, account);
        CompanyProfileDraft profile;
        profile.name = QStringLiteral("ООО Север");
        profile.makeActive = true;
        repos().companies().save(profile);
    }
    // Runs one sync to its end, for at most a minute. A failure is recorded without stopping the
    // test, and an empty summary comes back then, because result() must not be asked of a future
    // that has none.
    SyncSummary syncNow() {
        QFuture<SyncSummary> run = repos().syncController().syncNow();
        EXPECT_TRUE(test::waitForFuture(run, 60000) && run.resultCount() == 1);
        return run.resultCount() == 1 ? run.result() : SyncSummary{};
    }
    // Counts over all documents, and only losses that still hold a text; a row with a null value
    // does not count.
    qint64 keptTexts() const {
        return db()
            ->queryValue("SELECT COUNT(*) FROM sync_lost_fields WHERE lost_value IS NOT NULL")
            .toInt64();
    }
    // Counts the losses of one document through the log itself, so it can reach 0 while keptTexts
    // still counts texts of other documents.
    qint64 unseen(const QString& document) const {
        return static_cast<qint64>(db()->withLease(
            [&](SqlSession& session) { return SyncLostFieldLog::unseen(session, document).size(); }));
    }

    test::LocalSyncServer server;
    test::LocalSyncServer::Account account;
};

// Takes three lost texts through three ends: the act's is put back from the card, the third
// document's is dismissed, and the report's is put back in the editor. The count of kept texts
// follows them from 3 to 1 to 0, and a last sync of both devices checks what travelled.
TEST(LostText, TheTextThatGaveWayIsShownCopiedAndPutBackAndReachesTheOtherDeviceAsAnEdit) {
    SignedInApp running;
    running.syncNow();
    test::SyncDevice other;
    other.signIn(running.server, running.account);
    const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
    const QString act = running.repos().documentCreation().create(DocumentType::inspectionAct);
    ASSERT_TRUE(running.documents().autosave(report, {{"inspection_basis", QStringLiteral("Заявка")}}));
    const QString third = running.repos().documentCreation().create(DocumentType::defectReport);
    // This device sends the new documents before the other one syncs, so both start from the same
    // three; the other device edits them by id further down.
    running.syncNow();
    other.syncNow();
    const QString reportNumber = running.column(report, "document_number").toText();
    const QString actNumber = running.column(act, "document_number").toText();
    const QString thirdNumber = running.column(third, "document_number").toText();

    // Both change the conclusions; the other device's sync comes first, so the texts here give way.
    const QString mine = QStringLiteral("Вывод здесь: течь по штоку, замена уплотнения");
    const QString mineOfAct = QStringLiteral("Общий вывод здесь");
    ASSERT_TRUE(running.documents().autosave(report, {{"conclusion", mine}}));
    ASSERT_TRUE(running.documents().autosave(act, {{"conclusion", mineOfAct}}));
    ASSERT_TRUE(running.documents().autosave(third, {{"conclusion", QStringLiteral("Третий здесь")}}));
    for (const QString& id : {report, act, third}) {
        ASSERT_TRUE(other.repos().documents().autosave(id, {{"conclusion", QStringLiteral("Вывод там")}}));
    }
    other.syncNow();
    // The dashboard is opened before the sync that loses the texts, so the card has to take up
    // losses that arrive while it is on screen.
    DashboardScreen* screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(running.syncNow().lost.size(), 3u);
    // The column already holds the other device's text; the one typed here survives only in the
    // log of losses.
    ASSERT_EQ(running.column(report, "conclusion").toText(), QStringLiteral("Вывод там"));
    EXPECT_EQ(running.keptTexts(), 3);

    // The card shows each text under its document, with Copy and Put back.
    EXPECT_TRUE(test::waitUntil([&] {
        return textsOf(lostLinesUnder(screen, reportNumber)) ==
               QStringList{QStringLiteral("Your text in “Conclusion”: ") + mine};
    })) << textsOf(lostLinesUnder(screen, reportNumber)).join(" | ").toStdString();
    // The same column has another label in an act, so the lead-in differs from the report's.
    EXPECT_EQ(textsOf(lostLinesUnder(screen, actNumber)),
              QStringList{QStringLiteral("Your text in “General conclusion”: ") + mineOfAct});
    // value(0) gives a line with null buttons when the list is empty, so the assertions below fail
    // cleanly instead of reading past the end.
    LostLine line = lostLinesUnder(screen, reportNumber).value(0);
    ASSERT_NE(line.copy, nullptr);
    ASSERT_NE(line.putBack, nullptr);
    // Emptied first, so that a text left from before cannot satisfy the check. The copy must be
    // the bare text, without the lead-in of the line.
    QGuiApplication::clipboard()->clear();
    line.copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), mine);
    EXPECT_TRUE(
        test::waitUntil([&] { return running.snackText() == QStringLiteral("Your text is copied"); }));
    shoot(running, QStringLiteral("dashboard_lost_text_en"));
    running.setEnglish(false);
    // Looked up again after the change of language, so the steps below do not depend on the
    // earlier pointer.
    screen = dashboardOf(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(test::waitUntil([&] {
        return textsOf(lostLinesUnder(screen, reportNumber)) ==
               QStringList{QStringLiteral("Ваш текст в поле «Заключение»: ") + mine};
    })) << textsOf(lostLinesUnder(screen, reportNumber)).join(" | ").toStdString();
    shoot(running, QStringLiteral("dashboard_lost_text_ru"));

    // Put back from the card: the act holds the text again as an edit of this device, and its loss is seen.
    line = lostLinesUnder(screen, actNumber).value(0);
    ASSERT_NE(line.putBack, nullptr);
    line.putBack->click();
    EXPECT_TRUE(test::waitUntil([&] { return running.column(act, "conclusion").toText() == mineOfAct; }));
    EXPECT_TRUE(test::waitUntil([&] { return running.unseen(act) == 0; }));
    // lossRowOf gives an empty row when no row names the number, so a null button here means the
    // act has left the card.
    EXPECT_TRUE(test::waitUntil([&] { return test::lossRowOf(screen, actNumber).dismiss == nullptr; }));
    // No sync has run since the click, so the text put back is still marked as unsent.
    EXPECT_EQ(running.column(act, "dirty").toInt64(), 1);

    // Dismissed: the third document's text is forgotten.
    test::LossRow third_row = test::lossRowOf(screen, thirdNumber);
    ASSERT_NE(third_row.dismiss, nullptr);
    third_row.dismiss->click();
    EXPECT_TRUE(test::waitUntil([&] { return running.unseen(third) == 0; }));
    // Of the three kept texts, the act's went with Put back and the third's with Dismiss, which
    // leaves the report's.
    EXPECT_TRUE(test::waitUntil([&] { return running.keptTexts() == 1; }));

    // Opening the report from the card leaves its text (the editor's band still offers it).
    ASSERT_TRUE(test::waitUntil([&] { return test::lossRowOf(screen, reportNumber).open != nullptr; }))
        << test::lossTexts(screen).join(" | ").toStdString();
    test::LossRow row = test::lossRowOf(screen, reportNumber);
    row.open->click();
    EXPECT_TRUE(test::waitUntil(
        [&] { return running.router().currentLocation().startsWith("/documents/" + report + "/preview"); }));
    running.settle();
    EXPECT_EQ(running.keptTexts(), 1);

    // The editor's band shows it too, in both languages, and puts it back into the field.
    auto* editor = running.open<DocumentBlockEditScreen>("/documents/" + report + "/block/conclusion");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    EXPECT_TRUE(test::waitUntil([&] {
        return textsOf(bandLines(editor)) ==
               QStringList{QStringLiteral("Ваш текст в поле «Заключение»: ") + mine};
    })) << textsOf(bandLines(editor)).join(" | ").toStdString();
    EXPECT_EQ(test::changedBandText(editor),
              QStringLiteral("Поле «Заключение» изменено на другом устройстве; в нём новый текст."));
    shoot(running, QStringLiteral("editor_lost_text_ru"));
    running.setEnglish(true);
    // The change of language must leave the same page open, since the editor pointer is used
    // further on.
    ASSERT_EQ(running.router().currentPage(), editor);
    EXPECT_TRUE(test::waitUntil([&] {
        return textsOf(bandLines(editor)) ==
               QStringList{QStringLiteral("Your text in “Conclusion”: ") + mine};
    })) << textsOf(bandLines(editor)).join(" | ").toStdString();
    shoot(running, QStringLiteral("editor_lost_text_en"));
    QPlainTextEdit* field = editor->field(QStringLiteral("conclusion"))->plainTextEdit();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Вывод там"));
    line = bandLines(editor).value(0);
    ASSERT_NE(line.putBack, nullptr);
    line.putBack->click();
    // Read straight after the click without waiting: the field and the band change within the
    // click itself, while saving to the database comes later and is waited for.
    EXPECT_EQ(field->toPlainText(), mine);
    EXPECT_TRUE(bandLines(editor).isEmpty());
    EXPECT_TRUE(test::changedBandText(editor).isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return !editor->hasPendingSave() && !editor->isDirty(); }));
    EXPECT_TRUE(test::waitUntil([&] { return running.unseen(report) == 0 && running.keptTexts() == 0; }));
    EXPECT_EQ(running.column(report, "conclusion").toText(), mine);

    // Both texts put back travel as edits of this device: the other device takes them without a conflict.
    running.router().go(QStringLiteral("/dashboard"));
    const SyncSummary sent = running.syncNow();
    EXPECT_EQ(sent.conflicts, 0);
    EXPECT_TRUE(sent.lost.empty());
    const SyncSummary received = other.syncNow();
    // The other device has edited nothing since its sync before the losses, so the incoming texts
    // meet no change of its own.
    EXPECT_EQ(received.conflicts, 0);
    EXPECT_EQ(test::documentField(other, report, "conclusion"), mine);
    EXPECT_EQ(test::documentField(other, act, "conclusion"), mineOfAct);
    // The dismissed text was never put back, so the other device's wording stands.
    EXPECT_EQ(test::documentField(other, third, "conclusion"), QStringLiteral("Вывод там"));
    EXPECT_EQ(other.count("SELECT COUNT(*) FROM sync_lost_fields"), 0);
}

}  // namespace
