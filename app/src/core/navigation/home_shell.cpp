#include "core/navigation/home_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>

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
    : QWidget(parent),
      initial_(initialTab),
      selected_(initialTab),
      factory_(std::move(contents)),
      contents_(static_cast<qsizetype>(kNavTabs.size()), nullptr) {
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

QWidget* HomeShell::content(NavTab tab) const {
    // Asking for a tab that was not built yet builds it: to the caller it has always been there.
    return const_cast<HomeShell*>(this)->ensureContent(tab);
}

void HomeShell::buildContents() {
    if (started_) {
        return;
    }
    started_ = true;
    if (const auto l10n = AppLocalizations::find(this)) {
        language_ = l10n->languageCode();
    }
    // Only the selected tab is built before the first paint; the application's event filter sees the
    // first paint of anything inside the shell and lets the other tabs follow.
    stack_->setCurrentWidget(ensureContent(selected_));
    qApp->installEventFilter(this);
}

QWidget* HomeShell::ensureContent(NavTab tab) {
    const int index = navTabIndex(tab);
    if (!started_ || index < 0 || index >= contents_.size()) {
        return nullptr;
    }
    if (contents_[index] != nullptr) {
        return contents_[index];
    }
    QWidget* page = factory_ ? factory_(tab) : nullptr;
    if (page == nullptr) {
        page = new QWidget();
    }
    page->setProperty("navTab", navTabName(tab));
    contents_[index] = page;
    stack_->addWidget(page);
    keepBarBehind(page);
    return page;
}

bool HomeShell::eventFilter(QObject* watched, QEvent* event) {
    if (!painted_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        (watched == this || isAncestorOf(static_cast<QWidget*>(watched)))) {
        painted_ = true;
        qApp->removeEventFilter(this);
        // A zero timer fires once the whole window has been painted and shown.
        QTimer::singleShot(0, this, &HomeShell::buildNextIdle);
    }
    return QWidget::eventFilter(watched, event);
}

void HomeShell::buildNextIdle() {
    for (NavTab tab : kNavTabs) {
        if (contents_.value(navTabIndex(tab)) == nullptr) {
            ensureContent(tab);
            QTimer::singleShot(0, this, &HomeShell::buildNextIdle);
            return;
        }
    }
}

void HomeShell::keepBarBehind(QWidget* page) {
    // Qt appends a widget given a parent at the end of its window's Tab chain, behind the bottom bar
    // made earlier; the bar's buttons move behind the page's last Tab stop again. (The rail comes
    // before every content and stays where arrange() put it.)
    if (navigation_ == nullptr || useSideNavigation(size_) || navigation_->count() == 0) {
        return;
    }
    QWidget* last = nullptr;
    for (QWidget* w = page; w == page || page->isAncestorOf(w); w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) != 0) {
            last = w;
        }
    }
    if (last == nullptr) {
        return;
    }
    QWidget* previous = last;
    for (int i = 0; i < navigation_->count(); ++i) {
        QWidget::setTabOrder(previous, navigation_->button(i));
        previous = navigation_->button(i);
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
    if (l10n == nullptr || !started_ || l10n->languageCode() == language_) {
        return;
    }
    language_ = l10n->languageCode();
    if (navigation_ != nullptr) {
        navigation_->setDestinations(useSideNavigation(size_) ? navRailDestinations(*l10n) : navDestinations(*l10n));
    }
    // A tab not built yet is built in the new language when its turn comes.
    for (NavTab tab : kNavTabs) {
        QWidget* old = contents_.value(navTabIndex(tab));
        if (old != nullptr && !isRetranslatable(old)) {
            replaceContent(tab);
        }
    }
    stack_->setCurrentWidget(ensureContent(selected_));
}

void HomeShell::showAgain() {
    for (NavTab tab : kNavTabs) {
        QWidget* content = contents_.value(navTabIndex(tab));
        if (content != nullptr && !Router::runShownAgainHook(content)) {
            replaceContent(tab);
        }
    }
    if (started_) {
        stack_->setCurrentWidget(ensureContent(selected_));
    }
}

void HomeShell::replaceContent(NavTab tab) {
    const int index = navTabIndex(tab);
    QWidget* old = contents_.value(index);
    QWidget* fresh = factory_ ? factory_(tab) : nullptr;
    if (old == nullptr || fresh == nullptr) {
        return;
    }
    fresh->setProperty("navTab", navTabName(tab));
    stack_->insertWidget(stack_->indexOf(old), fresh);
    stack_->removeWidget(old);
    old->deleteLater();
    contents_[index] = fresh;
    keepBarBehind(fresh);
}

void HomeShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    buildContents();
    arrange(layoutSizeOf(this));
}

void HomeShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (started_) {
        arrange(layoutSizeOf(this));
    }
}

void HomeShell::selectTab(NavTab tab) {
    selected_ = tab;
    if (started_) {
        stack_->setCurrentWidget(ensureContent(tab));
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
