#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// The host's secure key store (the desktop keychain), one text item per key. The calls block until the
// host answers, so they run on worker threads: a call from the messenger's own thread would wait for an
// answer that thread can never deliver, and is refused with a StateError instead. A refusal or failure
// of the host throws StateError with the host's message (never the value).
//
// No call waits for ever: a keychain that is locked behind a prompt nobody answers (or a host that is
// gone) makes a read fail with StateError after `readLimit`, and a write or removal after `writeLimit`.
class SecureKeyStore {
public:
    static constexpr std::chrono::milliseconds kReadLimit{5'000};
    // Longer: a write may wait for the person to unlock the keychain.
    static constexpr std::chrono::milliseconds kWriteLimit{60'000};

    explicit SecureKeyStore(engine::Messenger* messenger, std::chrono::milliseconds readLimit = kReadLimit,
                            std::chrono::milliseconds writeLimit = kWriteLimit);

    std::optional<QString> read(const QString& key) const;
    void write(const QString& key, const QString& value) const;
    void remove(const QString& key) const;
    // "keychain", or "memory" when the host keeps items only for this run.
    QString backend() const;

private:
    engine::Messenger* messenger_;
    std::chrono::milliseconds readLimit_;
    std::chrono::milliseconds writeLimit_;
};

}  // namespace tobrin
