/*
 * Checks the icon shapes in three ways: by the geometry of their paths, by comparing them with
 * paths made afresh from the bundled font, and by the pixels they produce. The pixel checks draw
 * an icon black on white and then measure how much of the image is dark, or whether one spot is.
 * The last test lays the icons out in a labelled grid and saves a picture for each theme.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QWidget>

#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_forms.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

// The icon drawn black on white at `size` pixels.
QImage render(AppIcon icon, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the fill must come before painting. White has grey
    // value 255 and therefore counts as no ink.
    image.fill(Qt::white);
    QPainter painter(&image);
    paintAppIcon(painter, icon, QRectF(0, 0, size, size), Qt::black);
    return image;
}

// The share of the image's pixels that are mostly ink.
double inkShare(const QImage& image) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Smoothed edge pixels count only when they are darker than mid-grey.
            ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    // The cast comes before the division, which would otherwise truncate to 0. The image must have
    // at least one pixel.
    return static_cast<double>(ink) / (image.width() * image.height());
}

// Takes x and y as fractions of the image, from 0 up to but not including 1, since 1 would address
// a pixel past the edge. At 48 pixels, 0.45 gives 21.6 and reads pixel 21.
bool inkAt(const QImage& image, double x, double y) {
    return qGray(image.pixel(static_cast<int>(x * image.width()), static_cast<int>(y * image.height()))) <
           128;
}

TEST(AppIcon, EveryIconHasAGlyphThatFitsItsBox) {
    // An empty list would let the loop pass without checking anything.
    ASSERT_FALSE(allAppIcons().isEmpty());
    for (AppIcon icon : allAppIcons()) {
        const QPainterPath& path = appIconPath(icon);
        ASSERT_FALSE(path.isEmpty()) << appIconName(icon).toStdString();
        const QRectF bounds = path.boundingRect();
        // The box is 24 units wide, with 0.01 of slack on each side for rounding in the outlines.
        EXPECT_TRUE(QRectF(-0.01, -0.01, 24.02, 24.02).contains(bounds)) << appIconName(icon).toStdString();
        // An area above 24 of the box's 576 square units rules out a speck: 4 by 7 passes, 4 by 6
        // does not.
        EXPECT_GT(bounds.width() * bounds.height(), 24.0) << appIconName(icon).toStdString();
        const double ink = inkShare(render(icon, 48));
        // Of the 2304 pixels at size 48, at least 93 and fewer than 1728 must be dark, which
        // catches both a nearly blank icon and a nearly solid block.
        EXPECT_GT(ink, 0.04) << appIconName(icon).toStdString();
        EXPECT_LT(ink, 0.75) << appIconName(icon).toStdString();
    }
}

// The shapes compiled into the library are the ones the bundled font and the outline give here: the same
// elements with the same numbers and the same fill rule, so what is drawn is what making them at the first
// draw drew.
TEST(AppIcon, TheShapesMadeAtBuildTimeAreTheFontsOwn) {
    QFile file(icon_forms::iconFontResourcePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The size matches the 24-unit box, and hinting is turned off because it could move outline
    // points to the pixel grid and change the numbers compared below.
    const QRawFont font(file.readAll(), 24, QFont::PreferNoHinting);
    ASSERT_TRUE(font.isValid());
    ASSERT_EQ(static_cast<std::size_t>(allAppIcons().size()), icon_forms::kIconCount);
    for (const icon_forms::IconSource& source : icon_forms::kIconSources) {
        const QPainterPath made = icon_forms::makeIconPath(font, source);
        const QPainterPath& built = appIconPath(source.icon);
        ASSERT_FALSE(made.isEmpty()) << source.name;
        // The counts must agree before the loop, which uses one index for both paths.
        ASSERT_EQ(built.elementCount(), made.elementCount()) << source.name;
        EXPECT_EQ(built.fillRule(), made.fillRule()) << source.name;
        for (int i = 0; i < made.elementCount(); ++i) {
            const QPainterPath::Element a = built.elementAt(i);
            const QPainterPath::Element b = made.elementAt(i);
            // The coordinates are compared exactly, with no tolerance, so even a rounding
            // difference in the stored shapes fails.
            ASSERT_TRUE(a.type == b.type && a.x == b.x && a.y == b.y) << source.name << " element " << i;
        }
    }
}

TEST(AppIcon, OutlinedFormsAreLinesAroundAnEmptyInside) {
    struct Case {
        AppIcon outlined;
        AppIcon filled;
        QPointF inside;  // a point inside the filled shape (fractions of the box), or none
    };
    for (const Case& c : {Case{AppIcon::home, AppIcon::homeFilled, {0.5, 0.45}},
                          Case{AppIcon::folder, AppIcon::folderFilled, {0.5, 0.6}},
                          Case{AppIcon::settings, AppIcon::settingsFilled, {}}}) {
        const QImage outlined = render(c.outlined, 48);
        const QImage filled = render(c.filled, 48);
        const std::string name = appIconName(c.outlined).toStdString();
        // A default QPointF is (0, 0) and counts as null, which skips the probe. The gear uses
        // this because its centre is a hole, checked after the loop.
        if (!c.inside.isNull()) {
            EXPECT_TRUE(inkAt(filled, c.inside.x(), c.inside.y())) << name;
            EXPECT_FALSE(inkAt(outlined, c.inside.x(), c.inside.y())) << name;
        }
        // The outline must have clearly less ink than the filled form without vanishing: if the
        // filled one covers 0.40, the outline must lie between 0.08 and 0.32.
        EXPECT_LT(inkShare(outlined), inkShare(filled) * 0.8) << name;
        EXPECT_GT(inkShare(outlined), inkShare(filled) * 0.2) << name;
    }
    // The gear keeps its hole in both forms.
    EXPECT_FALSE(inkAt(render(AppIcon::settingsFilled, 48), 0.5, 0.5));
    EXPECT_FALSE(inkAt(render(AppIcon::settings, 48), 0.5, 0.5));
}

TEST(AppIcon, TheIconSheet) {
    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        QWidget sheet;
        AppTheme::applyTo(&sheet, *theme);
        auto* grid = new QGridLayout(&sheet);
        grid->setContentsMargins(16, 16, 16, 16);
        grid->setHorizontalSpacing(16);
        const int columns = 4;
        int index = 0;
        for (AppIcon icon : allAppIcons()) {
            // Cells and their contents are children of the sheet, which deletes them at the end of
            // each theme's pass.
            auto* cell = new QWidget(&sheet);
            auto* row = new QHBoxLayout(cell);
            row->setContentsMargins(0, 0, 0, 0);
            for (const int size : {24, 48}) {
                auto* view = new AppIconView(icon, size, cell);
                view->setGlyphColor(theme->scheme().onSurface);
                row->addWidget(view);
            }
            auto* name = new QLabel(appIconName(icon), cell);
            name->setProperty("textStyle", QStringLiteral("bodySmall"));
            row->addWidget(name, 1);
            // Fills the grid row by row: with four columns, index 5 lands in row 1, column 1.
            grid->addWidget(cell, index / columns, index % columns);
            ++index;
        }
        // The width is fixed and the height follows the content, so the sheet grows with the
        // number of icons.
        sheet.resize(960, sheet.sizeHint().height());
        // Only a non-empty result is required; the picture is not compared with a stored one.
        // Separate names keep the dark sheet from replacing the light one.
        EXPECT_FALSE(test::saveScreenshot(&sheet, theme->isDark() ? QStringLiteral("icon_sheet_dark")
                                                                  : QStringLiteral("icon_sheet_light"))
                         .isEmpty());
    }
}

}  // namespace
}  // namespace tobrin
