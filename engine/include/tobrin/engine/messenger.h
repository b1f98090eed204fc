#pragma once

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include "tobrin/engine/export.h"

namespace tobrin::engine {

// The answer to one method call on a channel.
struct TOBRIN_ENGINE_EXPORT ChannelReply {
    enum class Kind { Success, Error, UnknownMethod };

    Kind kind = Kind::Success;
    QVariant value;         // the result on success
    QString errorCode;      // on an error and an unknown method
    QString errorMessage;
    QVariant errorDetails;

    bool ok() const { return kind == Kind::Success; }

    static ChannelReply success(QVariant value = {});
    static ChannelReply error(QString code, QString message, QVariant details = {});
    static ChannelReply unknownMethod(const QString& channel, const QString& method);
};

// Handed to a channel handler: answers its call exactly once. Copies share the call; a call whose
// responders are all gone without an answer is answered with the error "no_reply".
class TOBRIN_ENGINE_EXPORT MethodResponder {
public:
    void success(QVariant value = {}) const;
    void error(QString code, QString message, QVariant details = {}) const;
    void unknownMethod() const;
    void reply(ChannelReply reply) const;
    bool answered() const;

private:
    friend class Messenger;
    struct State;
    explicit MethodResponder(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

using MethodHandler =
    std::function<void(const QString& method, const QVariant& arguments, const MethodResponder& responder)>;

// Carries named method channels between the application library and the host services.
// Handlers run on the messenger's thread (the UI thread) and never synchronously inside invokeMethod,
// so a reply always arrives asynchronously. A channel without a handler answers an error at once.
class TOBRIN_ENGINE_EXPORT Messenger : public QObject {
    Q_OBJECT
public:
    explicit Messenger(QObject* parent = nullptr);
    ~Messenger() override;

    // The process's messenger, shared by the host and the application library.
    static Messenger& instance();

    // Installs (or, with an empty handler, removes) the handler of a channel.
    void setMethodHandler(const QString& channel, MethodHandler handler);
    bool hasHandler(const QString& channel) const;

    // Calls a method from any thread. The future finishes when the handler answers.
    QFuture<ChannelReply> invokeMethod(const QString& channel, const QString& method,
                                       const QVariant& arguments = {});

    // Calls a method and delivers the answer to `callback` on `context`'s thread, only while `context`
    // lives. What the callback throws goes to the "zone" hook.
    void invokeMethod(const QString& channel, const QString& method, const QVariant& arguments,
                      QObject* context, std::function<void(const ChannelReply&)> callback);

    // Host-to-application events (connectivity changes): emitted on the messenger's thread.
    void sendEvent(const QString& channel, const QVariant& event);

signals:
    void eventReceived(const QString& channel, const QVariant& event);

private:
    mutable QMutex mutex_;
    QHash<QString, std::shared_ptr<MethodHandler>> handlers_;
};

// A named channel over a messenger.
class TOBRIN_ENGINE_EXPORT MessageChannel {
public:
    explicit MessageChannel(QString name, Messenger* messenger = &Messenger::instance());

    const QString& name() const { return name_; }
    Messenger* messenger() const { return messenger_; }

    QFuture<ChannelReply> invokeMethod(const QString& method, const QVariant& arguments = {}) const;
    void invokeMethod(const QString& method, const QVariant& arguments, QObject* context,
                      std::function<void(const ChannelReply&)> callback) const;
    void setMethodHandler(MethodHandler handler) const;

private:
    QString name_;
    Messenger* messenger_;
};

}  // namespace tobrin::engine

Q_DECLARE_METATYPE(tobrin::engine::ChannelReply)
