#pragma once

#include <QString>

#include <optional>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

// The host's secure key store (the desktop keychain), one text item per key. The calls block until the
// host answers, so they run on worker threads: a call from the messenger's own thread would wait for an
// answer that thread can never deliver, and is refused with a StateError instead. A refusal or failure
// of the host throws StateError with the host's message (never the value).
class SecureKeyStore {
public:
    explicit SecureKeyStore(engine::Messenger* messenger);

    std::optional<QString> read(const QString& key) const;
    void write(const QString& key, const QString& value) const;
    void remove(const QString& key) const;
    // "keychain", or "memory" when the host keeps items only for this run.
    QString backend() const;

private:
    engine::Messenger* messenger_;
};

}  // namespace tobrin
