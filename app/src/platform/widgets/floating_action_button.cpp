/*
 * Keeps a button in the bottom right corner of its host without a layout. An event filter on the
 * host, the button's own show event and theme changes all lead to place(), which works out the
 * geometry afresh.
 */
#include "platform/widgets/floating_action_button.h"

#include <QEvent>

#include "core/theme/app_theme.h"

namespace tobrin {

FloatingActionButton::FloatingActionButton(AppIcon icon, const QString& label, QWidget* host)
    : QPushButton(label, host), icon_(icon), host_(host) {
    setProperty("variant", QStringLiteral("fab"));
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(24, 24));
    if (host != nullptr) {
        host->installEventFilter(this);
    }
    refresh();
    place();
}

void FloatingActionButton::refresh() {
    // The colour is fixed into the icon when it is made, so a theme change needs a new icon.
    setIcon(appIconAsIcon(icon_, QColor::fromRgba(AppTheme::of(this).scheme().onPrimary)));
}

void FloatingActionButton::place() {
    if (host_ == nullptr) {
        return;
    }
    const QSize size = sizeHint().expandedTo(QSize(56, 56));
    // In a 400 by 300 host, a 120 by 56 button lands at 264, 228.
    setGeometry(host_->width() - size.width() - kMargin, host_->height() - size.height() - kMargin,
                size.width(), size.height());
    raise();
}

bool FloatingActionButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        place();
    }
    return QPushButton::eventFilter(watched, event);
}

void FloatingActionButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange) {
        refresh();
        place();
    }
}

void FloatingActionButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // The size hint can change once the style is applied for showing, so the constructor's
    // placement is repeated.
    place();
}

}  // namespace tobrin
