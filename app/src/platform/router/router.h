#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include "platform/router/route_location.h"

class QStackedWidget;

namespace tobrin {

// What a route's builder is given: the location after redirects, its path parameters and query, and
// the object attached to the navigation (if any).
struct RouteState {
    QString location;
    RouteLocation parsed;
    QHash<QString, QString> pathParameters;
    QVariant extra;

    const QString& path() const { return parsed.path(); }
    QString pathParameter(const QString& name) const { return pathParameters.value(name); }
    std::optional<QString> queryParameter(const QString& key) const { return parsed.queryParameter(key); }
};

// One row of the route table: a path pattern (":name" segments are parameters) and either a builder
// or a fixed redirect target.
struct RouteDefinition {
    QString pattern;
    std::function<QWidget*(const RouteState&)> builder;
    // The page's identity key: a navigation to the same route with the same key keeps the page that is
    // there; without a key the whole location is the identity.
    std::function<QString(const RouteState&)> identityKey;
    QString redirectTo;
};

// A flat table of routes with one global redirect and a stack of live pages.
//  - go(location) replaces the stack (a page of the same identity that is already there is kept);
//  - push(location) stacks a fresh page; pop() drops the top one;
//  - a page that was built before and becomes the top page again (revealed by pop, or kept by go) is
//    shown again: it runs its shown-again hook when it has one (a page that brings itself up to date
//    in place, keeping what the user set up), and is otherwise built afresh from its location, so a
//    page returned to after a change always shows the change;
//  - the pages a go, a pop or a rebuild drops run their leave hooks before the next page is built, so
//    edits still pending are written before that page reads them;
//  - every go and push runs the global redirect, then the route's fixed redirect; more than
//    `redirectLimit` redirects, or a location no route matches, show the "Page Not Found" page;
//  - system back (Alt+Left, the mouse's back button) asks the top page's back hook first, then pops.
class Router : public QObject {
    Q_OBJECT
public:
    // The redirect: given the state of the location being opened, the location to go to instead, or
    // nothing to proceed.
    using Redirect = std::function<std::optional<QString>(const RouteState&)>;
    // A page's answer to system back: true when it handled the request itself.
    using BackHook = std::function<bool()>;

    struct Resolution {
        bool ok = false;
        int routeIndex = -1;
        RouteState state;
        QString error;           // when !ok
        QStringList redirects;   // the locations passed through, in order
    };

    Router(QList<RouteDefinition> routes, Redirect redirect, int redirectLimit = 5, QObject* parent = nullptr);
    ~Router() override;

    // The widget that shows the top page. Owned by the router until it is placed in a layout.
    QWidget* view() const;

    // The router of the page that holds `widget`, or null.
    static Router* of(const QWidget* widget);

    Resolution resolve(const QString& location, const QVariant& extra = {}) const;

    void go(const QString& location, const QVariant& extra = {});
    void push(const QString& location, const QVariant& extra = {});
    // Builds the page of the current location afresh, dropping the stack.
    void reload();
    // Builds afresh, in place, every page of the stack for which `keep` answers false; the stack, its
    // order and the pages kept stay as they are (a change of language rebuilds the pages that cannot
    // re-read their texts themselves).
    void rebuildPages(const std::function<bool(const QWidget* page)>& keep);
    bool canPop() const { return stack_.size() > 1; }
    void pop();
    // Goes back to `location` after a page has done its work: when a page of the same identity lies
    // below the top, the pages above it are dropped and it is shown again, so the stack under it (the
    // way the user came) stays; otherwise the same as go.
    void returnTo(const QString& location, const QVariant& extra = {});

    // System back: the top page's hook, else a pop when there is something to pop.
    bool handleSystemBack();
    static void setBackHook(QWidget* page, BackHook hook);
    // What `page` does when it is shown again instead of being built afresh (see above).
    static void setShownAgainHook(QWidget* page, std::function<void()> hook);
    // Runs the shown-again hook of `widget`; false when it has none. A page that holds other pages
    // (the home shell) passes the news on with it.
    static bool runShownAgainHook(QWidget* widget);
    // What `page` does as it is left: writes its pending edits (it must not navigate).
    static void setLeaveHook(QWidget* page, std::function<void()> hook);

    QString currentLocation() const;
    QWidget* currentPage() const;
    int depth() const { return static_cast<int>(stack_.size()); }
    const QList<RouteDefinition>& routes() const { return routes_; }

signals:
    void locationChanged(const QString& location);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> page;
        QString location;
        QString identity;
        QVariant extra;
        // What had the keyboard focus on the page when another page covered it; it gets it back when the
        // page is shown again.
        QPointer<QWidget> focus;
    };

    std::optional<QHash<QString, QString>> match(const QString& pattern, const RouteLocation& location) const;
    Entry build(const Resolution& resolution);
    QString identityOf(const Resolution& resolution) const;
    QWidget* buildPage(const Resolution& resolution);
    QWidget* errorPage(const QString& error);
    void show();
    // The top page is shown again: its hook runs, or it is built afresh in its place.
    void showAgain();
    void leave(QWidget* page);
    // Takes the top entry off the stack: its page is left and goes.
    void dropTop();

    QList<RouteDefinition> routes_;
    Redirect redirect_;
    int redirectLimit_;
    QPointer<QStackedWidget> view_;
    QList<Entry> stack_;
};

}  // namespace tobrin
