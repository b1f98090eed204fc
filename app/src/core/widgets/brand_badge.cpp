/*
 * Feeds a disc and glyph in the theme's primary container colours to the base icon view, and does
 * so again when palette, parent or style changes.
 */
#include "core/widgets/brand_badge.h"

#include <QEvent>

#include "core/theme/app_theme.h"

namespace tobrin {

// The default diameter 88 gives an icon size of 44; an odd diameter rounds down.
BrandBadge::BrandBadge(AppIcon icon, int diameter, QWidget* parent)
    : AppIconView(icon, diameter / 2, parent), diameter_(diameter) {
    refresh();
}

void BrandBadge::refresh() {
    const ColorScheme& s = AppTheme::of(this).scheme();
    setBackground(s.primaryContainer, diameter_, -1);
    setGlyphColor(s.onPrimaryContainer);
}

void BrandBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange) {
        refresh();
    }
    AppIconView::changeEvent(event);
}

}  // namespace tobrin
