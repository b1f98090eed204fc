/*
 * Builds server clients from the stored settings and runs sync cycles as jobs on a serial
 * executor. A job reads the address, token, timeouts and hooks when it runs, not when it is
 * queued, so a change made in between applies to it. The setters and those reads share one mutex,
 * held just long enough to copy a value. The clients built here for the cycles and the approval
 * request share one abort flag, through which shutdown reaches a transfer that is under way.
 */
#include "features/sync/application/sync_service.h"

#include <QPointer>
#include <QRegularExpression>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/pilot/error_log_service.h"
#include "features/sync/data/sync_config_store.h"

namespace tobrin {

SyncApiClient buildSyncApiClient(const SyncConfigStore& store, SyncApiTimeouts timeouts,
                                 std::shared_ptr<std::atomic_bool> abortFlag) {
    const std::optional<QString> baseUrl = store.baseUrl();
    if (!baseUrl || baseUrl->isEmpty()) {
        throw SyncNotConfigured();
    }
    const std::optional<QString> token = store.accessToken();
    if (!token || token->isEmpty()) {
        throw SyncNotConfigured();
    }
    return SyncApiClient(*baseUrl, *token, timeouts, std::move(abortFlag));
}

SyncService::SyncService(AppDatabase& database, SyncConfigStore& config, SyncSessionGate* sessionGate,
                         const AppPaths& paths, const Clock& clock, ErrorLogService* errorLog,
                         SyncApiTimeouts timeouts)
    : database_(database),
      config_(config),
      sessionGate_(sessionGate),
      paths_(paths),
      clock_(clock),
      errorLog_(errorLog),
      marks_(database, paths),
      timeouts_(timeouts),
      defaultServerUrl_(QStringLiteral(TOBRIN_DEFAULT_SERVER_URL)) {}

// Runs while the members still exist, because queued jobs capture this object and use its
// references.
SyncService::~SyncService() {
    shutdown();
}

void SyncService::setHooks(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

void SyncService::setTimeouts(SyncApiTimeouts timeouts) {
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

void SyncService::setPhotoAnnotations(PhotoAnnotationService* annotations) {
    marks_.setPhotoAnnotations(annotations);
}

// Returns a copy, so a cycle calls its hooks without holding the mutex, and replacing them affects
// the next cycle, not the running one.
SyncService::Hooks SyncService::hooks() const {
    std::lock_guard lock(mutex_);
    return hooks_;
}

QString SyncService::defaultServerUrl() const {
    std::lock_guard lock(mutex_);
    return defaultServerUrl_;
}

void SyncService::setDefaultServerUrl(const QString& url) {
    std::lock_guard lock(mutex_);
    defaultServerUrl_ = url;
}

SyncApiClient SyncService::api() const {
    SyncApiTimeouts timeouts;
    {
        // The lock covers the copy alone; the settings store is read and the client built after it
        // is released.
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
    }
    return buildSyncApiClient(config_, timeouts, abort_);
}

bool SyncService::isSignedIn() const {
    const std::optional<QString> baseUrl = config_.baseUrl();
    if (!baseUrl || baseUrl->isEmpty()) {
        return false;
    }
    const std::optional<QString> token = config_.accessToken();
    return token && !token->isEmpty();
}

// A session without a company has an address and a token but no organisation id: it counts as
// signed in, yet not as configured.
bool SyncService::isConfigured() const {
    if (!isSignedIn()) {
        return false;
    }
    const std::optional<QString> orgId = config_.orgId();
    return orgId && !orgId->isEmpty();
}

void SyncService::log(const QString& message) const {
    if (errorLog_ == nullptr) {
        return;
    }
    try {
        errorLog_->log(QStringLiteral("sync"), QStringLiteral("sync"), message);
    } catch (...) {
        // The log is best effort: the sync goes on.
    }
}

void SyncService::logFailure(const QString& action, const QString& failure, const QString& userMessage) const {
    if (errorLog_ == nullptr) {
        return;
    }
    // A bearer token or a password echoed in a failure's text never reaches the log.
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"']+"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Group 1 keeps the key, the colon and the opening quote. The match also takes the closing
    // quote, so the replacement adds it back: "password": "abc" becomes "password": "***".
    static const QRegularExpression secretField(
        QStringLiteral("(\"(?:access_token|refresh_token|token|password|temp_password|new_password)\"\\s*:\\s*\")"
                       "[^\"]*\""),
        QRegularExpression::CaseInsensitiveOption);
    QString text = failure;
    // The token ends at whitespace or a quote, so Bearer abc123 becomes Bearer *** and the text
    // after it stays readable.
    text.replace(bearer, QStringLiteral("\\1***"));
    text.replace(secretField, QStringLiteral("\\1***\""));
    ErrorLogDetails details;
    details.userMessage = userMessage;
    try {
        errorLog_->log(action, QStringLiteral("sync"), text, std::nullopt, details);
    } catch (...) {
        // The log is best effort.
    }
}

void SyncService::shutdown() {
    // Set before the executor is shut down; otherwise joining its thread could wait for a long
    // transfer to finish.
    abort_->store(true);  // the transfer under way ends at once
    accounts_.stop();
    executor_.shutdown();
    // Account requests in flight end at once (the abort flag); their store steps fail as stopped.
    accounts_.waitForDone();
}

QFuture<SyncSummary> SyncService::syncNow(UploadProgress onUploadProgress, QObject* progressContext) {
    UploadProgress progress = std::move(onUploadProgress);
    if (progress && progressContext != nullptr) {
        // With a context object the callback is posted to that object's thread, and dropped once
        // the object is gone. Without one it is called directly on the thread running the cycle.
        progress = [inner = std::move(progress), context = QPointer<QObject>(progressContext)](int done,
                                                                                               int total) {
            if (context) {
                QMetaObject::invokeMethod(
                    context.data(), [inner, done, total] { inner(done, total); }, Qt::QueuedConnection);
            }
        };
    }
    return executor_.enqueue<SyncSummary>([this, progress = std::move(progress)] {
        return runSyncCycle(SyncRunOptions::fullSync(), progress);
    });
}

QFuture<ApprovalRequest> SyncService::sendForApproval(const QString& documentId) {
    // Both cycles and the request form one job, so no other queued job runs between them. An
    // exception in the first cycle ends the job before the request is sent.
    return executor_.enqueue<ApprovalRequest>([this, documentId] {
        runSyncCycle(SyncRunOptions::beforeApproval(), {});
        const ApprovalRequest request = api().sendForApproval(documentId);
        runSyncCycle(SyncRunOptions::afterApproval(), {});
        return request;
    });
}

SyncSummary SyncService::runSyncCycle(const SyncRunOptions& options, const UploadProgress& onUploadProgress) {
    // Built first, so missing settings throw before a cycle is created.
    const SyncApiClient client = api();
    SyncCycle cycle(database_, config_, paths_, clock_, marks_, [this](const QString& message) { log(message); });
    return cycle.run(client, options, hooks(), onUploadProgress);
}

}  // namespace tobrin
