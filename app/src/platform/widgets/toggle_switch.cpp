/*
 * Paints a switch straight from the checked state that QAbstractButton keeps, so a change shows as
 * a jump without animation. The position and colour methods are what paintEvent itself uses, so
 * callers get the values that are drawn.
 */
#include "platform/widgets/toggle_switch.h"

#include <QPainter>

#include "core/theme/app_theme.h"

namespace tobrin {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("pill", true);  // its focus ring follows the track
}

QPoint ToggleSwitch::thumbCenter() const {
    const int cy = height() / 2;
    // 16 is half the track's height, which centres the thumb in the track's round end: x is 16
    // when off and 52 - 16 = 36 when on.
    return isChecked() ? QPoint(width() - 16, cy) : QPoint(16, cy);
}

QRgb ToggleSwitch::thumbColor() const {
    const AppTheme& theme = AppTheme::of(this);
    return isChecked() ? theme.scheme().onPrimary : theme.switchThumbOff();
}

QRgb ToggleSwitch::trackColor() const {
    const AppTheme& theme = AppTheme::of(this);
    return isChecked() ? theme.scheme().primary : theme.scheme().surfaceContainerHighest;
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // Applies to the track, its border and the thumb alike.
        p.setOpacity(0.38);
    }
    const QRectF track = QRectF(0, (height() - 32) / 2.0, 52, 32).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(isChecked() ? theme.scheme().primary : theme.palette().border), 1));
    p.setBrush(QColor::fromRgba(trackColor()));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The thumb is larger when on, 24 px across against 16.
    const double radius = isChecked() ? 12 : 8;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(thumbColor()));
    p.drawEllipse(QPointF(thumbCenter()), radius, radius);
}

}  // namespace tobrin
