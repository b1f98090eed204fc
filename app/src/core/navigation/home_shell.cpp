#include "core/navigation/home_shell.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QStackedWidget>

#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "platform/router/router.h"

namespace tobrin {
namespace {

// The one-pixel line between the rail and the contents, in the theme's outlineVariant.
class VerticalDivider : public QWidget {
public:
    explicit VerticalDivider(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("homeShellDivider"));
        setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(AppTheme::of(this).scheme().outlineVariant));
    }
};

struct TabLook {
    const char* labelKey;
    AppIcon icon;
    AppIcon selectedIcon;
};

TabLook lookOf(NavTab tab) {
    switch (tab) {
        case NavTab::history:
            return {"navHistory", AppIcon::receiptLong, AppIcon::receiptLongFilled};
        case NavTab::directories:
            return {"directories", AppIcon::folder, AppIcon::folderFilled};
        case NavTab::home:
            return {"navHome", AppIcon::home, AppIcon::homeFilled};
        case NavTab::company:
            return {"company", AppIcon::business, AppIcon::businessFilled};
        case NavTab::settings:
            return {"settings", AppIcon::settings, AppIcon::settingsFilled};
    }
    return {"navHome", AppIcon::home, AppIcon::homeFilled};
}

}  // namespace

QString navTabLabel(const AppLocalizations& l10n, NavTab tab) {
    return l10n.text(QString::fromLatin1(lookOf(tab).labelKey));
}

QList<NavDestination> navDestinations(const AppLocalizations& l10n) {
    QList<NavDestination> destinations;
    for (NavTab tab : kNavTabs) {
        const TabLook look = lookOf(tab);
        destinations.append({look.icon, look.selectedIcon, navTabLabel(l10n, tab)});
    }
    return destinations;
}

QList<NavDestination> navRailDestinations(const AppLocalizations& l10n) { return navDestinations(l10n); }

HomeShell::HomeShell(NavTab initialTab, ContentFactory contents, QWidget* parent)
    : QWidget(parent), initial_(initialTab), selected_(initialTab), factory_(std::move(contents)) {
    setObjectName(QStringLiteral("homeShell"));
    setRetranslatable(this);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    row_ = new QHBoxLayout();
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    column_->addLayout(row_, 1);
    stack_ = new QStackedWidget(this);
    row_->addWidget(stack_, 1);
    Router::setShownAgainHook(this, [this] { showAgain(); });
}

QWidget* HomeShell::content(NavTab tab) const { return contents_.value(navTabIndex(tab)); }

void HomeShell::buildContents() {
    if (!contents_.isEmpty()) {
        return;
    }
    for (NavTab tab : kNavTabs) {
        QWidget* page = factory_ ? factory_(tab) : nullptr;
        if (page == nullptr) {
            page = new QWidget();
        }
        page->setProperty("navTab", navTabName(tab));
        contents_.append(page);
        stack_->addWidget(page);
    }
    stack_->setCurrentIndex(navTabIndex(selected_));
    if (const auto l10n = AppLocalizations::find(this)) {
        language_ = l10n->languageCode();
    }
}

void HomeShell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

void HomeShell::retranslate() {
    const auto l10n = AppLocalizations::find(this);
    if (l10n == nullptr || contents_.isEmpty() || l10n->languageCode() == language_) {
        return;
    }
    language_ = l10n->languageCode();
    if (navigation_ != nullptr) {
        navigation_->setDestinations(useSideNavigation(size_) ? navRailDestinations(*l10n) : navDestinations(*l10n));
    }
    for (NavTab tab : kNavTabs) {
        QWidget* old = contents_.value(navTabIndex(tab));
        if (old != nullptr && !isRetranslatable(old)) {
            replaceContent(tab);
        }
    }
    stack_->setCurrentIndex(navTabIndex(selected_));
}

void HomeShell::showAgain() {
    for (NavTab tab : kNavTabs) {
        QWidget* content = contents_.value(navTabIndex(tab));
        if (content != nullptr && !Router::runShownAgainHook(content)) {
            replaceContent(tab);
        }
    }
    stack_->setCurrentIndex(navTabIndex(selected_));
}

void HomeShell::replaceContent(NavTab tab) {
    const int index = navTabIndex(tab);
    QWidget* old = contents_.value(index);
    QWidget* fresh = factory_ ? factory_(tab) : nullptr;
    if (old == nullptr || fresh == nullptr) {
        return;
    }
    fresh->setProperty("navTab", navTabName(tab));
    stack_->insertWidget(index, fresh);
    stack_->removeWidget(old);
    old->deleteLater();
    contents_[index] = fresh;
}

void HomeShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    buildContents();
    arrange(layoutSizeOf(this));
}

void HomeShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!contents_.isEmpty()) {
        arrange(layoutSizeOf(this));
    }
}

void HomeShell::selectTab(NavTab tab) {
    selected_ = tab;
    if (!contents_.isEmpty()) {
        stack_->setCurrentIndex(navTabIndex(tab));
    }
    if (navigation_ != nullptr) {
        navigation_->setSelectedIndex(navTabIndex(tab));
    }
}

void HomeShell::arrange(LayoutSize size) {
    if (arranged_ && size == size_) {
        return;
    }
    arranged_ = true;
    size_ = size;
    // The old bar or rail goes at once: hidden, it takes no Tab stop until it is deleted.
    if (navigation_ != nullptr) {
        navigation_->hide();
        navigation_->deleteLater();
        navigation_ = nullptr;
    }
    if (divider_ != nullptr) {
        divider_->hide();
        divider_->deleteLater();
        divider_ = nullptr;
    }
    const auto l10n = AppLocalizations::of(this);
    const int index = navTabIndex(selected_);
    if (useSideNavigation(size)) {
        const auto form = size == LayoutSize::expanded ? NavigationBar::Form::extendedRail : NavigationBar::Form::rail;
        navigation_ = new NavigationBar(form, navRailDestinations(*l10n), index, this);
        divider_ = new VerticalDivider(this);
        row_->insertWidget(0, navigation_);
        row_->insertWidget(1, divider_);
    } else {
        navigation_ = new NavigationBar(NavigationBar::Form::bottomBar, navDestinations(*l10n), index, this);
        column_->addWidget(navigation_);
    }
    connect(navigation_, &NavigationBar::selected, this, [this](int i) { selectTab(kNavTabs[static_cast<size_t>(i)]); });
    // Tab follows reading order: the rail at the left comes before the contents, the bottom bar after
    // them (where it stands in the chain already, being made after them). Qt moves a widget only to
    // an earlier place of the chain, behind a widget that takes focus: the stack takes it for a moment.
    if (useSideNavigation(size) && navigation_->count() > 0) {
        const Qt::FocusPolicy policy = stack_->focusPolicy();
        stack_->setFocusPolicy(Qt::TabFocus);
        QWidget* previous = stack_;
        for (int i = 0; i < navigation_->count(); ++i) {
            QWidget::setTabOrder(previous, navigation_->button(i));
            previous = navigation_->button(i);
        }
        stack_->setFocusPolicy(policy);
    }
}

}  // namespace tobrin
