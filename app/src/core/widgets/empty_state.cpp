/*
 * Builds centred placeholders from an icon disc, a wrapped message and an optional button, and
 * reapplies theme colours and the message font when palette, parent or style changes. The
 * not-found view is the same widget with an error icon and a back button, whose default action
 * needs the view itself to know where to go back from.
 */
#include "core/widgets/empty_state.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

EmptyState::EmptyState(AppIcon icon, const QString& message, const std::optional<QString>& actionLabel,
                       std::function<void()> action, QWidget* parent)
    : QWidget(parent), disc_(new AppIconView(icon, 30, this)), message_(new QLabel(message, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(disc_, 0, Qt::AlignHCenter);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    message_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    message_->setProperty("variantText", true);
    column->addWidget(message_);
    // A label without an action, or an action without a label, gives no button, and button_ stays
    // null.
    if (actionLabel.has_value() && action) {
        button_ = new QPushButton(*actionLabel, this);
        connect(button_, &QPushButton::clicked, this,
                [action = std::move(action)] { engine::guardedCall(engine::ErrorSource::Zone, action); });
        column->addWidget(button_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    refresh();
}

void EmptyState::refresh() {
    const AppTheme& theme = AppTheme::of(this);
    disc_->setBackground(theme.scheme().surfaceContainerHigh, 64, -1);
    disc_->setGlyphColor(theme.variantText());
    // Starts from the label's present palette and replaces one role, so its other colours are
    // kept.
    QPalette p = message_->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(theme.variantText()));
    message_->setPalette(p);
    message_->setFont(theme.font(TextStyle::bodyMedium));
}

void EmptyState::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

QWidget* notFoundView(const AppLocalizations& l10n, const QString& messageKey, const QString& fallback,
                      QWidget* parent, std::function<void()> back) {
    // The default action must exist before the view that it refers to, so both share this slot,
    // which is filled once the view is built. It holds a QPointer: the action does not own the
    // view, and does nothing if the view is gone.
    auto place = std::make_shared<QPointer<QWidget>>();
    if (!back) {
        back = [place, fallback] {
            if (*place) {
                goBackOrFallback(*place, fallback);
            }
        };
    }
    // `back` is set by now in either case and a label is given, so this view always has its
    // button.
    auto* view = new EmptyState(AppIcon::error, l10n.text(messageKey), l10n.text(QStringLiteral("back")),
                                std::move(back), parent);
    *place = view;
    view->setObjectName(QStringLiteral("notFoundView"));
    return view;
}

}  // namespace tobrin
