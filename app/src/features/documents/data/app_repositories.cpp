/*
 * Builds the application's repositories, services and controllers once, wires them together and
 * takes them down in a set order. The constructor starts with the data repositories, then adds
 * PDF, startup, sync, maintenance and peer parts, handing each the objects it needs. Parts that
 * have to call back get lambdas holding plain pointers to objects owned here, so those objects
 * must outlive the callbacks. The destructor therefore stops the restore, peer and sync parts
 * explicitly before the remaining members go. After a restore, forgetStateAfterRestore resets the
 * state held in memory.
 */
#include "features/documents/data/app_repositories.h"

#include "core/database/app_database.h"
#include "core/database/pending_saves.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/settings/app_preferences_repository.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "core/time/monotonic_clock.h"
#include "features/company_branding/application/company_logo_sync_service.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/orphan_file_cleanup.h"
#include "features/documents/data/photo_annotation_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_picker_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/pdf/pdf_share_service.h"
#include "features/excel/data/excel_services.h"
#include "features/pilot/app_info_service.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/demo_data_service.h"
#include "features/pilot/diagnostics_service.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/maintenance_gate.h"
#include "features/pilot/pilot_readiness_service.h"
#include "features/pilot/restore_service.h"
#include "features/pilot/feedback_export_service.h"
#include "features/pilot/known_issues_service.h"
#include "features/pilot/test_rating_service.h"
#include "features/pilot/test_scenario_service.h"
#include "features/pilot/update_checker.h"
#include "features/pilot/update_status_provider.h"
#include "features/pilot/user_friendly_error_service.h"
#include "features/security/local_app_lock_repository.h"
#include "features/security/startup_service.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/application/company_selection.h"
#include "features/sync/application/kept_logo_files.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/data/sync_session_gate.h"
#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "features/sync/peer/data/peer_repository.h"
#include "features/work_order/data/work_order_repository.h"
#include "platform/host/secure_key_store.h"

namespace tobrin {

// The services are kept in core_, which the constructor may complete further down with a clock of
// its own; the caller's const object stays unchanged.
AppRepositories::AppRepositories(AppDatabase& database, const AppCoreServices& core)
    : database_(database), core_(core) {
    // The order is binding: each member is built from members that exist already.
    documents_ = std::make_unique<DocumentRepository>(database_, core_.paths, core_.clock, core_.uuids);
    directories_ = std::make_unique<DirectoryRepository>(database_, core_.clock, core_.uuids);
    companies_ = std::make_unique<CompanyProfileRepository>(database_, core_.paths, core_.clock, core_.uuids);
    localAppLock_ = std::make_unique<LocalAppLockRepository>(database_, core_.startupWait);
    preferences_ = std::make_unique<AppPreferencesRepository>(database_, core_.clock);
    // Takes the document repository as well as the database, as do the defect, stage, signature
    // and photo repositories below, so documents_ has to exist before all of them.
    workOrders_ = std::make_unique<WorkOrderRepository>(database_, *documents_, core_.clock, core_.uuids);
    documentCreation_ =
        std::make_unique<DocumentCreationService>(*documents_, *companies_, *workOrders_, *directories_);
    displayNames_ = std::make_unique<DisplayNameResolver>(*directories_);
    defects_ = std::make_unique<DefectRepository>(database_, *documents_, core_.clock, core_.uuids);
    inspectionStages_ = std::make_unique<InspectionStageRepository>(database_, *documents_, core_.clock, core_.uuids);
    signatures_ = std::make_unique<SignatureRepository>(database_, *documents_, core_.paths, core_.clock, core_.uuids);
    photos_ = std::make_unique<PhotoRepository>(database_, *documents_, core_.paths, core_.clock, core_.uuids);
    photoAnnotations_ = std::make_unique<PhotoAnnotationRepository>(database_, core_.clock, core_.uuids);
    photoAnnotationService_ = std::make_unique<PhotoAnnotationService>(*photoAnnotations_, *photos_, core_.paths);
    // Built ahead of the startup, sync, feedback and peer parts because all of them are given this
    // log.
    errorLog_ = std::make_unique<ErrorLogService>(database_, core_.clock, core_.paths, core_.uuids,
                                                  ErrorLogService::kDefaultLimit);
    errorLogQueue_ = std::make_unique<ErrorLogQueue>(*errorLog_);

    // The quality is read at every pick, so a changed setting counts at the next one. A taken photo goes
    // to the gallery saver, which on the desktop keeps nothing.
    AppPreferencesRepository* preferences = preferences_.get();
    // The first callback holds a plain pointer to the preferences, which are already built; the
    // second owns its gallery saver, created once together with the lambda.
    photoPicker_ = std::make_unique<PhotoPickerService>(
        &core_.messenger, [preferences] { return preferences->photoQuality(); },
        [saver = GallerySaverService()](const QString& path) { saver.saveImage(path); });
    pdfShare_ = std::make_unique<PdfShareService>(&core_.messenger);
    // The collaborators are filled by position, so their order here must match the order in which
    // the struct declares them.
    pdfLifecycle_ = std::make_unique<PdfLifecycleService>(
        PdfLifecycleService::Collaborators{database_, *documents_, *directories_, *displayNames_, *photos_,
                                           *defects_, *inspectionStages_, *signatures_, *workOrders_,
                                           core_.paths, core_.clock},
        core_.uuids);
    // The next objects form a chain: the config store needs the key store, and the startup, sync
    // and peer parts need the config store.
    secureKeyStore_ = std::make_unique<SecureKeyStore>(&core_.messenger, core_.keyStoreReadLimit);
    syncConfigStore_ = std::make_unique<SyncConfigStore>(database_, *secureKeyStore_, core_.clock);
    // One gate object is shared by the startup service, the sync service and the sync controller,
    // and forgetStateAfterRestore clears it. Giving any of them a separate gate would split that
    // state.
    syncSessionGate_ = std::make_unique<SyncSessionGate>();
    // These plain pointers are captured by value in the lambdas below. Capturing the local
    // variables by reference would leave the callbacks dangling once the constructor returns.
    ErrorLogService* errorLog = errorLog_.get();
    AppDatabase* db = &database_;
    AppPaths* paths = &core_.paths;
    startupService_ = std::make_unique<StartupService>(
        *localAppLock_, *syncConfigStore_, *syncSessionGate_, [errorLog]() -> ErrorLogService& { return *errorLog; },
        StartupService::kLogWriteWait, [db, paths, clock = &core_.clock] {
            // What setting work aside or a bring-back left when the program stopped, then files no row names.
            const SetAsideWork setAside(*db, *paths, *clock);
            // The three finishing steps come before the orphan cleanup, which goes by the files
            // that rows name. Run earlier, it would judge files whose move or return is still half
            // done.
            setAside.finishTakingOut();
            setAside.finishBringingBack();
            setAside.finishBroughtBack();
            OrphanFileCleanup(*db, *paths).run();
        });
    // A change of account a stop interrupted is finished before the window opens: nothing typed meanwhile
    // can be taken for the previous account's rows.
    SyncConfigStore* claimConfig = syncConfigStore_.get();
    startupService_->setBeforeWindow([db, paths, claimConfig, clock = &core_.clock] {
        // The owner lives only for this call. Its work keeper must be set before
        // finishInterruptedClaim, so that work found under the previous account can be set aside
        // while the claim is completed.
        DeviceOwner owner(*db, *claimConfig);
        owner.setWorkKeeper([db, paths, clock](const QString& account, const std::optional<QString>& org) {
            // The fields run from year to millisecond at fixed width, so stamps sort as text in
            // that order, and two made within the same second still differ. The text contains no
            // colons.
            const QString stamp = clock->now().toQDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
            SetAsideWork(*db, *paths, *clock).setAside(account, org, stamp);
        });
        owner.finishInterruptedClaim();
    });
    // Needs the config store, the session gate and the error log from above. The annotation
    // service is handed over by a separate setter right after.
    syncService_ = std::make_unique<SyncService>(database_, *syncConfigStore_, syncSessionGate_.get(), core_.paths,
                                                 core_.clock, errorLog_.get());
    syncService_->setPhotoAnnotations(photoAnnotationService_.get());
    logoStorage_ = std::make_unique<LogoStorageService>(core_.paths, core_.clock);
    SyncService* sync = syncService_.get();
    // The API is asked from the sync service at each use instead of being stored, so the logo
    // service works with whatever api() returns at that moment.
    companyLogoSync_ = std::make_unique<CompanyLogoSyncService>(*companies_, *logoStorage_, *syncConfigStore_,
                                                                core_.paths, core_.clock, [sync] { return sync->api(); });

    // Accounts and the automatic sync.
    if (core_.monotonicClock == nullptr) {
        // Fallback when the caller supplied no monotonic clock. The owned clock is also entered in
        // core_, so the sync controller options and the automatic sync coordinator can use
        // core_.monotonicClock without a null check. This has to happen before either is built.
        ownMonotonicClock_ = std::make_unique<SteadyMonotonicClock>();
        core_.monotonicClock = ownMonotonicClock_.get();
    }
    localDataRevision_ = std::make_unique<LocalDataRevision>();
    CompanyProfileRepository* companies = companies_.get();
    LocalDataRevision* revision = localDataRevision_.get();
    // The hooks are filled in one by one and handed over together by setHooks. They capture plain
    // pointers, so the company repository, the logo service and the revision must exist by now and
    // outlast the sync service.
    SyncService::Hooks hooks;
    const CompanyLogoSyncService* logoSync = companyLogoSync_.get();
    hooks.onCompanySelected = [companies, logoSync, selectedDb = &database_, selectedClock = &core_.clock,
                               selectedConfig = syncConfigStore_.get()](const CompanySummary& company) {
        // adoptSelectedCompany reports through this flag whether the profile was typed on this
        // device. When it returns no profile id, the flag is not looked at and neither colours nor
        // logo are touched.
        bool typedHere = false;
        if (const std::optional<QString> profileId = adoptSelectedCompany(*companies, company, &typedHere)) {
            if (typedHere) {
                // A company typed here keeps its own colours and logo; an administrator's become the
                // organisation's after the next pull, and the organisation's differing logo is kept beside it.
                if (selectedConfig->isAdmin()) {
                    // Only marks the colours here. The sending is left to publishKeptColours at
                    // the end of the afterPullProfile hook.
                    markKeptColoursPending(*selectedConfig, *profileId);
                }
                // The inner callback captures by reference, the profile id among others, so it may
                // be called only while this hook is running.
                logoSync->keepOwnLogo(company, *profileId, [&](const QString& kept) {
                    nameKeptOrganisationLogo(*selectedDb, *selectedClock, *profileId, kept);
                });
            } else {
                logoSync->adopt(company, *profileId);  // the server's logo, or none when it has none
            }
        }
    };
    // The order of the steps matters: unsent companies are merged into the organisation's rows
    // first, so that the sweep, the activation and the publishing work on the merged rows. Without
    // an organisation id the merge is skipped, and the other three steps still run.
    hooks.afterPullProfile = [companies, logoSync, sync, profilesDb = &database_, profilesPaths = &core_.paths,
                              profilesClock = &core_.clock, profilesConfig = syncConfigStore_.get()] {
        // One row per company of the organisation: a profile typed before the sign-in, or made by it, that
        // the pull shows to be one of its companies becomes that company's row.
        if (const std::optional<QString> orgId = profilesConfig->orgId()) {
            mergeUnsentCompaniesIntoOrganisation(*profilesDb, *profilesPaths, *profilesClock, *orgId,
                                                 [logoSync] { return logoSync->organisationLogoHash(); });
        }
        // A kept logo file whose entry ended elsewhere (forgotten past the log's bound) goes; this thread
        // is the one that keeps such files.
        KeptLogoFiles::sweep(*profilesDb, *profilesPaths);
        activateOnlyProfile(*companies);
        // Comes last, after activateOnlyProfile, so it sees the profiles as the steps before have
        // left them.
        publishKeptColours(*profilesConfig, [sync] { return sync->api(); }, *companies);
    };
    // Only the chosen company's logo is synced after a pull; with no company chosen the hook does
    // nothing.
    hooks.afterPullLogo = [companies, logoSync] {
        if (const std::optional<CompanyProfile> chosen = companies->chosen()) {
            logoSync->syncActive(chosen->id);
        }
    };
    hooks.afterPullWrote = [revision](int) {
        // The queued call runs bump() in the thread the revision object lives in, whichever thread
        // the pull runs on. Qt drops a call still waiting when that object is destroyed. The
        // number passed to the hook is ignored.
        QMetaObject::invokeMethod(revision, [revision] { revision->bump(); }, Qt::QueuedConnection);
    };
    // The hooks are moved from here, so further ones must be set above this line.
    syncService_->setHooks(std::move(hooks));
    appInfo_ = std::make_unique<AppInfoService>(core_.messenger);
    const AppInfoService* appInfo = appInfo_.get();
    UpdateChecker::Options updateOptions;
    updateOptions.websiteUrl = core_.websiteUrl;
    // The app version is loaded when the checker asks for it, not while the repositories are being
    // built.
    updateChecker_ =
        std::make_unique<UpdateChecker>([appInfo] { return appInfo->load().appVersion; }, updateOptions);
    updateStatus_ = std::make_unique<UpdateStatusProvider>(*updateChecker_);
    // The options carry plain pointers to the clocks and to the update status, so updateStatus_
    // must be built before this block.
    SyncController::Options controllerOptions;
    controllerOptions.clock = &core_.clock;
    controllerOptions.monotonicClock = core_.monotonicClock;
    controllerOptions.updateStatus = updateStatus_.get();
    syncController_ = std::make_unique<SyncController>(*syncService_, *syncConfigStore_, *syncSessionGate_,
                                                       *companies_, controllerOptions);
    // Built on the finished controller and therefore taken down before it in the destructor. The
    // monotonic clock is dereferenced here, which the fallback above makes possible.
    autoSyncCoordinator_ = std::make_unique<AutoSyncCoordinator>(*syncController_, *syncConfigStore_,
                                                                 core_.messenger, *core_.monotonicClock);
    excel_ =
        std::make_unique<ExcelServices>(database_, core_.paths, core_.clock, core_.messenger, core_.uuids);

    // Maintenance: backups, restores and diagnostics.
    pendingSaves_ = std::make_unique<PendingSaves>();
    // Precedes the readiness and restore services, which both receive it by reference.
    backupService_ = std::make_unique<BackupService>(database_, core_.paths, core_.clock);
    diagnosticsService_ = std::make_unique<DiagnosticsService>(database_, core_.paths, core_.clock);
    pilotReadiness_ =
        std::make_unique<PilotReadinessService>(database_, core_.paths, *backupService_, core_.messenger);
    demoData_ = std::make_unique<DemoDataService>(database_, core_.paths, core_.clock);
    DiagnosticsService* diagnostics = diagnosticsService_.get();
    // The diagnostics are collected each time the export calls the function, so it gets the values
    // of that moment and not those from program start.
    feedbackExport_ = std::make_unique<FeedbackExportService>(
        *appInfo_, *errorLog_, core_.paths, core_.clock, [diagnostics] { return diagnostics->collect().values; });
    testScenario_ = std::make_unique<TestScenarioService>(database_, core_.paths, core_.clock);
    testRating_ = std::make_unique<TestRatingService>(database_, core_.paths, core_.clock);
    SyncConfigStore* config = syncConfigStore_.get();
    // Given to both the peer repository and the link controller. An exception derived from
    // std::exception thrown while logging is swallowed, so a failed log write does not break off
    // the peer work that reported the message.
    const SyncLogger peerLog = [errorLog](const QString& message) {
        try {
            errorLog->log(QStringLiteral("peer_sync"), QStringLiteral("sync"), message);
        } catch (const std::exception&) {
            // the log is best effort
        }
    };
    // The organisation id is read from the config at each call, so a sign-in or sign-out takes
    // effect without rebuilding the repository.
    peerRepository_ = std::make_unique<PeerRepository>(PeerRepository::Collaborators{
        database_, core_.paths, core_.clock, [config] { return config->orgId(); }, core_.uuids, peerLog});
    peerHostController_ = std::make_unique<PeerHostController>(*peerRepository_, *syncConfigStore_,
                                                               core_.messenger, *localDataRevision_);
    peerLinkController_ = std::make_unique<PeerLinkController>(*peerRepository_, *syncConfigStore_,
                                                               *localDataRevision_, peerLog);
    // The gate receives plain pointers to five parts that run or save on their own, so all five
    // must be built before it, and it is destroyed before the ones the destructor resets.
    maintenanceGate_ = std::make_unique<MaintenanceGate>(
        database_, MaintenanceGate::Parts{autoSyncCoordinator_.get(), syncService_.get(), pendingSaves_.get(),
                                          peerHostController_.get(), peerLinkController_.get()});
    // Comes last because it needs both the backup service and the finished gate.
    restoreService_ = std::make_unique<RestoreService>(database_, core_.paths, core_.clock, *backupService_,
                                                       *maintenanceGate_);
    // Another account's backup comes in signed out: this device's session (token included) ends with it.
    restoreService_->setEndSession([config = syncConfigStore_.get()] { config->clearSession(); });
}

// Clears the session gate and the cached update status first, then announces the company change
// and raises the revision. Whoever reacts to those two signals thus finds the older state already
// dropped.
void AppRepositories::forgetStateAfterRestore() {
    syncSessionGate_->clear();
    updateStatus_->invalidate();
    syncController_->notifyActiveCompanyChanged();
    localDataRevision_->bump();
}

// The explicit resets set the order for the parts that work in the background or point at others.
// The members not named here follow afterwards, in reverse order of their declaration in the
// class.
AppRepositories::~AppRepositories() {
    // The restore service uses the gate, and the gate points at the sync and peer parts, so these
    // two go first, in this order.
    restoreService_.reset();
    maintenanceGate_.reset();
    // The peer host stops (its listener joined) before the database it serves may close.
    peerLinkController_.reset();
    peerHostController_.reset();
    // The automatic sync and the controller go first (their timers and watchers with them); then the
    // sync executor stops (and its transfer is aborted) before anything it uses goes away.
    autoSyncCoordinator_.reset();
    syncController_.reset();
    // The hooks and collaborators of the sync service point at the company repository, the logo
    // service, the config store and the revision, none of which has been reset at this point.
    syncService_.reset();
}

// The service is created at the first call and shared by every AppRepositories object. C++ makes
// that first initialisation thread-safe, and callers get only a const reference.
const UserFriendlyErrorService& AppRepositories::userFriendlyErrors() {
    static const UserFriendlyErrorService service;
    return service;
}

const KnownIssuesService& AppRepositories::knownIssues() {
    static const KnownIssuesService service;
    return service;
}

}  // namespace tobrin
