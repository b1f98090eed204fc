#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/sync/parallel_fetches.h"
#include "support/test_wait.h"

using tobrin::ParallelFetches;
using tobrin::test::waitUntil;

namespace {

// What the jobs of one run saw: how many ran at once at most, how many finished, and how many results
// were dropped untaken.
struct Seen {
    std::mutex mutex;
    int running = 0;
    int mostAtOnce = 0;
    std::atomic_int finished{0};
    std::atomic_int dropped{0};

    void enter() {
        std::lock_guard lock(mutex);
        mostAtOnce = std::max(mostAtOnce, ++running);
    }
    void leave() {
        std::lock_guard lock(mutex);
        --running;
    }
};

// A result that counts itself when it goes without being taken.
struct Counted {
    Counted(int value, std::shared_ptr<Seen> seen) : value(value), seen(std::move(seen)) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    int value;
    std::shared_ptr<Seen> seen;
    bool taken = false;
    ~Counted() {
        if (!taken) {
            ++seen->dropped;
        }
    }
};
using Result = std::shared_ptr<Counted>;

}  // namespace

// Two transfers at once, five results ahead: while the first job hangs, the other four run on the second
// thread and wait, done, to be taken; never more than two run at once; the results come in the taking
// order whatever order they finished in.
TEST(ParallelFetches, ASlowFirstFetchHoldsUpNeitherTheFetchesAfterItNorTheirResults) {
    auto seen = std::make_shared<Seen>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ParallelFetches<Result> fetches(2, 5);
    EXPECT_EQ(fetches.capacity(), 5);
    const auto job = [&](int value, bool hangs) {
        return [seen, released, value, hangs]() {
            seen->enter();
            if (hangs) {
                released.wait();
            }
            seen->leave();
            ++seen->finished;
            return std::make_shared<Counted>(value, seen);
        };
    };
    for (int i = 0; i < 5; ++i) {
        fetches.start(QString::number(i), job(i, i == 0));
    }
    EXPECT_EQ(fetches.outstanding(), 5);
    ASSERT_TRUE(waitUntil([&] { return seen->finished == 4; }, 30000));
    release.set_value();
    for (int i = 0; i < 5; ++i) {
        const Result result = fetches.take(QString::number(i), {});
        result->taken = true;
        EXPECT_EQ(result->value, i);
    }
    EXPECT_EQ(seen->mostAtOnce, 2);
    EXPECT_EQ(seen->dropped, 0);
}

// A failed job's error comes out where its result is taken; results fetched ahead and never taken are
// dropped when the fetches end, and one hanging job is told to stop.
TEST(ParallelFetches, AnErrorComesOutAtItsTakingAndWhatIsLeftUntakenIsDropped) {
    auto seen = std::make_shared<Seen>();
    auto fetches = std::make_unique<ParallelFetches<Result>>(2, 4);
    const std::atomic_bool* stop = &fetches->stopFlag();
    fetches->start("fails", []() -> Result { throw std::runtime_error("no such file"); });
    fetches->start("a", [seen] { return std::make_shared<Counted>(1, seen); });
    fetches->start("b", [seen] { return std::make_shared<Counted>(2, seen); });
    fetches->start("hangs", [seen, stop] {
        ++seen->finished;
        while (!stop->load()) {
            std::this_thread::yield();
        }
        return std::make_shared<Counted>(3, seen);
    });
    EXPECT_THROW(fetches->take("fails", {}), std::runtime_error);
    // Taken even though it was never started: it goes ahead of what waits.
    const Result late = fetches->take("late", [seen] { return std::make_shared<Counted>(4, seen); });
    late->taken = true;
    EXPECT_EQ(late->value, 4);
    ASSERT_TRUE(waitUntil([&] { return seen->finished == 1; }, 30000));
    fetches.reset();
    EXPECT_EQ(seen->dropped, 3);  // "a", "b" and the stopped "hangs"
}
