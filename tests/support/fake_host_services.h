#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

#include "tobrin/engine/messenger.h"

namespace tobrin::test {

// The nine host services as a test would like them: every channel of the host answers on a messenger
// of the test's own, each call is recorded, and any method's answer can be scripted. The defaults are
// those of a quiet desktop: online, no file chosen, no contacts, an empty in-memory key store.
class FakeHostServices {
public:
    struct Call {
        QString channel;
        QString method;
        QVariant arguments;
    };
    using Answer = std::function<engine::ChannelReply(const QVariant& arguments)>;

    FakeHostServices();
    ~FakeHostServices();

    engine::Messenger* messenger() const { return messenger_.get(); }

    // Replaces the answer of one method (for every later call).
    void setAnswer(const QString& channel, const QString& method, Answer answer);
    void setReply(const QString& channel, const QString& method, const engine::ChannelReply& reply);
    // Holds the answers of a channel back until release(): for tests of slow host services.
    void holdReplies(const QString& channel);
    void release(const QString& channel);

    QList<Call> calls() const { return calls_; }
    QList<Call> callsOn(const QString& channel) const;
    void clearCalls() { calls_.clear(); }

    // The in-memory secure store.
    QHash<QString, QString>& secureItems() { return secureItems_; }

    // Sends a connectivity change event ("online": Wi-Fi; "offline": no connection; "unknown").
    void setConnectivity(const QString& state);
    // Sends a connectivity change event with these connection kinds ("wifi", "ethernet", "mobile",
    // "none"...); the state follows from them.
    void setConnectionKinds(const QStringList& kinds);

private:
    void install(const QString& channel);

    std::unique_ptr<engine::Messenger> messenger_;
    QHash<QString, Answer> answers_;  // key: channel + '\n' + method
    QHash<QString, QList<std::function<void()>>> held_;
    QList<QString> holding_;
    QList<Call> calls_;
    QHash<QString, QString> secureItems_;
    QString connectivity_;
    QStringList connectionKinds_;
};

}  // namespace tobrin::test
