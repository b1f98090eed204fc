/*
 * Exercises a key store that reaches the host through a messenger, with a fake host answering on
 * the test's own thread. A store call waits for the host's answer, so it is made on a worker while
 * the test thread waits and serves the channels. The last test makes the call directly to pin the
 * refusal.
 */
#include <gtest/gtest.h>

#include <QtConcurrent/QtConcurrentRun>

#include "core/app_error.h"
#include "platform/host/secure_key_store.h"
#include "support/fake_host_services.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

using tobrin::SecureKeyStore;
using tobrin::StateError;
namespace ch = tobrin::host_channels;

namespace {

// Runs `work` on a worker thread while this thread keeps answering the host's channels.
template <typename Work>
auto onWorker(Work work) {
    auto future = QtConcurrent::run(work);
    EXPECT_TRUE(tobrin::test::waitForFuture(future));
    return future.result();
}

}  // namespace

TEST(SecureKeyStore, ReadsWritesAndRemovesThroughTheHost) {
    tobrin::test::FakeHostServices host;
    const SecureKeyStore store(host.messenger());
    EXPECT_FALSE(onWorker([&] { return store.read("sync_access_token"); }).has_value());
    // Returns 0 because onWorker ends in future.result(), which a QFuture<void> does not offer.
    onWorker([&] {
        store.write("sync_access_token", "secret-token");
        return 0;
    });
    // Looks into the fake's own storage, so the write is checked independently of read().
    EXPECT_EQ(host.secureItems().value("sync_access_token"), QStringLiteral("secret-token"));
    EXPECT_EQ(onWorker([&] { return store.read("sync_access_token"); }), QStringLiteral("secret-token"));
    onWorker([&] {
        store.remove("sync_access_token");
        return 0;
    });
    EXPECT_TRUE(host.secureItems().isEmpty());
    EXPECT_EQ(onWorker([&] { return store.backend(); }), QStringLiteral("keychain"));
}

TEST(SecureKeyStore, AHostFailureIsAnErrorThatDoesNotCarryTheValue) {
    tobrin::test::FakeHostServices host;
    host.setReply(ch::kSecureStorage, ch::kSecureStorageWrite,
                  tobrin::engine::ChannelReply::error(ch::kErrorKeychain, QStringLiteral("locked")));
    const SecureKeyStore store(host.messenger());
    // The exception becomes a string on the worker; an empty result means nothing was thrown and
    // fails the "locked" check.
    const QString message = onWorker([&] {
        try {
            store.write("sync_access_token", "secret-token");
        } catch (const StateError& e) {
            return e.message();
        }
        return QString();
    });
    EXPECT_TRUE(message.contains(QStringLiteral("locked")));
    EXPECT_FALSE(message.contains(QStringLiteral("secret-token")));
}

TEST(SecureKeyStore, RefusesToBlockTheUiThread) {
    tobrin::test::FakeHostServices host;
    const SecureKeyStore store(host.messenger());
    EXPECT_THROW(store.read("sync_access_token"), StateError);
    // No recorded call means the refusal came before anything reached the host.
    EXPECT_TRUE(host.calls().isEmpty());
}
