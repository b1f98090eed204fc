/*
 * Draws the content icons as line strokes on a transparent pixmap, so colour, size and pixel
 * density are chosen at each call and no image file is read. contentIcon wraps contentPixmap,
 * which sets up the painter and hands it to paintGlyph for the shape. paintGlyph depends on that
 * setup: its coordinates only fit a 24-unit square, and stroke colour and width come from the pen
 * already set.
 */
#include "features/documents/presentation/content/content_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tobrin {

namespace {

// Lets a glyph list its corners in braces. Passed to drawPolyline the shape stays open; passed to
// drawPolygon the last point is joined to the first.
QPolygonF points(std::initializer_list<QPointF> list) {
    return QPolygonF(QList<QPointF>(list));
}

// The switch has no default, so an icon without a case draws nothing and its pixmap stays
// transparent.
void paintGlyph(QPainter& p, ContentIcon icon, const QColor& color) {
    switch (icon) {
        case ContentIcon::camera:
            p.drawRoundedRect(QRectF(3, 7, 18, 13), 2, 2);
            p.drawPolyline(points({{8, 7}, {9.5, 4.5}, {14.5, 4.5}, {16, 7}}));
            p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
            break;
        case ContentIcon::comment:
            p.drawPolygon(points({{4, 4}, {20, 4}, {20, 16}, {9, 16}, {4, 20}}));
            break;
        case ContentIcon::check:
            p.drawPolyline(points({{5, 12.5}, {10, 17.5}, {19.5, 7}}));
            break;
        case ContentIcon::photoLibrary:
            p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
            p.drawPolyline(points({{3, 7}, {3, 21}, {17, 21}}));
            p.drawPolyline(points({{9, 14}, {12, 10.5}, {14, 12.5}, {16, 10}, {19, 14}}));
            break;
        case ContentIcon::addPhoto:
            p.drawPolyline(points({{14, 5}, {4, 5}, {4, 20}, {19, 20}, {19, 11}}));
            p.drawPolyline(points({{7, 16}, {10, 12}, {12, 14.5}, {14, 12}, {16, 16}}));
            p.drawLine(QPointF(19, 2.5), QPointF(19, 8.5));
            p.drawLine(QPointF(16, 5.5), QPointF(22, 5.5));
            break;
        case ContentIcon::brokenImage:
            p.drawPolyline(
                points({{4, 12}, {4, 4}, {20, 4}, {20, 10}, {16, 13}, {12, 10}, {8, 13}, {4, 10}}));
            p.drawPolyline(
                points({{4, 15}, {8, 17}, {12, 14}, {16, 17}, {20, 14}, {20, 20}, {4, 20}, {4, 15}}));
            break;
        case ContentIcon::edit:
            p.drawPolygon(points({{4, 20}, {4.5, 16}, {15, 5.5}, {18.5, 9}, {8, 19.5}}));
            p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
            break;
        case ContentIcon::swap:
            p.drawLine(QPointF(4, 8), QPointF(19, 8));
            p.drawPolyline(points({{15, 4}, {19, 8}, {15, 12}}));
            p.drawLine(QPointF(20, 16), QPointF(5, 16));
            p.drawPolyline(points({{9, 12}, {5, 16}, {9, 20}}));
            break;
        case ContentIcon::deleteOutline:
            p.drawPolyline(points({{6, 7}, {7, 21}, {17, 21}, {18, 7}}));
            p.drawLine(QPointF(4, 7), QPointF(20, 7));
            p.drawPolyline(points({{9, 7}, {9, 4}, {15, 4}, {15, 7}}));
            break;
        case ContentIcon::save:
            p.drawPolygon(points({{4, 4}, {17, 4}, {20, 7}, {20, 20}, {4, 20}}));
            p.drawRect(QRectF(8, 4, 8, 5));
            p.drawEllipse(QPointF(12, 14.5), 2.5, 2.5);
            break;
        case ContentIcon::refresh: {
            QPainterPath arc;
            // Moves to the start of the arc first; without it arcTo would draw a line from the
            // path's origin at (0, 0). Angles run counter-clockwise from three o'clock, so 60 plus
            // a sweep of 300 ends at 360 and leaves a 60-degree gap at the upper right. The arc
            // starts near (15.5, 5.9), beside the arrow head drawn next.
            arc.arcMoveTo(QRectF(5, 5, 14, 14), 60);
            arc.arcTo(QRectF(5, 5, 14, 14), 60, 300);
            p.drawPath(arc);
            p.drawPolyline(points({{16, 3.5}, {16.5, 7}, {20, 6.5}}));
            break;
        }
        case ContentIcon::arrowOutward:
            p.drawLine(QPointF(6, 18), QPointF(18, 6));
            p.drawPolyline(points({{8, 6}, {18, 6}, {18, 16}}));
            break;
        case ContentIcon::square:
            p.drawRect(QRectF(5, 5, 14, 14));
            break;
        case ContentIcon::draw:
        case ContentIcon::drawFilled:
            // Both pen icons share one outline; the filled one only adds a brush, in the same
            // colour as the stroke.
            if (icon == ContentIcon::drawFilled) {
                p.setBrush(color);
            }
            p.drawPolygon(points({{5, 17}, {5.5, 14}, {15, 4.5}, {18, 7.5}, {8.5, 17}}));
            // Puts back the empty brush that contentPixmap set, so the fill stays limited to the
            // pen shape.
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(4, 21), QPointF(20, 21));
            break;
        case ContentIcon::add:
            p.drawLine(QPointF(12, 5), QPointF(12, 19));
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case ContentIcon::remove:
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case ContentIcon::close:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
    }
}

}  // namespace

QPixmap contentPixmap(ContentIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // The pixmap is allocated in device pixels: size 24 at ratio 2.0 gives 48 x 48. Setting the
    // ratio on it lets the painter go on working in the logical 24 x 24.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, so it must be cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid to the wanted size. The pen scales too: at size 36 the factor is 1.5,
    // and the 2.0 stroke becomes 3 logical pixels wide.
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    paintGlyph(painter, icon, color);
    return pixmap;
}

// Uses the default pixel ratio of contentPixmap, so the icon holds a single pixmap with twice
// `size` on each side.
QIcon contentIcon(ContentIcon icon, const QColor& color, int size) {
    return QIcon(contentPixmap(icon, color, size));
}

}  // namespace tobrin
