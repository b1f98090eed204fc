/*
 * Swaps a button's icon for a turning arc while work runs. setBusy saves the icon and its size,
 * then advance draws a frame as the icon on each timer tick until setBusy(false) restores
 * everything. Changes to the idle text or icon made while busy are stored and appear afterwards.
 */
#include "platform/widgets/spinner_button.h"

#include <QPainter>
#include <QPixmap>

namespace tobrin {

SpinnerButton::SpinnerButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent), idleText_(text) {
    // A step of 30 degrees every 80 ms makes a full turn in 960 ms.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, &SpinnerButton::advance);
}

void SpinnerButton::setIdleText(const QString& text) {
    idleText_ = text;
    if (!busy_) {
        setText(text);
    }
}

void SpinnerButton::setIdleIcon(const QIcon& icon) {
    if (busy_) {
        idleIcon_ = icon;
    } else {
        setIcon(icon);
    }
}

void SpinnerButton::setSpinnerSize(int size, qreal lineWidth) {
    spinnerSize_ = size;
    lineWidth_ = lineWidth;
}

void SpinnerButton::setBusy(bool busy, const QString& busyText) {
    // Going idle enables the button even if it had been disabled for another reason.
    setEnabled(!busy);
    if (busy) {
        // A repeated busy call may change the label, but must not save the spinner as the icon to
        // restore.
        if (!busy_) {
            // The spinner takes the icon's place; the icon and its size come back afterwards.
            idleIcon_ = icon();
            idleIconSize_ = iconSize();
        }
        busy_ = true;
        setText(spinnerOnly_ ? QString() : busyText.isEmpty() ? idleText_ : busyText);
        angle_ = 0;
        // Draws the first frame at once instead of after the first interval.
        advance();
        timer_.start();
    } else if (busy_) {
        busy_ = false;
        timer_.stop();
        setIconSize(idleIconSize_);
        setIcon(idleIcon_);
        setText(idleText_);
    } else {
        setText(idleText_);
    }
}

void SpinnerButton::advance() {
    const int size = spinnerSize_;
    const qreal ratio = devicePixelRatioF();
    QPixmap frame(QSize(size, size) * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Disabled, QPalette::ButtonText), lineWidth_);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = lineWidth_ / 2 + 1;
    // Qt counts sixteenths of a degree anticlockwise, so the negative start turns the arc
    // clockwise.
    p.drawArc(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), -angle_ * 16, 270 * 16);
    p.end();
    setIconSize(QSize(size, size));
    QIcon icon;
    icon.addPixmap(frame, QIcon::Normal);
    // The same frame for the disabled state keeps the style from greying it further.
    icon.addPixmap(frame, QIcon::Disabled);
    setIcon(icon);
    angle_ = (angle_ + 30) % 360;
}

}  // namespace tobrin
