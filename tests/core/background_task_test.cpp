/*
 * Checks the two ways of running work off the UI thread: a task whose result returns to the UI
 * thread for as long as its guard object lives, and a queue that runs its tasks one after another.
 * The tests wait on a condition with waitUntil instead of sleeping for a fixed time. Work and
 * callbacks capture locals by reference, so each test has to see them finished before it returns.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>

#include "core/app_error.h"
#include "platform/background_task.h"
#include "support/test_wait.h"
#include "tobrin/engine/error_hooks.h"

using tobrin::BackgroundTask;
using tobrin::SerialTaskQueue;
using tobrin::test::waitUntil;

TEST(BackgroundTask, WorkRunsOffTheUiThreadAndTheResultComesBackOnIt) {
    QObject guard;
    QThread* workThread = nullptr;
    QThread* doneThread = nullptr;
    int result = 0;
    BackgroundTask::run<int>(
        &guard,
        [&] {
            workThread = QThread::currentThread();
            return 41 + 1;
        },
        [&](int value) {
            doneThread = QThread::currentThread();
            result = value;
        });
    // A plain int is enough here: the callback that sets it runs on this same thread while the
    // wait lets events through.
    ASSERT_TRUE(waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(doneThread, QCoreApplication::instance()->thread());
}

TEST(BackgroundTask, ANoLongerLivingGuardHearsNothing) {
    std::atomic<bool> finished{false};
    std::atomic<bool> release{false};
    bool delivered = false;
    auto* guard = new QObject();
    BackgroundTask::run(
        guard,
        [&] {
            // Holds the work until the guard has been deleted, so the result is certain to become
            // ready after its receiver is gone.
            while (!release.load()) {
                QThread::msleep(1);
            }
            finished = true;
        },
        [&] { delivered = true; });
    delete guard;
    release = true;
    ASSERT_TRUE(waitUntil([&] { return finished.load(); }));
    // A callback queued by mistake would arrive only while events are processed; without these
    // rounds the check below would prove nothing.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(delivered);
}

TEST(BackgroundTask, FailuresGoToOnErrorOrElseToTheZoneHook) {
    QObject guard;
    QString handled;
    BackgroundTask::run<int>(
        &guard, []() -> int { throw tobrin::StateError("Document not found"); }, [](int) {},
        [&](std::exception_ptr e) { handled = tobrin::errorText(e); });
    ASSERT_TRUE(waitUntil([&] { return !handled.isEmpty(); }));
    EXPECT_EQ(handled, QStringLiteral("Document not found"));

    QStringList zone;
    auto previous = tobrin::engine::setErrorHook(tobrin::engine::ErrorSource::Zone,
                                                 [&](const tobrin::engine::UncaughtError& e) { zone << e.message; });
    // Two ways to reach the hook: work that throws with no error handler given, and work that
    // succeeds but whose callback throws.
    BackgroundTask::run(&guard, [] { throw std::runtime_error("nobody listens"); }, {});
    BackgroundTask::run(&guard, [] {}, [] { throw std::runtime_error("callback failed"); });
    const bool both = waitUntil([&] { return zone.size() == 2; });
    // Restored before the assertion, since a failed ASSERT returns at once and would leave a hook
    // that refers to the local list.
    tobrin::engine::setErrorHook(tobrin::engine::ErrorSource::Zone, previous);
    ASSERT_TRUE(both);
    // The two tasks may fail in either order.
    zone.sort();
    EXPECT_EQ(zone, (QStringList{QStringLiteral("callback failed"), QStringLiteral("nobody listens")}));
}

TEST(BackgroundTask, RefusesToRunWithoutAGuard) {
    EXPECT_THROW(BackgroundTask::run(nullptr, [] {}, [] {}), tobrin::ArgumentError);
}

TEST(SerialTaskQueue, RunsTasksOneAtATimeInTheOrderPosted) {
    std::vector<int> order;
    std::mutex mutex;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    {
        SerialTaskQueue queue;
        for (int i = 0; i < 50; ++i) {
            queue.post([&, i] {
                // fetch_add returns the count before the addition, so anything but 0 means another
                // task is still inside.
                if (running.fetch_add(1) != 0) {
                    ++overlap;
                }
                // Tasks 0, 7, 14 and so on up to 49 take longer, which gives a later task the
                // chance to overtake if the queue allowed it.
                if (i % 7 == 0) {
                    QThread::usleep(200);
                }
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                running.fetch_sub(1);
            });
        }
        queue.post([] { throw std::runtime_error("a failing task does not stop the queue"); });
        // Posted after the failing task: its entry brings the total to 50 + 1 = 51 and shows that
        // the queue went on.
        queue.post([&] {
            std::lock_guard lock(mutex);
            order.push_back(50);
        });
        // After this no task is running, so order can be read below without the mutex.
        queue.waitForIdle();
    }
    ASSERT_EQ(order.size(), 51u);
    for (int i = 0; i <= 50; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    EXPECT_EQ(overlap.load(), 0);
}
