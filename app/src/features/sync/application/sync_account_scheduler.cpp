/*
 * Keeps the store steps of account operations in call order although their reads run in parallel.
 * Each operation takes a ticket under the mutex, and its pool thread later blocks in queueInTurn
 * until ticketDue_ reaches that ticket. stop() releases those waiters, so it comes before
 * waitForDone().
 */
#include "features/sync/application/sync_account_scheduler.h"

#include <QStringLiteral>

namespace tobrin {

SyncAccountScheduler::SyncAccountScheduler(SyncExecutor& executor) : executor_(executor) {
    pool_.setMaxThreadCount(4);
    pool_.setObjectName(QStringLiteral("sync-accounts"));
}

SyncAccountScheduler::~SyncAccountScheduler() {
    stop();
    waitForDone();
}

bool SyncAccountScheduler::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool SyncAccountScheduler::takeTicket(std::uint64_t& ticket) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    ticket = nextTicket_++;
    return true;
}

bool SyncAccountScheduler::queueInTurn(std::uint64_t ticket, SyncExecutor::Job job) {
    bool queued = false;
    {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return stopping_ || ticketDue_ == ticket; });
        // Queued while the turn is held, so the store steps reach the executor in ticket order.
        if (job && !stopping_) {
            queued = executor_.post(std::move(job));
        }
        // The turn passes on even without a job, or later tickets would keep waiting: when ticket
        // 0 fails its reads, ticketDue_ still becomes 1.
        if (ticketDue_ == ticket) {
            ++ticketDue_;
        }
    }
    // Waiters hold different tickets, so waking just one could miss the one now due.
    turn_.notify_all();
    return queued;
}

void SyncAccountScheduler::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    turn_.notify_all();
}

void SyncAccountScheduler::waitForDone() {
    pool_.waitForDone();
}

}  // namespace tobrin
