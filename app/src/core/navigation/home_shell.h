#pragma once

#include <QList>
#include <QWidget>

#include <functional>

#include "core/layout/layout_size.h"
#include "core/navigation/nav_tab.h"
#include "platform/widgets/navigation_bars.h"

class QStackedWidget;
class QHBoxLayout;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;

// The localised label of a tab.
QString navTabLabel(const AppLocalizations& l10n, NavTab tab);
// The five destinations of the bottom bar, in tab order.
QList<NavDestination> navDestinations(const AppLocalizations& l10n);
// The same five destinations for the side rail.
QList<NavDestination> navRailDestinations(const AppLocalizations& l10n);

// The screen behind "/dashboard": five sections as tabs, a bottom bar below 700 logical pixels of
// width and a side rail from 700 (extended from 1200). The selected tab's content is built on the first
// display; the others after the shell's first paint, one per turn of the event loop, or at once when
// selected (or asked for) before that. A content once built is kept: switching tabs only changes the
// visible one. A change of language keeps the selected tab and the contents' state.
class HomeShell : public QWidget {
    Q_OBJECT
public:
    using ContentFactory = std::function<QWidget*(NavTab tab)>;

    HomeShell(NavTab initialTab, ContentFactory contents, QWidget* parent = nullptr);

    NavTab initialTab() const { return initial_; }
    NavTab selectedTab() const { return selected_; }
    void selectTab(NavTab tab);
    // The content of a tab: null before the first display, afterwards built if it was not yet.
    QWidget* content(NavTab tab) const;
    NavigationBar* navigation() const { return navigation_; }
    LayoutSize layoutSize() const { return size_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildContents();
    // The content of a tab, built now if it was not yet (after the first display only).
    QWidget* ensureContent(NavTab tab);
    // Builds the first tab not built yet and comes back on the next turn while any is left.
    void buildNextIdle();
    // Keeps the bottom bar behind a content built after it in the Tab chain.
    void keepBarBehind(QWidget* page);
    void arrange(LayoutSize size);
    // After a change of language: the labels of the bar or rail, and every tab content that cannot
    // re-read its own texts built afresh in its place.
    void retranslate();
    // Shown again by the router: each tab brings itself up to date, or is built afresh.
    void showAgain();
    void replaceContent(NavTab tab);

    NavTab initial_;
    NavTab selected_;
    ContentFactory factory_;
    QStackedWidget* stack_;
    QList<QWidget*> contents_;  // one per tab, null until built
    bool started_ = false;      // displayed once: contents may be built
    bool painted_ = false;      // painted once: the other tabs are built idly
    NavigationBar* navigation_ = nullptr;
    QWidget* divider_ = nullptr;
    QHBoxLayout* row_;
    QVBoxLayout* column_;
    LayoutSize size_ = LayoutSize::compact;
    bool arranged_ = false;
    QString language_;  // the language the labels and contents were built in
};

}  // namespace tobrin
