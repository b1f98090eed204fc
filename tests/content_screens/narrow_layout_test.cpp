/*
 * Checks real widget geometry at fixed window sizes: whether buttons fit, texts are cut at the
 * right width and rows line up. Each test builds an application of a given size, opens a screen
 * and reads positions once it has loaded, mostly after letting pending events run so that the
 * layout has settled. Most checks compare a widget with its own size hint or font metrics instead
 * of fixed pixel numbers, so they hold for other fonts. The card test also saves a screenshot for
 * each width and language.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "content_app.h"
#include "core/widgets/app_list_card.h"
#include "features/documents/presentation/content/annotation_canvas.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/inspection_stages_list_screen.h"
#include "features/documents/presentation/content/photo_annotation_screen.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "features/documents/presentation/list_card_parts.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/elided_label.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// Long enough to overflow a stage card even at 1280 pixels. Defect cards get it twice in a row.
const QString kLongText =
    "Трещина сварного шва на раме у крепления гидроцилиндра стрелы, длина около сорока миллиметров, "
    "с выходом на кромку листа; рядом следы подтекания масла и коррозия крепежа, требуется дефектовка "
    "соседних швов, замена крепежа и повторный осмотр после ремонта";

// Each shown line fits the label, and the text is cut (with an ellipsis) only when it must be.
void expectFitsItsWidth(ElidedLabel* label) {
    // The shown text already contains the line breaks the label chose, so each part is measured
    // alone with the label's own font. Measuring the whole text would say nothing about a single
    // line.
    const QStringList lines = label->shownText().split('\n');
    EXPECT_LE(lines.size(), 3);
    for (const QString& line : lines) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
            << line.toStdString();
    }
    // Catches a label whose height was worked out for another width, which would clip its last
    // line.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

}  // namespace

// The bar has to fit at 600 pixels without scrolling and without shortening a label, so the
// window, the bar and each button are checked against one another.
TEST(NarrowLayout, TheAnnotationToolBarShowsEveryLabelWholeAt600Pixels) {
    test::ContentApp running(600, 860);
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    auto* editor = test::openScreen<PhotoAnnotationScreen>(
        running, "/documents/" + id + "/photos/" + photo + "/annotate",
        [](PhotoAnnotationScreen* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    // Lets the pending layout events run, as sizes read before that may not be final.
    QCoreApplication::processEvents();
    QWidget* toolbar = editor->findChild<QWidget*>("annotationToolbar");
    ASSERT_NE(toolbar, nullptr);
    // No sideways scrolling: the bar is no scroll area's content and lies inside the window.
    for (QWidget* w = toolbar; w != nullptr && w != editor; w = w->parentWidget()) {
        // The loop climbs from the bar to the editor, so a scroll area at any level between them
        // is found.
        EXPECT_EQ(qobject_cast<QScrollArea*>(w), nullptr);
    }
    const QStringList names = {"addArrowButton", "addRectangleButton", "colorButton", "deleteSelectedButton",
                               "resetButton"};
    for (const QString& name : names) {
        auto* button = toolbar->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        EXPECT_TRUE(button->isVisible()) << name.toStdString();
        // As wide as its icon and whole label ask for, and inside the bar.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_TRUE(toolbar->rect().contains(button->geometry())) << button->text().toStdString();
        // Being inside the bar is not enough if the bar itself is wider than the window, so the
        // right edge is also compared in the editor's coordinates.
        EXPECT_LE(button->mapTo(editor, QPoint(button->width(), 0)).x(), editor->width());
    }
    // The colour menu's rows are 48 pixels high.
    auto* menu = toolbar->findChild<QMenu*>("colorMenu");
    ASSERT_NE(menu, nullptr);
    // popup() returns at once, whereas exec() would block the test until the menu closed. The row
    // geometry is read after the menu has been shown and laid out.
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    ASSERT_EQ(menu->actions().size(), 6);
    for (QAction* action : menu->actions()) {
        EXPECT_EQ(menu->actionGeometry(action).height(), 48) << action->text().toStdString();
    }
    menu->hide();
}

TEST(NarrowLayout, DefectAndStageCardsCutTheirTextAtTheirOwnWidth) {
    // Each width runs in both languages, since the labels and pills around the text change with
    // the language.
    for (const auto& [width, english] : {std::pair{400, false}, {1280, false}, {400, true}, {1280, true}}) {
        SCOPED_TRACE(width);
        // Keeps the screenshots of the four passes apart, for example "ru_400" and "en_1280".
        const QString suffix = QString("%1_%2").arg(english ? "en" : "ru").arg(width);
        test::ContentApp running(width, 900);
        running.setEnglish(english);
        const QString id = running.newDocument();
        // The long text goes in first and the short one second, which fixes them as cards 0 and 1
        // below.
        running.repos().defects().save(id, kLongText + " " + kLongText, QString("Трещины"), {}, {}, {},
                                       QString("critical"));
        const QString shortText = "Течь масла из-под крышки";
        running.repos().defects().save(id, shortText, {}, {}, {}, {}, QString("medium"));
        auto* list = test::openScreen<DefectsListScreen>(running, "/documents/" + id + "/defects",
                                                         [](DefectsListScreen* s) { return s->isLoaded(); });
        ASSERT_NE(list, nullptr);
        QCoreApplication::processEvents();
        ASSERT_EQ(list->cards().size(), 2);
        ElidedLabel* longLabel = list->cards().at(0)->textLabel();
        expectFitsItsWidth(longLabel);
        // Too long for three lines even on a wide window: cut at the end of the third.
        EXPECT_TRUE(longLabel->shownText().endsWith(QChar(0x2026))) << longLabel->shownText().toStdString();
        EXPECT_EQ(longLabel->shownText().split('\n').size(), 3);
        // A short text stays whole and on one line.
        EXPECT_EQ(list->cards().at(1)->textLabel()->shownText(), shortText);
        // The menu button shows its three dots only, no arrow beside them: as wide as a plain button.
        ListCardActionsMenu* menu = list->cards().at(0)->menu();
        // Serves as the yardstick: a button with the same icon and style sheet but no menu. An
        // arrow beside the dots would make the menu button's size hint wider than this one.
        QToolButton plain;
        plain.setIcon(menu->icon());
        plain.setStyleSheet(menu->styleSheet());
        // A style sheet affects the size hint only after polishing, so both buttons are polished
        // before they are compared.
        plain.ensurePolished();
        menu->ensurePolished();
        EXPECT_EQ(menu->sizeHint().width(), plain.sizeHint().width());
        test::saveScreenshot(running.app.get(), "content_defects_long_text_" + suffix);

        // Stages are tested in a document of their own, of the inspection act type.
        const QString act = running.newDocument(DocumentType::inspectionAct);
        running.repos().inspectionStages().save(act, kLongText, {}, {}, {});
        auto* stages = test::openScreen<InspectionStagesListScreen>(
            running, "/documents/" + act + "/stages",
            [](InspectionStagesListScreen* s) { return s->isLoaded(); });
        ASSERT_NE(stages, nullptr);
        QCoreApplication::processEvents();
        ASSERT_EQ(stages->cards().size(), 1);
        expectFitsItsWidth(stages->cards().at(0)->textLabel());
        // Asks the label itself whether it cut the text, where the defect card was checked by its
        // last character.
        EXPECT_TRUE(stages->cards().at(0)->textLabel()->isElided());
        test::saveScreenshot(running.app.get(), "content_stages_long_text_" + suffix);
    }
}

TEST(NarrowLayout, TheViewersButtonsStandOnOneLineAndTheIconsAreTheNamedOnes) {
    test::ContentApp running(1280, 860);
    const QString id = running.newDocument();
    const QString photo = running.addPhoto(id);
    // Saved before the viewer opens, because the chip exists only for a photo with an annotated
    // copy.
    running.repos().photoAnnotationService().save(
        id, {PhotoAnnotationElement::rectangle("#FF0000", 0.2, 0.25, 0.4, 0.3)}, photo);
    auto* viewer = test::openScreen<PhotoViewerScreen>(running, "/documents/" + id + "/photos/" + photo,
                                                       [](PhotoViewerScreen* s) { return s->isLoaded(); });
    ASSERT_NE(viewer, nullptr);
    QCoreApplication::processEvents();
    // The text button "Удалить фото" is lower than the outlined ones: it is centred on their row.
    const int centre = viewer->annotateButton()->geometry().center().y();
    EXPECT_EQ(viewer->replaceButton()->geometry().center().y(), centre);
    // One pixel is allowed for rounding. A button 37 high in a row 40 high has 3 pixels to spare,
    // so its top is at 1 or 2 and its centre at 19 or 20, against 19 for the row.
    EXPECT_NEAR(viewer->deleteButton()->geometry().center().y(), centre, 1);
    ASSERT_NE(viewer->annotatedChip(), nullptr);
    EXPECT_FALSE(viewer->annotatedChip()->icon().isNull());

    // Signed parties carry the draw sign, the others its outline.
    const QList<Signature> signatures = running.repos().signatures().list(id);
    // A new document already has its signature rows. Two are needed, one to sign and one to leave
    // unsigned.
    ASSERT_GE(signatures.size(), 2);
    QImage ink(40, 20, QImage::Format_ARGB32);
    ink.fill(Qt::black);
    // Only the first party gets an image, so the list has to show both kinds of icon.
    running.repos().signatures().saveImage(signatures.at(0).id, test::encodeImage(ink, "png"));
    auto* list = test::openScreen<SignaturesListScreen>(
        running, "/documents/" + id + "/signatures", [](SignaturesListScreen* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    QList<AppIcon> icons;
    for (AppListCard* card : list->cards()) {
        icons << card->iconTile()->icon();
    }
    // Looks for the icons anywhere in the list, so the order of the cards does not matter.
    EXPECT_TRUE(icons.contains(AppIcon::draw));
    EXPECT_TRUE(icons.contains(AppIcon::drawOutlined));
}
