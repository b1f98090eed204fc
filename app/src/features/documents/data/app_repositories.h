#pragma once

#include <QString>

#include <chrono>
#include <memory>

#include "core/sync/uuid_generator.h"

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppDatabase;
class AppInfoService;
class AppPaths;
class AppPreferencesRepository;
class AutoSyncCoordinator;
class BackupService;
class Clock;
class CompanyLogoSyncService;
class CompanyProfileRepository;
class DefectRepository;
class DemoDataService;
class DiagnosticsService;
class DirectoryRepository;
class DocumentCreationService;
class DisplayNameResolver;
class DocumentRepository;
class ErrorLogQueue;
class ExcelServices;
class ErrorLogService;
class FeedbackExportService;
class InspectionStageRepository;
class KnownIssuesService;
class LogoStorageService;
class MaintenanceGate;
class PhotoAnnotationRepository;
class PhotoAnnotationService;
class PdfLifecycleService;
class PdfShareService;
class PeerHostController;
class PeerLinkController;
class PeerRepository;
class PendingSaves;
class PhotoPickerService;
class PhotoRepository;
class PilotReadinessService;
class SignatureRepository;
class LocalAppLockRepository;
class LocalDataRevision;
class MonotonicClock;
class RestoreService;
class SecureKeyStore;
class StartupService;
class SyncConfigStore;
class SyncController;
class SyncService;
class SyncSessionGate;
class TestRatingService;
class TestScenarioService;
class UpdateChecker;
class UpdateStatusProvider;
class UserFriendlyErrorService;
class WorkOrderRepository;

// What an application core is made of besides its database: the documents folder, the clock, the
// channels to the host services and the start-up wait. One set per core, so two cores with separate
// folders can live in one process (tests).
struct AppCoreServices {
    AppPaths& paths;
    const Clock& clock;
    engine::Messenger& messenger;
    std::chrono::milliseconds startupWait{25'000};
    UuidGenerator uuids = randomUuidV4;
    // How long a read of the secure key store may wait for the host (a locked keychain may never answer).
    std::chrono::milliseconds keyStoreReadLimit{5'000};
    // Gaps and intervals (the automatic sync); null: the machine's steady clock.
    const MonotonicClock* monotonicClock = nullptr;
    // The product web site (the update manifest and the download page).
    QString websiteUrl = QStringLiteral(TOBRIN_WEBSITE_URL);
};

// The one registry of the application: it builds every repository and service once, in a fixed order,
// wiring each to the members it needs, and owns them for the life of the process. Screens reach the
// members through its accessors (the providers); they never build services themselves. Building it
// does no input or output: the database opens on its first use.
class AppRepositories {
public:
    AppRepositories(AppDatabase& database, const AppCoreServices& core);
    ~AppRepositories();

    AppRepositories(const AppRepositories&) = delete;
    AppRepositories& operator=(const AppRepositories&) = delete;

    AppDatabase& database() const { return database_; }
    DirectoryRepository& directories() const { return *directories_; }
    DocumentRepository& documents() const { return *documents_; }
    CompanyProfileRepository& companies() const { return *companies_; }
    LocalAppLockRepository& localAppLock() const { return *localAppLock_; }
    AppPreferencesRepository& preferences() const { return *preferences_; }
    WorkOrderRepository& workOrders() const { return *workOrders_; }
    DocumentCreationService& documentCreation() const { return *documentCreation_; }
    const DisplayNameResolver& displayNames() const { return *displayNames_; }
    DefectRepository& defects() const { return *defects_; }
    InspectionStageRepository& inspectionStages() const { return *inspectionStages_; }
    SignatureRepository& signatures() const { return *signatures_; }
    PhotoRepository& photos() const { return *photos_; }
    PhotoAnnotationService& photoAnnotationService() const { return *photoAnnotationService_; }
    const PhotoPickerService& photoPicker() const { return *photoPicker_; }
    const PdfShareService& pdfShare() const { return *pdfShare_; }
    PdfLifecycleService& pdfLifecycle() const { return *pdfLifecycle_; }
    ErrorLogService& errorLog() const { return *errorLog_; }
    // Where entries go that nobody waits for (uncaught errors, failures a screen reports).
    ErrorLogQueue& errorLogQueue() const { return *errorLogQueue_; }

    // The core's own services.
    AppPaths& paths() const { return core_.paths; }
    const Clock& clock() const { return core_.clock; }
    engine::Messenger& messenger() const { return core_.messenger; }
    const SecureKeyStore& secureKeyStore() const { return *secureKeyStore_; }
    SyncConfigStore& syncConfigStore() const { return *syncConfigStore_; }
    SyncSessionGate& syncSessionGate() const { return *syncSessionGate_; }
    const StartupService& startupService() const { return *startupService_; }
    // Server synchronisation: push, pull, files, and the send for approval, on its own serial thread.
    SyncService& syncService() const { return *syncService_; }
    // The one object through which screens start server work (lives on the UI thread).
    SyncController& syncController() const { return *syncController_; }
    // The automatic sync; the root view starts it when first shown.
    AutoSyncCoordinator& autoSyncCoordinator() const { return *autoSyncCoordinator_; }
    // Bumped after rows from elsewhere were written here; lists reload on its `changed`.
    LocalDataRevision& localDataRevision() const { return *localDataRevision_; }
    const MonotonicClock& monotonicClock() const { return *core_.monotonicClock; }
    // The company logo's files, and its exchange with the sync server (blocking: off the UI thread).
    const LogoStorageService& logoStorage() const { return *logoStorage_; }
    CompanyLogoSyncService& companyLogoSync() const { return *companyLogoSync_; }
    static const UserFriendlyErrorService& userFriendlyErrors();
    // The known issues of the test build.
    static const KnownIssuesService& knownIssues();
    // Spreadsheet import and export: preview, apply, import log, templates, exports, sharing.
    const ExcelServices& excel() const { return *excel_; }
    // Peer sync on the local network: the repository both roles use and the two controllers of the
    // local sync screen (the host is stopped before anything it serves goes away).
    PeerRepository& peerRepository() const { return *peerRepository_; }
    PeerHostController& peerHostController() const { return *peerHostController_; }
    PeerLinkController& peerLinkController() const { return *peerLinkController_; }

    // Maintenance (blocking calls: off the UI thread). Editors register their unsaved edits with
    // pendingSaves(); the gate quiets sync, editors and the database while a restore replaces the files.
    PendingSaves& pendingSaves() const { return *pendingSaves_; }
    const MaintenanceGate& maintenanceGate() const { return *maintenanceGate_; }
    BackupService& backupService() const { return *backupService_; }
    RestoreService& restoreService() const { return *restoreService_; }
    DiagnosticsService& diagnosticsService() const { return *diagnosticsService_; }
    // The pilot readiness checks (a full backup among them).
    const PilotReadinessService& pilotReadiness() const { return *pilotReadiness_; }
    // Maintenance and pilot testing.
    const AppInfoService& appInfo() const { return *appInfo_; }
    const UpdateChecker& updateChecker() const { return *updateChecker_; }
    // The cached update status (the dashboard's banner, the about screen; refreshed by the sync controller).
    UpdateStatusProvider& updateStatus() const { return *updateStatus_; }
    // After a restore replaced the database and the files: forgets what was read from the old ones (the
    // session flags, the update status) and tells the watchers of the active company and of local data
    // to read again. The caller then starts over at the splash, which opens the restored database.
    void forgetStateAfterRestore();
    DemoDataService& demoData() const { return *demoData_; }
    FeedbackExportService& feedbackExport() const { return *feedbackExport_; }
    TestScenarioService& testScenario() const { return *testScenario_; }
    TestRatingService& testRating() const { return *testRating_; }

  private:
    AppDatabase& database_;
    AppCoreServices core_;

    std::unique_ptr<DocumentRepository> documents_;
    std::unique_ptr<DirectoryRepository> directories_;
    std::unique_ptr<CompanyProfileRepository> companies_;
    std::unique_ptr<LocalAppLockRepository> localAppLock_;
    std::unique_ptr<AppPreferencesRepository> preferences_;
    std::unique_ptr<WorkOrderRepository> workOrders_;
    std::unique_ptr<DocumentCreationService> documentCreation_;
    std::unique_ptr<DisplayNameResolver> displayNames_;
    std::unique_ptr<DefectRepository> defects_;
    std::unique_ptr<InspectionStageRepository> inspectionStages_;
    std::unique_ptr<SignatureRepository> signatures_;
    std::unique_ptr<PhotoRepository> photos_;
    std::unique_ptr<PhotoAnnotationRepository> photoAnnotations_;
    std::unique_ptr<PhotoAnnotationService> photoAnnotationService_;
    std::unique_ptr<PhotoPickerService> photoPicker_;
    std::unique_ptr<PdfShareService> pdfShare_;
    std::unique_ptr<PdfLifecycleService> pdfLifecycle_;
    std::unique_ptr<ErrorLogService> errorLog_;
    std::unique_ptr<ErrorLogQueue> errorLogQueue_;  // after the log: drained before it goes

    std::unique_ptr<SecureKeyStore> secureKeyStore_;
    std::unique_ptr<SyncConfigStore> syncConfigStore_;
    std::unique_ptr<SyncSessionGate> syncSessionGate_;
    std::unique_ptr<StartupService> startupService_;
    std::unique_ptr<MonotonicClock> ownMonotonicClock_;
    std::unique_ptr<LocalDataRevision> localDataRevision_;
    std::unique_ptr<SyncService> syncService_;  // stopped first, after the controller and the coordinator
    std::unique_ptr<LogoStorageService> logoStorage_;
    std::unique_ptr<CompanyLogoSyncService> companyLogoSync_;  // builds its clients through the sync service
    std::unique_ptr<AppInfoService> appInfo_;
    std::unique_ptr<UpdateChecker> updateChecker_;
    std::unique_ptr<UpdateStatusProvider> updateStatus_;  // before the controller, which refreshes it
    std::unique_ptr<SyncController> syncController_;
    std::unique_ptr<AutoSyncCoordinator> autoSyncCoordinator_;
    std::unique_ptr<ExcelServices> excel_;
    std::unique_ptr<PendingSaves> pendingSaves_;
    std::unique_ptr<MaintenanceGate> maintenanceGate_;
    std::unique_ptr<BackupService> backupService_;
    std::unique_ptr<RestoreService> restoreService_;
    std::unique_ptr<DiagnosticsService> diagnosticsService_;
    std::unique_ptr<PilotReadinessService> pilotReadiness_;
    std::unique_ptr<DemoDataService> demoData_;
    std::unique_ptr<FeedbackExportService> feedbackExport_;
    std::unique_ptr<TestScenarioService> testScenario_;
    std::unique_ptr<TestRatingService> testRating_;
    std::unique_ptr<PeerRepository> peerRepository_;
    std::unique_ptr<PeerHostController> peerHostController_;
    std::unique_ptr<PeerLinkController> peerLinkController_;
};

}  // namespace tobrin
