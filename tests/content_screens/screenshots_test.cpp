/*
 * Fills an app with sample content, opens its content screens one by one and saves a picture of
 * each, for two languages, two themes and two widths. All screens of one combination share the
 * same app and data, so ids saved early are used in later routes. Each screen is waited for until
 * it reports its content, then given a short pause before the picture is taken. The assertions
 * cover opening and loading only; the pictures are not compared with anything. A narrow run gives
 * 3 pictures and a wide one 10, which makes 52 over the four language and theme pairs.
 */
#include <gtest/gtest.h>

#include "content_app.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/inspection_stage_edit_screen.h"
#include "features/documents/presentation/content/inspection_stages_list_screen.h"
#include "features/documents/presentation/content/photo_annotation_screen.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"
#include "features/documents/presentation/content/signature_pad_screen.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// One colour per tile, indexed directly by the photo loop below, so the list must be at least as
// long as that loop's count of nine.
const QList<QColor> kTileColours = {QColor(70, 130, 180),  QColor(200, 120, 60), QColor(90, 160, 90),
                                    QColor(150, 90, 160),  QColor(60, 60, 60),   QColor(220, 190, 70),
                                    QColor(120, 170, 200), QColor(180, 80, 80),  QColor(100, 110, 130)};

// Keeps the event loop running for a fixed time, so that pending layout and painting can happen.
// It checks no condition, so anything that must have loaded has to be waited for before it.
void settle(int ms = 80) {
    QTest::qWait(ms);
}

}  // namespace

TEST(ContentScreens, Screenshots) {
    for (bool english : {false, true}) {
        for (bool dark : {false, true}) {
            for (int width : {600, 1280}) {
                // The lists and editors once per language and theme; grid, viewer and tool bar at both
                // widths.
                const bool wide = width == 1280;
                // A new app for each combination keeps the sample data from piling up from one run
                // to the next.
                test::ContentApp running(width, 860);
                running.setEnglish(english);
                running.setDark(dark);
                // Keeps the file names of the combinations apart, for example
                // "content_photo_group_ru_light_600".
                const QString suffix =
                    QString("%1_%2_%3").arg(english ? "en" : "ru", dark ? "dark" : "light").arg(width);
                const QString id = running.newDocument();
                // One defect with long text in many fields and a second with little, so the list
                // picture shows both a full and a sparse entry.
                const QString defect = running.repos().defects().save(
                    id, "Трещина сварного шва на раме у крепления гидроцилиндра, длина около 40 мм",
                    QString("Трещины"), QString("Проверить соседние швы"), {}, QString("Заварить, зачистить"),
                    QString("critical"));
                running.repos().defects().save(id, "Течь масла из-под крышки", QString(), {}, {}, {},
                                               QString("medium"));
                QString first;
                for (int i = 0; i < 9; ++i) {
                    // Even tiles are 800 by 600 and odd ones 600 by 800, so the grid is shown with
                    // both landscape and portrait pictures.
                    const QString photo = running.repos().photos().addFromPath(
                        std::nullopt, id, std::nullopt, QString("pre_defect_inspection"),
                        running.picture(QString("tile%1.jpg").arg(i), i % 2 == 0 ? 800 : 600,
                                        i % 2 == 0 ? 600 : 800, kTileColours[i]));
                    // The first photo is kept because the annotations, the viewer and the
                    // annotation editor all use it.
                    if (i == 0) {
                        first = photo;
                    }
                }
                running.repos().photoAnnotationService().save(
                    id,
                    {PhotoAnnotationElement::rectangle("#FF0000", 0.2, 0.25, 0.4, 0.3),
                     PhotoAnnotationElement::arrow("#FFFF00", {0.85, 0.85}, {0.62, 0.58})},
                    first);
                // Belongs to the first defect, whose editor is opened further down and shows its
                // own photo section.
                running.addPhoto(id, defect, std::nullopt, "d.jpg");

                // The section is tested for null first, as the condition may be asked before the
                // screen has built it.
                auto* group = test::openScreen<PhotoGroupScreen>(
                    running, "/documents/" + id + "/photos",
                    [](PhotoGroupScreen* s) { return s->section() && s->section()->isLoaded(); });
                ASSERT_NE(group, nullptr);
                // A loaded section knows its photos, but their thumbnails may still be on the way;
                // a picture taken now could show unfinished tiles.
                ASSERT_TRUE(
                    test::waitUntil([&] { return group->section()->grid()->pendingThumbnails() == 0; }));
                settle();
                test::saveScreenshot(running.app.get(), "content_photo_group_" + suffix);

                auto* viewer = test::openScreen<PhotoViewerScreen>(
                    running, "/documents/" + id + "/photos/" + first,
                    [](PhotoViewerScreen* s) { return s->isLoaded() && s->view() && s->view()->hasImage(); });
                ASSERT_NE(viewer, nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "content_photo_viewer_" + suffix);

                auto* editor = test::openScreen<PhotoAnnotationScreen>(
                    running, "/documents/" + id + "/photos/" + first + "/annotate",
                    [](PhotoAnnotationScreen* s) { return s->isLoaded() && s->canvas()->hasPicture(); });
                ASSERT_NE(editor, nullptr);
                // The point is given as a fraction of the picture and converted with the current
                // image rectangle, so the press lands on the same spot of the photo at both
                // widths. Press and release without a move between them make a plain click.
                editor->canvas()->pressAt(
                    AnnotationCoordinateMapper::toScreen({0.4, 0.4}, editor->canvas()->imageRect()));
                editor->canvas()->release();
                settle();
                test::saveScreenshot(running.app.get(), "content_annotation_" + suffix);

                // The narrow run ends here, and its app is destroyed before the next width starts.
                if (!wide) {
                    continue;
                }
                ASSERT_NE(
                    test::openScreen<DefectsListScreen>(running, "/documents/" + id + "/defects",
                                                        [](DefectsListScreen* s) { return s->isLoaded(); }),
                    nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "content_defects_" + suffix);
                // The photo section is waited for separately, because the editor being loaded does
                // not cover it.
                auto* defectEditor = test::openScreen<DefectEditScreen>(
                    running, "/documents/" + id + "/defects/" + defect + "/edit",
                    [](DefectEditScreen* s) { return s->isLoaded() && s->photoSection()->isLoaded(); });
                ASSERT_NE(defectEditor, nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "content_defect_editor_" + suffix);

                // The stages are shown on a second document, an inspection act; the signatures
                // further down go back to the first one.
                const QString act = running.newDocument(DocumentType::inspectionAct);
                running.repos().inspectionStages().save(act, "Внешний осмотр", QString("Без замечаний"),
                                                        QString("Годен"), {});
                ASSERT_NE(test::openScreen<InspectionStagesListScreen>(
                              running, "/documents/" + act + "/stages",
                              [](InspectionStagesListScreen* s) { return s->isLoaded(); }),
                          nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "content_stages_" + suffix);
                ASSERT_NE(test::openScreen<InspectionStageEditScreen>(
                              running, "/documents/" + act + "/stages/new",
                              [](InspectionStageEditScreen* s) { return s->isLoaded(); }),
                          nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "content_stage_editor_" + suffix);

                auto* signatures = test::openScreen<SignaturesListScreen>(
                    running, "/documents/" + id + "/signatures",
                    [](SignaturesListScreen* s) { return s->isLoaded(); });
                ASSERT_NE(signatures, nullptr);
                // Nothing above saves a signature, so this relies on a new document already
                // listing at least one; the index needs a list that is not empty.
                const QString signature = signatures->signatures()[0].id;
                settle();
                test::saveScreenshot(running.app.get(), "content_signatures_" + suffix);
                ASSERT_NE(test::openScreen<SignatureEditScreen>(
                              running, "/documents/" + id + "/signatures/" + signature + "/edit",
                              [](SignatureEditScreen* s) { return s->isLoaded(); }),
                          nullptr);
                settle();
                test::saveScreenshot(running.app.get(), "content_signature_editor_" + suffix);
                auto* pad = running.open<SignaturePadScreen>("/documents/" + id + "/signatures/" + signature +
                                                             "/pad");
                ASSERT_NE(pad, nullptr);
                settle();
                // Draws a wave of 41 points, with t going from 0 to 1. Halfway, at i = 20, t is
                // 0.5 and the point is about (260, 101); the last one is about (460, 156).
                // Dividing by 40.0 matters, as a whole-number division would give 0 for all but
                // the last point.
                for (int i = 0; i <= 40; ++i) {
                    const double t = i / 40.0;
                    const QPointF point(60 + t * 400, 140 + 40 * std::sin(t * 9));
                    // The first point has to start the stroke, and the others extend it.
                    i == 0 ? pad->pad()->startStroke(point) : pad->pad()->extendStroke(point);
                }
                // The stroke is finished before the picture is taken, so the pad is shown at rest
                // and not in the middle of drawing.
                pad->pad()->endStroke();
                settle();
                test::saveScreenshot(running.app.get(), "content_signature_pad_" + suffix);
            }
        }
    }
}
