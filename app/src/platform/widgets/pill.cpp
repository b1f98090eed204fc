/*
 * Draws a short text, with an optional dot before it, on a background whose ends are half circles,
 * using the three colours of an accent. Measuring and painting share the same font, paddings and
 * dot width, so a change to one has to be made in the other or the text no longer fits.
 */
#include "platform/widgets/pill.h"

#include <QPainter>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

constexpr int kPadH = 10;
constexpr int kPadV = 4;
constexpr int kDot = 6;
constexpr int kGap = 6;

}  // namespace

Pill::Pill(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

Pill::Pill(const QString& text, const AppAccent& accent, QWidget* parent) : Pill(parent) {
    text_ = text;
    accent_ = accent;
}

void Pill::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

void Pill::setAccent(const AppAccent& accent) {
    accent_ = accent;
    // An accent changes only colours, so the layout need not measure again.
    update();
}

void Pill::setDotVisible(bool visible) {
    dotVisible_ = visible;
    updateGeometry();
    update();
}

QFont Pill::labelFont() const {
    QFont f = AppTheme::of(this).font(TextStyle::labelMedium);
    f.setWeight(QFont::Bold);
    return f;
}

QSize Pill::sizeHint() const {
    const QFontMetrics fm(labelFont());
    const int dot = dotVisible_ ? kDot + kGap : 0;
    // With the dot, a text 40 wide and 16 high gives 10 + 12 + 40 + 10 = 72 by 24.
    return {kPadH + dot + fm.horizontalAdvance(text_) + kPadH, kPadV + fm.height() + kPadV};
}

QRect Pill::dotRect() const {
    return {kPadH, (height() - kDot) / 2, kDot, kDot};
}

void Pill::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(accent_.soft));
    const QRectF r = QRectF(rect());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    int x = kPadH;
    if (dotVisible_) {
        p.setBrush(QColor::fromRgba(accent_.main));
        p.drawEllipse(dotRect());
        x += kDot + kGap;
    }
    p.setFont(labelFont());
    p.setPen(QColor::fromRgba(accent_.strong));
    // The text box is one pixel wider than the measured text: at a width of 72 with the dot it is
    // 72 - 22 - 10 + 1 = 41 for a text of 40.
    p.drawText(QRect(x, 0, width() - x - kPadH + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace tobrin
