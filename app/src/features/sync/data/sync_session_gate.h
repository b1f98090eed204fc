#pragma once

#include <QMutex>

#include <optional>

namespace tobrin {

class SyncConfigStore;

// The two answers the router's redirect needs at once, without waiting: is a user signed in (an access
// token and a server address are stored), and must the temporary password still be changed. Both are
// unknown until the first refresh and again after clear(). Safe to read from any thread.
class SyncSessionGate {
public:
    std::optional<bool> signedIn() const;
    std::optional<bool> mustChangePassword() const;

    // Reads the token, then the server address, then the password flag. Blocks on the host's key store,
    // so it runs off the UI thread. A failure leaves the flags as they were and reaches the caller.
    void refresh(const SyncConfigStore& store);
    void clear();

private:
    mutable QMutex mutex_;
    std::optional<bool> signedIn_;
    std::optional<bool> mustChangePassword_;
};

}  // namespace tobrin
