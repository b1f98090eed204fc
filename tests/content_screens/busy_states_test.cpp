// Changes that remove files, encode pictures or autosave typed text run off the UI thread: while they wait,
// the screen shows its busy state and ignores a second press; then the result lands, or the failure is told
// and nothing is lost.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPushButton>
#include <QToolButton>

#include "content_app.h"
#include "core/widgets/app_list_card.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/inspection_stages_list_screen.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"
#include "features/documents/presentation/content/signature_pad_screen.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/list_card_parts.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/spinner_button.h"
#include "support/background_pool_latch.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// Renders a small one-stroke pad in the same way as a real signature, so the stored file is a
// valid picture.
QByteArray signaturePng() {
    return test::encodeImage(renderSignaturePad(QSizeF(60, 30), {{QPointF(5, 5), QPointF(50, 20)}},
                                                AppTheme::light().scheme().outline),
                             "png");
}

// One deletion as a screen offers it: the item it removes with a file of its own, and the screen's ways.
struct DeletionCase {
    // Shown in failure messages and also read by the tests: a name that starts with "stage"
    // selects the inspection document type, so renaming that case changes its setup.
    const char* name;
    // Makes the item in the document; gives its id and the file its deletion removes.
    std::function<std::pair<QString, QString>(test::ContentApp&, const QString& document)> make;
    // Opens the screen (loaded) and presses delete with the answer "yes" scripted.
    std::function<QWidget*(test::ContentApp&, const QString& document, const QString& item)> open;
    // Returns nothing because the fatal assertions used inside need a void function; when one
    // fails, it ends only this call and not the test.
    std::function<void(QWidget*)> press;
    // Used in both directions: it must hold while the work waits and must stop holding after a
    // failure.
    std::function<bool(QWidget*)> busy;
    // Takes the app as well as the screen because the photo case finishes with a change of route,
    // whereas the lists finish by being loaded again.
    std::function<bool(test::ContentApp&, QWidget*)> done;
    // The live rows of the item.
    QString liveRows;
    // A trigger that makes the deletion's write fail, and the text then shown.
    QString failingTrigger;
    // Doubles as the signal to wait for in the failure test, so it must match the message on the
    // screen exactly.
    QString failureText;
};

// Tests that the indicator exists in the screen's tree, not that it is visible; a loaded list is
// expected to have none.
bool listSpinnerShown(QWidget* screen) {
    return screen->findChild<BusyIndicator*>() != nullptr;
}

// Builds the four deletions that both deletion tests run through. Only the making, opening,
// pressing and checking differ, so a further kind of item needs a new case here and no new test.
std::vector<DeletionCase> deletionCases() {
    // Defects and stages share one builder, as their lists behave alike. The lambdas keep their
    // own copy of the flag because the case outlives this call.
    const auto defectOrStage = [](bool defect) {
        DeletionCase c;
        c.make = [defect](test::ContentApp& running, const QString& document) {
            const QString item = defect ? running.repos().defects().save(document, "A", {}, {}, {}, {}, {})
                                        : running.repos().inspectionStages().save(document, "A", {}, {}, {});
            // The photo is what gives the item a file of its own. The second argument ties it to a
            // defect and the third to a stage, so for a stage the second stays empty.
            const QString photo =
                defect ? running.addPhoto(document, item) : running.addPhoto(document, {}, item);
            return std::pair{item, *running.repos().photos().byId(photo)->originalPath};
        };
        // The return type is written out because the two branches yield pointers to different
        // classes.
        c.open = [defect](test::ContentApp& running, const QString& document, const QString&) -> QWidget* {
            if (defect) {
                return test::openScreen<DefectsListScreen>(
                    running, "/documents/" + document + "/defects",
                    [](DefectsListScreen* s) { return s->isLoaded(); });
            }
            return test::openScreen<InspectionStagesListScreen>(
                running, "/documents/" + document + "/stages",
                [](InspectionStagesListScreen* s) { return s->isLoaded(); });
        };
        c.press = [](QWidget* screen) {
            const auto menus = screen->findChildren<ListCardActionsMenu*>();
            // The document holds a single item, so exactly one menu is expected and the first is
            // the right one.
            ASSERT_EQ(menus.size(), 1);
            menus[0]->choose(ListCardAction::remove);
        };
        // Busy means three things together: the list is no longer loaded, the spinner is there,
        // and the menus are gone, so there is nothing left to press a second time.
        c.busy = [](QWidget* screen) {
            return !static_cast<ContentListPage*>(screen)->isLoaded() && listSpinnerShown(screen) &&
                   screen->findChildren<ListCardActionsMenu*>().isEmpty();
        };
        c.done = [](test::ContentApp&, QWidget* screen) {
            return static_cast<ContentListPage*>(screen)->isLoaded();
        };
        const QString table = defect ? "defects" : "inspection_stages";
        // A deletion marks the row instead of removing it, so only rows without a deletion time
        // count. The table name is joined into the text because a placeholder can stand for a
        // value but not for a name.
        c.liveRows = "SELECT COUNT(*) FROM " + table + " WHERE id = ? AND deleted_at IS NULL";
        // Fires only for updates that set the deletion time, so the deletion is rejected while
        // other writes to the table still work.
        c.failingTrigger = "CREATE TRIGGER fail_delete BEFORE UPDATE OF deleted_at ON " + table +
                           " BEGIN SELECT RAISE(ABORT, 'injected write failure'); END";
        c.failureText = "Ошибка сохранения";
        return c;
    };
    DeletionCase defect = defectOrStage(true);
    defect.name = "defect with its photo";
    DeletionCase stage = defectOrStage(false);
    stage.name = "stage with its photo";

    DeletionCase signature;
    signature.name = "signature with its image";
    // Two steps: the row is saved first, as the image is stored under its id. The path is then
    // read back from the repository, where the image save has recorded it.
    signature.make = [](test::ContentApp& running, const QString& document) {
        SignatureRepository::SaveRequest request;
        request.documentId = document;
        request.personName = "Иванов";
        request.signatureType = "owner";
        const QString id = running.repos().signatures().save(request);
        running.repos().signatures().saveImage(id, signaturePng());
        return std::pair{id, *running.repos().signatures().byId(id)->signatureImagePath};
    };
    signature.open = [](test::ContentApp& running, const QString& document, const QString&) -> QWidget* {
        return test::openScreen<SignaturesListScreen>(running, "/documents/" + document + "/signatures",
                                                      [](SignaturesListScreen* s) { return s->isLoaded(); });
    };
    signature.press = [](QWidget* screen) {
        auto* list = static_cast<SignaturesListScreen*>(screen);
        const QList<AppListCard*> cards = list->cards();
        ASSERT_EQ(cards.size(), 3);  // the owner and the two default parties
        // Looks the card up by the person's name, so the test does not depend on the order of the
        // parties.
        const auto owner = std::find_if(cards.begin(), cards.end(), [](AppListCard* card) {
            return card->titleLabel()->text() == "Иванов";
        });
        ASSERT_NE(owner, cards.end());
        auto* remove = (*owner)->findChild<QToolButton*>("deleteSignatureButton");
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
    };
    // The cards have to be gone too, since each could carry a delete button.
    signature.busy = [](QWidget* screen) {
        auto* list = static_cast<SignaturesListScreen*>(screen);
        return !list->isLoaded() && list->cards().isEmpty() && listSpinnerShown(screen);
    };
    signature.done = [](test::ContentApp&, QWidget* screen) {
        return static_cast<SignaturesListScreen*>(screen)->isLoaded();
    };
    signature.liveRows = "SELECT COUNT(*) FROM signatures WHERE id = ? AND deleted_at IS NULL";
    signature.failingTrigger =
        "CREATE TRIGGER fail_delete BEFORE UPDATE OF deleted_at ON signatures "
        "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END";
    signature.failureText = "Ошибка сохранения";

    DeletionCase photo;
    photo.name = "photo in the viewer";
    photo.make = [](test::ContentApp& running, const QString& document) {
        const QString id = running.addPhoto(document);
        return std::pair{id, *running.repos().photos().byId(id)->originalPath};
    };
    photo.open = [](test::ContentApp& running, const QString& document, const QString& item) -> QWidget* {
        return test::openScreen<PhotoViewerScreen>(running, "/documents/" + document + "/photos/" + item,
                                                   [](PhotoViewerScreen* s) { return s->isLoaded(); });
    };
    photo.press = [](QWidget* screen) {
        QTest::mouseClick(static_cast<PhotoViewerScreen*>(screen)->deleteButton(), Qt::LeftButton);
    };
    // The viewer has no list to replace with a spinner; it is busy when deleting, replacing and
    // annotating are all switched off.
    photo.busy = [](QWidget* screen) {
        auto* viewer = static_cast<PhotoViewerScreen*>(screen);
        return !viewer->deleteButton()->isEnabled() && !viewer->replaceButton()->isEnabled() &&
               !viewer->annotateButton()->isEnabled();
    };
    // After a deletion the viewer gives way to the photo list, so the route is checked and the
    // screen pointer is not touched.
    photo.done = [](test::ContentApp& running, QWidget*) {
        return running.router().currentLocation().endsWith("/photos");
    };
    photo.liveRows = "SELECT COUNT(*) FROM document_photos WHERE id = ? AND deleted_at IS NULL";
    photo.failingTrigger =
        "CREATE TRIGGER fail_delete BEFORE UPDATE OF deleted_at ON document_photos "
        "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END";
    photo.failureText = "Не удалось удалить фото";
    return {defect, stage, signature, photo};
}

}  // namespace

// Each kind of deletion is stopped halfway by holding the background pool, which makes the busy
// state last long enough to be inspected. Once the pool is released, both the row and its file
// must go.
TEST(BusyStates, DeletionsWaitBehindTheBusyStateThenLand) {
    for (const DeletionCase& c : deletionCases()) {
        SCOPED_TRACE(c.name);
        test::ContentApp running;
        test::ScriptedDialogs dialogs;
        // Stages are tested in an inspection act, everything else in a defect report.
        const QString document = running.newDocument(
            QString(c.name).startsWith("stage") ? DocumentType::inspectionAct : DocumentType::defectReport);
        const auto [item, file] = c.make(running, document);
        ASSERT_TRUE(QFileInfo::exists(file));
        QWidget* screen = c.open(running, document, item);
        ASSERT_NE(screen, nullptr);
        {
            // Must be taken before the press, or the work could finish before the checks. It is
            // released at the end of this block, and only then can the deletion run.
            test::BackgroundPoolLatch latch;
            ASSERT_TRUE(latch.held());
            dialogs.confirmNext();
            c.press(screen);
            // Lets the screen rebuild itself into the busy state before it is examined.
            QCoreApplication::processEvents();
            EXPECT_TRUE(c.busy(screen));
            // The work has not run: the row and its file are still there, and a second press asks nothing.
            EXPECT_EQ(running.count(c.liveRows, {item}), 1);
            EXPECT_TRUE(QFileInfo::exists(file));
            // Counted after the first press, so any further question would show up as a
            // difference. Only the viewer is called directly a second time; the lists have already
            // been shown to have no control left.
            const qsizetype asked = dialogs.requests().size();
            dialogs.confirmNext();
            if (auto* viewer = qobject_cast<PhotoViewerScreen*>(screen)) {
                viewer->deletePhoto();
            }
            EXPECT_EQ(dialogs.requests().size(), asked);
        }
        // The lists were seen as not loaded while the pool was held, so being loaded again means
        // that the reload after the deletion has finished.
        ASSERT_TRUE(test::waitUntil([&] { return c.done(running, screen); }));
        EXPECT_EQ(running.count(c.liveRows, {item}), 0);
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// The same deletions with a database that refuses the write. The screen must say so, leave its
// busy state and keep both the row and the file, which shows that the file is not removed ahead of
// a successful write.
TEST(BusyStates, AFailedDeletionIsToldAndKeepsTheItemAndItsFile) {
    for (const DeletionCase& c : deletionCases()) {
        SCOPED_TRACE(c.name);
        test::ContentApp running;
        test::ScriptedDialogs dialogs;
        const QString document = running.newDocument(
            QString(c.name).startsWith("stage") ? DocumentType::inspectionAct : DocumentType::defectReport);
        const auto [item, file] = c.make(running, document);
        QWidget* screen = c.open(running, document, item);
        ASSERT_NE(screen, nullptr);
        // Installed after the item is made and the screen is open, so that only the deletion meets
        // it.
        running.db()->execute(c.failingTrigger);
        dialogs.confirmNext();
        c.press(screen);
        ASSERT_TRUE(test::waitUntil([&] { return running.snackText() == c.failureText; }));
        // Waited for separately, because the message may appear before the screen has become
        // usable again.
        ASSERT_TRUE(test::waitUntil([&] { return !c.busy(screen); }));
        EXPECT_EQ(running.count(c.liveRows, {item}), 1);
        EXPECT_TRUE(QFileInfo::exists(file));
    }
}

namespace {

// An unsigned executor signature of "Иванов" in `document`.
QString addExecutorSignature(test::ContentApp& running, const QString& document) {
    // No image is stored here, so the signature has no signing time until the pad saves one.
    SignatureRepository::SaveRequest request;
    request.documentId = document;
    request.personName = "Иванов";
    request.signatureType = "executor";
    return running.repos().signatures().save(request);
}

// The pad of `signature` with one stroke from (30, 40) to `end`.
SignaturePadScreen* openPadWithAStroke(test::ContentApp& running, const QString& document,
                                       const QString& signature, QPointF end) {
    // Draws through the pad's own calls instead of mouse events, so the stroke does not depend on
    // where the pad lies in the window. A null result is passed on for the caller to assert.
    auto* pad =
        running.open<SignaturePadScreen>("/documents/" + document + "/signatures/" + signature + "/pad");
    if (pad != nullptr) {
        pad->pad()->startStroke({30, 40});
        pad->pad()->extendStroke(end);
        pad->pad()->endStroke();
    }
    return pad;
}

}  // namespace

// Holds the signature save halfway to check the saving state, then lets it finish and checks the
// stored image. It runs once per language because the button and the message are compared as text.
TEST(BusyStates, TheSignatureSaveShowsSavingIgnoresASecondPressAndLands) {
    for (const bool english : {false, true}) {
        test::ContentApp running(1280, 800);
        running.setEnglish(english);
        const QString document = running.newDocument();
        const QString signature = addExecutorSignature(running, document);
        SignaturePadScreen* pad = openPadWithAStroke(running, document, signature, {300, 160});
        ASSERT_NE(pad, nullptr);
        {
            // Without the held pool the save could be over before the button's state is read.
            test::BackgroundPoolLatch latch;
            ASSERT_TRUE(latch.held());
            QTest::mouseClick(pad->saveSignatureButton(), Qt::LeftButton);
            QCoreApplication::processEvents();
            EXPECT_TRUE(pad->isSaving());
            EXPECT_TRUE(pad->saveSignatureButton()->isBusy());
            EXPECT_EQ(pad->saveSignatureButton()->text(), english ? "Saving..." : "Сохранение...");
            // Save and clear are both off, so the strokes cannot be wiped while they are being
            // written.
            EXPECT_FALSE(pad->saveSignatureButton()->isEnabled());
            EXPECT_FALSE(pad->clearButton()->isEnabled());
            test::saveScreenshot(running.app.get(),
                                 QStringLiteral("content_signature_saving_") + (english ? "en" : "ru"));
            // A second press and a Back while saving do nothing; nothing is stored yet.
            pad->save();
            pad->leave();
            EXPECT_EQ(running.page(), pad);
            // The signing time is still empty, which proves that the checks above saw a save that
            // had not yet landed.
            EXPECT_FALSE(running.repos().signatures().byId(signature)->signedAt.has_value());
        }
        // Success leads back to the document's edit page, so this wait has to follow the block
        // that holds the pool.
        ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation().endsWith("/edit"); }));
        EXPECT_EQ(running.snackText(), english ? "Signature saved" : "Подпись сохранена");
        const auto stored = running.repos().signatures().byId(signature);
        // Fatal, as the path is dereferenced two lines further on.
        ASSERT_TRUE(stored->signatureImagePath.has_value());
        EXPECT_TRUE(stored->signedAt.has_value());
        // An image that is missing or cannot be decoded loads as null, so this proves more than
        // the presence of a path.
        EXPECT_FALSE(QImage(*stored->signatureImagePath).isNull());
        // the document's two parties and the one signed here, nothing more
        EXPECT_EQ(running.count("SELECT COUNT(*) FROM signatures WHERE document_id = ?", {document}), 3);
    }
}

// A save that fails must give the user a way to try again: the same page, the same stroke and
// working buttons.
TEST(BusyStates, AFailedSignatureSaveIsToldAndKeepsTheStrokes) {
    test::ContentApp running;
    const QString document = running.newDocument();
    const QString signature = addExecutorSignature(running, document);
    SignaturePadScreen* pad = openPadWithAStroke(running, document, signature, {200, 120});
    ASSERT_NE(pad, nullptr);
    // Removed only after the pad has opened, so the screen still holds an id that the repository
    // no longer knows.
    running.repos().signatures().remove(document, signature);  // gone meanwhile: "Signature not found"
    pad->save();
    // The page stays where it is on failure, so the test waits for the saving flag and not for a
    // route.
    ASSERT_TRUE(test::waitUntil([&] { return !pad->isSaving(); }));
    EXPECT_EQ(running.snackText(), "Не удалось сохранить подпись");
    EXPECT_EQ(running.page(), pad);
    EXPECT_TRUE(pad->isDirty());
    EXPECT_EQ(pad->pad()->strokes().size(), 1);
    EXPECT_TRUE(pad->saveSignatureButton()->isEnabled());
    EXPECT_TRUE(pad->clearButton()->isEnabled());
    // The failure is logged once, in addition to the message on the screen.
    EXPECT_EQ(running.errorLogs(), 1);
}

// Follows typed text through autosave: a first write held in the background, more typing
// meanwhile, both writes landing in order, and finally leaving the screen straight after typing.
TEST(BusyStates, TheBlockEditorWritesTypedTextOffTheUiThreadBehindSaving) {
    test::ContentApp running;
    const QString id = running.newDocument();
    auto* screen =
        test::openScreen<DocumentBlockEditScreen>(running, "/documents/" + id + "/block/conclusion",
                                                  [](DocumentBlockEditScreen* s) { return s->isLoaded(); });
    ASSERT_NE(screen, nullptr);
    // The shortest delay makes autosave start almost at once, so the test need not wait out the
    // normal pause after typing.
    screen->setDebounceInterval(1);
    // Reads the column from the database at each call, so it shows what has been written and not
    // what the editor displays.
    const auto stored = [&] { return running.column(id, "conclusion").toText(); };
    {
        test::BackgroundPoolLatch latch;
        ASSERT_TRUE(latch.held());
        screen->setText("conclusion", "Требуется");
        ASSERT_TRUE(test::waitUntil([&] { return screen->isSaving(); }));
        EXPECT_EQ(screen->indicator()->text(), "Сохранение...");
        EXPECT_TRUE(screen->hasPendingSave());
        // Typing goes on while the write waits; it is written right after, in order.
        screen->setText("conclusion", "Требуется ремонт");
        // Twenty times the autosave delay, so the second text has come due as well; the column is
        // still empty because the pool is held.
        QTest::qWait(20);
        EXPECT_EQ(stored(), "");
    }
    // Waits until nothing is pending rather than until saving stops, because two texts are on
    // their way and the end of the first write is not the end of the work.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->hasPendingSave(); }));
    EXPECT_EQ(stored(), "Требуется ремонт");
    EXPECT_EQ(screen->indicator()->text(), "Черновик сохранен");
    EXPECT_FALSE(screen->isDirty());

    // Leaving right after typing: the write is done before the overview reads.
    screen->setText("conclusion", "Замена узла");
    // No latch is held here, so the write may be running or already finished when this is checked;
    // either is accepted.
    ASSERT_TRUE(test::waitUntil([&] { return screen->isSaving() || !screen->hasPendingSave(); }));
    running.router().go("/documents/" + id + "/edit");
    // Read directly after the route change, without any wait, so it passes only if leaving has let
    // the write finish first.
    EXPECT_EQ(stored(), "Замена узла");
}
