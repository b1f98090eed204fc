#include "features/sync/application/sync_cycle.h"

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/document_pdf_linker.h"
#include "features/sync/application/sync_apply_service.h"
#include "features/sync/application/sync_blob_service.h"
#include "features/sync/application/sync_marks_renderer.h"
#include "features/sync/application/sync_push_service.h"
#include "features/sync/data/sync_config_store.h"

namespace tobrin {

namespace {

// The organisation whose rows this device has pulled to their end at least once.
const QString kPulledOrgKey = QStringLiteral("sync_pulled_org");

}  // namespace

SyncCycle::SyncCycle(AppDatabase& database, SyncConfigStore& config, const AppPaths& paths,
                     const Clock& clock, SyncMarksRenderer& marks, SyncLogger logger)
    : database_(database),
      config_(config),
      paths_(paths),
      clock_(clock),
      marks_(marks),
      logger_(std::move(logger)) {}

SyncSummary SyncCycle::run(const SyncApiClient& client, const SyncRunOptions& options, const SyncHooks& hooks,
                           const UploadProgress& onUploadProgress) {
    const auto log = [this](const QString& message) {
        if (logger_) {
            logger_(message);
        }
    };
    SyncPushService push(database_, client, clock_, logger_);
    push.setOrganisation(config_.orgId());
    SyncApplyService apply(database_, config_, clock_, logger_);
    SyncBlobService blobs(database_, client, paths_, clock_, logger_);

    SyncSummary summary;
    int rewritten = 0;
    bool pushHeld = false;
    if (config_.restoredFromBackup()) {
        // The data came from a backup: an unsent change in it was made on an older version than the one
        // the server may hold (this device's own later work included, which the server would take as
        // this device's newer edit). The server's later versions come first and the unsent changes merge
        // into them; only then does anything go out. Until a pull reaches the end nothing is pushed.
        SyncApplyService merging(database_, config_, clock_, logger_);
        merging.mergeUnsentRows();
        summary.pulled += merging.pullPages(client, SyncRunOptions::fullSync().maxPullPages);
        summary.conflicts += merging.conflicts();
        summary.lost = merging.lost();
        rewritten += merging.written();
        if (merging.reachedEnd()) {
            config_.clearRestoredFromBackup();
        } else {
            pushHeld = true;
        }
    }
    const auto afterPull = [&log](const std::function<void()>& step) {
        if (!step) {
            return;
        }
        try {
            step();
        } catch (const std::exception& error) {
            log(QStringLiteral("After-pull step failed: %1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            log(QStringLiteral("After-pull step failed"));
        }
    };
    const std::optional<QString> orgId = config_.orgId();
    // A company profile never sent (typed here before the sign-in, or made by it) may be a company the
    // organisation has: before the first push to it the organisation's rows come, so that such a profile
    // becomes that company's row (afterPullProfile) and no second row of the company is sent. The cycle
    // then pulls before it pushes, once as ever.
    const bool pullFirst = !options.skipPush && !pushHeld && orgId && config_.cursor() == 0 &&
                           config_.readKey(kPulledOrgKey) != orgId && unsentCompanyWaits();
    if (pullFirst) {
        ForeignDocumentCleanup(database_, config_).run(client);
        summary.pulled += apply.pullPages(client, options.maxPullPages);
        afterPull(hooks.afterPullProfile);
    }
    if (!options.skipPush && !pushHeld) {
        SyncPushOutcome outcome = push.pushPending();
        summary.pushed = outcome.pushed;
        summary.pulled += outcome.received;
        summary.conflicts += outcome.conflicts;
        summary.lost.insert(summary.lost.end(), outcome.lost.begin(), outcome.lost.end());
        rewritten += outcome.rewritten;
    }
    if (options.withBlobs) {
        summary.uploaded = blobs.uploadPending(onUploadProgress);
    }
    if (!pullFirst) {
        ForeignDocumentCleanup(database_, config_).run(client);
        summary.pulled += apply.pullPages(client, options.maxPullPages);
    }
    summary.pullIncomplete = apply.incomplete() || pushHeld;
    // This device has had the organisation's rows to their end since it came to the organisation.
    if (orgId && !apply.incomplete() && config_.readKey(kPulledOrgKey) != orgId) {
        config_.writeKey(kPulledOrgKey, *orgId);
    }
    // Rows a conflict merged count as written here: open screens must not keep showing what gave way.
    if (apply.written() + rewritten > 0 && hooks.afterPullWrote) {
        try {
            hooks.afterPullWrote(apply.written() + rewritten);
        } catch (...) {
            log(QStringLiteral("Notice of pulled rows failed"));
        }
    }
    if (!pullFirst) {  // else it followed the pull already
        afterPull(hooks.afterPullProfile);
    }
    afterPull(hooks.afterPullLogo);
    if (options.withBlobs) {
        summary.downloaded = blobs.downloadMissing();
        linkPdfsFor(database_, paths_);
        marks_.renderMissing(logger_);
    }
    summary.failedFiles = blobs.report().failures();
    summary.stuck = push.stuckCount();
    summary.heldForAnotherAuthor = push.heldForAnotherAuthorCount();
    return summary;
}

bool SyncCycle::unsentCompanyWaits() const {
    return database_.instance()
               ->queryValue(QStringLiteral(
                   "SELECT EXISTS (SELECT 1 FROM sync_outbox o JOIN companies c ON c.id = o.entity_id WHERE "
                   "o.entity_table = 'companies' AND c.last_synced_at IS NULL AND c.server_rev IS NULL AND c.deleted_at IS "
                   "NULL)"))
               .toInt64() != 0;
}

}  // namespace tobrin
