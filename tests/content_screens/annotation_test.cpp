/*
 * Checks photo annotation from the pure geometry up to the stored result. The first tests call the
 * hit test and drag rules directly, with points given as fractions of the picture from 0 to 1. The
 * editor tests then open the real screen on a real photo, press and drag on its canvas, and
 * compare the editor's state with the rows in the database. Saving finishes in the background, so
 * a test has to wait for the route to change, or for the saving flag to drop when the save fails,
 * before it reads what was stored.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPushButton>

#include "content_app.h"
#include "features/documents/presentation/content/annotation_canvas.h"
#include "features/documents/presentation/content/photo_annotation_screen.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"

using namespace tobrin;

namespace {

PhotoAnnotationElement rect(double x, double y, double w, double h) {
    return PhotoAnnotationElement::rectangle("#FF0000", x, y, w, h);
}

// Waits for one of two ends: the photo is reported as not found, or the editor is loaded and its
// canvas has the picture. Callers that go on to use the canvas therefore expect the second case,
// while the missing-photo test relies on the first.
PhotoAnnotationScreen* openEditor(test::WorkflowApp& running, const QString& id, const QString& photo) {
    auto* screen = test::openScreen<PhotoAnnotationScreen>(
        running, "/documents/" + id + "/photos/" + photo + "/annotate", [](PhotoAnnotationScreen* s) {
            return s->isNotFound() || (s->isLoaded() && s->canvas()->hasPicture());
        });
    if (screen != nullptr && screen->canvas() != nullptr) {
        // Lets pending layout events run, so that imageRect() is settled before a caller turns
        // fractions into screen points.
        QCoreApplication::processEvents();
    }
    return screen;
}

// Reads the table directly instead of asking the editor, so it shows what was really written. Rows
// marked as deleted are left out, which lets a test count the marks that are still valid.
std::vector<Json> storedElements(test::ContentApp& running, const QString& photo) {
    std::vector<Json> elements;
    for (const SqlRow& row : running.db()->query("SELECT json_data FROM photo_annotations WHERE photo_id = ? "
                                                 "AND deleted_at IS NULL ORDER BY created_at",
                                                 {photo})) {
        elements.push_back(Json::parse(row.text("json_data").toStdString()));
    }
    return elements;
}

}  // namespace

TEST(AnnotationCanvasRules, HitTestTable) {
    // The position in the list is also the drawing order, so a higher index lies above a lower
    // one, and the index is what a hit reports.
    const QList<PhotoAnnotationElement> elements = {
        rect(0.1, 0.1, 0.5, 0.5),                                              // 0, below
        rect(0.3, 0.3, 0.4, 0.4),                                              // 1, above
        PhotoAnnotationElement::arrow("#FF0000", {0.80, 0.80}, {0.80, 0.83}),  // 2, 0.03 long
        PhotoAnnotationElement::arrow("#FF0000", {0.05, 0.90}, {0.45, 0.90}),  // 3
    };
    struct Case {
        AnnotationPoint p;
        std::optional<AnnotationHit> hit;
    };
    // Rectangle 0 spans 0.1 to 0.6 and rectangle 1 spans 0.3 to 0.7 on both axes, so (0.40, 0.40)
    // lies in both and the upper one must win. Arrow 2 runs from y = 0.80 to 0.83, so 0.815 is
    // 0.015 from either end and the start must win. The two points beside arrow 3, at 0.034 and
    // 0.036, put the reach of a line between those distances.
    const QList<Case> cases = {
        {{0.40, 0.40}, AnnotationHit{1, AnnotationDragMode::move}},         // the upper of two rectangles
        {{0.15, 0.15}, AnnotationHit{0, AnnotationDragMode::move}},         // only the lower one
        {{0.74, 0.74}, AnnotationHit{1, AnnotationDragMode::rectResize}},   // 0.04 past the corner
        {{0.70, 0.70}, AnnotationHit{1, AnnotationDragMode::rectResize}},   // the corner wins over the inside
        {{0.80, 0.815}, AnnotationHit{2, AnnotationDragMode::arrowStart}},  // near both ends: the start
        {{0.25, 0.934}, AnnotationHit{3, AnnotationDragMode::move}},        // 0.034 from the line
        {{0.25, 0.936}, std::nullopt},                                      // 0.036 from it
        {{0.95, 0.05}, std::nullopt},                                       // empty
    };
    for (const Case& c : cases) {
        // Names the point in a failure message, since all cases share one assertion.
        SCOPED_TRACE(QString("%1,%2").arg(c.p.x()).arg(c.p.y()).toStdString());
        EXPECT_EQ(annotationHitTest(elements, c.p), c.hit);
    }
    // The length does not grow in proportion: an argument five times as large gives less than
    // three times the barb.
    EXPECT_DOUBLE_EQ(arrowBarbLength(2), 16);
    EXPECT_DOUBLE_EQ(arrowBarbLength(10), 45);
    // A segment whose ends coincide has no direction to project on, so the result must be the
    // plain distance to that point, here about 0.424.
    EXPECT_DOUBLE_EQ(distanceToSegment({0.5, 0.5}, {0.2, 0.2}, {0.2, 0.2}), std::hypot(0.3, 0.3));
    EXPECT_EQ(annotationColor("#00AA00"), QColor(0, 0xAA, 0));
    // Text that is not a colour falls back to red rather than to an invalid colour.
    EXPECT_EQ(annotationColor("zz"), QColor(0xFF, 0, 0));
}

// A drag takes the element as it was, the point where the drag began and the point where it is
// now; the difference between the two points is applied and a new element returned, so the same
// box can serve several cases.
TEST(AnnotationCanvasRules, DragRules) {
    const PhotoAnnotationElement box = rect(0.6, 0.5, 0.2, 0.2);
    // Resizing past the edge stops at 1 - x; below the minimum it stays at 0.03; the corner stays.
    const PhotoAnnotationElement wide =
        dragAnnotation(box, AnnotationDragMode::rectResize, {0.8, 0.7}, {1.0, 1.0});
    // The pull is (0.2, 0.3), giving 0.2 + 0.2 = 0.4 and 0.2 + 0.3 = 0.5, which is exactly the
    // room left to the right of 0.6 and below 0.5.
    EXPECT_NEAR(*wide.width(), 0.4, 1e-9);
    EXPECT_NEAR(*wide.height(), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(*wide.x(), 0.6);
    const PhotoAnnotationElement small =
        dragAnnotation(box, AnnotationDragMode::rectResize, {0.8, 0.7}, {0.0, 0.0});
    // A pull of (-0.8, -0.7) would make both sides negative, so both end at the minimum.
    EXPECT_NEAR(*small.width(), 0.03, 1e-9);
    EXPECT_NEAR(*small.height(), 0.03, 1e-9);
    // A stored rectangle that starts past 0.97 keeps its width instead of clamping over an empty range.
    const PhotoAnnotationElement edge = rect(0.98, 0.2, 0.015, 0.2);
    const PhotoAnnotationElement resized =
        dragAnnotation(edge, AnnotationDragMode::rectResize, {0.99, 0.4}, {1.0, 0.6});
    // From x = 0.98 only 0.02 is left, less than the 0.03 minimum, so no width could satisfy both
    // limits. The height has room and still follows the pointer: 0.2 + 0.2 = 0.4.
    EXPECT_DOUBLE_EQ(*resized.width(), *edge.width());
    EXPECT_NEAR(*resized.height(), 0.4, 1e-9);
    // Moving keeps a rectangle inside; an arrow gets shorter at the edge.
    const PhotoAnnotationElement pushed =
        dragAnnotation(box, AnnotationDragMode::move, {0.7, 0.6}, {1.0, 0.6});
    // The pull of 0.3 would put the left side at 0.9, but a box 0.2 wide has to stop at 0.8.
    EXPECT_NEAR(*pushed.x(), 0.8, 1e-9);
    const PhotoAnnotationElement arrow = PhotoAnnotationElement::arrow("#FF0000", {0.5, 0.5}, {0.9, 0.5});
    const PhotoAnnotationElement moved =
        dragAnnotation(arrow, AnnotationDragMode::move, {0.7, 0.5}, {0.9, 0.5});
    // Both ends are shifted by 0.2 and limited separately: the start goes from 0.5 to 0.7, the end
    // would reach 1.1 and stops at 1.0, so the length falls from 0.4 to 0.3.
    EXPECT_NEAR(moved.start()->x(), 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(moved.end()->x(), 1.0);
    const PhotoAnnotationElement end =
        dragAnnotation(arrow, AnnotationDragMode::arrowEnd, {0.9, 0.5}, {0.2, 0.1});
    EXPECT_EQ(*end.end(), AnnotationPoint(0.2, 0.1));
}

// Follows one mark through the whole path: stored, loaded, dragged, kept through a window resize,
// saved and read back from the database.
TEST(AnnotationEditor, DraggingTheCentreThenSavingMovesTheStoredRectangle) {
    test::ContentApp running;
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    running.repos().photoAnnotationService().save(id, {rect(0.2, 0.3, 0.4, 0.2)}, photo);
    PhotoAnnotationScreen* editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    ASSERT_FALSE(editor->isNotFound());
    AnnotationCanvas* canvas = editor->canvas();
    const QRectF image = canvas->imageRect();
    ASSERT_FALSE(image.isEmpty());
    // The rectangle starts at (0.2, 0.3) and measures 0.4 by 0.2, so its centre is (0.4, 0.4),
    // well away from the resize corner.
    const QPointF centre = AnnotationCoordinateMapper::toScreen({0.4, 0.4}, image);
    canvas->pressAt(centre);
    EXPECT_EQ(editor->state().selected, 0);
    EXPECT_TRUE(editor->deleteSelectedButton()->isEnabled());
    // Both drag points are measured from the pressed point, not from each other. The final shift
    // is therefore 0.10 and not 0.15, and the rectangle must end at x = 0.3 and y = 0.4.
    canvas->dragTo(centre + QPointF(0.05 * image.width(), 0.05 * image.height()));
    canvas->dragTo(centre + QPointF(0.10 * image.width(), 0.10 * image.height()));
    canvas->release();

    // A window resize keeps the marks on the same spot of the photo.
    running.app->resize(700, 900);
    // The canvas gets its new size only when the resize event is handled; before that its image
    // rectangle would still be the old one.
    QCoreApplication::processEvents();
    const QRectF after = canvas->imageRect();
    EXPECT_NE(after, image);
    EXPECT_NEAR(*editor->state().elements->at(0).x(), 0.3, 1e-6);
    // After the move the centre is (0.5, 0.5). Mapped through the new rectangle it must still hit
    // the mark.
    canvas->pressAt(AnnotationCoordinateMapper::toScreen({0.5, 0.5}, after));
    EXPECT_EQ(editor->state().selected, 0);
    canvas->release();

    editor->save();
    // The editor goes back to the viewer only after a successful save, so the route marks the
    // moment when the rows can be read.
    ASSERT_TRUE(test::waitUntil(
        [&] { return running.router().currentLocation() == "/documents/" + id + "/photos/" + photo; }));
    const auto stored = storedElements(running, photo);
    // One row means that the save replaced the earlier mark instead of adding a second.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NEAR(stored[0]["x"].get<double>(), 0.3, 1e-6);
    EXPECT_NEAR(stored[0]["y"].get<double>(), 0.4, 1e-6);
    EXPECT_EQ(running.snackText(), "Разметка сохранена");
}

// Walks through the ways of leaving the editor: without changes, after cancelling, after
// discarding, and with a save that fails. Each departure closes the editor, so it is opened again
// for the next step.
TEST(AnnotationEditor, LeaveGuardAndAFailingSave) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    const QString viewer = "/documents/" + id + "/photos/" + photo;

    PhotoAnnotationScreen* editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    editor->handleBack();  // nothing changed
    EXPECT_EQ(running.router().currentLocation(), viewer);
    EXPECT_TRUE(dialogs.requests().isEmpty());

    editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    editor->setColor("#0066FF");  // nothing selected: only the next colour
    EXPECT_FALSE(editor->state().unsaved);
    editor->handleBack();
    EXPECT_TRUE(dialogs.requests().isEmpty());

    editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    editor->addRectangle();
    // The blue picked in the previous editor is gone, as a newly opened one starts with red.
    EXPECT_EQ(editor->state().elements->at(0).color(), "#FF0000");
    const QRectF image = editor->canvas()->imageRect();
    editor->canvas()->pressAt(AnnotationCoordinateMapper::toScreen({0.4, 0.4}, image));
    editor->canvas()->dragTo(AnnotationCoordinateMapper::toScreen({0.45, 0.45}, image));
    editor->canvas()->release();
    // The number is the position in the dialog's list of actions checked below: 0 cancels, 1
    // discards, 2 saves. It is queued before Back, because the question is asked inside that call.
    dialogs.answerNext(0);  // cancel
    editor->handleBack();
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests()[0].title, "Сохранить изменения разметки?");
    EXPECT_EQ(dialogs.requests()[0].actions, QStringList({"Отмена", "Отменить изменения", "Сохранить"}));
    // Cancelling must leave the very same screen in place, with its marks.
    EXPECT_EQ(running.page(), editor);
    dialogs.answerNext(1);  // discard
    editor->handleBack();
    EXPECT_EQ(running.router().currentLocation(), viewer);
    EXPECT_TRUE(storedElements(running, photo).empty());

    // The original disappears: the render fails, the editor stays with its marks and says so.
    editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    editor->addArrow();
    // The file goes only after the editor has loaded its picture, so the save is the first step to
    // miss it.
    QFile::remove(*running.repos().photos().byId(photo)->originalPath);
    dialogs.answerNext(2);  // save
    editor->handleBack();
    // A failed save does not change the route, so the end of saving is the only sign to wait for.
    ASSERT_TRUE(test::waitUntil([&] { return !editor->state().saving; }));
    EXPECT_EQ(running.page(), editor);
    EXPECT_EQ(running.snackText(), "Не удалось сохранить разметку");
    EXPECT_EQ(editor->state().elements->size(), 1);
    EXPECT_TRUE(editor->state().unsaved);
}

// Covers two properties of saving: an empty list also removes the rendered copy, and a save works
// on the marks as they were when it was called.
TEST(AnnotationEditor, ResetThenSaveRemovesTheAnnotatedCopyAndSaveStoresTheListOfItsMoment) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    // Saving through the service returns the path of the rendered copy, kept here to check later
    // that the file is gone.
    const QString annotated = *running.repos().photoAnnotationService().save(
        id, {rect(0.1, 0.1, 0.2, 0.2), rect(0.5, 0.5, 0.2, 0.2)}, photo);
    PhotoAnnotationScreen* editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->state().elements->size(), 2);
    dialogs.confirmNext();
    editor->reset();
    EXPECT_TRUE(editor->state().elements->isEmpty());
    editor->save();
    // The editor's own route ends in "/annotate", so ending with the photo id means that the
    // viewer is showing.
    ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation().endsWith(photo); }));
    EXPECT_FALSE(QFileInfo::exists(annotated));
    auto* viewer = test::openScreen<PhotoViewerScreen>(running, "/documents/" + id + "/photos/" + photo,
                                                       [](PhotoViewerScreen* s) { return s->isLoaded(); });
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->annotatedChip(), nullptr);

    // Marks added while the copy renders are not part of what is stored.
    editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    editor->addArrow();
    editor->save();
    // Added right after save() has returned, while the route has not yet changed; the stored list
    // must hold the arrow alone.
    editor->addRectangle();
    ASSERT_TRUE(test::waitUntil([&] { return running.router().currentLocation().endsWith(photo); }));
    const auto stored = storedElements(running, photo);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["type"], "arrow");
}

// Deletes three marks one after another and follows the selection, which has to stay on a valid
// index until the list is empty.
TEST(AnnotationEditor, DeletingSelectsTheNeighbourAndTheCanvasFitsTheDecodedShape) {
    test::ContentApp running;
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    // Must happen before the editor opens, since the size is taken while it loads.
    running.db()->execute("UPDATE document_photos SET width = NULL, height = NULL WHERE id = ?", {photo});
    running.repos().photoAnnotationService().save(
        id, {rect(0.1, 0.1, 0.1, 0.1), rect(0.3, 0.3, 0.1, 0.1), rect(0.5, 0.5, 0.1, 0.1)}, photo);
    PhotoAnnotationScreen* editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    // The row has no size: the canvas takes the decoded picture's shape, as the renderer does.
    EXPECT_EQ(editor->canvas()->imageSize(), QSizeF(400, 300));
    // The centre of the third rectangle: 0.5 plus half of 0.1.
    editor->canvas()->pressAt(
        AnnotationCoordinateMapper::toScreen({0.55, 0.55}, editor->canvas()->imageRect()));
    editor->canvas()->release();
    EXPECT_EQ(editor->state().selected, 2);
    editor->deleteSelected();
    // Index 2 no longer exists after the deletion, so the selection steps back to 1.
    EXPECT_EQ(editor->state().selected, 1);  // the new last
    // The centre of the first rectangle, to delete from the front of the list as well.
    editor->canvas()->pressAt(
        AnnotationCoordinateMapper::toScreen({0.15, 0.15}, editor->canvas()->imageRect()));
    editor->canvas()->release();
    editor->deleteSelected();
    EXPECT_EQ(editor->state().selected, 0);  // the same index, now the next one
    editor->deleteSelected();
    // With no marks left there is nothing to point at, so the selection becomes empty and the
    // delete button goes off.
    EXPECT_FALSE(editor->state().selected.has_value());
    EXPECT_FALSE(editor->deleteSelectedButton()->isEnabled());
    // A tap on empty space clears the selection; a tap outside the picture changes nothing.
    editor->addArrow();
    editor->canvas()->pressAt(
        AnnotationCoordinateMapper::toScreen({0.95, 0.05}, editor->canvas()->imageRect()));
    // No release has been sent, so the press alone must clear the selection.
    EXPECT_FALSE(editor->state().selected.has_value());
}

// Unlike the failing save above, the file is removed before the editor opens, so loading itself
// has to report it.
TEST(AnnotationEditor, AMissingOriginalShowsPhotoNotFound) {
    test::ContentApp running;
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    QFile::remove(*running.repos().photos().byId(photo)->originalPath);
    PhotoAnnotationScreen* editor = openEditor(running, id, photo);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isNotFound());
    editor->save();  // nothing to save
    EXPECT_FALSE(editor->state().saving);
}
