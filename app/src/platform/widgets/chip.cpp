/*
 * Measures and paints a pill-shaped button from the theme's font and colours. sizeHint and
 * paintEvent share the same insets and icon gap, so a change to the room on one side must be made
 * on the other too, or the text no longer fits.
 */
#include "platform/widgets/chip.h"

#include <QPainter>

#include <algorithm>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

constexpr int kInset = 10;  // horizontal inset; 4 vertical
constexpr int kIconGap = 6;

}  // namespace

Chip::Chip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIconSize(QSize(16, 16));
    setProperty("pill", true);  // its focus ring is a pill too
}

QSize Chip::sizeHint() const {
    const QFontMetrics fm(AppTheme::of(this).font(TextStyle::labelMedium));
    const bool withIcon = !icon().isNull();
    const int iconRoom = withIcon ? iconSize().width() + kIconGap : 0;
    const int height = std::max(fm.height(), withIcon ? iconSize().height() : 0);
    // The last 2 in each sum is the one-pixel border on both sides. A 16 pixel icon and 40 pixels
    // of text give a width of 10 + 22 + 40 + 10 + 2 = 84.
    return {kInset + iconRoom + fm.horizontalAdvance(text()) + kInset + 2, 4 + height + 4 + 2};
}

void Chip::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& s = theme.scheme();
    const bool selected = isCheckable() && isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the one-pixel outline falls on whole pixels and stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(theme.palette().border), 1));
    p.setBrush(QColor::fromRgba(selected ? s.secondaryContainer : s.surfaceContainerHigh));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(theme.font(TextStyle::labelMedium));
    QColor fg = QColor::fromRgba(selected ? s.onSecondaryContainer : theme.variantText());
    if (!isEnabled()) {
        // Fades only the text; the icon gets its disabled look from the icon mode below.
        fg.setAlphaF(0.38f);
    }
    p.setPen(fg);
    QRect content = rect().adjusted(kInset + 1, 0, -(kInset + 1), 0);
    if (!icon().isNull()) {
        const QSize size = iconSize();
        const QRect iconBox(content.left(), (height() - size.height()) / 2, size.width(), size.height());
        icon().paint(&p, iconBox, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // right() is the icon's last pixel, hence the 1: an icon from 11 to 26 puts the text at
        // 33.
        content.setLeft(iconBox.right() + 1 + kIconGap);
    }
    p.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

}  // namespace tobrin
