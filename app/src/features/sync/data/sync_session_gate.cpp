/*
 * Holds two answers in memory behind a mutex, so that reading them does not touch the store;
 * refresh() fills them and clear() makes both unknown again.
 */
#include "features/sync/data/sync_session_gate.h"

#include <QMutexLocker>

#include "features/sync/data/sync_config_store.h"

namespace tobrin {

std::optional<bool> SyncSessionGate::signedIn() const {
    QMutexLocker lock(&mutex_);
    return signedIn_;
}

std::optional<bool> SyncSessionGate::mustChangePassword() const {
    QMutexLocker lock(&mutex_);
    return mustChangePassword_;
}

void SyncSessionGate::refresh(const SyncConfigStore& store) {
    const std::optional<QString> token = store.accessToken();
    const std::optional<QString> baseUrl = store.baseUrl();
    const bool signedIn = token.has_value() && baseUrl.has_value();
    {
        // Locked for the assignment alone: the store reads may block, and readers must not wait
        // for them.
        QMutexLocker lock(&mutex_);
        signedIn_ = signedIn;
    }
    const bool mustChange = store.mustChangePassword();
    QMutexLocker lock(&mutex_);
    mustChangePassword_ = mustChange;
}

void SyncSessionGate::clear() {
    QMutexLocker lock(&mutex_);
    signedIn_.reset();
    mustChangePassword_.reset();
}

}  // namespace tobrin
