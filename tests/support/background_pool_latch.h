#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

#include "platform/background_task.h"

namespace tobrin::test {

// Holds every thread of the background pool until release() (or the end of the latch): work a screen starts
// meanwhile waits in the pool's queue, so a test can look at the screen while its work is pending and press
// again. Waits (bounded) until every thread is held; held() tells whether that happened.
class BackgroundPoolLatch {
  public:
    explicit BackgroundPoolLatch(int timeoutMs = 10000)
        : threads_(BackgroundTask::pool()->maxThreadCount()), gate_(std::make_shared<Gate>()) {
        for (int i = 0; i < threads_; ++i) {
            BackgroundTask::pool()->start([gate = gate_] {
                gate->holding.release();
                gate->open.acquire();
            });
        }
        held_ = gate_->holding.tryAcquire(threads_, timeoutMs);
    }
    ~BackgroundPoolLatch() { release(); }

    BackgroundPoolLatch(const BackgroundPoolLatch&) = delete;
    BackgroundPoolLatch& operator=(const BackgroundPoolLatch&) = delete;

    bool held() const { return held_; }

    // Lets the pool run again; the work queued meanwhile starts in its order.
    void release() {
        if (!released_) {
            released_ = true;
            gate_->open.release(threads_);
        }
    }

  private:
    struct Gate {
        QSemaphore holding;
        QSemaphore open;
    };
    int threads_;
    std::shared_ptr<Gate> gate_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace tobrin::test
