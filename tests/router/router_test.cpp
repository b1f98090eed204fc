/*
 * Drives a router through parsing, matching, redirects and navigation, mostly over one small route
 * table whose pages are labels showing the location they were built from. That text tells which
 * location a page belongs to, while comparing widget pointers tells whether a page was kept or
 * built again. Hooks are attached to single pages after they are built, and they decide whether a
 * page stays, what happens when it is left and whether a back request is refused. The later tests
 * cover focus, unknown locations, builders that throw and rebuilding part of the stack.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "platform/router/router.h"
#include "support/test_wait.h"
#include "tobrin/engine/error_hooks.h"

using tobrin::RouteDefinition;
using tobrin::RouteLocation;
using tobrin::Router;
using tobrin::RouteState;

namespace {

QWidget* labelPage(const RouteState& state) {
    auto* page = new QLabel(state.location);
    page->setObjectName(QStringLiteral("page"));
    return page;
}

// The order of the rows matters: the first match wins, and the matching test refers to rows by
// their index from 0. The function in the third place gives a page its identity key, so "/items/1"
// and "/items/1?scroll=5" share the key "1". The "/old" row has no builder, only a target to
// redirect to.
QList<RouteDefinition> sampleRoutes() {
    return {
        {QStringLiteral("/"), labelPage, {}, {}},
        {QStringLiteral("/items/new"), labelPage, {}, {}},
        {QStringLiteral("/items/:id"), labelPage, [](const RouteState& s) { return s.pathParameter("id"); }, {}},
        {QStringLiteral("/items/:id/parts/:part"), labelPage, {}, {}},
        {QStringLiteral("/old"), {}, {}, QStringLiteral("/items/new")},
        {QStringLiteral("/shell"), labelPage,
         [](const RouteState& s) { return s.queryParameter("tab").value_or(QStringLiteral("home")); }, {}},
    };
}

// Gives an empty string when there is no page or the page is not a label, so a comparison fails
// instead of crashing.
QString pageText(Router& router) {
    auto* label = qobject_cast<QLabel*>(router.currentPage());
    return label != nullptr ? label->text() : QString();
}

}  // namespace

TEST(RouteLocation, ParsesPathAndQuery) {
    // The path keeps its percent encoding while the segments are decoded. In the query a plus sign
    // reads as a space, the first of two values with the same name is returned, and a name without
    // "=" is present with an empty value, unlike a missing one.
    const RouteLocation a = RouteLocation::parse(QStringLiteral("/documents/a%20b/defects?from=preview&x=1+2&x=3&flag"));
    EXPECT_EQ(a.path(), QStringLiteral("/documents/a%20b/defects"));
    EXPECT_EQ(a.segments(), (QStringList{"documents", "a b", "defects"}));
    EXPECT_EQ(a.queryParameter("from"), QStringLiteral("preview"));
    EXPECT_EQ(a.queryParameter("x"), QStringLiteral("1 2"));
    EXPECT_EQ(a.queryParameter("flag"), QString());
    EXPECT_FALSE(a.queryParameter("missing").has_value());
    EXPECT_EQ(a.queryParameters().value("x"), QStringLiteral("1 2"));

    // An empty location stands for the root, and a trailing slash is dropped.
    EXPECT_EQ(RouteLocation::parse(QString()).path(), QStringLiteral("/"));
    EXPECT_EQ(RouteLocation::parse(QStringLiteral("/dashboard/")).path(), QStringLiteral("/dashboard"));
    EXPECT_EQ(RouteLocation::parse(QStringLiteral("/q?name=%D0%91%D0%BE%D0%BB%D1%82")).queryParameter("name"),
              QStringLiteral("Болт"));
    // Empty segments are reported, not merged away. In the next test "/items//parts/7" has four
    // segments, like the row with the part, yet it must match nothing.
    EXPECT_TRUE(RouteLocation::parse(QStringLiteral("/a//b")).hasEmptySegment());
}

TEST(Router, MatchesWholePathsInTableOrder) {
    Router router(sampleRoutes(), {});
    struct Case {
        const char* location;
        int route;  // -1: no route
        QHash<QString, QString> parameters;
    };
    const Case cases[] = {
        {"/", 0, {}},
        {"/items/new", 1, {}},  // the literal row comes first
        {"/items/42", 2, {{"id", "42"}}},
        {"/items/a%2Fb", 2, {{"id", "a/b"}}},  // a decoded parameter stays one segment
        {"/items/42/parts/7?x=1", 3, {{"id", "42"}, {"part", "7"}}},
        {"/items", -1, {}},
        {"/items/42/parts", -1, {}},
        {"/Items/new", -1, {}},  // literal segments are case-sensitive
        {"/items//parts/7", -1, {}},
        {"/nowhere", -1, {}},
    };
    for (const Case& c : cases) {
        const auto resolution = router.resolve(QString::fromLatin1(c.location));
        // A failed resolution is folded into -1, so one comparison covers both outcomes; the
        // parameters are read only on success.
        EXPECT_EQ(resolution.ok ? resolution.routeIndex : -1, c.route) << c.location;
        if (resolution.ok) {
            EXPECT_EQ(resolution.state.pathParameters, c.parameters) << c.location;
        } else {
            EXPECT_FALSE(resolution.error.isEmpty());
        }
    }
}

TEST(Router, FixedAndGlobalRedirectsAreFollowedUpToTheLimit) {
    // "/hop/N" redirects to "/hop/N-1" until "/hop/0", which goes to "/".
    auto hops = [](const RouteState& state) -> std::optional<QString> {
        // No row of the table has a "/hop" path, so these locations resolve only if the global
        // redirect is asked before a location without a route is rejected.
        if (state.parsed.segments().size() == 2 && state.parsed.segments()[0] == QLatin1String("hop")) {
            const int n = state.parsed.segments()[1].toInt();
            return n == 0 ? QStringLiteral("/") : QStringLiteral("/hop/%1").arg(n - 1);
        }
        return std::nullopt;
    };
    // The last argument allows at most five redirects in one resolution.
    Router router(sampleRoutes(), hops, 5);
    const auto fixed = router.resolve(QStringLiteral("/old"));
    ASSERT_TRUE(fixed.ok);
    EXPECT_EQ(fixed.state.location, QStringLiteral("/items/new"));

    const auto five = router.resolve(QStringLiteral("/hop/4"));  // 4 hops and the last one to "/": 5 redirects
    ASSERT_TRUE(five.ok);
    EXPECT_EQ(five.redirects.size(), 5);
    EXPECT_EQ(five.state.location, QStringLiteral("/"));

    // From 5 down to 0 takes five redirects and the one to "/" is the sixth, one over the limit.
    const auto six = router.resolve(QStringLiteral("/hop/5"));
    EXPECT_FALSE(six.ok);
    EXPECT_TRUE(six.error.startsWith(QStringLiteral("Too many redirects")));

    // The table sends "/old" to "/items/new" and this function sends it back. The resolution must
    // end with a failure instead of running forever, here under the router's default limit.
    Router loop(sampleRoutes(), [](const RouteState& s) -> std::optional<QString> {
        return s.path() == QLatin1String("/items/new") ? QStringLiteral("/old") : std::optional<QString>();
    });
    EXPECT_FALSE(loop.resolve(QStringLiteral("/old")).ok);
}

TEST(Router, GoPushPopAndIdentityKeys) {
    Router router(sampleRoutes(), {});
    QSignalSpy changes(&router, &Router::locationChanged);
    router.go(QStringLiteral("/items/1"));
    QWidget* first = router.currentPage();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(router.canPop());

    // A push adds a page on top, so the depth is 2 and there is something to pop; a go from a
    // single page leaves the depth at 1.
    router.push(QStringLiteral("/items/1/parts/2"));
    EXPECT_TRUE(router.canPop());
    EXPECT_EQ(router.depth(), 2);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/items/1/parts/2"));
    // A page shown again without a hook of its own is built afresh from its location.
    router.pop();
    EXPECT_NE(router.currentPage(), first);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/items/1"));
    EXPECT_EQ(pageText(router), QStringLiteral("/items/1"));
    EXPECT_EQ(router.depth(), 1);

    // A page with a shown-again hook stays and runs it: after a pop and when a go keeps it
    // (same route, same key), also when it is the top page itself.
    first = router.currentPage();
    int shownAgain = 0;
    // The counter is captured by reference and keeps rising through the steps below, so each
    // expected value includes the earlier ones.
    Router::setShownAgainHook(first, [&] { ++shownAgain; });
    router.push(QStringLiteral("/items/1/parts/2"));
    router.pop();
    EXPECT_EQ(router.currentPage(), first);
    EXPECT_EQ(shownAgain, 1);
    router.push(QStringLiteral("/items/1/parts/3"));
    // The target has the same route and key as the page under the pushed one. That page is kept,
    // the pushed one is dropped, and the hook runs for the second time although the query is new.
    router.go(QStringLiteral("/items/1?scroll=5"));
    EXPECT_EQ(router.currentPage(), first);
    EXPECT_EQ(router.depth(), 1);
    EXPECT_EQ(shownAgain, 2);
    router.go(QStringLiteral("/items/1"));
    EXPECT_EQ(shownAgain, 3);

    // Another key: a fresh page.
    router.go(QStringLiteral("/items/2"));
    EXPECT_NE(router.currentPage(), first);
    EXPECT_EQ(pageText(router), QStringLiteral("/items/2"));

    // Keyed by a query value.
    router.go(QStringLiteral("/shell?tab=history"));
    QWidget* shell = router.currentPage();
    // An empty hook is enough, as it is the presence of a hook that lets the page stay.
    Router::setShownAgainHook(shell, [] {});
    router.go(QStringLiteral("/shell?tab=history"));
    EXPECT_EQ(router.currentPage(), shell);
    // Without a tab the key falls back to "home", which differs from "history", so the page is
    // replaced.
    router.go(QStringLiteral("/shell"));
    EXPECT_NE(router.currentPage(), shell);
    // Twelve navigations come before this line. Only a lower bound is checked, so the test does
    // not fix which of them emit the signal.
    EXPECT_GE(changes.count(), 7);
}

TEST(Router, APageShownAgainGetsItsFocusBack) {
    const auto twoButtons = [](const RouteState& state) -> QWidget* {
        auto* page = new QWidget();
        auto* column = new QVBoxLayout(page);
        for (const char* name : {"first", "second"}) {
            auto* button = new QPushButton(state.location, page);
            button->setObjectName(QString::fromLatin1(name));
            button->setFocusPolicy(Qt::StrongFocus);
            column->addWidget(button);
        }
        return page;
    };
    Router router({{QStringLiteral("/"), twoButtons, {}, {}}, {QStringLiteral("/next"), twoButtons, {}, {}}}, {});
    router.view()->show();
    router.view()->activateWindow();
    // QApplication::focusWidget() gives null while no window of the application is active, so the
    // focus checks need an active window first.
    ASSERT_TRUE(tobrin::test::waitUntil([&] { return router.view()->isActiveWindow(); }));
    router.go(QStringLiteral("/"));
    QWidget* home = router.currentPage();
    // Without this hook the pop would build the page afresh, and the button remembered below would
    // no longer belong to the page shown.
    Router::setShownAgainHook(home, [] {});
    auto* second = home->findChild<QPushButton*>(QStringLiteral("second"));
    second->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), second);

    router.push(QStringLiteral("/next"));
    // Moves the focus to the other page, so the button on the first page can have it after the pop
    // only if it is given back.
    router.currentPage()->findChild<QPushButton*>(QStringLiteral("first"))->setFocus();
    router.pop();
    EXPECT_EQ(router.currentPage(), home);
    EXPECT_EQ(QApplication::focusWidget(), second);
}

TEST(Router, PagesLeftWriteTheirEditsBeforeTheNextPageIsBuilt) {
    QStringList events;
    QList<RouteDefinition> routes = {
        {QStringLiteral("/a"),
         [&](const RouteState& s) {
             events << "build " + s.location;
             return labelPage(s);
         },
         {},
         {}},
        {QStringLiteral("/b"),
         [&](const RouteState& s) {
             events << "build " + s.location;
             return labelPage(s);
         },
         {},
         {}},
    };
    Router router(routes, {});
    router.go(QStringLiteral("/a"));
    Router::setLeaveHook(router.currentPage(), [&] { events << "leave /a"; });
    router.push(QStringLiteral("/b"));  // a page under another is not left
    Router::setLeaveHook(router.currentPage(), [&] { events << "leave /b"; });
    router.pop();
    router.go(QStringLiteral("/b"));
    EXPECT_EQ(events, (QStringList{"build /a", "build /b", "leave /b", "build /a", "build /b"}));

    // A go from a page left once does not leave it twice.
    events.clear();
    QWidget* page = router.currentPage();
    // The hook navigates from inside the go that is leaving its page. A count of one shows that
    // the inner go does not run the hook again, which would otherwise call itself without end.
    Router::setLeaveHook(page, [&] {
        events << "leave";
        router.go(QStringLiteral("/b"));
    });
    router.go(QStringLiteral("/a"));
    EXPECT_EQ(events.count("leave"), 1);
}

TEST(Router, AnUnknownLocationShowsPageNotFoundWithAHomeButton) {
    Router router(sampleRoutes(), {});
    // Three segments fit neither the two-segment nor the four-segment item rows. The navigation
    // still ends with a page on top, and its text names the location asked for.
    router.go(QStringLiteral("/items/1/unknown"));
    QWidget* page = router.currentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("pageNotFound"));
    EXPECT_EQ(page->findChild<QLabel*>("pageNotFoundTitle")->text(), QStringLiteral("Page Not Found"));
    EXPECT_TRUE(page->findChild<QLabel*>("pageNotFoundText")->text().contains(QStringLiteral("/items/1/unknown")));
    QTest::mouseClick(page->findChild<QPushButton*>("pageNotFoundHome"), Qt::LeftButton);
    // Waits, so the test also holds if the navigation happens only after the click has been
    // delivered.
    ASSERT_TRUE(tobrin::test::waitUntil([&] { return router.currentLocation() == QLatin1String("/"); }));
}

TEST(Router, SystemBackAsksThePageThenPops) {
    Router router(sampleRoutes(), {});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(router.view());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    router.go(QStringLiteral("/"));
    router.push(QStringLiteral("/items/new"));
    bool refuse = true;
    int asked = 0;
    // Returning true means the page has dealt with the request, so nothing is popped; returning
    // false lets the router go on and pop. The variable is captured by reference, so the test can
    // change the answer between the two requests.
    Router::setBackHook(router.currentPage(), [&] {
        ++asked;
        return refuse;
    });
    // The result is true although the depth stays at 2: it says that the request was used up, not
    // that a page was removed.
    EXPECT_TRUE(router.handleSystemBack());
    EXPECT_EQ(router.depth(), 2);
    refuse = false;
    // Alt+Left takes the same way as the direct call: the page is asked a second time and, as it
    // no longer refuses, the depth falls to 1.
    QTest::keyClick(router.currentPage(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(router.depth(), 1);
    EXPECT_FALSE(router.handleSystemBack());  // nothing left to pop
    EXPECT_EQ(Router::of(router.currentPage()), &router);
}

TEST(Router, AScreenThatFailsToBuildShowsTheErrorPageAndIsReported) {
    QStringList reported;
    // The error hook belongs to the whole process, and this one refers to a local list. The
    // previous hook is therefore kept and put back before the list goes out of scope.
    auto previous = tobrin::engine::setErrorHook(tobrin::engine::ErrorSource::Framework,
                                                 [&](const tobrin::engine::UncaughtError& e) { reported << e.message; });
    QList<RouteDefinition> routes{{QStringLiteral("/broken"),
                                   [](const RouteState&) -> QWidget* { throw std::runtime_error("screen failed"); },
                                   {},
                                   {}}};
    Router router(routes, {});
    router.go(QStringLiteral("/broken"));
    tobrin::engine::setErrorHook(tobrin::engine::ErrorSource::Framework, previous);
    // The exception does not leave go: the router shows its error page, with the same object name
    // as for an unknown location, and the message is reported exactly once.
    EXPECT_EQ(router.currentPage()->objectName(), QStringLiteral("pageNotFound"));
    EXPECT_EQ(reported, QStringList{QStringLiteral("screen failed")});
}

TEST(Router, RebuildingPagesKeepsTheStackAndThePagesKept) {
    Router router(sampleRoutes(), {});
    router.go(QStringLiteral("/"));
    router.push(QStringLiteral("/items/7"));
    router.push(QStringLiteral("/items/7/parts/p1"));
    QWidget* top = router.currentPage();
    ASSERT_EQ(router.depth(), 3);
    // Only the middle page cannot keep itself: it alone is built afresh, in its place.
    QList<const QWidget*> asked;
    QWidget* middleBefore = nullptr;
    // The function answers for a page at a time: true keeps it, false has it built again from its
    // location. Asking three times shows that covered pages are included, not just the one on top.
    router.rebuildPages([&](const QWidget* page) {
        asked.append(page);
        const bool middle = qobject_cast<const QLabel*>(page)->text() == QStringLiteral("/items/7");
        if (middle) {
            // The cast only stores the address for the comparison after the pop; the page is not
            // changed through it.
            middleBefore = const_cast<QWidget*>(page);
        }
        return !middle;
    });
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(router.depth(), 3);
    // The top page is the same widget as before, although the one beneath it was replaced.
    EXPECT_EQ(router.currentPage(), top);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/items/7/parts/p1"));
    router.pop();
    ASSERT_NE(router.currentPage(), nullptr);
    EXPECT_NE(router.currentPage(), middleBefore);
    EXPECT_EQ(pageText(router), QStringLiteral("/items/7"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/items/7"));
}
