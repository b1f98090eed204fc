// The program's own drop-down lists on a real X display, inside the running application root (its style,
// style sheet, font and palette as the program sets them): every list opens with each row whole and no
// scroll strips when all its rows fit. Judged by what is painted: a grab of the open list.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "features/documents/application/document_creation_service.h"
#include "support/screenshot.h"
#include "support/test_wait.h"
#include "workflow_screens/workflow_app.h"

namespace tobrin {
namespace {

// The rows of the open list whose box lies on the list's window: visual rectangles mapped to the window.
struct PaintedList {
    QImage image;
    QList<QRect> rows;  // in the image's pixels (device-independent)
    QRect viewport;     // the part of the window where rows are painted
    int scrollMaximum = 0;
};

// Whether a horizontal band of the image holds anything but the background colour of its first pixel
// (a row's text, an arrow of a scroll strip).
bool bandHasInk(const QImage& image, int top, int bottom, int left, int right) {
    const qreal ratio = image.devicePixelRatio();
    const int y0 = std::max(0, static_cast<int>(top * ratio));
    const int y1 = std::min(image.height() - 1, static_cast<int>(bottom * ratio));
    const int x0 = std::max(0, static_cast<int>(left * ratio));
    const int x1 = std::min(image.width() - 1, static_cast<int>(right * ratio));
    if (y1 < y0 || x1 < x0) {
        return false;
    }
    const QRgb background = image.pixel(x0, y0);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                    std::abs(qBlue(p) - qBlue(background)) >
                60) {
                return true;
            }
        }
    }
    return false;
}

// Opens the box's list as a user's click does, grabs it, and checks what is painted.
void expectWholePaintedList(QComboBox* combo, const QString& screenshot) {
    ASSERT_NE(combo, nullptr);
    ASSERT_GT(combo->count(), 0) << screenshot.toStdString();
    combo->window()->activateWindow();
    QTest::mouseClick(combo, Qt::LeftButton, Qt::NoModifier, combo->rect().center());
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(test::waitUntil([&] { return view->isVisible() && view->window()->isVisible(); }));
    QWidget* popup = view->window();
    QTest::qWait(150);  // the popup's own layout and first paint on the display
    const QImage image = popup->grab().toImage();
    test::saveScreenshot(popup, screenshot);
    const int rows = combo->count();
    const bool fits = rows <= combo->maxVisibleItems();
    const QRect viewport(view->viewport()->mapTo(popup, QPoint(0, 0)), view->viewport()->size());
    if (fits) {
        EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "a list of " << rows << " rows scrolls";
        // Nothing but the view in the popup: no strip above the first row or below the last.
        EXPECT_LE(viewport.top(), 2) << "a strip of " << viewport.top() << " px above the first row";
        EXPECT_GE(viewport.bottom(), popup->height() - 3)
            << "a strip of " << popup->height() - 1 - viewport.bottom() << " px under the last row";
    }
    const int shown = std::min(rows, combo->maxVisibleItems());
    for (int row = 0; row < shown; ++row) {
        QRect rect = view->visualRect(combo->model()->index(row, combo->modelColumn()));
        rect.translate(viewport.topLeft());
        EXPECT_GE(rect.top(), viewport.top()) << "row " << row << " is cut at the top";
        EXPECT_LE(rect.bottom(), viewport.bottom()) << "row " << row << " of " << rows << " is cut";
        EXPECT_TRUE(bandHasInk(image, rect.top(), rect.bottom(), rect.left(), rect.right()))
            << "row " << row << " shows no text";
    }
    // The list lies on the screen, whole.
    EXPECT_TRUE(popup->screen()->availableGeometry().contains(popup->frameGeometry()));
    QTest::keyClick(view, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !popup->isVisible(); }));
}

TEST(ProgramDropDownsOnARealDisplay, EveryListOfTheProgramShowsEachRowWhole) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X display: run under xvfb-run";
    }
    for (const bool english : {false, true}) {
        test::WorkflowApp running(1200, 800);
        running.setEnglish(english);
        running.app->move(20, 20);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(running.app.get()));
        const QString lang = english ? QStringLiteral("en") : QStringLiteral("ru");
        const QString report = running.repos().documentCreation().create(DocumentType::defectReport);
        const QString order = running.repos().documentCreation().create(DocumentType::workOrder);

        const struct {
            QString location;
            const char* name;
        } screens[] = {
            {"/documents/" + report + "/defects/new", "defect"},
            {"/documents/" + report + "/signatures/new", "signature"},
            {"/documents/" + report + "/block/repairObject", "repair_object"},
            {"/documents/" + order + "/work-order/items/materials/new", "material"},
        };
        for (const auto& entry : screens) {
            SCOPED_TRACE(entry.location.toStdString());
            running.router().go(entry.location);
            running.settle();
            QWidget* page = running.page();
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(test::waitUntil([&] {
                running.settle();
                for (QComboBox* combo : page->findChildren<QComboBox*>()) {
                    if (combo->isVisible() && combo->count() > 0) {
                        return true;
                    }
                }
                return false;
            }));
            int index = 0;
            for (QComboBox* combo : page->findChildren<QComboBox*>()) {
                if (!combo->isVisible() || combo->count() == 0) {
                    continue;
                }
                SCOPED_TRACE(combo->objectName().toStdString() + " #" + std::to_string(index));
                expectWholePaintedList(
                    combo, QStringLiteral("program_list_%1_%2_%3").arg(QLatin1String(entry.name)).arg(index).arg(lang));
                ++index;
            }
        }
    }
}

}  // namespace
}  // namespace tobrin
