#pragma once

// Devices that sign in, join and register through the sync controller against the project's own sync
// server on loopback. Every wait is bounded.

#include <gtest/gtest.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

#include "../sync_engine/sync_engine_fixture.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/data/sync_session_gate.h"

namespace tobrin::test {

// Waits for the future and gives its result; what it failed with is thrown again here.
template <typename T>
T await(QFuture<T> future, int timeoutMs = 30000) {
    if (!waitForFuture(future, timeoutMs)) {
        throw std::runtime_error("the operation did not end in time");
    }
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// The failure of a future that must fail, as the exception it carries.
template <typename T>
std::exception_ptr failureOf(QFuture<T> future, int timeoutMs = 30000) {
    try {
        await(future, timeoutMs);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

inline QString textOf(const std::exception_ptr& error) {
    return error ? errorText(error) : QString();
}

// One device of the accounts tests: a core whose default server is the test's server.
struct AccountDevice : SyncDevice {
    explicit AccountDevice(const LocalSyncServer& server) {
        sync().setDefaultServerUrl(server.baseUrl());
        sync().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                           std::chrono::milliseconds(2000)});
    }

    SyncController& controller() const { return repos().syncController(); }
    // Restores a backup here off the UI thread, as the settings screen does, and forgets what the core
    // remembered of the replaced database.
    void restore(const QString& archive) {
        QFuture<void> restored = QtConcurrent::run([this, archive] { repos().restoreService().restore(archive); });
        ASSERT_TRUE(waitUntil([&] { return restored.isFinished(); }, 30000));
        restored.waitForFinished();
        repos().forgetStateAfterRestore();
    }
    // Waits for the end of the sync a sign-in, a join or a selection starts by itself (true when none runs).
    bool settled() const {
        return waitUntil([this] { return controller().state().phase != SyncPhase::syncing; }, 30000);
    }

    // A row of app_settings as stored.
    std::optional<QString> setting(const QString& key) const {
        const SqlValue value =
            db()->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
        return value.isNull() ? std::nullopt : std::optional<QString>(value.toText());
    }
    std::optional<QString> token() {
        const QString key = QString::fromLatin1(SyncConfigStore::kAccessTokenKey);
        return host.secureItems().contains(key) ? std::optional<QString>(host.secureItems().value(key))
                                                : std::nullopt;
    }

    // Signs up on the server, signs in with the temporary password and replaces it: an account without
    // a company, signed in here.
    AuthSession newAccount(const QString& email, const QString& password = QStringLiteral("own-password-1")) {
        const SignupResponse signup = await(sync().signup(email));
        if (!signup.tempPassword) {
            throw std::runtime_error("no temporary password");
        }
        const AuthSession session = await(sync().signIn(
            sync().defaultServerUrl(), QStringLiteral("test-device"), email, *signup.tempPassword));
        await(sync().changePassword(password));
        return session;
    }

    // A company profile saved here (made active when asked).
    QString addProfile(const QString& name, std::optional<QString> inn = std::nullopt, bool active = true) {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.inn = std::move(inn);
        draft.makeActive = active;
        return repos().companies().save(draft);
    }
};

}  // namespace tobrin::test
