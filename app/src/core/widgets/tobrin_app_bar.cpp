/*
 * Builds a fixed-height title bar and decides what going back means for its page. The button and
 * the system back request meet in one function, which runs the back handler if there is one and
 * otherwise pops the router or goes to the fallback location. System requests arrive through a
 * hook that the bar places on its page when it is shown. Icon, font and tooltip are set again on
 * show and on palette, style, language or parent changes.
 */
#include "core/widgets/tobrin_app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "platform/router/router.h"
#include "platform/widgets/elided_label.h"

namespace tobrin {

bool goBackOrFallback(const QWidget* place, const QString& fallback) {
    Router* router = Router::of(place);
    if (router == nullptr) {
        return false;
    }
    if (router->canPop()) {
        router->pop();
    } else {
        router->go(fallback);
    }
    return true;
}

TobrinAppBar::TobrinAppBar(const QString& title, const QString& fallbackLocation,
                           const QList<QWidget*>& actions, bool showBack, bool systemBack, QWidget* parent)
    : QWidget(parent),
      fallback_(fallbackLocation),
      showBack_(showBack),
      systemBack_(systemBack),
      titleLabel_(new ElidedLabel(title, this)) {
    setFixedHeight(kPreferredHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(showBack ? 4 : 16, 0, 8, 0);
    row->setSpacing(4);
    if (showBack_) {
        backButton_ = new QToolButton(this);
        backButton_->setObjectName(QStringLiteral("appBarBack"));
        backButton_->setIconSize(QSize(24, 24));
        backButton_->setFixedSize(40, 40);
        connect(backButton_, &QToolButton::clicked, this, [this] { goBack(); });
        row->addWidget(backButton_);
    }
    titleLabel_->setProperty("textStyle", QStringLiteral("titleLarge"));
    row->addWidget(titleLabel_, 1);
    for (QWidget* action : actions) {
        // As a child of the bar, the action is deleted together with it.
        action->setParent(this);
        row->addWidget(action);
    }
    refresh();
}

QString TobrinAppBar::title() const {
    return titleLabel_->fullText();
}

void TobrinAppBar::setTitle(const QString& title) {
    titleLabel_->setFullText(title);
}

QSize TobrinAppBar::sizeHint() const {
    return {QWidget::sizeHint().width(), kPreferredHeight};
}

bool TobrinAppBar::handleSystemBack() {
    if (!takesSystemBack()) {
        return false;
    }
    return goBack();
}

bool TobrinAppBar::goBack() {
    if (backHandler_) {
        // The handler may navigate away and so end this bar: it runs from a copy.
        const std::function<void()> handler = backHandler_;
        // No member may be used after this call. The request counts as handled even if the handler
        // decides to stay on the page.
        handler();
        return true;
    }
    return goBackOrFallback(this, fallback_);
}

void TobrinAppBar::refresh() {
    const AppTheme& theme = AppTheme::of(this);
    QFont titleFont = theme.font(TextStyle::titleLarge);
    titleLabel_->setFont(titleFont);
    if (backButton_ != nullptr) {
        backButton_->setIcon(appIconAsIcon(AppIcon::arrowBack, QColor::fromRgba(theme.scheme().onSurface)));
        // Without localizations the tooltip stays as it was; a later refresh can still set it.
        if (const auto l10n = AppLocalizations::find(this)) {
            backButton_->setToolTip(l10n->text(QStringLiteral("back")));
        }
    }
}

void TobrinAppBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange || event->type() == QEvent::LanguageChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void TobrinAppBar::showEvent(QShowEvent* event) {
    refresh();
    // The constructor may run before the bar has its place in a page, so the router is looked up
    // on show.
    claimSystemBack();
    QWidget::showEvent(event);
}

// The router asks the top page's back hook first; the page is the widget the router's stack holds.
void TobrinAppBar::claimSystemBack() {
    Router* router = Router::of(this);
    if (!takesSystemBack() || router == nullptr) {
        return;
    }
    QWidget* page = this;
    // Climbs to the direct child of the router's view, the widget the hook must sit on.
    while (page->parentWidget() != nullptr && page->parentWidget() != router->view()) {
        page = page->parentWidget();
    }
    // No parent means the climb reached a top-level widget without meeting the router's view. A
    // page already claimed keeps its hook when the bar is shown again.
    if (page->parentWidget() == nullptr || page == claimedPage_) {
        return;
    }
    claimedPage_ = page;
    // The hook sits on the page, which may outlive the bar; once the bar is gone, the hook answers
    // false.
    QPointer<TobrinAppBar> self(this);
    Router::setBackHook(page, [self] { return self != nullptr && self->handleSystemBack(); });
}

}  // namespace tobrin
