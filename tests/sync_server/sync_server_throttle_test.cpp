// Wrong passwords are slowed down and then locked out, by account and by address, with a clock the test
// moves; the owner of an account is not locked out by strangers, and a held answer holds no worker.

#include <atomic>
#include <mutex>
#include <thread>

#include "core/l10n/app_localizations.h"
#include "features/sync/application/sync_error_text.h"
#include "login_throttle.h"
#include "support/test_wait.h"
#include "sync_server.h"
#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using server::LoginThrottle;
using test::LocalSyncServer;
using namespace test::server_helpers;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// One failed attempt; false when the throttle refused it.
bool fail(LoginThrottle& throttle, const std::string& account, const std::string& address) {
    return !throttle.attempt(account, address).has_value();
}

// One failed attempt after waiting out a growing wait (as a patient guesser would); false when locked.
bool failWaiting(LoginThrottle& throttle, TestClock& clock, const std::string& account,
                 const std::string& address) {
    for (int i = 0; i < 2; ++i) {
        const auto refusal = throttle.attempt(account, address);
        if (!refusal) {
            return true;
        }
        if (refusal->locked) {
            return false;
        }
        clock.advance(refusal->retryAfter);
    }
    return false;
}

TEST(LoginThrottle, TheWaitGrowsAfterThreeFailuresThenLocksForFifteenMinutesAndExpires) {
    TestClock clock;
    LoginThrottle throttle(clock.function());
    const std::string who = "owner@example.org";
    const std::string where = "10.0.0.1";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(fail(throttle, who, where)) << i;  // typing mistakes cost nothing
    }
    // Each further failure doubles the wait: 1, 2, 4, ... 64 seconds.
    for (int wait = 1; wait <= 64; wait *= 2) {
        SCOPED_TRACE(wait);
        const auto refusal = throttle.attempt(who, where);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->retryAfter, seconds(wait));
        EXPECT_FALSE(refusal->locked);
        clock.advance(seconds(wait) - milliseconds(1));
        EXPECT_TRUE(throttle.attempt(who, where));  // not a moment early
        clock.advance(milliseconds(1));
        ASSERT_TRUE(fail(throttle, who, where));
    }
    // The tenth failure locks the pair for 15 minutes; knocking meanwhile does not lengthen it.
    auto refusal = throttle.attempt(who, where);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->locked);
    EXPECT_EQ(refusal->retryAfter, minutes(15));
    clock.advance(minutes(10));
    refusal = throttle.attempt(who, where);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->retryAfter, minutes(5));
    clock.advance(minutes(5));
    // The lock is over and the count forgotten: three free attempts again, and a success clears it.
    EXPECT_TRUE(fail(throttle, who, where));
    EXPECT_FALSE(throttle.attempt(who, where));
    throttle.succeeded(who, where);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fail(throttle, who, where)) << i;
    }
}

TEST(LoginThrottle, StrangersDoNotLockTheOwnerOutOfAnAddressTheOwnerUses) {
    TestClock clock;
    LoginThrottle throttle(clock.function());
    const std::string owner = "owner@example.org";
    // The owner signed in from home before.
    ASSERT_FALSE(throttle.attempt(owner, "home"));
    throttle.succeeded(owner, "home");

    // Twenty addresses guess the owner's password once each: the account is locked for new addresses...
    for (int i = 0; i < LoginThrottle::kWideLock; ++i) {
        ASSERT_TRUE(failWaiting(throttle, clock, owner, "stranger-" + std::to_string(i))) << i;
    }
    auto refusal = throttle.attempt(owner, "new-laptop");
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->locked);
    // ...but not at home, where only the owner's own failures count.
    EXPECT_FALSE(throttle.attempt(owner, "home"));
    throttle.succeeded(owner, "home");

    // One address that tries twenty accounts is locked for every account it has not signed in to...
    for (int i = 0; i < LoginThrottle::kWideLock; ++i) {
        ASSERT_TRUE(failWaiting(throttle, clock, "user" + std::to_string(i) + "@example.org", "cafe")) << i;
    }
    EXPECT_TRUE(throttle.attempt("someone-else@example.org", "cafe"));
    // ...and the same address's failures do not touch the owner elsewhere.
    EXPECT_FALSE(throttle.attempt(owner, "home"));
    throttle.succeeded(owner, "home");

    // Every lock ends: 15 minutes after the last failure the new laptop and the cafe may try again.
    clock.advance(minutes(15));
    EXPECT_FALSE(throttle.attempt(owner, "new-laptop"));
    EXPECT_FALSE(throttle.attempt("someone-else@example.org", "cafe"));
}

TEST(LoginThrottle, ParallelGuessesCannotAllPassBeforeTheFirstFails) {
    TestClock clock;
    LoginThrottle throttle(clock.function());
    std::atomic<int> through{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 16; ++i) {
        guessers.emplace_back([&] {
            for (int j = 0; j < 8; ++j) {
                through += throttle.attempt("owner@example.org", "10.0.0.9") ? 0 : 1;
            }
        });
    }
    for (std::thread& guesser : guessers) {
        guesser.join();
    }
    EXPECT_EQ(through, LoginThrottle::kPairFree);  // the three free ones, however the guesses interleave
}

TEST(SyncServerThrottle, WrongPasswordsGetAClearRefusalWithRetryAfterThatTheDeviceShows) {
    TestClock clock;
    LocalSyncServer::Options options;
    options.now = clock.function();
    LocalSyncServer server(options);
    server.registerOrganisation("Org", "owner@example.org", "right-pass-1");
    SyncApiClient anonymous(server.baseUrl());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statusOf([&] { anonymous.login("owner@example.org", "wrong"); }), 401);
    }
    // The password is not even checked while the wait runs: the right one is refused too.
    server.clearRequests();
    QString shown;
    EXPECT_EQ(statusOf([&] { anonymous.login(" Owner@Example.org ", "right-pass-1"); }, &shown), 429);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].status, 429);
    const HttpResponse raw = [&] {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(server.baseUrl() + "/auth/login");
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"email":"owner@example.org","password":"right-pass-1"})";
        return HttpClient().send(request);
    }();
    EXPECT_EQ(raw.status, 429);
    const Json body = Json::parse(raw.body.toStdString());
    EXPECT_EQ(body["retry_after"], 1);
    EXPECT_EQ(body["locked"], false);

    // What the device shows, in both languages.
    for (const auto& [locale, expected] : std::vector<std::pair<QLocale::Language, QString>>{
             {QLocale::Russian,
              "Слишком много неверных паролей. Вход приостановлен: попробуйте снова через 1 с."},
             {QLocale::English, "Too many wrong passwords. Sign-in is paused: try again in 1 s."}}) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(locale)));
        const SyncApiException refusal(429, QString::fromUtf8(raw.body));
        EXPECT_EQ(signInThrottledText(refusal), expected);
        EXPECT_EQ(syncApiErrorMessage(refusal), expected);
        const SyncApiException locked(429, R"({"detail":"x","retry_after":900,"locked":true})");
        EXPECT_TRUE(signInThrottledText(locked)->contains("15"))
            << signInThrottledText(locked)->toStdString();
    }
    AppLocalizations::setCurrent(nullptr);
    EXPECT_EQ(shown, "Слишком много неверных паролей. Вход приостановлен: попробуйте снова через 1 с.");

    clock.advance(seconds(1));
    EXPECT_NO_THROW(anonymous.login("owner@example.org", "right-pass-1"));
}

TEST(SyncServerThrottle, AHeldRefusalHoldsNoWorker) {
    TestClock clock;
    LocalSyncServer::Options options;
    options.now = clock.function();
    options.workers = 1;
    options.throttledAnswerHold = milliseconds(600000);  // longer than the test: released at stop
    LocalSyncServer server(options);
    const auto owner = server.registerOrganisation("Org", "owner@example.org", "right-pass-1");
    SyncApiClient anonymous(server.baseUrl());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statusOf([&] { anonymous.login("owner@example.org", "wrong"); }), 401);
    }
    server.clearRequests();
    std::atomic<int> status{0};
    std::thread guesser([&] {
        SyncApiClient guessing(
            server.baseUrl(), std::nullopt,
            SyncApiTimeouts{milliseconds(60000), milliseconds(60000), milliseconds(60000)});
        status = statusOf([&] { guessing.login("owner@example.org", "wrong"); });
    });
    ASSERT_TRUE(test::waitUntil([&] { return !server.requests().empty(); }, 10000));
    // The one worker serves the owner's device while the guesser still waits for its answer.
    SyncApiClient device(server.baseUrl(), owner.token,
                         SyncApiTimeouts{milliseconds(10000), milliseconds(10000), milliseconds(10000)});
    EXPECT_NO_THROW(device.pull(0));
    EXPECT_EQ(status, 0);
    server.stop();  // held answers go out
    guesser.join();
    EXPECT_EQ(status, 429);
}

}  // namespace
}  // namespace tobrin
