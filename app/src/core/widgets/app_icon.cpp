#include "core/widgets/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace tobrin {
namespace {

// Filled glyphs take the colour as their brush; outline glyphs draw only their lines.
void fillWhenSelected(QPainter& painter, bool filled, const QColor& color) {
    painter.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
}

// The eight teeth of the gear glyphs, around the centre of the 24-unit grid.
void drawGearTeeth(QPainter& painter) {
    for (int i = 0; i < 8; ++i) {
        painter.save();
        painter.translate(12, 12);
        painter.rotate(45.0 * i);
        painter.drawLine(QPointF(0, 6), QPointF(0, 9));
        painter.restore();
    }
}

}  // namespace

void paintAppIcon(QPainter& painter, AppIcon icon, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
        case AppIcon::arrowBack:
            painter.drawLine(QPointF(20, 12), QPointF(4.5, 12));
            painter.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
            break;
        case AppIcon::checklist:
            painter.drawPolyline(QPolygonF({QPointF(3, 6.5), QPointF(5, 8.5), QPointF(8.5, 4.5)}));
            painter.drawPolyline(QPolygonF({QPointF(3, 15.5), QPointF(5, 17.5), QPointF(8.5, 13.5)}));
            painter.drawLine(QPointF(12, 7), QPointF(21, 7));
            painter.drawLine(QPointF(12, 16), QPointF(21, 16));
            break;
        case AppIcon::document:
            painter.drawPolygon(
                QPolygonF({QPointF(6, 3), QPointF(14, 3), QPointF(19, 8), QPointF(19, 21), QPointF(6, 21)}));
            painter.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
            painter.drawLine(QPointF(9, 13), QPointF(16, 13));
            painter.drawLine(QPointF(9, 17), QPointF(16, 17));
            break;
        case AppIcon::inbox:
            painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
            painter.drawPolyline(QPolygonF({QPointF(3, 13), QPointF(8, 13), QPointF(9.5, 16),
                                            QPointF(14.5, 16), QPointF(16, 13), QPointF(21, 13)}));
            break;
        case AppIcon::person:
            painter.drawEllipse(QPointF(12, 8), 4, 4);
            painter.drawArc(QRectF(4, 14, 16, 14), 0, 180 * 16);
            break;
        case AppIcon::add:
            painter.drawLine(QPointF(12, 5), QPointF(12, 19));
            painter.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case AppIcon::contacts:
            painter.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
            painter.drawEllipse(QPointF(12, 10), 2.8, 2.8);
            painter.drawArc(QRectF(7, 14.5, 10, 8), 0, 180 * 16);
            break;
        case AppIcon::search:
            painter.drawEllipse(QPointF(10.5, 10.5), 6, 6);
            painter.drawLine(QPointF(15, 15), QPointF(20, 20));
            break;
        case AppIcon::settings:
            painter.drawEllipse(QPointF(12, 12), 3, 3);
            drawGearTeeth(painter);
            break;
        case AppIcon::photo:
            painter.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
            painter.drawPolyline(QPolygonF(
                {QPointF(3, 17), QPointF(9, 11), QPointF(14, 16), QPointF(16, 14), QPointF(21, 18)}));
            painter.drawEllipse(QPointF(16, 9), 1.5, 1.5);
            break;
        case AppIcon::receiptLong:
        case AppIcon::receiptLongFilled: {
            const QPolygonF sheet({QPointF(5, 3), QPointF(19, 3), QPointF(19, 21), QPointF(17, 19.5), QPointF(15, 21),
                                   QPointF(13, 19.5), QPointF(11, 21), QPointF(9, 19.5), QPointF(7, 21), QPointF(5, 19.5)});
            fillWhenSelected(painter, icon == AppIcon::receiptLongFilled, color);
            painter.drawPolygon(sheet);
            painter.setPen(QPen(icon == AppIcon::receiptLongFilled ? Qt::transparent : color, 2.0, Qt::SolidLine,
                                Qt::RoundCap));
            painter.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
            painter.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
            break;
        }
        case AppIcon::folder:
        case AppIcon::folderFilled:
            fillWhenSelected(painter, icon == AppIcon::folderFilled, color);
            painter.drawPolygon(QPolygonF({QPointF(3, 6), QPointF(9, 6), QPointF(11, 8), QPointF(21, 8), QPointF(21, 19),
                                           QPointF(3, 19)}));
            break;
        case AppIcon::home:
        case AppIcon::homeFilled:
            fillWhenSelected(painter, icon == AppIcon::homeFilled, color);
            painter.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(20.5, 10.5), QPointF(20.5, 20.5), QPointF(14.5, 20.5),
                                           QPointF(14.5, 14.5), QPointF(9.5, 14.5), QPointF(9.5, 20.5), QPointF(3.5, 20.5),
                                           QPointF(3.5, 10.5)}));
            break;
        case AppIcon::business:
        case AppIcon::businessFilled:
            fillWhenSelected(painter, icon == AppIcon::businessFilled, color);
            painter.drawRect(QRectF(4, 4, 9, 16));
            painter.drawRect(QRectF(13, 9, 7, 11));
            painter.setPen(QPen(icon == AppIcon::businessFilled ? Qt::transparent : color, 1.6, Qt::SolidLine,
                                Qt::RoundCap));
            for (const double y : {8.0, 12.0, 16.0}) {
                painter.drawLine(QPointF(7, y), QPointF(10, y));
            }
            break;
        case AppIcon::settingsFilled:
            painter.setBrush(color);
            painter.drawEllipse(QPointF(12, 12), 6.5, 6.5);
            drawGearTeeth(painter);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Qt::transparent));
            break;
        case AppIcon::error:
            painter.drawEllipse(QPointF(12, 12), 9, 9);
            painter.drawLine(QPointF(12, 7), QPointF(12, 13));
            painter.drawPoint(QPointF(12, 16.5));
            break;
        case AppIcon::refresh:
            painter.drawArc(QRectF(5, 5, 14, 14), 30 * 16, 300 * 16);
            painter.drawPolyline(QPolygonF({QPointF(19.5, 4.5), QPointF(18.2, 8.6), QPointF(14.2, 7.6)}));
            break;
        case AppIcon::tag:
            painter.drawPolygon(QPolygonF({QPointF(3, 3), QPointF(11, 3), QPointF(21, 13), QPointF(13, 21), QPointF(3, 11)}));
            painter.drawEllipse(QPointF(7.5, 7.5), 1.3, 1.3);
            break;
    }
    painter.restore();
}

QIcon appIconAsIcon(AppIcon icon, const QColor& color, int size) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintAppIcon(painter, icon, QRectF(0, 0, size, size), color);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

AppIconView::AppIconView(AppIcon icon, int glyphSize, QWidget* parent)
    : QWidget(parent), icon_(icon), glyphSize_(glyphSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppIconView::setBackground(QRgb fill, int boxSize, double cornerRadius) {
    fill_ = fill;
    boxSize_ = boxSize;
    radius_ = cornerRadius;
    updateGeometry();
    update();
}

void AppIconView::setGlyphColor(QRgb color) {
    glyphColor_ = color;
    update();
}

void AppIconView::setIcon(AppIcon icon) {
    icon_ = icon;
    update();
}

QSize AppIconView::sizeHint() const {
    const int side = std::max(glyphSize_, boxSize_);
    return {side, side};
}

void AppIconView::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize side = sizeHint();
    const QRectF box((width() - side.width()) / 2.0, (height() - side.height()) / 2.0, side.width(),
                     side.height());
    if (boxSize_ > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(fill_));
        if (radius_ < 0) {
            p.drawEllipse(box);
        } else {
            p.drawRoundedRect(box, radius_, radius_);
        }
    }
    const QRectF glyph(box.center().x() - glyphSize_ / 2.0, box.center().y() - glyphSize_ / 2.0, glyphSize_,
                       glyphSize_);
    paintAppIcon(p, icon_, glyph, QColor::fromRgba(glyphColor_));
}

}  // namespace tobrin
