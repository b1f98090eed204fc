#include "features/sync/application/sync_service.h"

#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <QPromise>
#include <filesystem>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/annotation_render_service.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/pilot/error_log_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/document_pdf_linker.h"
#include "features/sync/application/sync_apply_service.h"
#include "features/sync/application/sync_blob_service.h"
#include "features/sync/application/sync_push_service.h"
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
      timeouts_(timeouts),
      defaultServerUrl_(QStringLiteral(TOBRIN_DEFAULT_SERVER_URL)) {
    accountPool_.setMaxThreadCount(4);
    accountPool_.setObjectName(QStringLiteral("sync-accounts"));
}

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
    std::lock_guard lock(mutex_);
    annotations_ = annotations;
}

int SyncService::renderMissingMarks() {
    PhotoAnnotationService* annotations = nullptr;
    {
        std::lock_guard lock(mutex_);
        annotations = annotations_;
    }
    if (annotations == nullptr) {
        return 0;
    }
    const auto inside = [this](const std::optional<QString>& stored) -> QString {
        if (!stored || stored->isEmpty()) {
            return {};
        }
        const QString absolute = AppPaths::normalize(paths_.resolve(*stored));
        return !absolute.isEmpty() && paths_.isInsideRoot(absolute) && QFileInfo(absolute).isFile()
                   ? absolute
                   : QString();
    };
    auto connection = database_.instance();
    const auto photos =
        connection->query(QStringLiteral("SELECT p.id, p.original_path, p.annotated_path FROM "
                                         "document_photos p WHERE p.deleted_at IS NULL AND "
                                         "p.original_path IS NOT NULL AND EXISTS (SELECT 1 FROM "
                                         "photo_annotations a WHERE a.photo_id = p.id AND "
                                         "a.deleted_at IS NULL)"));
    int rendered = 0;
    for (const SqlRow& photo : photos) {
        const QString id = photo.text(QStringLiteral("id"));
        if (!inside(photo.optionalText(QStringLiteral("annotated_path"))).isEmpty()) {
            continue;
        }
        const QString original = inside(photo.optionalText(QStringLiteral("original_path")));
        if (original.isEmpty()) {
            continue;  // its file has not arrived yet
        }
        QString staged;
        try {
            const QList<PhotoAnnotationElement> elements = annotations->list(id);
            if (elements.isEmpty()) {
                continue;
            }
            const QString target = paths_.requireInsideRoot(PhotoAnnotationService::targetPath(original, id));
            paths_.ensureDirectory(QFileInfo(target).absolutePath());
            staged = QStringLiteral("%1.%2.tmp").arg(target, QUuid::createUuid().toString(QUuid::Id128));
            AnnotationRenderService::renderToFile(elements, original, staged);
            std::filesystem::rename(staged.toStdString(), target.toStdString());
            staged.clear();
            // The copy belongs to this device: no edit time, no change record.
            connection->execute(QStringLiteral("UPDATE document_photos SET annotated_path = ? WHERE id = ?"),
                                {paths_.store(target), id});
            ++rendered;
        } catch (const std::exception& error) {
            if (!staged.isEmpty()) {
                std::error_code ignored;
                std::filesystem::remove(staged.toStdString(), ignored);
            }
            log(QStringLiteral("Marks of photo %1 not drawn: %2").arg(id, QString::fromUtf8(error.what())));
        }
    }
    return rendered;
}

QString SyncService::blobDirectory() const {
    return paths_.pathIn({QStringLiteral("sync_blobs")});
}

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

template <typename T>
QFuture<T> SyncService::enqueue(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    const bool queued = post([promise, work = std::move(work)](bool cancelled) {
        if (cancelled) {
            promise->setException(std::make_exception_ptr(StateError("The sync service has stopped")));
        } else {
            try {
                promise->addResult(work());
            } catch (...) {
                promise->setException(std::current_exception());
            }
        }
        promise->finish();
    });
    if (!queued) {
        promise->setException(std::make_exception_ptr(StateError("The sync service has stopped")));
        promise->finish();
    }
    return future;
}

bool SyncService::post(std::function<void(bool cancelled)> job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return false;
    }
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { runExecutor(); });
    }
    lock.unlock();
    wake_.notify_one();
    return true;
}

void SyncService::runExecutor() {
    for (;;) {
        std::function<void(bool)> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            if (stopping_) {
                lock.unlock();
                job(true);
                continue;
            }
        }
        job(false);
    }
}

void SyncService::shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        abort_->store(true);
        thread = std::move(thread_);
    }
    wake_.notify_all();
    storeTurn_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    // Account requests in flight end at once (the abort flag); their store steps fail as stopped.
    accountPool_.waitForDone();
}

QFuture<SyncSummary> SyncService::syncNow(UploadProgress onUploadProgress, QObject* progressContext) {
    UploadProgress progress = std::move(onUploadProgress);
    if (progress && progressContext != nullptr) {
        progress = [inner = std::move(progress), context = QPointer<QObject>(progressContext)](int done,
                                                                                               int total) {
            if (context) {
                QMetaObject::invokeMethod(
                    context.data(), [inner, done, total] { inner(done, total); }, Qt::QueuedConnection);
            }
        };
    }
    return enqueue<SyncSummary>([this, progress = std::move(progress)] {
        return runSyncCycle(SyncRunOptions::fullSync(), progress);
    });
}

QFuture<ApprovalRequest> SyncService::sendForApproval(const QString& documentId) {
    return enqueue<ApprovalRequest>([this, documentId] {
        runSyncCycle(SyncRunOptions::beforeApproval(), {});
        const ApprovalRequest request = api().sendForApproval(documentId);
        runSyncCycle(SyncRunOptions::afterApproval(), {});
        return request;
    });
}

SyncSummary SyncService::runSyncCycle(const SyncRunOptions& options, const UploadProgress& onUploadProgress) {
    const SyncApiClient client = api();
    const Hooks hooks = this->hooks();
    const SyncLogger logger = [this](const QString& message) { log(message); };
    SyncPushService push(database_, client, clock_, logger);
    SyncApplyService apply(database_, config_, clock_, logger);
    SyncBlobService blobs(
        database_, client, paths_, [this] { return blobDirectory(); }, logger);

    SyncSummary summary;
    if (!options.skipPush) {
        const SyncPushOutcome outcome = push.pushPending();
        summary.pushed = outcome.pushed;
        summary.conflicts = outcome.conflicts;
    }
    if (options.withBlobs) {
        summary.uploaded = blobs.uploadPending(onUploadProgress);
    }
    ForeignDocumentCleanup(database_, config_).run(client);
    summary.pulled = apply.pullPages(client, options.maxPullPages);
    if (apply.written() > 0 && hooks.afterPullWrote) {
        try {
            hooks.afterPullWrote(apply.written());
        } catch (...) {
            log(QStringLiteral("Notice of pulled rows failed"));
        }
    }
    for (const auto& step : {hooks.afterPullProfile, hooks.afterPullLogo}) {
        if (!step) {
            continue;
        }
        try {
            step();
        } catch (const std::exception& error) {
            log(QStringLiteral("After-pull step failed: %1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            log(QStringLiteral("After-pull step failed"));
        }
    }
    if (options.withBlobs) {
        summary.downloaded = blobs.downloadMissing();
        linkPdfsFor(database_, paths_);
        renderMissingMarks();
    }
    summary.stuck = push.stuckCount();
    return summary;
}

}  // namespace tobrin
