/*
 * Turns a screen request into a new widget. The screens that need only the repositories and the
 * request's arguments are rows in constant tables, grouped by feature; build() searches these
 * first, then handles a few screens by name and falls back to the placeholder page. Small helpers
 * read the arguments, and they decide whether an absent value reaches the screen as an empty
 * string or as no value. The home shell gets a callback that comes back through build() for the
 * content of its tabs, so a tab and a full page are made by the same code.
 */
#include "app/screen_factory.h"

#include <span>

#include "app/placeholder_page.h"
#include "core/database/app_database.h"
#include "core/navigation/home_shell.h"
#include "features/company_branding/presentation/companies_screen.h"
#include "features/company_branding/presentation/company_edit_screen.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/directories/presentation/directories_menu_screen.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/directories/presentation/directory_list_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/inspection_stage_edit_screen.h"
#include "features/documents/presentation/content/inspection_stages_list_screen.h"
#include "features/documents/presentation/content/photo_annotation_screen.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"
#include "features/documents/presentation/content/signature_pad_screen.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/document_type_select_screen.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/excel/presentation/import_export_screen.h"
#include "features/excel/presentation/import_preview_screen.h"
#include "features/pilot/presentation/about_app_screen.h"
#include "features/pilot/presentation/app_status_screen.h"
#include "features/pilot/presentation/error_log_screen.h"
#include "features/pilot/presentation/feedback_screen.h"
#include "features/pilot/presentation/known_issues_screen.h"
#include "features/pilot/presentation/pilot_readiness_screen.h"
#include "features/pilot/presentation/test_rating_screen.h"
#include "features/pilot/presentation/test_scenario_screen.h"
#include "features/pilot/presentation/tester_info_screen.h"
#include "features/security/splash_screen.h"
#include "features/security/startup_error_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/peer/presentation/local_sync_screen.h"
#include "features/sync/presentation/account_change_password_screen.h"
#include "features/sync/presentation/account_welcome_screen.h"
#include "features/sync/presentation/join_company_screen.h"
#include "features/sync/presentation/register_organization_screen.h"
#include "features/sync/presentation/review_queue_screen.h"
#include "features/sync/presentation/sync_settings_screen.h"
#include "features/work_order/presentation/work_order_block_edit_screen.h"
#include "features/work_order/presentation/work_order_edit_screen.h"
#include "features/work_order/presentation/work_order_item_edit_screen.h"
#include "features/work_order/presentation/work_order_items_screen.h"

namespace tobrin {

namespace {

// One row per screen: its name in the route table and how it is built from the request.
struct ScreenRow {
    // Compared with the requested name exactly, case included, so it must be spelled as in the
    // route table; a misspelled row is never found and the request ends at the placeholder.
    const char* screen;
    // A plain function pointer, so a row's lambda can't capture anything. A screen that needs the
    // factory itself, such as the home shell or the settings, is therefore built in build()
    // instead of in a table.
    QWidget* (*build)(AppRepositories& repositories, const ScreenRequest& request);
};

// For arguments passed on as plain text: a null value becomes an empty string, so the screen can't
// tell an absent argument from an empty one.
QString textArgument(const ScreenRequest& request, const char* name) {
    return request.argument(QString::fromLatin1(name)).toString();
}

// For arguments a screen may go without. Null and empty both give nullopt, so a route with an
// empty "defectId" acts like one that leaves it out; "d7" gives "d7".
std::optional<QString> optionalArgument(const ScreenRequest& request, const char* name) {
    const QVariant value = request.argument(QString::fromLatin1(name));
    if (value.isNull() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

// The value may be a bool or text: QVariant reads the texts "", "0" and "false" as false and other
// text as true. A null value is false.
bool fromPreviewArgument(const ScreenRequest& request) {
    return request.argument(QStringLiteral("fromPreview")).toBool();
}

// Finds the document type whose code name equals the "presetType" argument. An absent or unknown
// name gives nullopt rather than an error, and the comparison is case-sensitive, so "workOrder"
// matches and "WorkOrder" does not.
std::optional<DocumentType> presetDocumentType(const ScreenRequest& request) {
    const QVariant preset = request.argument(QStringLiteral("presetType"));
    for (DocumentType type : kAllDocumentTypes) {
        // The route table names the preset by the type's name in the code ("defectReport").
        static const char* const names[] = {"defectReport", "inspectionAct", "workOrder",
                                            "workCompletionAct"};
        // The enumerator's value is the index into names, so the list must follow the order of
        // DocumentType: "workOrder" stands at index 2 and yields the type whose value is 2. A type
        // added to kAllDocumentTypes needs its name here too, or this reads past the end.
        if (!preset.isNull() && preset.toString() == QLatin1String(names[static_cast<int>(type)])) {
            return type;
        }
    }
    return std::nullopt;
}

// The order of the rows matters only if a name occurs twice, in this table or a later one: build()
// takes the first match.
const ScreenRow kDocumentScreens[] = {
    {"DocumentTypeSelectScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The callbacks below run after this function has returned, so they hold pointers to the
         // registry's own objects and not references to locals. The registry must outlive the
         // screen.
         const DocumentCreationService* creation = &repositories.documentCreation();
         AppDatabase* database = &repositories.database();
         DocumentTypeSelectServices services{[creation](DocumentType type) { return creation->create(type); },
                                             [database] { return database->diagnosticsReport(); },
                                             &repositories.errorLog()};
         return new DocumentTypeSelectScreen(std::move(services), presetDocumentType(request));
     }},
    {"DocumentEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The callback keeps this pointer by value, so it stays usable after the call. The
         // document editor gets the work-order editor through it and receives the document's id
         // and type again when it asks for one.
         AppRepositories* repos = &repositories;
         return new DocumentEditScreen(repositories, textArgument(request, "documentId"),
                                       [repos](const QString& documentId, DocumentType type) -> QWidget* {
                                           return new WorkOrderEditScreen(*repos, documentId, type);
                                       });
     }},
    {"DocumentBlockEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The block arrives as its storage text and is converted here, so the screen works with
         // the converted value and not with the route's text.
         return new DocumentBlockEditScreen(repositories, textArgument(request, "documentId"),
                                            documentBlockFromStorage(textArgument(request, "block")),
                                            request.argument(QStringLiteral("fromPreview")).toBool());
     }},
    {"DefectsListScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new DefectsListScreen(repositories, textArgument(request, "documentId"), fromPreviewArgument(request));
     }},
    {"DefectEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // Without a defect id the screen gets nullopt, while an absent document id would arrive
         // as an empty string. The same split between required and optional ids runs through the
         // rows below.
         return new DefectEditScreen(repositories, textArgument(request, "documentId"),
                                     optionalArgument(request, "defectId"), fromPreviewArgument(request));
     }},
    {"InspectionStagesListScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new InspectionStagesListScreen(repositories, textArgument(request, "documentId"),
                                               fromPreviewArgument(request));
     }},
    {"InspectionStageEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new InspectionStageEditScreen(repositories, textArgument(request, "documentId"),
                                              optionalArgument(request, "stageId"), fromPreviewArgument(request));
     }},
    {"PhotoGroupScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // A photo group can be narrowed by a defect, a stage, both or neither. The row passes on
         // what the route gave and does not check the combination.
         return new PhotoGroupScreen(repositories, textArgument(request, "documentId"),
                                     optionalArgument(request, "defectId"), optionalArgument(request, "stageId"),
                                     fromPreviewArgument(request));
     }},
    {"PhotoViewerScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The photo id is required, so it is read as plain text, unlike the two owner ids beside
         // it. The annotation row reads its arguments the same way.
         return new PhotoViewerScreen(repositories, textArgument(request, "documentId"),
                                      textArgument(request, "photoId"), optionalArgument(request, "defectId"),
                                      optionalArgument(request, "stageId"), fromPreviewArgument(request));
     }},
    {"PhotoAnnotationScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new PhotoAnnotationScreen(repositories, textArgument(request, "documentId"),
                                          textArgument(request, "photoId"), optionalArgument(request, "defectId"),
                                          optionalArgument(request, "stageId"), fromPreviewArgument(request));
     }},
    {"SignaturesListScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new SignaturesListScreen(repositories, textArgument(request, "documentId"),
                                         fromPreviewArgument(request));
     }},
    {"SignatureEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new SignatureEditScreen(repositories, textArgument(request, "documentId"),
                                        optionalArgument(request, "signatureId"), fromPreviewArgument(request));
     }},
    {"SignaturePadScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The signature id is plain text here but optional in SignatureEditScreen above: the pad
         // is always given a string, which is empty when the route has none.
         return new SignaturePadScreen(repositories, textArgument(request, "documentId"),
                                       textArgument(request, "signatureId"), fromPreviewArgument(request));
     }},
    // Draft preview and documents history.
    {"DraftPreviewScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         const QString source = textArgument(request, "source");
         // An empty source is passed as nullopt, the same rule as in optionalArgument().
         return new DraftPreviewScreen(repositories, textArgument(request, "documentId"),
                                       source.isEmpty() ? std::nullopt : std::optional<QString>(source),
                                       request.argument(QStringLiteral("embedded")).toBool());
     }},
    {"DocumentsHistoryScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // homeShellTab() sets "embedded"; a route that doesn't carry it gives false, and the
         // screen is built as a page of its own.
         return new DocumentsHistoryScreen(repositories, request.argument(QStringLiteral("embedded")).toBool());
     }},
    // Companies.
    {"CompaniesScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new CompaniesScreen(repositories, request.argument(QStringLiteral("embedded")).toBool());
     }},
    {"CompanyEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // Two arguments shape this editor: the company id, which may be absent, and
         // "asOrganisation", which is false unless the route sets it.
         return new CompanyEditScreen(repositories, optionalArgument(request, "companyId"), nullptr,
                                      request.argument(QStringLiteral("asOrganisation")).toBool());
     }},
};

// The work-order block editor, line lists and line editor.
const ScreenRow kWorkOrderScreens[] = {
    {"WorkOrderBlockEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new WorkOrderBlockEditScreen(repositories, textArgument(request, "documentId"),
                                             documentBlockFromStorage(textArgument(request, "block")),
                                             fromPreviewArgument(request));
     }},
    {"WorkOrderItemsScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The kind of line is read from its storage text. The line editor below converts it the
         // same way, so both rows must be given the same spelling for the same list.
         return new WorkOrderItemsScreen(repositories, textArgument(request, "documentId"),
                                         workOrderLineKindFromStorage(textArgument(request, "kind")),
                                         fromPreviewArgument(request));
     }},
    {"WorkOrderItemEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new WorkOrderItemEditScreen(repositories, textArgument(request, "documentId"),
                                            workOrderLineKindFromStorage(textArgument(request, "kind")),
                                            optionalArgument(request, "itemId"),
                                            fromPreviewArgument(request));
     }},
};

// The reference directories and the dashboard.
const ScreenRow kDirectoryScreens[] = {
    {"DirectoriesMenuScreen",
     [](AppRepositories&, const ScreenRequest& request) -> QWidget* {
         // The menu takes nothing from the repositories, so only the embedded flag is passed.
         return new DirectoriesMenuScreen(request.argument(QStringLiteral("embedded")).toBool());
     }},
    {"DirectoryListScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         return new DirectoryListScreen(repositories, textArgument(request, "table"));
     }},
    {"DirectoryEditScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The parameters are filled by position, so their order must follow the struct. Several
         // neighbours are optional strings, and swapping two of them, such as returnDocumentId and
         // returnBlock, would still compile and send the value to the wrong field.
         return new DirectoryEditScreen(
             repositories,
             DirectoryEditParams{textArgument(request, "table"), optionalArgument(request, "rowId"),
                                 optionalArgument(request, "returnDocumentId"),
                                 optionalArgument(request, "returnBlock"), fromPreviewArgument(request),
                                 optionalArgument(request, "clientId"), optionalArgument(request, "returnRoute")});
     }},
    {"DashboardScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* { return new DashboardScreen(repositories); }},
};

// The account screens (welcome, password change, joining a company, registering an organisation), the
// sync settings and the review queue.
const ScreenRow kAccountScreens[] = {
    {"AccountWelcomeScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         // The server address is read once, while the screen is being built, and handed over
         // together with the web site's address from the build settings.
         SyncController& sync = repositories.syncController();
         return new AccountWelcomeScreen(sync, repositories.messenger(),
                                         {sync.defaultServerUrl(), QStringLiteral(TOBRIN_WEBSITE_URL)});
     }},
    {"AccountChangePasswordScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new AccountChangePasswordScreen(repositories.syncController());
     }},
    {"JoinCompanyScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The memberships travel as a structured variant, not as text, so they are read with
         // argument() directly and converted before the screen sees them.
         return new JoinCompanyScreen(
             repositories.syncController(),
             pendingMembershipsFromVariant(request.argument(QStringLiteral("memberships"))));
     }},
    {"RegisterOrganizationScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         SyncController& sync = repositories.syncController();
         return new RegisterOrganizationScreen(sync, sync.defaultServerUrl());
     }},
    {"SyncSettingsScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new SyncSettingsScreen(repositories);
     }},
    {"ReviewQueueScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new ReviewQueueScreen(repositories);
     }},
    {"LocalSyncScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         // This screen gets the two peer controllers, host and link, instead of the whole
         // registry.
         return new LocalSyncScreen(repositories.peerHostController(), repositories.peerLinkController());
     }},
};

// Spreadsheet import and export.
const ScreenRow kExcelScreens[] = {
    {"ImportExportScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new ImportExportScreen(repositories);
     }},
    {"ImportPreviewScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The route carries the data type as its storage text, for example in the "type" argument
         // of a preview, and it is converted before the screen is made.
         return new ImportPreviewScreen(repositories,
                                        excelDataTypeFromStorage(textArgument(request, "type")));
     }},
    {"ExportScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new ExportScreen(repositories);
     }},
    {"ImportResultScreen",
     [](AppRepositories& repositories, const ScreenRequest& request) -> QWidget* {
         // The whole query is passed as a map. A value that can't be converted to one gives an
         // empty map, not an error.
         return new ImportResultScreen(repositories, request.argument(QStringLiteral("query")).toMap());
     }},
    {"ImportLogScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new ImportLogScreen(repositories);
     }},
};

// The pilot-testing screens.
const ScreenRow kPilotScreens[] = {
    {"ErrorLogScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new ErrorLogScreen(repositories);
     }},
    {"KnownIssuesScreen",
     [](AppRepositories&, const ScreenRequest&) -> QWidget* {
         // knownIssues() is static, so this row needs no registry and leaves both parameters
         // unnamed.
         return new KnownIssuesScreen(AppRepositories::knownIssues());
     }},
    {"AboutAppScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new AboutAppScreen(repositories);
     }},
    {"AppStatusScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new AppStatusScreen(repositories);
     }},
    {"TesterInfoScreen",
     [](AppRepositories&, const ScreenRequest&) -> QWidget* { return new TesterInfoScreen(); }},
    {"PilotReadinessScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new PilotReadinessScreen(repositories);
     }},
    {"FeedbackScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new FeedbackScreen(repositories);
     }},
    {"TestScenarioScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new TestScenarioScreen(repositories);
     }},
    {"TestRatingScreen",
     [](AppRepositories& repositories, const ScreenRequest&) -> QWidget* {
         return new TestRatingScreen(repositories);
     }},
};

}  // namespace

// The registry is held by reference, which also lets the const build() hand it to screens that
// change it. It must outlive the factory and the screens made from it.
AppScreenFactory::AppScreenFactory(AppRepositories& repositories) : repositories_(repositories) {}

// Makes a request with "embedded" as its only argument and sends it through build(), so a tab
// can't receive an id or any other route argument this way.
QWidget* AppScreenFactory::homeShellTab(const QString& screen) const {
    // Every section of the shell shows without a back control.
    return build(ScreenRequest{screen, {{QStringLiteral("embedded"), true}}});
}

// Returns a new widget, built without a parent being passed, so the caller has to take ownership.
// The result for an unknown name is the placeholder and not null, and each call makes a fresh
// widget: nothing is cached.
QWidget* AppScreenFactory::build(const ScreenRequest& request) const {
    for (const auto& table :
         {std::span<const ScreenRow>(kDocumentScreens), std::span<const ScreenRow>(kWorkOrderScreens),
          std::span<const ScreenRow>(kDirectoryScreens), std::span<const ScreenRow>(kAccountScreens),
          std::span<const ScreenRow>(kExcelScreens), std::span<const ScreenRow>(kPilotScreens)}) {
        // A linear search by name through the tables in the order listed. A name found here never
        // reaches the special cases below, so a row called "HomeShell" would replace the shell.
        for (const ScreenRow& row : table) {
            if (request.screen == QLatin1String(row.screen)) {
                return row.build(repositories_, request);
            }
        }
    }
    if (request.screen == QLatin1String("SplashScreen")) {
        // The splash screen calls these two later, after build() has returned, so the lambdas copy
        // pointers to services the registry owns.
        const StartupService* service = &repositories_.startupService();
        SyncController* sync = &repositories_.syncController();
        // A start that ends on the dashboard checks the sync readiness in the background.
        return new SplashScreen([service] { return service->run(); },
                                [sync] { sync->ensureSyncReadyInBackground(); });
    }
    if (request.screen == QLatin1String("StartupErrorScreen")) {
        const QVariant code = request.argument(QStringLiteral("code"));
        // Only a null code becomes nullopt. An empty, non-null code is passed on as an empty
        // string, unlike with optionalArgument().
        return new StartupErrorScreen(repositories_.database(),
                                      code.isNull() ? std::nullopt : std::optional<QString>(code.toString()));
    }
    if (request.screen == QLatin1String("HomeShell")) {
        const NavTab tab = navTabFromName(request.argument(QStringLiteral("initialTab")).toString());
        // The callback captures the factory, so the factory must live for as long as the shell may
        // ask for the content of a tab.
        return new HomeShell(tab, [this](NavTab content) -> QWidget* {
            // There is no default case, so a compiler that checks switches over enums can warn
            // when a new NavTab has no screen here.
            switch (content) {
                case NavTab::history:
                    return homeShellTab(QStringLiteral("DocumentsHistoryScreen"));
                case NavTab::directories:
                    return homeShellTab(QStringLiteral("DirectoriesMenuScreen"));
                case NavTab::home:
                    return homeShellTab(QStringLiteral("DashboardScreen"));
                case NavTab::company:
                    return homeShellTab(QStringLiteral("CompaniesScreen"));
                case NavTab::settings:
                    // Comes back to build() and ends in the settings branch below with "embedded"
                    // set to true, so the tab gets the same controllers as the full page.
                    return homeShellTab(QStringLiteral("SettingsScreen"));
            }
            // Reached only for a value that none of the cases names.
            return nullptr;
        });
    }
    if (request.screen == QLatin1String("SettingsScreen")) {
        // The controllers are passed as they are at this moment. A settings screen built before
        // setPreferenceControllers() keeps the earlier values, because nothing here updates it
        // afterwards.
        return new SettingsScreen(repositories_, request.argument(QStringLiteral("embedded")).toBool(),
                                  theme_, locale_);
    }
    return new PlaceholderPage(request);
}

// Call this before the first settings screen is built. The pointers are stored as given, without a
// null check, and this code never deletes them, so the caller keeps them alive.
void AppScreenFactory::setPreferenceControllers(ThemeController* theme, LocaleController* locale) {
    theme_ = theme;
    locale_ = locale;
}

}  // namespace tobrin
