/*
 * Follows photos from the file panel through storage to the grid, the viewer and the thumbnails.
 * Files are stored and decoded away from the call that starts the work, so the tests wait on a
 * condition such as an idle section, a photo count or a route before they check anything. Sheet
 * answers and panel files are queued before chooseSource or replacePhoto is called. Results are
 * compared in three places, the widgets, the photo rows and the files on disk, because a failed
 * import could leave them disagreeing.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "content_app.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/photo_thumbnail_cache.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;

namespace {

// The section can still be null while the page is loading, so the condition tests it before asking
// whether it is loaded.
PhotoGroupScreen* openGroup(test::WorkflowApp& running, const QString& location) {
    return test::openScreen<PhotoGroupScreen>(running, location, [](PhotoGroupScreen* s) {
        return s->section() != nullptr && s->section()->isLoaded();
    });
}

// Waits for either outcome, so the same helper serves a photo that is found and one that is not.
// Callers check which of the two they got.
PhotoViewerScreen* openViewer(test::WorkflowApp& running, const QString& location) {
    return test::openScreen<PhotoViewerScreen>(
        running, location, [](PhotoViewerScreen* s) { return s->isLoaded() || s->isNotFound(); });
}

// Counts what really lies in the document's folder, subfolders included. Compared with the row
// count, it reveals a copied file that no row refers to.
int storedFiles(test::ContentApp& running, const QString& documentId) {
    int files = 0;
    QDirIterator it(running.repos().photos().storage().folder(std::nullopt, documentId, std::nullopt),
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

}  // namespace

// In a defect report, photos without a defect form the group showing the state before the
// inspection, and this group also has a comment for the whole document.
TEST(PhotoGroup, FilesFromThePanelGoIntoADefectReportsGeneralGroupInOrder) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    PhotoGroupScreen* screen = openGroup(running, "/documents/" + id + "/photos");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), "Состояние перед дефектовкой");
    PhotoGroupSection* section = screen->section();
    ASSERT_NE(section->commentField(), nullptr);
    EXPECT_EQ(section->emptyLabel()->text(), "Фотографии не добавлены");
    running.panelAnswers({running.picture("a.jpg"), running.picture("b.jpg", 300, 400)});
    // Index 0 is the files entry and index 1 is cancel, as the action list checked below shows.
    dialogs.answerNext(0);
    section->chooseSource();
    EXPECT_EQ(dialogs.requests()[0].title, "Добавить фото");
    EXPECT_EQ(dialogs.requests()[0].actions, QStringList({"Выбрать файлы", "Отмена"}));
    // Waits for both photos and for the section to be idle again, so the rows are not read in the
    // middle of the import.
    ASSERT_TRUE(test::waitUntil([&] { return !section->isBusy() && section->photos().size() == 2; }));
    const auto rows = running.db()->query(
        "SELECT photo_type, sort_order FROM document_photos WHERE document_id = ? ORDER BY sort_order", {id});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("photo_type"), "pre_defect_inspection");
    // The order starts at 1 and follows the order in which the panel returned the files.
    EXPECT_EQ(rows[0].int64("sort_order"), 1);
    EXPECT_EQ(rows[1].int64("sort_order"), 2);
    EXPECT_EQ(section->countLabel()->text(), "Фото: 2");
    // Thumbnails arrive off the UI thread and the grid takes the height of its rows.
    ASSERT_TRUE(test::waitUntil([&] { return section->grid()->pendingThumbnails() == 0; }));
    EXPECT_GT(section->grid()->heightForWidth(600), 0);

    // The general comment is stored trimmed.
    section->commentField()->setText("  Общий вид  ");
    section->saveComment();
    EXPECT_EQ(running.column(id, "general_photo_comment").toText(), "Общий вид");
    EXPECT_EQ(running.snackText(), "Сохранено");

    // A tile opens the viewer on top of the group.
    section->grid()->open(0);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/photos/" + section->photos()[0].id);
    // The viewer was pushed on top of the group and did not replace it, so going back returns to
    // the group.
    EXPECT_EQ(running.router().depth(), 2);
}

// An unsaved comment must be written once, when the page is left. A page has two moments at which
// it could write, leaving and being destroyed, and the document's revision shows whether both did.
TEST(PhotoGroup, ACommentTypedButNotSavedIsWrittenWhenThePageIsLeftAndNotTwice) {
    test::ContentApp running;
    const QString id = running.newDocument();
    running.router().go("/documents/" + id + "/edit");
    PhotoGroupScreen* screen = test::openScreen<PhotoGroupScreen>(
        running, "/documents/" + id + "/photos", [](PhotoGroupScreen* s) {
            return s->section() != nullptr && s->section()->isLoaded() && s->section()->commentField() != nullptr;
        });
    ASSERT_NE(screen, nullptr);
    // The text is entered once the field accepts input, which is waited for apart from the section
    // being loaded.
    ASSERT_TRUE(test::waitUntil([&] { return screen->section()->commentField()->isEnabled(); }));
    screen->section()->commentField()->setText("  Течь по валу  ");
    // Leaving the page leads to its deletion. A QPointer turns null by itself when that happens,
    // where a plain pointer would be left dangling.
    const QPointer<PhotoGroupScreen> page(screen);
    running.router().go("/documents/" + id + "/edit");
    // Written on leaving, before the next page reads the document.
    EXPECT_EQ(running.column(id, "general_photo_comment").toText(), "Течь по валу");
    // Taken after the write on leaving and before the page is destroyed, so a second write during
    // destruction would raise it.
    const qint64 rev = running.rev(id);
    ASSERT_TRUE(test::waitUntilDeleted(page.data()));
    EXPECT_EQ(running.rev(id), rev);

    // Unchanged, leaving writes nothing.
    screen = test::openScreen<PhotoGroupScreen>(running, "/documents/" + id + "/photos", [](PhotoGroupScreen* s) {
        return s->section() != nullptr && s->section()->isLoaded();
    });
    ASSERT_NE(screen, nullptr);
    // Waits until the saved text is back in the field. Leaving earlier would not test the case of
    // an unchanged comment.
    ASSERT_TRUE(test::waitUntil([&] { return screen->section()->commentField()->text() == "Течь по валу"; }));
    running.router().go("/documents/" + id + "/edit");
    // Runs the pending deleteLater calls now, so the page is gone before the revision is compared
    // and a late write would be noticed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(running.rev(id), rev);
}

// Outside defect reports the same page stores the plain general type and shows another title. The
// preview marker affects only where back leads.
TEST(PhotoGroup, OtherDocumentsUseTheGeneralTypeAndTitle) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    running.setEnglish(true);
    const QString id = running.newDocument(DocumentType::inspectionAct);
    PhotoGroupScreen* screen = openGroup(running, "/documents/" + id + "/photos?from=preview");
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->appBar()->title(), "Photos");
    EXPECT_EQ(screen->appBar()->fallbackLocation(), "/documents/" + id + "/preview");
    running.panelAnswers({running.picture("a.jpg")});
    dialogs.answerNext(0);
    screen->section()->chooseSource();
    ASSERT_TRUE(test::waitUntil([&] { return screen->section()->photos().size() == 1; }));
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos WHERE photo_type = 'general'"), 1);
}

// Before the panel opens, the section needs an owner for the photo. The order is sheet, then hook,
// then panel, and the cases below stop at each of these steps in turn.
TEST(PhotoGroup, OwnerCheckCancelAndMissingSource) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    QWidget host;
    // An owner hook that gives none: no panel, no message.
    PhotoGroupParams params;
    params.documentId = id;
    params.ownerType = PhotoOwnerType::defect;
    int hookCalls = 0;
    // The hook returns a value, but it is blank. That has to count as no owner just like an empty
    // optional, or photos would be stored under an id made of spaces.
    params.onSaveOwner = [&]() -> std::optional<QString> {
        ++hookCalls;
        return QString("  ");
    };
    auto* section = new PhotoGroupSection(running.repos(), params, &host);
    ASSERT_TRUE(test::waitUntil([&] { return section->isLoaded(); }));
    dialogs.answerNext(0);
    section->chooseSource();
    // The hook ran once and the panel did not open, so the owner is settled before the user is
    // asked for files.
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(running.panelCalls(), 0);
    // Cancel or a dismissed sheet runs neither the hook nor the panel.
    dialogs.answerNext(1);
    // The cancel entry and a dismissed sheet are separate answers with the same result. The hook
    // count stays at 1, so neither of them saves an owner.
    section->chooseSource();
    dialogs.dismissNext();
    section->chooseSource();
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(running.panelCalls(), 0);

    // Without a hook and without an owner id: "Save error".
    params.onSaveOwner = {};
    // The owner type is still defect, but there is neither an id nor a way to get one. Unlike the
    // blank answer from the hook, this case is reported to the user.
    auto* bare = new PhotoGroupSection(running.repos(), params, running.page());
    ASSERT_TRUE(test::waitUntil([&] { return bare->isLoaded(); }));
    dialogs.answerNext(0);
    bare->chooseSource();
    EXPECT_EQ(running.snackText(), "Ошибка сохранения");
    EXPECT_EQ(running.panelCalls(), 0);

    // A picked file that is gone: "File not found", no row and no log entry.
    PhotoGroupScreen* screen = openGroup(running, "/documents/" + id + "/photos");
    ASSERT_NE(screen, nullptr);
    // Nothing was created at this path, so the import fails on a file that does not exist.
    running.panelAnswers({running.scratch() + "/gone.jpg"});
    // Taken before the attempt, because a missing file is reported to the user but must not add an
    // entry to the error log.
    const qint64 logs = running.errorLogs();
    dialogs.answerNext(0);
    screen->section()->chooseSource();
    ASSERT_TRUE(test::waitUntil(
        [&] { return !screen->section()->isBusy() && running.snackText() == "Файл не найден"; }));
    EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos"), 0);
    EXPECT_EQ(running.errorLogs(), logs);
}

// Files are imported one after another, and the first bad one ends the run. What was stored before
// it stays.
TEST(PhotoGroup, BadFilesFromThePanelStopWithTheirNameAndKeepEarlierFiles) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QByteArray jpeg = test::encodeImage(QImage(200, 100, QImage::Format_RGB32), "jpg");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Three kinds of bad content: text under a picture's name, a JPEG that starts correctly but
    // ends halfway, and no bytes at all. The second would get past a check that looked only at the
    // start of the file.
    const QList<Case> cases = {
        {"notes.jpg", QByteArray("these are not pixels")},
        {"cut.jpg", jpeg.left(jpeg.size() / 2)},
        {"empty.jpg", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = running.newDocument();
        PhotoGroupScreen* screen = openGroup(running, "/documents/" + id + "/photos");
        ASSERT_NE(screen, nullptr);
        // The bad file stands between two good ones. One photo at the end therefore means that the
        // first was kept and the third was never imported; skipping the bad file and going on
        // would give two.
        running.panelAnswers(
            {running.picture("good.jpg"), running.bytesFile(c.name, c.bytes), running.picture("later.jpg")});
        dialogs.answerNext(0);
        screen->section()->chooseSource();
        ASSERT_TRUE(
            test::waitUntil([&] { return !screen->section()->isBusy() && !running.snackText().isEmpty(); }));
        EXPECT_EQ(running.snackText(), QString("Не удалось сохранить фото: ") + c.name);
        ASSERT_TRUE(test::waitUntil([&] { return screen->section()->photos().size() == 1; }));
        EXPECT_EQ(running.count("SELECT COUNT(*) FROM document_photos WHERE document_id = ?", {id}), 1);
        // One row and one file: the bad file left no partial copy in the folder.
        EXPECT_EQ(storedFiles(running, id), 1);
        running.router().go("/dashboard");
    }
}

// A tile picks its file by what exists on disk and not by the paths in the database. The files are
// removed one at a time behind the database's back, and the group is opened again after each step.
TEST(PhotoGroup, TilesShowTheAnnotatedCopyWhileItExistsElseTheOriginalElseThePlaceholder) {
    test::ContentApp running;
    const QString id = running.newDocument();
    const QString defect = running.repos().defects().save(id, "A", {}, {}, {}, {}, {});
    const QString photo = running.addPhoto(id, defect);
    const QString annotated = *running.repos().photoAnnotationService().save(
        id, {PhotoAnnotationElement::arrow("#FF0000", {0.1, 0.1}, {0.5, 0.5})}, photo);
    const QString original = *running.repos().photos().byId(photo)->originalPath;
    const QString location = "/documents/" + id + "/photos?defectId=" + defect;
    PhotoGroupScreen* screen = openGroup(running, location);
    ASSERT_NE(screen, nullptr);
    // The comment field belongs to the general group, so a defect's photos have none.
    EXPECT_EQ(screen->section()->commentField(), nullptr);
    EXPECT_TRUE(screen->section()->grid()->tileAnnotated(0));
    EXPECT_EQ(screen->section()->grid()->tileFile(0), annotated);

    // The row still names this copy, so the tile has to notice for itself that the file is gone.
    // The annotated mark goes with it.
    QFile::remove(annotated);
    screen = openGroup(running, location);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->section()->grid()->tileAnnotated(0));
    EXPECT_EQ(screen->section()->grid()->tileFile(0), original);

    QFile::remove(original);
    screen = openGroup(running, location);
    ASSERT_NE(screen, nullptr);
    // Drops thumbnails decoded earlier in this test, so that a cached picture cannot stand in for
    // the deleted file.
    PhotoThumbnailCache::shared().clear();
    ASSERT_TRUE(test::waitUntil([&] { return screen->section()->grid()->pendingThumbnails() == 0; }));
    // No file of the photo is here: the tile asks for none and shows the placeholder.
    EXPECT_TRUE(screen->section()->grid()->tileFile(0).isEmpty());
    EXPECT_EQ(screen->section()->grid()->tileState(0), static_cast<int>(PhotoThumbnailCache::State::missing));

    // The viewer of a defect photo needs the defect id; without it the photo is not found.
    PhotoViewerScreen* viewer = openViewer(running, "/documents/" + id + "/photos/" + photo);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isNotFound());
    EXPECT_FALSE(viewer->annotateButton()->isEnabled());
}

// Takes one photo through its life in the viewer: plain, annotated, replaced and deleted. The
// viewer is opened again after each change, and the chip and the button text show which state it
// found.
TEST(PhotoViewer, CommentChipAnnotateReplaceAndDelete) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    running.db()->execute("UPDATE document_photos SET comment = 'Вид слева' WHERE id = ?", {photo});
    PhotoViewerScreen* viewer = openViewer(running, "/documents/" + id + "/photos/" + photo);
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->commentLabel(), nullptr);
    EXPECT_EQ(viewer->commentLabel()->text(), "Вид слева");
    EXPECT_EQ(viewer->annotatedChip(), nullptr);
    EXPECT_EQ(viewer->annotateButton()->text(), "Разметить фото");
    // The picture arrives after the page has loaded, so the view is tested for null before it is
    // asked for an image.
    ASSERT_TRUE(test::waitUntil([&] { return viewer->view() && viewer->view()->hasImage(); }));
    EXPECT_EQ(viewer->view()->imageSize(), QSize(400, 300));
    viewer->view()->zoomBy(2.0);
    // The zoom starts at 1 and zoomBy multiplies it, so a factor of 2 gives exactly 2.
    EXPECT_DOUBLE_EQ(viewer->view()->zoom(), 2.0);

    running.repos().photoAnnotationService().save(
        id, {PhotoAnnotationElement::rectangle("#FF0000", 0.1, 0.1, 0.2, 0.2)}, photo);
    viewer = openViewer(running, "/documents/" + id + "/photos/" + photo + "?from=preview");
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->annotatedChip(), nullptr);
    EXPECT_EQ(viewer->annotateButton()->text(), "Изменить разметку");
    viewer->annotate();
    EXPECT_EQ(running.router().currentLocation(),
              "/documents/" + id + "/photos/" + photo + "/annotate?from=preview");

    // Replace: a new picture, the annotated copy gone, back to the group.
    viewer = openViewer(running, "/documents/" + id + "/photos/" + photo);
    ASSERT_NE(viewer, nullptr);
    running.panelAnswers({running.picture("new.jpg", 640, 480)});
    // Here index 1 leads to the file panel, unlike the group's sheet, where index 1 was cancel.
    dialogs.answerNext(1);
    viewer->replacePhoto();
    ASSERT_TRUE(test::waitUntil(
        [&] { return running.router().currentLocation() == "/documents/" + id + "/photos"; }));
    // The photo keeps its id and takes the size of the new picture. The annotated copy was drawn
    // on the old picture, so its path is cleared.
    EXPECT_EQ(running.repos().photos().byId(photo)->width, 640);
    EXPECT_FALSE(running.repos().photos().byId(photo)->annotatedPath.has_value());
    viewer = openViewer(running, "/documents/" + id + "/photos/" + photo);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->annotatedChip(), nullptr);

    // Delete: no changes nothing, yes removes and returns to the group.
    dialogs.cancelNext();
    // Declined, so the photo is still found and the same viewer can be used for the second
    // attempt.
    viewer->deletePhoto();
    EXPECT_TRUE(running.repos().photos().byId(photo).has_value());
    dialogs.confirmNext();
    viewer->deletePhoto();
    ASSERT_TRUE(test::waitUntil(
        [&] { return running.router().currentLocation() == "/documents/" + id + "/photos"; }));
    // After the deletion the repository no longer finds the photo by its id.
    EXPECT_FALSE(running.repos().photos().byId(photo).has_value());
}

// Orientation 6 means a quarter turn, so a picture stored as 400 by 200 is seen as 200 by 400.
// Fitted into 100 pixels, that gives 50 by 100; without the turn the result would be 100 by 50.
TEST(PhotoThumbnails, ScaledDecodeAppliesTheExifTurn) {
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    test::ContentApp running;
    const QString path =
        running.bytesFile("turned.jpg", test::withExifOrientation(test::encodeImage(wide, "jpg"), 6));
    const QImage thumb = PhotoThumbnailCache::decodeScaled(path, 100);
    EXPECT_EQ(thumb.size(), QSize(50, 100));
    // Bytes that are not a picture give a null image, which callers can test for.
    EXPECT_TRUE(PhotoThumbnailCache::decodeScaled(running.bytesFile("x.jpg", "nope"), 100).isNull());
}
