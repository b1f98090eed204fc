#include "single_instance.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace tobrin::host {

namespace {

constexpr int kAskTimeoutMs = 2000;
constexpr int kLockRetries = 3;
const QByteArray kRaise("raise\n");

}  // namespace

SingleInstance::SingleInstance(QString documentsDirectory, QObject* parent)
    : QObject(parent),
      directory_(QDir::cleanPath(QDir(documentsDirectory).absolutePath())),
      lock_(directory_ + QLatin1Char('/') + lockFileName()) {
    // Only a lock whose program is gone is stale; a long-running program keeps its lock whatever its age.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr) {
        server_->close();
    }
}

QString SingleInstance::lockFileName() { return QStringLiteral("tobrin.lock"); }

QString SingleInstance::serverName(const QString& documentsDirectory) {
    const QString folder = QDir::cleanPath(QDir(documentsDirectory).absolutePath());
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("tobrin-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
}

SingleInstance::Role SingleInstance::acquire(QString* error) {
    if (lock_.isLocked()) {
        return Role::Primary;
    }
    if (!QDir().mkpath(directory_)) {
        if (error != nullptr) {
            *error = QStringLiteral("The documents folder %1 cannot be created").arg(directory_);
        }
        return Role::Failed;
    }
    // A holder may be ending right now: its lock goes, and the next try takes it.
    for (int attempt = 0; attempt < kLockRetries; ++attempt) {
        if (lock_.tryLock(0)) {
            listen();
            return Role::Primary;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            if (error != nullptr) {
                *error = QStringLiteral("The lock file %1 cannot be written").arg(lock_.fileName());
            }
            return Role::Failed;
        }
        if (askRunningProgram()) {
            return Role::Secondary;
        }
        if (lock_.tryLock(500)) {
            listen();
            return Role::Primary;
        }
    }
    // Held by a live program that does not answer (still starting, or hung): it owns the folder all the
    // same, so this program leaves it alone.
    qint64 pid = 0;
    QString hostName;
    QString appName;
    lock_.getLockInfo(&pid, &hostName, &appName);
    if (error != nullptr) {
        *error = QStringLiteral("Another Tobrin program (process %1) is using the documents folder %2")
                     .arg(pid)
                     .arg(directory_);
    }
    return Role::Secondary;
}

bool SingleInstance::askRunningProgram() const {
    QLocalSocket socket;
    socket.connectToServer(serverName(directory_));
    if (!socket.waitForConnected(kAskTimeoutMs)) {
        return false;
    }
    socket.write(kRaise);
    const bool sent = socket.waitForBytesWritten(kAskTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kAskTimeoutMs);
    }
    return sent;
}

void SingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName(directory_);
    // A socket left by a killed program is this folder's (the lock says so) and goes.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        qWarning().noquote() << "A later program cannot reach this one:" << server_->errorString();
        return;
    }
    QLocalServer* server = server_.get();
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QPointer<QLocalSocket> guard(socket);
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
                if (guard == nullptr) {
                    return;
                }
                // Only the one request there is; anything else is read and dropped, bounded.
                const QByteArray request = guard->read(64);
                if (request.startsWith(kRaise.trimmed())) {
                    emit activationRequested();
                }
                guard->disconnectFromServer();
            });
        }
    });
}

}  // namespace tobrin::host
