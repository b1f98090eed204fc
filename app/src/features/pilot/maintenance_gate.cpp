/*
 * Stops the parts that use the database one by one, then closes it, and reverses this when the
 * Hold is destroyed. Each step records in the Hold what it stopped, and the destructor goes by
 * these records, so it handles a complete and a half-done enter() alike. The Hold reads the gate's
 * parts again at the end, so the gate must outlive it and its parts must not change meanwhile.
 */
#include "features/pilot/maintenance_gate.h"

#include <QMetaObject>
#include <QThread>
#include <QtDebug>

#include <exception>

#include "core/database/pending_saves.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/peer/application/peer_link_controller.h"

namespace tobrin {

namespace {

// Runs `work` on the thread of `context` and waits for it; a failure comes back to the caller.
void runOnThreadOf(QObject* context, const std::function<void()>& work) {
    // A blocking queued call to the current thread would wait for itself forever, so the work runs
    // directly.
    if (QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        context,
        [&] {
            try {
                work();
            } catch (...) {
                // An exception must not escape into the other thread's event loop. The caller is
                // blocked until this lambda ends, so it can write to the caller's variable.
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace

MaintenanceGate::MaintenanceGate(AppDatabase& database, Parts parts)
    : database_(database), parts_(std::move(parts)) {}

std::unique_ptr<MaintenanceGate::Hold> MaintenanceGate::enter(const BeforeClosing& beforeClosing) const {
    // The constructor is private and open only to the gate as a friend, so std::make_unique cannot
    // be used.
    std::unique_ptr<Hold> hold(new Hold(*this));
    hold->enter(beforeClosing);  // a failure part-way drops the hold, which undoes what was done
    return hold;
}

void MaintenanceGate::Hold::enter(const BeforeClosing& beforeClosing) {
    const Parts& parts = gate_.parts_;
    if (AutoSyncCoordinator* autoSync = parts.autoSync) {
        runOnThreadOf(autoSync, [&] {
            // Read before dispose(), so that a coordinator that was not running is not started
            // afterwards.
            autoSyncWasStarted_ = autoSync->isStarted();
            autoSync->dispose();
        });
    }
    if (parts.sync != nullptr) {
        syncPause_ = parts.sync->pauseForMaintenance();
        syncPause_->reached().waitForFinished();
    }
    if (PeerHostController* peerHost = parts.peerHost) {
        runOnThreadOf(peerHost, [&] {
            peerHost->stop();
        });
    }
    if (PeerLinkController* peerLink = parts.peerLink) {
        runOnThreadOf(peerLink, [&] { peerLink->holdForMaintenance(); });
        // Set before the wait, so that a failure while waiting still releases the link.
        peerLinkHeld_ = true;
        peerLink->waitUntilIdle();
    }
    if (PendingSaves* pending = parts.pendingSaves) {
        runOnThreadOf(pending, [pending] { pending->writeAll(); });
    }
    if (beforeClosing) {
        database_ = beforeClosing();
    }
    // Reached without a hold when there is no callback or it returned none.
    if (database_ == nullptr) {
        database_ = std::make_unique<AppDatabase::MaintenanceHold>(gate_.database_);
    }
}

void MaintenanceGate::Hold::filePrepared() {
    if (database_ != nullptr) {
        database_->filePrepared();
    }
}

MaintenanceGate::Hold::~Hold() {
    // The database is released before the syncs, which would otherwise resume only to wait for it.
    database_.reset();
    syncPause_.reset();
    const Parts& parts = gate_.parts_;
    if (peerLinkHeld_) {
        parts.peerLink->releaseMaintenance();
    }
    if (autoSyncWasStarted_) {
        // Queued: the UI thread may be waiting for the database right now.
        AutoSyncCoordinator* autoSync = parts.autoSync;
        QMetaObject::invokeMethod(
            autoSync, [autoSync] { autoSync->start(); }, Qt::QueuedConnection);
    }
}

}  // namespace tobrin
