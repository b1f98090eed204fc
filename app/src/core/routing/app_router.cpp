/*
 * Holds the table of the app's routes and makes a router from it. An entry either redirects or
 * describes a screen as a name with a list of named arguments, worked out from the path and query
 * of the location being opened. createAppRouter joins these descriptions with the caller's
 * factory, which turns a description into the real screen, and with a session check that may send
 * the user elsewhere first. The same table, built once, also decides whether a text is a location
 * the app has a route for.
 */
#include "core/routing/app_router.h"

#include "core/navigation/nav_tab.h"
#include "features/documents/domain/document_block.h"
#include "features/excel/domain/excel_data_type.h"
#include "features/sync/data/sync_session_gate.h"
#include "features/work_order/domain/work_order_line.h"

namespace tobrin {
namespace {

using Args = QList<QPair<QString, QVariant>>;

// An absent query parameter is an invalid (null) argument; a present one its decoded text.
QVariant query(const RouteState& state, const QString& key) {
    const std::optional<QString> value = state.queryParameter(key);
    // A parameter that is present but empty still gives a valid QVariant, so a receiver has to
    // test validity, not emptiness, to learn whether it was given.
    return value ? QVariant(*value) : QVariant();
}

// An empty optional never equals a string, so a missing parameter gives false, as does any value
// other than exactly "preview".
bool fromPreview(const RouteState& state) { return state.queryParameter(QStringLiteral("from")) == QStringLiteral("preview"); }

QString id(const RouteState& state) { return state.pathParameter(QStringLiteral("id")); }

QString blockName(const RouteState& state) {
    // The segment goes through the enum and back to text, so the screen argument and the identity
    // key both carry the spelling of storageText and not whatever stood in the path.
    return storageText(documentBlockFromStorage(state.pathParameter(QStringLiteral("block"))));
}

QString kindName(const RouteState& state) {
    // The same round trip as blockName, here for the kind of a work order line.
    return workOrderLineKindStorageValue(workOrderLineKindFromStorage(state.pathParameter(QStringLiteral("kind"))));
}

// Describes a screen without creating it. Without `arguments` the request carries an empty list,
// and without `identityKey` the route's key function stays empty.
AppRoute screen(const QString& pattern, const QString& name,
                std::function<Args(const RouteState&)> arguments = {},
                std::function<QString(const RouteState&)> identityKey = {}) {
    AppRoute route;
    route.pattern = pattern;
    // The name and the argument function are captured by value because the closure stays in the
    // route table long after this call has returned.
    route.request = [name, arguments = std::move(arguments)](const RouteState& state) {
        return ScreenRequest{name, arguments ? arguments(state) : Args{}};
    };
    route.identityKey = std::move(identityKey);
    return route;
}

// Leaves `request` empty, and appRouteDefinitions relies on that to give the route no screen
// builder.
AppRoute redirect(const QString& pattern, const QString& target) {
    AppRoute route;
    route.pattern = pattern;
    route.redirectTo = target;
    return route;
}

// The arguments of the directory editor after the table and the row id.
Args directoryEditTail(const RouteState& s) {
    // The flag is a definite true or false, while the other four arguments are null when the query
    // lacks them.
    return {{QStringLiteral("returnDocumentId"), query(s, QStringLiteral("returnDocumentId"))},
            {QStringLiteral("returnBlock"), query(s, QStringLiteral("returnBlock"))},
            {QStringLiteral("fromPreview"), fromPreview(s)},
            {QStringLiteral("clientId"), query(s, QStringLiteral("clientId"))},
            {QStringLiteral("returnRoute"), query(s, QStringLiteral("returnRoute"))}};
}

Args documentAndFlag(const RouteState& s) {
    return {{QStringLiteral("documentId"), id(s)}, {QStringLiteral("fromPreview"), fromPreview(s)}};
}

Args photoArgs(const RouteState& s, bool withPhoto) {
    Args args{{QStringLiteral("documentId"), id(s)}};
    // The group screen has no photo in its path, so there the argument is left out altogether and
    // not passed as null; hasArgument can tell these two cases apart.
    if (withPhoto) {
        args.append({QStringLiteral("photoId"), s.pathParameter(QStringLiteral("photoId"))});
    }
    args.append({QStringLiteral("defectId"), query(s, QStringLiteral("defectId"))});
    args.append({QStringLiteral("stageId"), query(s, QStringLiteral("stageId"))});
    args.append({QStringLiteral("fromPreview"), fromPreview(s)});
    return args;
}

// A child editor: document id, the child's id (null for a new one), the flag.
std::function<Args(const RouteState&)> childEditor(const QString& idName, const QString& segment) {
    // The returned closure holds its own copies of both names and reads the path at each request.
    // For "/documents/7/defects/12/edit" the child is "12"; "/documents/7/defects/new" has no such
    // segment, so the argument becomes null and the editor starts a new entry.
    return [idName, segment](const RouteState& s) {
        const QString child = s.pathParameter(segment);
        return Args{{QStringLiteral("documentId"), id(s)},
                    {idName, child.isEmpty() ? QVariant() : QVariant(child)},
                    {QStringLiteral("fromPreview"), fromPreview(s)}};
    };
}

// An empty type becomes a null argument, so plain "/documents/new" differs from the three preset
// variants by the validity of the value.
Args presetType(const QString& type) { return {{QStringLiteral("presetType"), type.isEmpty() ? QVariant() : QVariant(type)}}; }

// Has the signature of an argument function so that it can be passed by name, although the value
// does not depend on the state.
Args embeddedFalse(const RouteState&) { return {{QStringLiteral("embedded"), false}}; }

// No location fits two of these patterns: those with the same number of segments differ in some
// fixed word, so their order does not decide which screen opens. An entry such as "/documents/:id"
// would break this, since it also fits "/documents/new" and "/documents/history".
QList<AppRoute> buildRoutes() {
    // Only a common prefix: no entry has it as its whole pattern.
    const QString wo = QStringLiteral("/documents/:id/work-order");
    return {
        screen(QStringLiteral("/"), QStringLiteral("SplashScreen")),
        screen(QStringLiteral("/auth/welcome"), QStringLiteral("AccountWelcomeScreen")),
        screen(QStringLiteral("/auth/change-password"), QStringLiteral("AccountChangePasswordScreen")),
        screen(QStringLiteral("/auth/join"), QStringLiteral("JoinCompanyScreen"),
               [](const RouteState& s) {
                   // The pending memberships travel as the navigation's attached list.
                   return Args{{QStringLiteral("memberships"),
                                s.extra.canConvert<QVariantList>() ? s.extra : QVariant(QVariantList{})}};
               }),
        redirect(QStringLiteral("/auth/companies"), QStringLiteral("/settings/companies")),
        redirect(QStringLiteral("/auth/companies/add"), QStringLiteral("/settings/companies/new")),
        screen(QStringLiteral("/startup-error"), QStringLiteral("StartupErrorScreen"),
               [](const RouteState& s) { return Args{{QStringLiteral("code"), query(s, QStringLiteral("code"))}}; }),
        screen(
            QStringLiteral("/dashboard"), QStringLiteral("HomeShell"),
            [](const RouteState& s) {
                // The text goes through NavTab and back, so the shell always gets a known name:
                // "?tab=settings" passes "settings", while a missing or unknown tab passes "home".
                return Args{{QStringLiteral("initialTab"),
                             navTabName(navTabFromName(s.queryParameter(QStringLiteral("tab")).value_or(QString())))}};
            },
            [](const RouteState& s) {
                // Must normalise exactly as the argument does. This way "/dashboard" and
                // "/dashboard?tab=home" open the same tab and also share one key.
                return navTabName(navTabFromName(s.queryParameter(QStringLiteral("tab")).value_or(QString())));
            }),
        screen(QStringLiteral("/directory/:table"), QStringLiteral("DirectoryListScreen"),
               [](const RouteState& s) { return Args{{QStringLiteral("table"), s.pathParameter(QStringLiteral("table"))}}; }),
        screen(QStringLiteral("/directory/:table/new"), QStringLiteral("DirectoryEditScreen"),
               [](const RouteState& s) {
                   // A null rowId means a new row. Args is a list, so + appends the tail shared
                   // with the edit route after these two arguments.
                   return Args{{QStringLiteral("table"), s.pathParameter(QStringLiteral("table"))},
                               {QStringLiteral("rowId"), QVariant()}} +
                          directoryEditTail(s);
               }),
        screen(QStringLiteral("/directory/:table/:id/edit"), QStringLiteral("DirectoryEditScreen"),
               [](const RouteState& s) {
                   // The same screen and tail as for a new row, with the row id now taken from the
                   // path.
                   return Args{{QStringLiteral("table"), s.pathParameter(QStringLiteral("table"))},
                               {QStringLiteral("rowId"), id(s)}} +
                          directoryEditTail(s);
               }),
        screen(QStringLiteral("/documents/new"), QStringLiteral("DocumentTypeSelectScreen"),
               [](const RouteState&) { return presetType({}); }),
        screen(QStringLiteral("/documents/new/defect-report"), QStringLiteral("DocumentTypeSelectScreen"),
               [](const RouteState&) { return presetType(QStringLiteral("defectReport")); }),
        screen(QStringLiteral("/documents/new/inspection-act"), QStringLiteral("DocumentTypeSelectScreen"),
               [](const RouteState&) { return presetType(QStringLiteral("inspectionAct")); }),
        screen(QStringLiteral("/documents/new/work-order"), QStringLiteral("DocumentTypeSelectScreen"),
               [](const RouteState&) { return presetType(QStringLiteral("workOrder")); }),
        screen(QStringLiteral("/documents/:id/edit"), QStringLiteral("DocumentEditScreen"),
               [](const RouteState& s) { return Args{{QStringLiteral("documentId"), id(s)}}; }),
        screen(
            QStringLiteral("/documents/:id/block/:block"), QStringLiteral("DocumentBlockEditScreen"),
            [](const RouteState& s) {
                // The block passed here and the one in the identity key below come from the same
                // helper, so the two cannot name different blocks.
                return Args{{QStringLiteral("documentId"), id(s)},
                            {QStringLiteral("block"), blockName(s)},
                            {QStringLiteral("fromPreview"), fromPreview(s)}};
            },
            [](const RouteState& s) { return QStringLiteral("block-%1-%2").arg(id(s), blockName(s)); }),
        screen(
            wo + QStringLiteral("/block/:block"), QStringLiteral("WorkOrderBlockEditScreen"),
            [](const RouteState& s) {
                return Args{{QStringLiteral("documentId"), id(s)},
                            {QStringLiteral("block"), blockName(s)},
                            {QStringLiteral("fromPreview"), fromPreview(s)}};
            },
            [](const RouteState& s) { return QStringLiteral("wo-block-%1-%2").arg(id(s), blockName(s)); }),
        screen(
            wo + QStringLiteral("/items/:kind"), QStringLiteral("WorkOrderItemsScreen"),
            [](const RouteState& s) {
                return Args{{QStringLiteral("documentId"), id(s)},
                            {QStringLiteral("kind"), kindName(s)},
                            {QStringLiteral("fromPreview"), fromPreview(s)}};
            },
            [](const RouteState& s) { return QStringLiteral("wo-items-%1-%2").arg(id(s), kindName(s)); }),
        screen(
            wo + QStringLiteral("/items/:kind/new"), QStringLiteral("WorkOrderItemEditScreen"),
            [](const RouteState& s) {
                // itemId is passed as null and not left out, so the editor finds the same four
                // argument names for a new line as for an existing one.
                return Args{{QStringLiteral("documentId"), id(s)},
                            {QStringLiteral("kind"), kindName(s)},
                            {QStringLiteral("itemId"), QVariant()},
                            {QStringLiteral("fromPreview"), fromPreview(s)}};
            },
            [](const RouteState& s) { return QStringLiteral("wo-item-new-%1-%2").arg(id(s), kindName(s)); }),
        screen(
            wo + QStringLiteral("/items/:kind/:itemId/edit"), QStringLiteral("WorkOrderItemEditScreen"),
            [](const RouteState& s) {
                return Args{{QStringLiteral("documentId"), id(s)},
                            {QStringLiteral("kind"), kindName(s)},
                            {QStringLiteral("itemId"), s.pathParameter(QStringLiteral("itemId"))},
                            {QStringLiteral("fromPreview"), fromPreview(s)}};
            },
            [](const RouteState& s) {
                // The item id is part of the key, so two lines of one order get different keys.
                // Passing all three texts to a single arg() call fills the markers in one pass;
                // with chained calls, a "%2" inside an id would be taken for a marker.
                return QStringLiteral("wo-item-edit-%1-%2-%3")
                    .arg(id(s), kindName(s), s.pathParameter(QStringLiteral("itemId")));
            }),
        screen(QStringLiteral("/documents/:id/photos"), QStringLiteral("PhotoGroupScreen"),
               [](const RouteState& s) { return photoArgs(s, false); }),
        screen(QStringLiteral("/documents/:id/photos/:photoId"), QStringLiteral("PhotoViewerScreen"),
               [](const RouteState& s) { return photoArgs(s, true); }),
        screen(QStringLiteral("/documents/:id/photos/:photoId/annotate"), QStringLiteral("PhotoAnnotationScreen"),
               [](const RouteState& s) { return photoArgs(s, true); }),
        screen(QStringLiteral("/documents/:id/defects"), QStringLiteral("DefectsListScreen"), documentAndFlag),
        screen(QStringLiteral("/documents/:id/defects/new"), QStringLiteral("DefectEditScreen"),
               childEditor(QStringLiteral("defectId"), QStringLiteral("defectId"))),
        screen(QStringLiteral("/documents/:id/defects/:defectId/edit"), QStringLiteral("DefectEditScreen"),
               childEditor(QStringLiteral("defectId"), QStringLiteral("defectId"))),
        screen(QStringLiteral("/documents/:id/stages"), QStringLiteral("InspectionStagesListScreen"), documentAndFlag),
        screen(QStringLiteral("/documents/:id/stages/new"), QStringLiteral("InspectionStageEditScreen"),
               childEditor(QStringLiteral("stageId"), QStringLiteral("stageId"))),
        screen(QStringLiteral("/documents/:id/stages/:stageId/edit"), QStringLiteral("InspectionStageEditScreen"),
               childEditor(QStringLiteral("stageId"), QStringLiteral("stageId"))),
        screen(QStringLiteral("/documents/:id/signatures"), QStringLiteral("SignaturesListScreen"), documentAndFlag),
        screen(QStringLiteral("/documents/:id/signatures/new"), QStringLiteral("SignatureEditScreen"),
               childEditor(QStringLiteral("signatureId"), QStringLiteral("signatureId"))),
        screen(QStringLiteral("/documents/:id/signatures/:signatureId/edit"), QStringLiteral("SignatureEditScreen"),
               childEditor(QStringLiteral("signatureId"), QStringLiteral("signatureId"))),
        screen(QStringLiteral("/documents/:id/signatures/:signatureId/pad"), QStringLiteral("SignaturePadScreen"),
               childEditor(QStringLiteral("signatureId"), QStringLiteral("signatureId"))),
        screen(QStringLiteral("/documents/:id/preview"), QStringLiteral("DraftPreviewScreen"),
               [](const RouteState& s) {
                   // `source` is passed on as written in the query, or null when absent, without
                   // the round trip through an enum that blocks and kinds get.
                   return Args{{QStringLiteral("documentId"), id(s)},
                               {QStringLiteral("source"), query(s, QStringLiteral("source"))},
                               {QStringLiteral("embedded"), false}};
               }),
        screen(QStringLiteral("/documents/history"), QStringLiteral("DocumentsHistoryScreen"), embeddedFalse),
        screen(QStringLiteral("/excel"), QStringLiteral("ImportExportScreen")),
        screen(QStringLiteral("/excel/import/:type"), QStringLiteral("ImportPreviewScreen"),
               [](const RouteState& s) {
                   // Normalised through the enum like blocks and kinds, so the screen receives a
                   // storage value and not the raw segment.
                   const ExcelDataType type = excelDataTypeFromStorage(s.pathParameter(QStringLiteral("type")));
                   return Args{{QStringLiteral("type"), excelDataTypeStorageValue(type)}};
               }),
        screen(QStringLiteral("/excel/result"), QStringLiteral("ImportResultScreen"),
               [](const RouteState& s) {
                   // This screen takes the whole query as a single argument, so the entries are
                   // copied into a QVariantMap, which a QVariant can hold. The values stay text: a
                   // count of 3 arrives as the string "3".
                   QVariantMap map;
                   const QMap<QString, QString> all = s.parsed.queryParameters();
                   for (auto it = all.begin(); it != all.end(); ++it) {
                       map.insert(it.key(), it.value());
                   }
                   return Args{{QStringLiteral("query"), map}};
               }),
        screen(QStringLiteral("/excel/log"), QStringLiteral("ImportLogScreen")),
        screen(QStringLiteral("/excel/export"), QStringLiteral("ExportScreen")),
        screen(QStringLiteral("/settings"), QStringLiteral("SettingsScreen"), embeddedFalse),
        screen(QStringLiteral("/settings/directories"), QStringLiteral("DirectoriesMenuScreen"), embeddedFalse),
        screen(QStringLiteral("/settings/companies"), QStringLiteral("CompaniesScreen"), embeddedFalse),
        screen(QStringLiteral("/settings/companies/new"), QStringLiteral("CompanyEditScreen"),
               [](const RouteState& s) {
                   // "?organisation=1": the company becomes the account's organisation (from the join
                   // screen).
                   return Args{{QStringLiteral("companyId"), QVariant()},
                               {QStringLiteral("asOrganisation"),
                                s.queryParameter(QStringLiteral("organisation")) == QStringLiteral("1")}};
               }),
        screen(QStringLiteral("/settings/companies/:id/edit"), QStringLiteral("CompanyEditScreen"),
               [](const RouteState& s) { return Args{{QStringLiteral("companyId"), id(s)}}; }),
        screen(QStringLiteral("/settings/status"), QStringLiteral("AppStatusScreen")),
        screen(QStringLiteral("/settings/sync"), QStringLiteral("SyncSettingsScreen")),
        screen(QStringLiteral("/review"), QStringLiteral("ReviewQueueScreen")),
        screen(QStringLiteral("/settings/local-sync"), QStringLiteral("LocalSyncScreen")),
        screen(QStringLiteral("/settings/sync/register"), QStringLiteral("RegisterOrganizationScreen")),
        screen(QStringLiteral("/settings/about"), QStringLiteral("AboutAppScreen")),
        screen(QStringLiteral("/settings/tester-info"), QStringLiteral("TesterInfoScreen")),
        screen(QStringLiteral("/settings/feedback"), QStringLiteral("FeedbackScreen")),
        screen(QStringLiteral("/settings/error-log"), QStringLiteral("ErrorLogScreen")),
        screen(QStringLiteral("/settings/known-issues"), QStringLiteral("KnownIssuesScreen")),
        screen(QStringLiteral("/settings/test-scenario"), QStringLiteral("TestScenarioScreen")),
        screen(QStringLiteral("/settings/test-rating"), QStringLiteral("TestRatingScreen")),
        screen(QStringLiteral("/settings/pilot-readiness"), QStringLiteral("PilotReadinessScreen")),
    };
}

}  // namespace

// Scans the list in order and returns the first match. An unknown name gives an invalid QVariant,
// just like an argument passed as null; hasArgument separates the two.
QVariant ScreenRequest::argument(const QString& name) const {
    for (const auto& [key, value] : arguments) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// Looks at the name alone, so it is true for an argument whose value is null, such as rowId on
// "/directory/:table/new".
bool ScreenRequest::hasArgument(const QString& name) const {
    for (const auto& [key, value] : arguments) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

bool isSessionExemptPath(const QString& path) {
    // Every target that authSessionRedirect can return is in this list, so following a redirect
    // cannot cause another one. A new target has to be added here too, or the check could send the
    // user round in circles. Paths are compared whole: "/auth/join", for example, is not exempt.
    static const QStringList exempt{QStringLiteral("/"), QStringLiteral("/auth/welcome"),
                                    QStringLiteral("/auth/change-password"), QStringLiteral("/startup-error"),
                                    QStringLiteral("/settings/error-log")};
    return exempt.contains(path);
}

// Returns the path to open instead, or nothing to let the navigation go on. The order matters:
// exempt paths pass first, then a signed-out and an undecided session are dealt with, so the
// password flag counts only for a user known to be signed in.
std::optional<QString> authSessionRedirect(const QString& path, std::optional<bool> mustChangePassword,
                                           std::optional<bool> signedIn) {
    if (isSessionExemptPath(path)) {
        return std::nullopt;
    }
    // True only when the optional holds false. An empty one, meaning the answer is not known yet,
    // falls through to the next check, whereas `!signedIn` would be true for the empty one and
    // false for a held false.
    if (signedIn == false) {
        // Registering an organisation makes a session of its own: it is open to a signed-out user.
        if (path == QLatin1String("/settings/sync/register")) {
            return std::nullopt;
        }
        return QStringLiteral("/auth/welcome");
    }
    // While the session is undecided the user goes to the start page. This covers the registration
    // page too, since its exception applies only once the user is known to be signed out.
    if (!signedIn.has_value()) {
        return QStringLiteral("/");
    }
    // An unknown flag does not equal true, so a signed-in user is let through until the flag is
    // known to be set.
    if (mustChangePassword == true) {
        return QStringLiteral("/auth/change-password");
    }
    return std::nullopt;
}

// Accepts a text only if it is a path from the root whose segments fit a pattern of the table.
// Redirect entries count as well, and the session plays no part. Parameter values are not checked
// beyond being non-empty, so "/directory/abc" passes whatever "abc" is.
bool isInAppLocation(const QString& location) {
    // A URL reader takes "//name/x" as a host followed by a path, and some treat a backslash as a
    // slash, so neither form counts as a location inside the app. An empty text fails as well,
    // having no leading slash.
    if (!location.startsWith(QLatin1Char('/')) || location.startsWith(QStringLiteral("//")) ||
        location.contains(QLatin1Char('\\'))) {
        return false;
    }
    // Runs over the whole text before it is parsed, so a raw tab (0x09) or line break in the query
    // rejects it too; a space (0x20) is just outside the range.
    for (const QChar c : location) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return false;
        }
    }
    const RouteLocation parsed = RouteLocation::parse(location);
    if (parsed.hasEmptySegment()) {
        return false;
    }
    const QStringList& segments = parsed.segments();
    for (const AppRoute& route : appRoutes()) {
        // mid(1) drops the leading slash, so "/documents/:id/edit" splits into three parts with no
        // empty one in front. "/" needs its own case because splitting an empty string gives one
        // empty part and not an empty list.
        const QStringList parts =
            route.pattern == QLatin1String("/") ? QStringList() : route.pattern.mid(1).split(QLatin1Char('/'));
        // Equal counts also keep segments[i] within range in the loop below.
        if (parts.size() != segments.size()) {
            continue;
        }
        bool matches = true;
        for (qsizetype i = 0; i < parts.size() && matches; ++i) {
            // A part starting with a colon takes any non-empty segment; other parts must be equal,
            // including case. For "/documents/7/edit" the words "documents" and "edit" match and
            // "7" fills ":id". The first mismatch ends the loop.
            matches = parts[i].startsWith(QLatin1Char(':')) ? !segments[i].isEmpty() : parts[i] == segments[i];
        }
        if (matches) {
            return true;
        }
    }
    return false;
}

const QList<AppRoute>& appRoutes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls share the same list.
    static const QList<AppRoute> routes = buildRoutes();
    return routes;
}

// Turns the table into the router's own definitions, one for each entry and in the same order.
QList<RouteDefinition> appRouteDefinitions(const ScreenFactory& factory) {
    QList<RouteDefinition> definitions;
    for (const AppRoute& route : appRoutes()) {
        RouteDefinition definition;
        definition.pattern = route.pattern;
        definition.redirectTo = route.redirectTo;
        definition.identityKey = route.identityKey;
        // A redirect has no request and keeps an empty builder; calling an empty std::function
        // would throw.
        if (route.request) {
            // Both functions are copied into the closure, so it does not depend on the `factory`
            // reference once this call has returned. The arguments are worked out at each call,
            // from the state passed in.
            definition.builder = [request = route.request, factory](const RouteState& state) {
                return factory(request(state));
            };
        }
        definitions.append(definition);
    }
    return definitions;
}

// The router keeps a reference to `gate`, so the gate must outlive it. The factory needs no such
// care, because each builder holds its own copy.
std::unique_ptr<Router> createAppRouter(const SyncSessionGate& gate, ScreenFactory factory) {
    auto router = std::make_unique<Router>(
        appRouteDefinitions(factory),
        [&gate](const RouteState& state) {
            // The gate is asked at every check and not once at creation, so a sign-in, sign-out or
            // password change takes effect at the next check without a new router.
            return authSessionRedirect(state.path(), gate.mustChangePassword(), gate.signedIn());
        },
        5);
    return router;
}

}  // namespace tobrin
