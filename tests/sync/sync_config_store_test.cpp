/*
 * Checks how sync settings survive a trip through the real app_settings table and how the
 * signed-in state is derived from them. The fixture joins a temporary SQLite database and a fake
 * host that holds the secure items; the store under test writes to both. Tests plant or read raw
 * rows beside the store to pin the stored text itself, not just what the getters return. Work that
 * reaches the key store runs on a worker while the test's thread keeps its event loop turning.
 */
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include "core/app_error.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/data/sync_session_gate.h"
#include "features/sync/domain/sync_mode.h"
#include "platform/host/secure_key_store.h"
#include "support/fake_host_services.h"
#include "support/test_database.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

using namespace tobrin;

namespace {

class SyncConfigStoreTest : public ::testing::Test {
protected:
    // Runs `work` on a worker thread (the key store answers on this one).
    template <typename Work>
    void onWorker(Work work) {
        QFuture<void> future = QtConcurrent::run([&] { work(); });
        // Waiting here runs the event loop, so the key store's requests from the worker get their
        // answers; blocking at once in waitForFinished() would leave them unanswered.
        ASSERT_TRUE(test::waitForFuture(future));
        future.waitForFinished();  // rethrows what the work threw
    }

    // Writes past the store's setters, so a test can plant text they would not produce, such as
    // "abc" for a number.
    void setRaw(const QString& key, const QString& value) {
        db.connection()->execute(QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES (?, ?, '')"),
                                 {key, value});
    }
    // Reads past the store's getters: nullopt means no row, which tells a deleted setting from one
    // stored as "false".
    std::optional<QString> raw(const QString& key) {
        const SqlValue v =
            db.connection()->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
        return v.isNull() ? std::nullopt : std::optional<QString>(v.toText());
    }

    // The order of these members matters: secure is built from host, and store from db and secure,
    // so each must be declared after what it is built from.
    test::TestDatabase db;
    test::FakeHostServices host;
    SecureKeyStore secure{host.messenger()};
    SyncConfigStore store{*db.database, secure, db.clock};
};

}  // namespace

TEST(SyncMode, StoredValuesAndFallback) {
    struct Case {
        const char* text;
        SyncMode mode;
    };
    // Matching is exact: "WIFI_ONLY" differs from "wifi_only" only in case, yet it falls back to
    // smartAuto just as empty text does.
    for (const Case& c : {Case{"smart_auto", SyncMode::smartAuto}, Case{"wifi_only", SyncMode::wifiOnly},
                          Case{"interval", SyncMode::interval}, Case{"manual", SyncMode::manual},
                          Case{"WIFI_ONLY", SyncMode::smartAuto}, Case{"", SyncMode::smartAuto}}) {
        EXPECT_EQ(syncModeFromStorage(QString::fromLatin1(c.text)), c.mode) << c.text;
    }
    EXPECT_EQ(syncModeStorageValue(SyncMode::wifiOnly), QStringLiteral("wifi_only"));
    EXPECT_EQ(syncModeText(SyncMode::smartAuto), QStringLiteral("SyncMode.smartAuto"));
}

TEST_F(SyncConfigStoreTest, NumbersAndModesFallBackToTheirDefaults) {
    struct Case {
        const char* stored;  // nullptr: no row
        int interval;
        qint64 cursor;
    };
    // The same text goes into both settings, which differ in range: "-5" is no valid interval and
    // gives 30, but is kept as a cursor. "12x" is refused whole, not read as 12.
    const Case cases[] = {
        {nullptr, 30, 0}, {"0", 30, 0}, {"-5", 30, -5}, {"abc", 30, 0}, {"45", 45, 45}, {"", 30, 0}, {"12x", 30, 0},
    };
    for (const Case& c : cases) {
        if (c.stored == nullptr) {
            store.deleteSetting(QStringLiteral("sync_interval_minutes"));
            store.deleteSetting(QStringLiteral("sync_cursor"));
        } else {
            setRaw(QStringLiteral("sync_interval_minutes"), QString::fromLatin1(c.stored));
            setRaw(QStringLiteral("sync_cursor"), QString::fromLatin1(c.stored));
        }
        EXPECT_EQ(store.syncIntervalMinutes(), c.interval) << (c.stored ? c.stored : "missing");
        EXPECT_EQ(store.cursor(), c.cursor) << (c.stored ? c.stored : "missing");
    }
    setRaw(QStringLiteral("sync_mode"), QStringLiteral("wifi_only"));
    EXPECT_EQ(store.syncMode(), SyncMode::wifiOnly);
    setRaw(QStringLiteral("sync_mode"), QStringLiteral("WIFI_ONLY"));
    EXPECT_EQ(store.syncMode(), SyncMode::smartAuto);
    store.setSyncMode(SyncMode::interval);
    EXPECT_EQ(raw(QStringLiteral("sync_mode")), QStringLiteral("interval"));
}

TEST_F(SyncConfigStoreTest, FlagsAreStoredAsTrueAndDeletedWhenFalse) {
    store.setIsAdmin(true);
    EXPECT_EQ(raw(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
    EXPECT_TRUE(store.isAdmin());
    // False is stored as the absence of the row, so a flag that was never set and one that was
    // switched off read the same.
    store.setIsAdmin(false);
    EXPECT_FALSE(raw(QStringLiteral("sync_is_admin")).has_value());
    EXPECT_FALSE(store.isAdmin());
    setRaw(QStringLiteral("sync_is_manager"), QStringLiteral("false"));
    EXPECT_FALSE(store.isManager());
    // Only the exact text "true" counts, so "TRUE" reads as false.
    setRaw(QStringLiteral("sync_must_change_password"), QStringLiteral("TRUE"));
    EXPECT_FALSE(store.mustChangePassword());

    // Unlike the getters above, readFlag() has three outcomes: nullopt without a row, true for
    // "true", and false for other text such as "yes".
    const QString marker = QStringLiteral("foreign_documents_cleaned:u1");
    EXPECT_FALSE(store.readFlag(marker).has_value());
    store.writeFlag(marker);
    EXPECT_EQ(store.readFlag(marker), true);
    setRaw(marker, QStringLiteral("yes"));
    EXPECT_EQ(store.readFlag(marker), false);
}

TEST_F(SyncConfigStoreTest, ClearSessionKeepsTheServerModeIntervalOwnerAndMarkers) {
    // The access token goes through the key store, so the whole sequence, clearSession() included,
    // has to run off this thread.
    onWorker([&] {
        store.setAccessToken(QStringLiteral("token-1"));
        store.setBaseUrl(QStringLiteral("https://sync.tobrin.example"));
        store.setAccountEmail(QStringLiteral("a@tobrin.example"));
        store.setOrgId(QStringLiteral("org"));
        store.setUserId(QStringLiteral("user"));
        store.setDeviceId(QStringLiteral("device"));
        store.setCursor(77);
        store.setMustChangePassword(true);
        store.setIsAdmin(true);
        store.setIsManager(true);
        store.setLogoContentHash(QStringLiteral("abc"));
        store.setSyncMode(SyncMode::manual);
        store.setSyncIntervalMinutes(15);
        store.writeSetting(QStringLiteral("a@tobrin.example"));
        store.writeFlag(QStringLiteral("foreign_documents_cleaned:user"));
        store.clearSession();
    });
    // The token was the one secure item stored here, so an empty map shows that clearSession()
    // removed it.
    EXPECT_TRUE(host.secureItems().isEmpty());
    EXPECT_EQ(store.baseUrl(), QStringLiteral("https://sync.tobrin.example"));
    EXPECT_EQ(store.cursor(), 0);
    // Cleared identity values come back as nullopt, not as empty text.
    for (auto value : {store.accountEmail(), store.orgId(), store.userId(), store.deviceId(), store.logoContentHash()}) {
        EXPECT_FALSE(value.has_value());
    }
    EXPECT_FALSE(store.mustChangePassword() || store.isAdmin() || store.isManager());
    // Manual and 15 differ from the defaults smartAuto and 30, so a row lost in clearSession()
    // would show here.
    EXPECT_EQ(store.syncMode(), SyncMode::manual);
    EXPECT_EQ(store.syncIntervalMinutes(), 15);
    EXPECT_EQ(store.readSetting(), QStringLiteral("a@tobrin.example"));
    EXPECT_EQ(store.readFlag(QStringLiteral("foreign_documents_cleaned:user")), true);
    // The token never reaches the settings table.
    EXPECT_EQ(db.connection()->queryValue(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE value LIKE '%token-1%'")).toInt64(), 0);
}

TEST_F(SyncConfigStoreTest, TheGateIsUnknownUntilRefreshedAndNeedsTokenAndAddress) {
    SyncSessionGate gate;
    EXPECT_FALSE(gate.signedIn().has_value());
    EXPECT_FALSE(gate.mustChangePassword().has_value());

    // Placed straight into the fake host's items, so the token exists without a call to
    // setAccessToken().
    host.secureItems().insert(QStringLiteral("sync_access_token"), QStringLiteral("t"));
    onWorker([&] { gate.refresh(store); });
    EXPECT_EQ(gate.signedIn(), false);  // a token without a server address
    // The refresh also settles this value: with no row for it the answer is a known false, no
    // longer nullopt.
    EXPECT_EQ(gate.mustChangePassword(), false);

    // The token from the first step is still there, so adding the address completes the pair and
    // the next refresh reports signed in.
    store.setBaseUrl(QStringLiteral("https://sync.tobrin.example"));
    store.setMustChangePassword(true);
    onWorker([&] { gate.refresh(store); });
    EXPECT_EQ(gate.signedIn(), true);
    EXPECT_EQ(gate.mustChangePassword(), true);

    // Clearing returns the gate to unknown, which callers can tell from a known "signed out".
    gate.clear();
    EXPECT_FALSE(gate.signedIn().has_value());

    // The token and address are both still present; only the read is made to fail, so the outcome
    // below comes from the error and not from missing data.
    host.setReply(host_channels::kSecureStorage, host_channels::kSecureStorageRead,
                  engine::ChannelReply::error(host_channels::kErrorKeychain, QStringLiteral("locked")));
    // The exception is caught on the worker and turned into a result, because onWorker() would
    // rethrow it into the test.
    QFuture<bool> failing = QtConcurrent::run([&] {
        try {
            gate.refresh(store);
        } catch (const StateError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(test::waitForFuture(failing));
    EXPECT_TRUE(failing.result());
    // A failed read must leave the state unknown: false here would pass a locked keychain off as a
    // signed-out user.
    EXPECT_FALSE(gate.signedIn().has_value());
}
