/*
 * Opens locations against the app's real route table and session gate, and checks where each one
 * ends, which screen is asked for and which arguments it gets. RouteHarness replaces the real
 * screens with QLabels that carry the screen name, and keeps the ScreenRequests in a list that its
 * pages point into by index. After a location is opened, the gate has run with the harness's
 * flags, redirects have been followed and the builder has been called, so a test can read the
 * outcome straight away. The pages are real widgets, so a QApplication must exist first.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "core/routing/app_router.h"

using tobrin::appRouteDefinitions;
using tobrin::authSessionRedirect;
using tobrin::Router;
using tobrin::RouteState;
using tobrin::ScreenRequest;

namespace {

// Session flags as the gate would hold them.
struct Flags {
    // Unset means not known yet, which the gate tells apart from false: with signedIn unset
    // /dashboard goes to "/", with false it goes to "/auth/welcome".
    std::optional<bool> signedIn;
    std::optional<bool> mustChange;
};

// A router over the real route table whose pages remember the request they were built from.
class RouteHarness {
public:
    explicit RouteHarness(Flags flags = {true, false})
        : flags_(flags),
          router_(appRouteDefinitions([this](const ScreenRequest& request) {
                      auto* page = new QLabel(request.screen);
                      // The size is read before the append, so it is the index the new entry will
                      // get: the first page stores 0, the second 1. Appending first would make
                      // every page point one too far.
                      page->setProperty("request", QVariant::fromValue(static_cast<int>(requests_.size())));
                      requests_.append(request);
                      return page;
                  }),
                  [this](const RouteState& state) {
                      // The argument order is mustChange, then signedIn, the reverse of Flags.
                      // Both are optional<bool>, so a swap would still compile. The flags are read
                      // through this on each call, not copied when the router is made.
                      return authSessionRedirect(state.path(), flags_.mustChange, flags_.signedIn);
                  }) {}

    // The location the router ends on and the screen it built there ("error" for the error page).
    std::pair<QString, QString> open(const QString& location) {
        router_.go(location);
        return {router_.currentLocation(), screen()};
    }
    // The error page has to be recognised by its object name before the cast, because only the
    // builder's pages are known here to be QLabels. With no page at all the answer is an empty
    // string.
    QString screen() const {
        QWidget* page = router_.currentPage();
        if (page == nullptr) {
            return {};
        }
        if (page->objectName() == QLatin1String("pageNotFound")) {
            return QStringLiteral("error");
        }
        return qobject_cast<QLabel*>(page)->text();
    }
    // Valid only while the current page came from the builder: a page without the property would
    // read as index 0, which is the first request.
    ScreenRequest request() const { return requests_.at(router_.currentPage()->property("request").toInt()); }
    Router& router() { return router_; }
    void setFlags(Flags flags) { flags_ = flags; }

private:
    // The router's callbacks use flags_ and requests_ through this, so both are declared ahead of
    // router_: they are built before it and outlive it.
    Flags flags_;
    QList<ScreenRequest> requests_;
    Router router_;
};

}  // namespace

// Pins the row count and three positions rather than every pattern. The count is an ASSERT, so a
// shorter table ends the test before routes[7] is read.
TEST(AppRoutes, TheTableHasEveryRowInOrder) {
    const auto& routes = tobrin::appRoutes();
    ASSERT_EQ(routes.size(), 59);
    EXPECT_EQ(routes.first().pattern, QStringLiteral("/"));
    EXPECT_EQ(routes[7].pattern, QStringLiteral("/dashboard"));
    EXPECT_EQ(routes.last().pattern, QStringLiteral("/settings/pilot-readiness"));
}

TEST(AppRoutes, TheSessionRedirectKeepsUsersWhereTheyBelong) {
    struct Case {
        Flags flags;
        const char* path;
        std::optional<QString> target;
    };
    const std::optional<QString> stay;
    const QString welcome = QStringLiteral("/auth/welcome");
    const QString splash = QStringLiteral("/");
    const QString change = QStringLiteral("/auth/change-password");
    // Sign-in unknown gives the splash and signed out gives the welcome page; only for a signed-in
    // user does the password flag matter. So {true, true} on /dashboard goes to
    // /auth/change-password, while {false, unset} goes to /auth/welcome.
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, "/dashboard", splash},
        {{false, std::nullopt}, "/dashboard", welcome},
        {{true, true}, "/dashboard", change},
        {{true, false}, "/dashboard", stay},
        {{true, std::nullopt}, "/dashboard", stay},  // an unknown password flag counts as false
        {{false, false}, "/settings/status", welcome},
        {{std::nullopt, std::nullopt}, "/settings/status", splash},
        // Exempt paths proceed whatever the gate says, with or without a query.
        {{std::nullopt, std::nullopt}, "/", stay},
        {{false, false}, "/auth/welcome", stay},
        {{true, true}, "/auth/change-password", stay},
        {{false, false}, "/startup-error", stay},
        {{std::nullopt, std::nullopt}, "/settings/error-log", stay},
        {{true, true}, "/settings/error-log", stay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authSessionRedirect(QString::fromLatin1(c.path), c.flags.mustChange, c.flags.signedIn), c.target)
            << c.path;
    }
}

TEST(AppRoutes, LocationsEndWhereTheGateAndTheFixedRedirectsSay) {
    struct Case {
        Flags flags;
        const char* location;
        const char* endsAt;
        const char* screen;
    };
    // Gate and table redirects combine: /auth/companies/add becomes /settings/companies/new for a
    // signed-in user but ends at /auth/welcome for a signed-out one. Error rows keep the location
    // that was asked for, so /documents/abc is still reported as /documents/abc.
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, "/dashboard", "/", "SplashScreen"},
        {{false, false}, "/dashboard", "/auth/welcome", "AccountWelcomeScreen"},
        {{true, true}, "/dashboard", "/auth/change-password", "AccountChangePasswordScreen"},
        {{true, false}, "/dashboard", "/dashboard", "HomeShell"},
        {{false, false}, "/startup-error?code=STARTUP_DB_FAILED", "/startup-error?code=STARTUP_DB_FAILED",
         "StartupErrorScreen"},
        {{std::nullopt, std::nullopt}, "/settings/error-log", "/settings/error-log", "ErrorLogScreen"},
        {{false, false}, "/settings/status", "/auth/welcome", "AccountWelcomeScreen"},
        {{true, false}, "/auth/companies/add", "/settings/companies/new", "CompanyEditScreen"},
        {{true, false}, "/auth/companies", "/settings/companies", "CompaniesScreen"},
        {{false, false}, "/auth/companies/add", "/auth/welcome", "AccountWelcomeScreen"},
        {{true, false}, "/documents/abc", "/documents/abc", "error"},
        {{true, false}, "/settings/xyz", "/settings/xyz", "error"},
        {{true, false}, "/documents/new", "/documents/new", "DocumentTypeSelectScreen"},
        {{true, false}, "/documents/history", "/documents/history", "DocumentsHistoryScreen"},
        {{true, false}, "/documents/d1/work-order/items/cost/i9/edit", "/documents/d1/work-order/items/cost/i9/edit",
         "WorkOrderItemEditScreen"},
    };
    for (const Case& c : cases) {
        RouteHarness harness(c.flags);
        const auto [location, screen] = harness.open(QString::fromLatin1(c.location));
        EXPECT_EQ(location, QString::fromLatin1(c.endsAt)) << c.location;
        EXPECT_EQ(screen, QString::fromLatin1(c.screen)) << c.location;
    }
}

TEST(AppRoutes, TypedParametersFallBackInsteadOfFailing) {
    struct Case {
        const char* location;
        const char* argument;
        QVariant value;
    };
    // Words are matched exactly and an unknown one becomes the default: tab=Company and tab=xyz
    // both give "home", block/xyz gives "inspectionBasis". An id left out of the query arrives as
    // a null QVariant, not as a missing argument.
    const Case cases[] = {
        {"/dashboard", "initialTab", QStringLiteral("home")},
        {"/dashboard?tab=history", "initialTab", QStringLiteral("history")},
        {"/dashboard?tab=company", "initialTab", QStringLiteral("company")},
        {"/dashboard?tab=Company", "initialTab", QStringLiteral("home")},
        {"/dashboard?tab=", "initialTab", QStringLiteral("home")},
        {"/dashboard?tab=xyz", "initialTab", QStringLiteral("home")},
        {"/documents/abc/block/client", "block", QStringLiteral("client")},
        {"/documents/abc/block/xyz", "block", QStringLiteral("inspectionBasis")},
        {"/documents/abc/work-order/block/workOrderNote", "block", QStringLiteral("workOrderNote")},
        {"/documents/abc/work-order/items/materials", "kind", QStringLiteral("materials")},
        {"/documents/abc/work-order/items/xyz", "kind", QStringLiteral("operations")},
        {"/documents/abc/defects?from=preview", "fromPreview", true},
        {"/documents/abc/defects?from=Preview", "fromPreview", false},
        {"/documents/abc/defects?from=", "fromPreview", false},
        {"/documents/abc/defects", "fromPreview", false},
        {"/documents/abc/photos?defectId=d7", "defectId", QStringLiteral("d7")},
        {"/documents/abc/photos", "stageId", QVariant()},
        {"/documents/abc/defects/new", "defectId", QVariant()},
        {"/documents/abc/preview?source=history", "source", QStringLiteral("history")},
        {"/directory/clients/new?returnDocumentId=d1&returnBlock=client", "returnBlock", QStringLiteral("client")},
        {"/startup-error", "code", QVariant()},
        {"/excel/import/equipment", "type", QStringLiteral("equipment")},
        {"/excel/import/defect_templates", "type", QStringLiteral("defect_templates")},
        {"/excel/import/Equipment", "type", QStringLiteral("clients")},
        {"/excel/import/xyz", "type", QStringLiteral("clients")},
        {"/auth/join", "memberships", QVariantList{}},
    };
    for (const Case& c : cases) {
        RouteHarness harness;
        harness.open(QString::fromLatin1(c.location));
        const ScreenRequest request = harness.request();
        // Presence is checked apart from the value because a null QVariant is itself an expected
        // value, as for stageId. The first missing argument ends the whole test, so later rows do
        // not run.
        ASSERT_TRUE(request.hasArgument(QString::fromLatin1(c.argument))) << c.location;
        EXPECT_EQ(request.argument(QString::fromLatin1(c.argument)), c.value) << c.location;
    }
    RouteHarness harness;
    harness.open(QStringLiteral("/excel/result?type=clients&total=3&failed=1"));
    const QVariantMap query = harness.request().argument(QStringLiteral("query")).toMap();
    EXPECT_EQ(query.value(QStringLiteral("total")).toString(), QStringLiteral("3"));
    EXPECT_EQ(query.size(), 3);
}

TEST(AppRoutes, IdentityKeysDecideWhetherAScreenIsBuiltAfresh) {
    RouteHarness harness;
    harness.open(QStringLiteral("/documents/abc/block/company"));
    QWidget* company = harness.router().currentPage();
    harness.open(QStringLiteral("/documents/abc/block/client"));
    QWidget* client = harness.router().currentPage();
    EXPECT_NE(client, company);
    // Same block of the same document: the same page, shown again; it has no hook of its own, so it
    // is built afresh and reads the document again.
    harness.open(QStringLiteral("/documents/abc/block/client?from=preview"));
    EXPECT_NE(harness.router().currentPage(), client);

    harness.open(QStringLiteral("/dashboard?tab=history"));
    QWidget* shell = harness.router().currentPage();
    // The hook's body does not matter; having one is what lets the router keep the page. The same
    // location then returns the same widget, while another tab still gets a new one.
    Router::setShownAgainHook(shell, [] {});
    harness.open(QStringLiteral("/dashboard?tab=history"));
    EXPECT_EQ(harness.router().currentPage(), shell);
    harness.open(QStringLiteral("/dashboard?tab=settings"));
    EXPECT_NE(harness.router().currentPage(), shell);
}

TEST(AppRoutes, ARedirectLoopEndsOnPageNotFound) {
    // A gate that sends every location to a fixed redirect that comes back to it.
    Router router(appRouteDefinitions([](const ScreenRequest& r) { return new QLabel(r.screen); }),
                  [](const RouteState& state) -> std::optional<QString> {
                      // The table turns /auth/companies into /settings/companies and this gate
                      // turns that back into /auth/companies. Neither step reaches a screen, so
                      // the router itself has to break off and show the error page.
                      if (state.path() == QLatin1String("/settings/companies")) {
                          return QStringLiteral("/auth/companies");
                      }
                      return std::nullopt;
                  });
    router.go(QStringLiteral("/auth/companies"));
    EXPECT_EQ(router.currentPage()->objectName(), QStringLiteral("pageNotFound"));
}
