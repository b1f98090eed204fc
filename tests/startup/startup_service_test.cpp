/*
 * Runs the start-up check against a real database file and a fake host, and checks where it sends
 * the user or which error code it ends in. The tests put the session, the file or the host's
 * replies in place first, then call run() and read the result. For the slow open and the key store
 * failure they also read the error log, which shares the check's database. A last test calls the
 * lock repository directly to see the exception that carries a failed open.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <thread>

#include "core/database/app_database.h"
#include "features/pilot/error_log_service.h"
#include "features/security/local_app_lock_repository.h"
#include "features/security/startup_service.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/data/sync_session_gate.h"
#include "platform/host/secure_key_store.h"
#include "support/fake_host_services.h"
#include "support/test_database.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

using namespace tobrin;
using namespace std::chrono_literals;

namespace {

// The start-up check over a real database file in a folder of its own, the fake host's key store and
// a wait the test chooses.
class StartupCheck {
public:
    // The service gets the error log through a callback that captures `this`, so the object has to
    // stay where it was built.
    explicit StartupCheck(std::chrono::milliseconds wait = 25s, std::function<void()> open = {})
        : lock(*db.database, wait, std::move(open)),
          errorLog(*db.database, db.clock, db.paths),
          service(lock, store, gate, [this]() -> ErrorLogService& { return errorLog; }, 2s) {}

    // Runs the check off the UI thread, as the splash does, while this thread answers the host.
    StartupResult run() {
        // The 30000 ms limit is longer than the default 25 s database wait, so a time-out of the
        // check itself can still come back as a result. If the limit passes, the expectation fails
        // but result() still blocks until the check ends.
        QFuture<StartupResult> future = QtConcurrent::run([this] { return service.run(); });
        EXPECT_TRUE(test::waitForFuture(future, 30000));
        return future.result();
    }

    // Members are built in this order and destroyed in reverse: the database and host come first
    // because the stores, lock, log and service hold on to them.
    test::TestDatabase db;
    test::FakeHostServices host;
    SecureKeyStore secure{host.messenger()};
    SyncConfigStore store{*db.database, secure, db.clock};
    SyncSessionGate gate;
    LocalAppLockRepository lock;
    ErrorLogService errorLog;
    StartupService service;
};

}  // namespace

TEST(StartupService, SessionStatesDecideWhereTheUserGoes) {
    struct Case {
        bool token;
        bool address;
        bool mustChange;
        StartupOutcome outcome;
    };
    // Both a token and an address are needed to get past the welcome screen; the third row shows
    // that mustChange has no effect without a token.
    const Case cases[] = {
        {false, false, false, StartupOutcome::authWelcome},
        {true, false, false, StartupOutcome::authWelcome},  // a token without a server address
        {false, true, true, StartupOutcome::authWelcome},
        {true, true, true, StartupOutcome::changePassword},
        {true, true, false, StartupOutcome::dashboard},
    };
    for (const Case& c : cases) {
        // A new fixture for each row keeps a token or address from leaking into the next one.
        StartupCheck check;
        if (c.token) {
            check.host.secureItems().insert(QStringLiteral("sync_access_token"), QStringLiteral("t"));
        }
        if (c.address) {
            check.store.setBaseUrl(QStringLiteral("https://sync.tobrin.example"));
        }
        check.store.setMustChangePassword(c.mustChange);
        const StartupResult result = check.run();
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.code.has_value());
        // The gate holds an answer after every outcome, the welcome screen included; only its
        // presence is checked here, not its value.
        EXPECT_TRUE(check.gate.signedIn().has_value());
    }
}

TEST(StartupService, ASlowOpenEndsInTheTimeOutCodeAndAnEntry) {
    // Declared before the check because the open callback holds a reference to it and may still be
    // looping when run() returns.
    std::atomic<bool> release{false};
    StartupCheck check(50ms, [&] {
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    const StartupResult result = check.run();
    // Set only after run() has returned, so the open cannot finish within the 50 ms wait; without
    // it the loop would never end.
    release = true;
    EXPECT_EQ(result.outcome, StartupOutcome::error);
    EXPECT_EQ(result.code, startup_codes::kDbTimeout);
    const auto entries = check.errorLog.list();
    // An assertion, not an expectation, because the lines below index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, QStringLiteral("database_init"));
    EXPECT_EQ(entries[0].category, QStringLiteral("startup"));
    EXPECT_EQ(entries[0].screen, QStringLiteral("splash"));
    EXPECT_EQ(entries[0].userMessage, startup_codes::kDbTimeout);
    // Only the start of the text is compared, and a missing message becomes an empty string that
    // fails the comparison.
    EXPECT_TRUE(entries[0].technicalMessage.value_or(QString()).startsWith(QStringLiteral("LocalAccessException(DATABASE_TIMEOUT: ")));
}

TEST(StartupService, ABrokenFileEndsInTheFailedCode) {
    StartupCheck check;
    // The text gives 2200 bytes without an SQLite header. An empty file would not do, since SQLite
    // takes one as a new database.
    check.db.dir.writeFile(QStringLiteral("tobrin_v0_001.sqlite"), QByteArray("this is not a database").repeated(100));
    const StartupResult result = check.run();
    EXPECT_EQ(result.outcome, StartupOutcome::error);
    EXPECT_EQ(result.code, startup_codes::kDbFailed);
    // The file is left as it was for the user to recover.
    EXPECT_TRUE(check.db.dir.readFile(QStringLiteral("tobrin_v0_001.sqlite")).startsWith("this is not a database"));
}

TEST(StartupService, AKeyStoreFailureEndsInTheSessionCodeAndAnEntry) {
    StartupCheck check;
    // Only the key store read fails; the database still opens, so the failure falls in the session
    // step and can be logged.
    check.host.setReply(host_channels::kSecureStorage, host_channels::kSecureStorageRead,
                        engine::ChannelReply::error(host_channels::kErrorKeychain, QStringLiteral("locked")));
    const StartupResult result = check.run();
    EXPECT_EQ(result.outcome, StartupOutcome::error);
    EXPECT_EQ(result.code, startup_codes::kSessionFailed);
    const auto entries = check.errorLog.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, QStringLiteral("session_check"));
    EXPECT_EQ(entries[0].userMessage, startup_codes::kSessionFailed);
}

TEST(LocalAppLockRepository, FailuresCarryTheirCodeAndText) {
    test::TestDatabase db;
    // The callback throws at once, so the failure is reported as DATABASE_FAILED, not as a
    // time-out, with the thrown text after the code.
    LocalAppLockRepository failing(*db.database, 1s, [] { throw StateError("disk gone"); });
    try {
        failing.ensureDatabaseReady();
        FAIL() << "no exception";
    } catch (const LocalAccessException& e) {
        EXPECT_EQ(e.code(), QStringLiteral("DATABASE_FAILED"));
        EXPECT_EQ(e.message(), QStringLiteral("LocalAccessException(DATABASE_FAILED: disk gone)"));
    }
    // A second repository over the same database shows that the failed attempt does not keep it
    // from opening.
    LocalAppLockRepository ready(*db.database, 10s);
    EXPECT_NO_THROW(ready.ensureDatabaseReady());
    EXPECT_TRUE(db.database->isOpen());
}
