/*
 * Turns lifecycle changes, connectivity changes and timer ticks into background triggers. A
 * trigger passes through an asynchronous chain before it reaches the controller: the stored mode
 * off the UI thread, the connectivity check, the policy, then the minimum gap. Since the settings
 * arrive late, two counters tell an outdated answer from a current one: disposals_ for triggers
 * and timerGeneration_ for timer rebuilds. start() connects the sources and builds the first
 * timer; dispose() undoes both, and start() may follow it again.
 */
#include "features/sync/application/auto_sync_coordinator.h"

#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "core/time/monotonic_clock.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/future_task.h"
#include "platform/future_watch.h"
#include "platform/host/connectivity_monitor.h"

namespace tobrin {

namespace {

// The stored mode, and the interval in minutes when the mode is interval.
struct TimerSetting {
    SyncMode mode = SyncMode::smartAuto;
    int minutes = 0;
};

}  // namespace

AutoSyncCoordinator::AutoSyncCoordinator(SyncController& controller, SyncConfigStore& config,
                                         engine::Messenger& messenger, const MonotonicClock& clock,
                                         QObject* parent)
    : QObject(parent),
      controller_(controller),
      config_(config),
      connectivity_(new ConnectivityMonitor(messenger, this)),
      clock_(clock) {}

AutoSyncCoordinator::~AutoSyncCoordinator() {
    dispose();
}

void AutoSyncCoordinator::start() {
    if (started_) {
        return;
    }
    started_ = true;
    // Under a plain QCoreApplication the cast gives null: no lifecycle changes arrive, while
    // connectivity and the timer still work.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        lifecycleSubscription_ = connect(application, &QGuiApplication::applicationStateChanged, this,
                                         &AutoSyncCoordinator::onLifecycleChanged);
    }
    connectivitySubscription_ = connect(connectivity_, &ConnectivityMonitor::changed, this,
                                        &AutoSyncCoordinator::onConnectivityChanged);
    whenFinished(this, refreshIntervalTimer(), std::function<void()>{});
}

void AutoSyncCoordinator::dispose() {
    if (!started_) {
        return;
    }
    started_ = false;
    // A trigger still waiting for the mode or the connectivity compares its copy of this count and
    // ends without a sync.
    ++disposals_;
    disconnect(lifecycleSubscription_);
    disconnect(connectivitySubscription_);
    cancelIntervalTimer();
}

void AutoSyncCoordinator::cancelIntervalTimer() {
    // Counts even when there is no timer, so a refresh still reading the settings finds its
    // generation outdated and builds none.
    ++timerGeneration_;
    delete intervalTimer_.data();
    intervalTimer_.clear();
}

std::optional<std::chrono::milliseconds> AutoSyncCoordinator::intervalTimerPeriod() const {
    if (intervalTimer_ == nullptr) {
        return std::nullopt;
    }
    return intervalTimer_->intervalAsDuration();
}

void AutoSyncCoordinator::triggerInBackground(SyncTrigger trigger) {
    // The parameter hides the method of the same name, hence this->.
    whenFinished(this, this->trigger(trigger), std::function<void()>{});
}

QFuture<void> AutoSyncCoordinator::trigger(SyncTrigger trigger) {
    FuturePromise<void> promise;
    const SyncConfigStore* config = &config_;
    // Taken before the first asynchronous step, so a dispose() during either wait is noticed.
    const quint64 disposals = disposals_;
    const QFuture<SyncMode> mode = runInBackground<SyncMode>([config] { return config->syncMode(); });
    whenFinished(
        this, mode, std::function<void(SyncMode)>([this, promise, trigger, disposals](SyncMode stored) {
            whenFinished(
                this, connectivity_->check(),
                std::function<void(ConnectivityReading)>(
                    [this, promise, trigger, stored, disposals](ConnectivityReading reading) {
                        // A trigger refused here leaves lastTriggeredAt_ alone, so it does not
                        // hold back the next one.
                        if (disposals != disposals_ ||
                            !AutoSyncPolicy::shouldSync(reading.online(), reading.wifi(), stored, trigger)) {
                            promise.resolve();
                            return;
                        }
                        // The gap check and the stamp go together, without yielding: two triggers at one
                        // moment start one sync.
                        const std::chrono::microseconds now = clock_.elapsed();
                        // With a sync started at 100 s, a trigger at 130 s ends here (30 < 45) and
                        // one at 145 s goes on. The very first trigger has no stamp and passes.
                        if (lastTriggeredAt_ && now - *lastTriggeredAt_ < kMinimumGap) {
                            promise.resolve();
                            return;
                        }
                        // Stamped before the sync runs and kept when it fails, so a failed sync
                        // also holds back the next automatic one for 45 s.
                        lastTriggeredAt_ = now;
                        // A failed sync shows in the controller's state; here it only ends the trigger.
                        whenFinished(
                            this, controller_.syncNow(),
                            std::function<void(SyncSummary)>([promise](SyncSummary) { promise.resolve(); }),
                            [promise](std::exception_ptr) { promise.resolve(); });
                    }),
                [promise](std::exception_ptr failure) { promise.reject(failure); });
        }),
        [promise](std::exception_ptr failure) { promise.reject(failure); });
    return promise.future();
}

QFuture<void> AutoSyncCoordinator::refreshIntervalTimer() {
    FuturePromise<void> promise;
    cancelIntervalTimer();
    // Read after the cancel, which has just moved it. Of two refreshes in a row, the first holds 5
    // and the second 6; when the first one's settings arrive, 5 no longer matches and only the
    // second builds a timer. The outdated refresh still resolves its future.
    const quint64 generation = timerGeneration_;
    const SyncConfigStore* config = &config_;
    const QFuture<TimerSetting> setting = runInBackground<TimerSetting>([config] {
        TimerSetting read;
        read.mode = config->syncMode();
        if (read.mode == SyncMode::interval) {
            read.minutes = config->syncIntervalMinutes();
        }
        return read;
    });
    whenFinished(this, setting,
                 std::function<void(TimerSetting)>([this, promise, generation](TimerSetting read) {
                     // A later refresh, a pause or dispose() since this one began has the last word: the
                     // coordinator never holds more than one timer, nor one while paused.
                     if (generation == timerGeneration_ && read.mode == SyncMode::interval) {
                         // A QTimer counts at most 2^31 - 1 ms (about 24 days).
                         constexpr int kMaxMinutes = std::numeric_limits<int>::max() / 60'000;
                         auto* timer = new QTimer(this);
                         timer->setTimerType(Qt::VeryCoarseTimer);
                         // The cap is 2147483647 / 60000 = 35791 minutes, so a stored 40000 runs
                         // as 35791 and the milliseconds still fit an int.
                         timer->setInterval(std::chrono::minutes(std::min(read.minutes, kMaxMinutes)));
                         connect(timer, &QTimer::timeout, this,
                                 [this] { triggerInBackground(SyncTrigger::intervalTimer); });
                         timer->start();
                         intervalTimer_ = timer;
                     }
                     promise.resolve();
                 }),
                 [promise](std::exception_ptr failure) { promise.reject(failure); });
    return promise.future();
}

void AutoSyncCoordinator::onConnectivityChanged(const ConnectivityReading& reading) {
    const bool online = reading.online();
    // Only the change from offline to online triggers. wasOffline_ starts false, so a first online
    // reading starts nothing, and repeated online readings do not either.
    if (online && wasOffline_) {
        triggerInBackground(SyncTrigger::networkRegained);
    }
    wasOffline_ = !online;
}

void AutoSyncCoordinator::onLifecycleChanged(Qt::ApplicationState state) {
    switch (state) {
        case Qt::ApplicationActive:
            // A return from Inactive comes through here too, so switching windows counts as a
            // resume; the minimum gap keeps that from starting a sync each time. The rebuilt timer
            // begins its full period anew.
            triggerInBackground(SyncTrigger::appResume);
            whenFinished(this, refreshIntervalTimer(), std::function<void()>{});
            controller_.refreshUpdateStatus();
            break;
        case Qt::ApplicationHidden:
        case Qt::ApplicationSuspended:
            // Also outdates a refresh in flight, so no timer appears during the pause. Triggers
            // already begun go on, since disposals_ does not move.
            cancelIntervalTimer();
            break;
        case Qt::ApplicationInactive:
            break;
    }
}

}  // namespace tobrin
