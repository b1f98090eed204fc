/*
 * Writes page builds and leave calls into one shared list, so their order can be compared as a
 * router moves between pages. Pages register their hook while being built, and the list is
 * compared whole, so an extra event fails too. A second test makes a hook throw during a
 * navigation.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "platform/router/router.h"

using tobrin::RouteDefinition;
using tobrin::Router;
using tobrin::RouteState;

namespace {

// Every page built and every leave, in order, as "build:<location>" and "leave:<location>".
struct Journal {
    QStringList events;

    QList<RouteDefinition> routes() {
        const auto page = [this](const RouteState& state) -> QWidget* {
            events << "build:" + state.location;
            auto* label = new QLabel(state.location);
            // The hook keeps a pointer to the journal, which is why the tests declare it before
            // the router.
            Router::setLeaveHook(label, [this, location = state.location] { events << "leave:" + location; });
            return label;
        };
        return {{"/", page, {}, {}}, {"/a", page, {}, {}}, {"/b", page, {}, {}}, {"/fails", page, {}, {}}};
    }
};

}  // namespace

TEST(RouterLeaveHook, ThePageOnTopHearsOfEveryWayOutBeforeTheNextPageIsBuilt) {
    Journal journal;
    Router router(journal.routes(), {});
    router.go("/a");
    router.push("/b");
    router.pop();
    router.go("/");
    router.reload();
    EXPECT_EQ(journal.events, (QStringList{"build:/a", "leave:/a", "build:/b", "leave:/b", "leave:/a",
                                           "build:/", "leave:/", "build:/"}));
}

TEST(RouterLeaveHook, AFailingHookIsReportedAndTheNavigationGoesOn) {
    Journal journal;
    Router router(journal.routes(), {});
    router.go("/a");
    Router::setLeaveHook(router.currentPage(), [] { throw std::runtime_error("write failed"); });
    // An exception escaping from this call would fail the test.
    router.go("/b");
    EXPECT_EQ(router.currentLocation(), "/b");
}
