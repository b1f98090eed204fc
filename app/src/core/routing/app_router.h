#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "platform/router/router.h"

class QWidget;

namespace tobrin {

class SyncSessionGate;

// What a route asks to be built: the screen's class name and its arguments, in the order the screen
// takes them. Screens are made from requests by the application's screen factory, so the route table
// itself can be read and tested without building any widget.
struct ScreenRequest {
    QString screen;
    QList<QPair<QString, QVariant>> arguments;

    QVariant argument(const QString& name) const;
    bool hasArgument(const QString& name) const;
};

using ScreenFactory = std::function<QWidget*(const ScreenRequest&)>;

// One row of the application's route table.
struct AppRoute {
    QString pattern;
    std::function<ScreenRequest(const RouteState&)> request;  // empty for a fixed redirect
    std::function<QString(const RouteState&)> identityKey;    // empty: the location is the identity
    QString redirectTo;
};

// The locations every visitor may open, signed in or not.
bool isSessionExemptPath(const QString& path);

// Keeps a user without a session away from every screen but the exempt ones: a signed-out user goes
// to "/auth/welcome" (except to the registration of an organisation, which makes a session of its own),
// a user whose session is not known yet to the splash "/", a signed-in user who must change the
// temporary password to "/auth/change-password". Nothing (proceed) otherwise.
std::optional<QString> authSessionRedirect(const QString& path, std::optional<bool> mustChangePassword,
                                           std::optional<bool> signedIn);

// True for a location inside the application: a path that starts with one "/" and matches a route of the
// table (a query may follow). Anything else (a URL with a scheme or host, "//...", a path no route serves)
// is not one.
bool isInAppLocation(const QString& location);

// The route table, in table order.
const QList<AppRoute>& appRoutes();

// The router of the application: the route table over `factory`, the session redirect reading `gate`
// at every navigation, a redirect limit of 5, starting at "/".
std::unique_ptr<Router> createAppRouter(const SyncSessionGate& gate, ScreenFactory factory);

// The route table as router definitions whose pages come from `factory` (tests pair it with a redirect
// of their own).
QList<RouteDefinition> appRouteDefinitions(const ScreenFactory& factory);

}  // namespace tobrin
