#include "platform/widgets/spinner_button.h"

#include <QPainter>
#include <QPixmap>

namespace tobrin {

SpinnerButton::SpinnerButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), idleText_(text) {
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, &SpinnerButton::advance);
}

void SpinnerButton::setIdleText(const QString& text) {
    idleText_ = text;
    if (!busy_) {
        setText(text);
    }
}

void SpinnerButton::setBusy(bool busy, const QString& busyText) {
    busy_ = busy;
    setEnabled(!busy);
    if (busy) {
        setText(busyText.isEmpty() ? idleText_ : busyText);
        angle_ = 0;
        advance();
        timer_.start();
    } else {
        timer_.stop();
        setIcon(QIcon());
        setText(idleText_);
    }
}

void SpinnerButton::advance() {
    const int size = 18;
    const qreal ratio = devicePixelRatioF();
    QPixmap frame(QSize(size, size) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Disabled, QPalette::ButtonText), 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(2, 2, size - 4, size - 4), -angle_ * 16, 270 * 16);
    p.end();
    setIconSize(QSize(size, size));
    QIcon icon;
    icon.addPixmap(frame, QIcon::Normal);
    icon.addPixmap(frame, QIcon::Disabled);
    setIcon(icon);
    angle_ = (angle_ + 30) % 360;
}

}  // namespace tobrin
