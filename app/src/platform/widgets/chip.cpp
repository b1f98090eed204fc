#include "platform/widgets/chip.h"

#include <QPainter>

#include "core/theme/app_theme.h"

namespace tobrin {

Chip::Chip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const {
    const QFontMetrics fm(AppTheme::of(this).font(TextStyle::labelMedium));
    return {10 + fm.horizontalAdvance(text()) + 10 + 2, 4 + fm.height() + 4 + 2};
}

void Chip::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& s = theme.scheme();
    const bool selected = isCheckable() && isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(theme.palette().border), 1));
    p.setBrush(QColor::fromRgba(selected ? s.secondaryContainer : s.surfaceContainerHigh));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setFont(theme.font(TextStyle::labelMedium));
    QColor fg = QColor::fromRgba(selected ? s.onSecondaryContainer : theme.variantText());
    if (!isEnabled()) {
        fg.setAlphaF(0.38f);
    }
    p.setPen(fg);
    p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tobrin
