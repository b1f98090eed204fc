#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_error.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/domain/sync_dtos.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class ErrorLogService;
class PhotoAnnotationService;
class SyncConfigStore;
class SyncSessionGate;

class SyncNotConfigured : public AppError {
  public:
    SyncNotConfigured() : AppError("Sync is not configured (missing server URL or token)") {}
};

class SyncNoActiveCompany : public AppError {
  public:
    SyncNoActiveCompany() : AppError("No active company selected in settings") {}
};

// The constant options of one sync cycle.
struct SyncRunOptions {
    bool skipPush = false;
    bool withBlobs = true;  // upload before the pull, download and PDF re-linking after it
    int maxPullPages = 100;

    static SyncRunOptions fullSync() { return {false, true, 100}; }
    static SyncRunOptions beforeApproval() { return {false, true, 0}; }
    static SyncRunOptions afterApproval() { return {true, false, 3}; }
};

struct SyncSummary {
    int pushed = 0;
    int conflicts = 0;
    int pulled = 0;
    int uploaded = 0;
    int downloaded = 0;
    int stuck = 0;
};

// A client for the stored server address and access token; SyncNotConfigured when either is missing.
SyncApiClient buildSyncApiClient(const SyncConfigStore& store, SyncApiTimeouts timeouts = {},
                                 std::shared_ptr<std::atomic_bool> abortFlag = {});

// The one entry point of server synchronisation. Its lock is a serial executor: syncNow and
// sendForApproval queue a job on the service's own thread and return a future at once, jobs run one
// after the other in the order they were queued, and the UI thread never waits on them. Upload progress
// comes back as queued calls on the given context object. shutdown() (also run by the destructor) stops
// the transfer under way, fails the jobs still queued with StateError and joins the thread; it must run
// before the database closes.
class SyncService {
  public:
    using UploadProgress = std::function<void(int processed, int total)>;

    // What the service's provider supplies; an unset function is skipped.
    struct Hooks {
        std::function<void(const CompanySummary&)> onCompanySelected;
        std::function<void()> afterPullProfile;
        std::function<void()> afterPullLogo;
    };

    SyncService(AppDatabase& database, SyncConfigStore& config, SyncSessionGate* sessionGate,
                const AppPaths& paths, const Clock& clock, ErrorLogService* errorLog,
                SyncApiTimeouts timeouts = {});
    ~SyncService();

    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // Set once before the first cycle (the accounts wiring); read by the executor.
    void setHooks(Hooks hooks);
    void setTimeouts(SyncApiTimeouts timeouts);

    SyncConfigStore& config() const { return config_; }
    SyncSessionGate* sessionGate() const { return sessionGate_; }
    // Draws the marked copy of photos whose marks came from another device (set by the registry).
    void setPhotoAnnotations(PhotoAnnotationService* annotations);

    // "sync_blobs" in the documents directory.
    QString blobDirectory() const;

    SyncApiClient api() const;
    bool isSignedIn() const;
    bool isConfigured() const;

    QFuture<SyncSummary> syncNow(UploadProgress onUploadProgress = {}, QObject* progressContext = nullptr);
    // The cycle with the before-options, the server's send, then the cycle with the after-options.
    QFuture<ApprovalRequest> sendForApproval(const QString& documentId);

    void shutdown();

  private:
    template <typename T>
    QFuture<T> enqueue(std::function<T()> work);
    void runExecutor();
    SyncSummary runSyncCycle(const SyncRunOptions& options, const UploadProgress& onUploadProgress);
    void log(const QString& message) const;
    // Photos with marks and no marked copy here get one, drawn from the rows; returns how many.
    int renderMissingMarks();

    AppDatabase& database_;
    SyncConfigStore& config_;
    SyncSessionGate* sessionGate_;
    const AppPaths& paths_;
    const Clock& clock_;
    ErrorLogService* errorLog_;

    mutable std::mutex mutex_;  // guards everything below
    Hooks hooks_;
    PhotoAnnotationService* annotations_ = nullptr;
    SyncApiTimeouts timeouts_;
    std::condition_variable wake_;
    std::deque<std::function<void(bool cancelled)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
    std::shared_ptr<std::atomic_bool> abort_ = std::make_shared<std::atomic_bool>(false);
};

}  // namespace tobrin
