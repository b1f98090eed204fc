/*
 * Lays out a title and an optional subtitle as child labels beside a mark that paintEvent draws
 * itself. The checked state and the click handling come from QAbstractButton, so painting only
 * reads isChecked(). The size methods pass on to the layout, which the constructor must therefore
 * have installed, and the wrapped labels make the row's height depend on its width.
 */
#include "platform/widgets/radio_entry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

constexpr int kMarkRoom = 48;  // the mark's column at the leading edge
constexpr double kOuter = 10;  // the ring's radius
constexpr double kInner = 5;   // the dot's radius when selected

QLabel* entryText(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textStyle", QString::fromLatin1(style));
    // Clicks on the texts select the entry.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

RadioEntry::RadioEntry(const QString& title, const QString& subtitle, QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    // The button's own text is never painted here; the labels show the words.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMarkRoom, 8, 12, 8);
    column->setSpacing(2);
    title_ = entryText(title, "bodyLarge", this);
    column->addWidget(title_);
    subtitle_ = entryText(subtitle, "bodySmall", this);
    // A hidden label takes no room in the layout, so an entry without a subtitle is one title
    // high.
    subtitle_->setVisible(!subtitle.isEmpty());
    column->addWidget(subtitle_);
}

QSize RadioEntry::sizeHint() const {
    return layout()->sizeHint();
}

QSize RadioEntry::minimumSizeHint() const {
    return layout()->minimumSize();
}

bool RadioEntry::hasHeightForWidth() const {
    return true;
}

int RadioEntry::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

bool RadioEntry::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void RadioEntry::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& s = theme.scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Focus wins over hover: with both, the row gets the stronger 0.10 tint.
    if (underMouse() || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(lerpColor(s.surface, s.onSurface, hasFocus() ? 0.10 : 0.06)));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    QColor mark = QColor::fromRgba(isChecked() ? s.primary : theme.variantText());
    if (!isEnabled()) {
        mark.setAlphaF(0.38f);
    }
    // The mark follows the title's own centre, not the row's, so it stays beside the title when a
    // subtitle makes the row taller.
    const QPointF centre(kMarkRoom / 2.0, title_->geometry().center().y() + 0.5);
    p.setPen(QPen(mark, 2));
    p.setBrush(Qt::NoBrush);
    // The 2 px pen straddles the path, so a radius of 9 puts the ring's outer edge at 10.
    p.drawEllipse(centre, kOuter - 1, kOuter - 1);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(centre, kInner, kInner);
    }
}

}  // namespace tobrin
