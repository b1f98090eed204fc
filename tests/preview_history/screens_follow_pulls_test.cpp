// Open screens and rows pulled from another device: the preview, the overview and the block editor show
// what the pull wrote (a changed text, a deleted document) without being opened again, and typed text
// that is not saved yet is never replaced.

#include <gtest/gtest.h>

#include "core/widgets/tobrin_app_bar.h"

#include "platform/widgets/snack_bar_host.h"

#include <QLabel>

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "../dashboard/loss_rows.h"
#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "platform/widgets/form_text_field.h"
#include "support/screenshot.h"
#include "sync_engine/sync_engine_fixture.h"

using namespace tobrin;

namespace {

// This application and a second device of the same account, both signed in to the local sync server,
// with one defect report known to both.
class ScreensFollowPulls : public ::testing::Test {
  protected:
    // Both devices sign in before the report exists. It is then created and filled here, sent by
    // this device's sync and received by the other's, so a test starts with the same text on both
    // sides.
    ScreensFollowPulls() : account(server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass")) {
        test::signInTo(running.repos(), running.host, server, account);
        other.signIn(server, account);
        documentId = running.repos().documentCreation().create(DocumentType::defectReport);
        running.documents().autosave(documentId, {{"conclusion", QStringLiteral("Первый текст")}});
        syncHere();
        other.syncNow();
    }

    // Waits up to 60 seconds for the cycle. A failed assertion leaves only this helper, not the
    // calling test, and result is then not reached.
    void syncHere() {
        QFuture<SyncSummary> cycle = running.repos().syncService().syncNow();
        ASSERT_TRUE(test::waitForFuture(cycle, 60000));
        cycle.result();  // a failed cycle fails the test
    }
    // The other device changes the document and sends it; this one pulls it.
    void changeElsewhereAndPull(const RowMap& changes) {
        // The order matters: the other device must have sent its change to the server before this
        // one synchronises, or there would be nothing to pull.
        ASSERT_TRUE(other.repos().documents().autosave(documentId, changes));
        other.syncNow();
        syncHere();
    }
    // Takes the same route as a change: removed there, sent to the server, then pulled here.
    void deleteElsewhereAndPull() {
        other.repos().documents().remove(documentId);
        other.syncNow();
        syncHere();
    }
    // Finds the card by its object name and goes through the screen's cards anew on each call, so
    // it can be polled while they are rebuilt. A missing card gives an empty text, which fails a
    // comparison instead of crashing.
    QString conclusionCardSummary(DocumentEditScreen* screen) const {
        for (BlockListTile* card : screen->blockCards()) {
            if (card->objectName() == QStringLiteral("blockCard_conclusion")) {
                return card->summary();
            }
        }
        return {};
    }

    // Declared first because members are initialised in this order and the account comes from the
    // server. It is also destroyed last, after both devices that talk to it.
    test::LocalSyncServer server;
    test::LocalSyncServer::Account account;
    test::WorkflowApp running{600, 640};
    // Stands for the colleague's side: it has repositories of its own and meets this application
    // through the server alone.
    test::SyncDevice other;
    QString documentId;
};

TEST_F(ScreensFollowPulls, ThePreviewShowsAPulledChangeWhereTheUserWasAndThenTheDeletion) {
    auto* screen = running.open<DraftPreviewScreen>("/documents/" + documentId + "/preview");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    // Fixes the starting text, so the later wait can only end on a text that came with the pull.
    EXPECT_EQ(screen->state()->record.conclusion, QStringLiteral("Первый текст"));
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    // A scroll bar clamps its value to its range, so setting 40 means something only once the
    // maximum is above that.
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 40; }));
    bar->setValue(40);

    changeElsewhereAndPull({{"conclusion", QStringLiteral("Текст с другого устройства")}});
    // The sync being finished does not mean the screen has read the record again, so the test
    // waits until the loaded state holds the new text.
    ASSERT_TRUE(test::waitUntil(
        [&] { return screen->isLoaded() && screen->state()->record.conclusion == "Текст с другого устройства"; }))
        << "the preview kept the old text";
    // The reload must put the page back where it was, not at its top.
    EXPECT_EQ(screen->scrollArea()->verticalScrollBar()->value(), 40);

    // The preview stays open and has to turn into its not-found state by itself.
    deleteElsewhereAndPull();
    EXPECT_TRUE(test::waitUntil([&] { return screen->showsNotFound(); }));
}

TEST_F(ScreensFollowPulls, TheOverviewShowsAPulledChangeAndThenTheDeletion) {
    auto* screen = running.open<DocumentEditScreen>("/documents/" + documentId + "/edit");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->isLoaded(); }));
    EXPECT_EQ(conclusionCardSummary(screen), QStringLiteral("Первый текст"));
    ASSERT_FALSE(screen->blockCards().isEmpty());
    // The last card is chosen so that focus falling back to the first one would be noticed. The
    // list was checked above because last needs at least one element.
    screen->blockCards().last()->setFocus();
    // Remembers the name and not the widget, because the reload may replace the cards. Where the
    // test window gets no keyboard focus the name is empty and the focus check below is skipped.
    const QString focusedBefore = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName()
                                                                        : QString();

    changeElsewhereAndPull({{"conclusion", QStringLiteral("Текст с другого устройства")}});
    ASSERT_TRUE(test::waitUntil(
        [&] { return conclusionCardSummary(screen) == QStringLiteral("Текст с другого устройства"); }));
    // The card that had the keyboard focus has it again.
    if (!focusedBefore.isEmpty()) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), focusedBefore);
        // A widget of the same name elsewhere would not do: the focus must lie inside this
        // overview.
        EXPECT_TRUE(screen->isAncestorOf(QApplication::focusWidget()));
    }

    // The same open overview now has to notice that its document is gone.
    deleteElsewhereAndPull();
    EXPECT_TRUE(test::waitUntil([&] { return screen->showsNotFound(); }));
}

TEST_F(ScreensFollowPulls, TheEditorKeepsTypedTextFollowsAnUntouchedFieldAndSaysSo) {
    // One round of the test: whether the user types before the pull, and which field text and
    // which notice are expected after it.
    struct Case {
        const char* name;
        bool typed;
        const char* shown;  // the field after the pull
        const char* notice;
    };
    // The untouched field follows the other device; the typed one keeps its text and announces
    // that it will be written over the pulled one.
    const Case cases[] = {
        {"untouched", false, "Текст с другого устройства 1",
         "Документ изменён на другом устройстве; поля показывают новый текст."},
        {"typed", true, "Первый текст, дополненный здесь",
         "Документ изменён на другом устройстве. Набранный вами текст сохранён и будет записан поверх."},
    };
    // Numbers the pulled texts so that they differ between rounds. The first round pulls the text
    // ending in 1, which its case expects to see; the second pulls one ending in 2, which must not
    // replace what was typed.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // Leaves the editor of the round before, so the block is opened afresh from the stored
        // text.
        running.router().go(QStringLiteral("/dashboard"));
        auto* editor =
            running.open<DocumentBlockEditScreen>("/documents/" + documentId + "/block/conclusion");
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
        // Ten minutes is far longer than the sync's limit of 60 seconds, so typed text is still
        // unsaved when the pull arrives.
        editor->setDebounceInterval(10 * 60 * 1000);  // nothing is saved until the page is left
        QPlainTextEdit* field = editor->field(QStringLiteral("conclusion"))->plainTextEdit();
        ASSERT_NE(field, nullptr);
        const QString before = editor->text(QStringLiteral("conclusion"));
        if (c.typed) {
            field->setFocus();
            // Typing goes to the end of the stored text, so the field holds the old text followed
            // by the addition, as the typed case expects.
            field->moveCursor(QTextCursor::End);
            test::typeText(field, QStringLiteral(", дополненный здесь"));
            ASSERT_TRUE(editor->isDirty());
            // Holds in the second round because the end of the first one put the original text
            // back.
            ASSERT_EQ(before, QStringLiteral("Первый текст"));
        }

        changeElsewhereAndPull(
            {{"conclusion", QStringLiteral("Текст с другого устройства %1").arg(round)}});
        // The notice is waited for first: it shows that the editor has dealt with the pull, so the
        // field can then be compared without waiting.
        ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == QString::fromUtf8(c.notice); }))
            << editor->changeNotice().toStdString();
        // The widget and the editor's own reading of the field are both checked, since saving must
        // not differ from what is on screen.
        EXPECT_EQ(field->toPlainText(), QString::fromUtf8(c.shown));
        EXPECT_EQ(editor->text(QStringLiteral("conclusion")), QString::fromUtf8(c.shown));
        // The snack of the round before may still be on screen: the notice follows it.
        EXPECT_TRUE(test::waitUntil([&] { return running.snackText() == QString::fromUtf8(c.notice); }))
            << running.snackText().toStdString();
        test::saveScreenshot(running.app.get(), QStringLiteral("editor_changed_elsewhere_%1_ru").arg(c.name));

        // Leaving writes what the field shows: the typed text when there was one.
        running.router().go(QStringLiteral("/dashboard"));
        // Read straight from the database with no wait, so the text must have been written by the
        // time the router has left the page.
        EXPECT_EQ(running.column(documentId, "conclusion").toText(), QString::fromUtf8(c.shown));
        // Puts the original text back and carries it to both devices; the next round would
        // otherwise start from this round's result.
        running.documents().autosave(documentId, {{"conclusion", QStringLiteral("Первый текст")}});
        syncHere();
        other.syncNow();
    }
}

TEST_F(ScreensFollowPulls, TheEditorOfADocumentDeletedElsewhereKeepsTheTypedTextAndSaysItIsGone) {
    running.setEnglish(true);
    auto* editor = running.open<DocumentBlockEditScreen>("/documents/" + documentId + "/block/conclusion");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    // Keeps the typed text unsaved, so the deletion meets an edit that exists only in this field.
    editor->setDebounceInterval(10 * 60 * 1000);
    QPlainTextEdit* field = editor->field(QStringLiteral("conclusion"))->plainTextEdit();
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    test::typeText(field, QStringLiteral(" и ещё"));

    deleteElsewhereAndPull();
    ASSERT_TRUE(test::waitUntil([&] {
        return editor->changeNotice() ==
               QStringLiteral("The document was deleted on another device. Your typed text cannot be saved; "
                              "copy it if you need it.");
    })) << editor->changeNotice().toStdString();
    // The document is gone but its editor must not be emptied: the field is the one place left to
    // copy the text from.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Первый текст и ещё"));

    // The snack goes; the page itself keeps saying it, under the bar, in the interface's language.
    for (SnackBarHost* bar : running.app->findChildren<SnackBarHost*>()) {
        // Hides the passing message, so that the checks after it can be met only by the banner on
        // the page.
        bar->hideCurrent();
    }
    EXPECT_TRUE(running.snackText().isEmpty());
    // Looks the banner up on each call, because changing the language rebuilds parts of the page.
    // Being visible is not enough: it must have height and start below the app bar, with one pixel
    // of overlap allowed. For a bar 56 high its top must be at 55 or lower.
    const auto bannerShows = [&](const QString& text) {
        QLabel* banner = editor->findChild<QLabel*>(QStringLiteral("deletedElsewhereBanner"));
        return banner != nullptr && banner->isVisible() && banner->text() == text && banner->height() > 0 &&
               banner->mapTo(editor, QPoint(0, 0)).y() >= editor->appBar()->height() - 1;
    };
    const QString english = QStringLiteral(
        "The document was deleted on another device. Your typed text cannot be saved; copy it if you need it.");
    ASSERT_TRUE(test::waitUntil([&] { return bannerShows(english); }));
    test::saveScreenshot(running.app.get(), QStringLiteral("editor_deleted_elsewhere_en"));
    running.setEnglish(false);
    // The language switch must keep this very editor, since the unsaved text lives in it.
    ASSERT_EQ(running.router().currentPage(), editor);
    EXPECT_TRUE(test::waitUntil([&] {
        return bannerShows(QStringLiteral("Документ удалён на другом устройстве. Набранный текст не сохранится — "
                                          "скопируйте его, если он нужен."));
    }));
    // The fields are built again in the new language, with the typed text.
    EXPECT_EQ(editor->field(QStringLiteral("conclusion"))->plainTextEdit()->toPlainText(),
              QStringLiteral("Первый текст и ещё"));
    test::saveScreenshot(running.app.get(), QStringLiteral("editor_deleted_elsewhere_ru"));
}

TEST_F(ScreensFollowPulls, TheEditorNamesTheFieldAnotherDeviceChangedUntilTheUserClosesItsBand) {
    // Counts the recorded losses of this document that the user has not seen, read from the
    // database on each call so that it can be polled.
    const auto unseen = [&] {
        return running.db()->withLease(
            [&](SqlSession& session) { return SyncLostFieldLog::unseen(session, documentId).size(); });
    };
    const QString shownRu = QStringLiteral("Поле «Заключение» изменено на другом устройстве; в нём новый текст.");
    const QString shownEn = QStringLiteral("Field “Conclusion” was changed on another device; it shows the new text.");
    auto* editor = running.open<DocumentBlockEditScreen>("/documents/" + documentId + "/block/conclusion");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    // Nothing has been lost yet, so there must be no band.
    EXPECT_TRUE(test::changedBandText(editor).isEmpty());
    QPlainTextEdit* field = editor->field(QStringLiteral("conclusion"))->plainTextEdit();
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    test::typeText(field, QStringLiteral(", здесь"));
    // Unlike the tests above, this one lets the normal delay save the text. The local version has
    // to be stored, though not yet synchronised, for the merge to have two saved versions to
    // choose between.
    ASSERT_TRUE(test::waitUntil([&] { return !editor->hasPendingSave() && !editor->isDirty(); }));

    // Both devices changed the conclusion and the other one synchronised first: the text saved here gives
    // way in the merge, and the page names the field instead of swapping the text silently.
    changeElsewhereAndPull({{"conclusion", QStringLiteral("Вывод с другого устройства")}});
    ASSERT_TRUE(test::waitUntil([&] { return test::changedBandText(editor) == shownRu; }))
        << test::changedBandText(editor).toStdString();
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Вывод с другого устройства"));
    // The merge left exactly one unseen loss, which is what the band is showing.
    EXPECT_EQ(unseen(), 1u);
    test::saveScreenshot(running.app.get(), QStringLiteral("editor_field_changed_elsewhere_ru"));
    // The band is retranslated on the same page; switching the language neither closes it nor
    // replaces the editor.
    running.setEnglish(true);
    ASSERT_EQ(running.router().currentPage(), editor);
    EXPECT_TRUE(test::waitUntil([&] { return test::changedBandText(editor) == shownEn; }))
        << test::changedBandText(editor).toStdString();
    test::saveScreenshot(running.app.get(), QStringLiteral("editor_field_changed_elsewhere_en"));
    running.setEnglish(false);

    // Left without closing the band, and opened again: the loss not seen yet is named at once, and
    // opening wrote nothing.
    running.router().go(QStringLiteral("/dashboard"));
    // From here the variable refers to the newly opened editor; the field pointer still belongs to
    // the page that was left and is renewed before its next use.
    editor = running.open<DocumentBlockEditScreen>("/documents/" + documentId + "/block/conclusion");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    EXPECT_EQ(test::changedBandText(editor), shownRu);
    // Still one: opening the editor neither marks the loss as seen nor records it a second time.
    EXPECT_EQ(unseen(), 1u);

    // Closed: seen, here and on the dashboard.
    ASSERT_NE(test::changedBandClose(editor), nullptr);
    // The band goes at once, while the mark in the database is waited for.
    test::changedBandClose(editor)->click();
    EXPECT_TRUE(test::changedBandText(editor).isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return unseen() == 0u; }));

    // Text typed here and not saved yet stays over the other device's change, and the band says that.
    editor->setDebounceInterval(10 * 60 * 1000);
    // Taken from the editor now open, because the earlier pointer came from the page the test has
    // left.
    field = editor->field(QStringLiteral("conclusion"))->plainTextEdit();
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    test::typeText(field, QStringLiteral(" и ещё"));
    // This time the local text is still unsaved when the change arrives, so the band speaks of
    // text that was kept, not of text that was replaced.
    changeElsewhereAndPull({{"conclusion", QStringLiteral("Третий вариант")}});
    EXPECT_TRUE(test::waitUntil([&] {
        return test::changedBandText(editor) ==
               QStringLiteral("Поле «Заключение» изменено на другом устройстве; набранный вами текст сохранён и "
                              "будет записан поверх.");
    })) << test::changedBandText(editor).toStdString();
    // The field holds the text of the earlier pull plus what was typed, and nothing of the third
    // version.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Вывод с другого устройства и ещё"));
    test::saveScreenshot(running.app.get(), QStringLiteral("editor_field_kept_elsewhere_ru"));
}

}  // namespace
