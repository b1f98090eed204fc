/*
 * Paints an arc that turns by repainting at a new angle on each timer tick. Showing the widget
 * starts the timer and hiding it stops it, so a hidden indicator costs no repaints.
 */
#include "platform/widgets/busy_indicator.h"

#include <QPainter>
#include <QPen>

#include "core/theme/app_theme.h"

namespace tobrin {

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter_, diameter_);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Six degrees per 16 ms tick makes 60 ticks, about one second, a turn.
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double stroke = std::max(3.0, diameter_ / 10.0);
    QPen pen(QColor::fromRgba(AppTheme::of(this).scheme().primary), stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on the arc's path, so half its width comes off each side to keep the
    // stroke inside the widget: diameter 36 gives stroke 3.6 and inset 1.8.
    const QRectF box = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // A 270-degree arc that turns: Qt counts in sixteenths of a degree, counter-clockwise.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

}  // namespace tobrin
