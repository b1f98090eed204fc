#include "platform/widgets/elided_label.h"

#include <QPainter>

namespace tobrin {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setText(text);  // keeps QLabel's accessibility and size logic in step
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    const int width = contentsRect().width();
    return fontMetrics().elidedText(fullText_, Qt::ElideRight, width);
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
            fm.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    return {fm.horizontalAdvance(fullText_) + m.left() + m.right(), fm.height() + m.top() + m.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    p.drawText(contentsRect(), Qt::AlignLeft | (vertical ? vertical : Qt::AlignVCenter), shownText());
}

}  // namespace tobrin
