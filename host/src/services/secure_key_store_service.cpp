/*
 * Stores, reads and deletes secrets by key, in the desktop keychain or, when none is available, in
 * a map that lasts as long as the service. The first request starts a probe of the session bus on
 * a worker thread, and requests wait in a list until it ends. After that they go straight to
 * serve(), which checks them and passes them to read, write or remove. A keychain job that finds
 * no backend also switches to memory and repeats its request there.
 */
#include "secure_key_store_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QVariantMap>
#include <QWidget>
#include <qt6keychain/keychain.h>

#include <cstdio>
#include <utility>

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

namespace {

// Keychain entries are filed under this name; changing it would leave secrets stored earlier out
// of reach.
const QString kServiceName = QStringLiteral("Tobrin");

// Just these two errors cause the move to memory. Others, such as a denied access, are reported to
// the caller and the keychain stays in use.
bool isMissingBackend(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
}

template <typename Job>
Job* makeJob(QObject* parent) {
    // The job deletes itself after finishing, so it must not be used once the finished handler has
    // returned. With the insecure fallback off, QKeychain fails instead of writing the secret to
    // plain settings.
    auto* job = new Job(kServiceName, parent);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    return job;
}

// Whether a keychain answers on the session bus: the Secret Service (running or startable on demand) or
// the desktop's wallet. Without one every keychain job fails, so the store keeps items in memory.
QString missingKeychainReason() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return QStringLiteral("no session bus");
    }
    QDBusConnectionInterface* bus_interface = bus.interface();
    if (bus_interface == nullptr) {
        return QStringLiteral("no session bus");
    }
    const QStringList services{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                               QStringLiteral("org.kde.kwalletd5")};
    // Covers services that are not running yet but that the bus can start when they are first
    // called.
    const QStringList activatable = bus_interface->activatableServiceNames().value();
    for (const QString& service : services) {
        if (bus_interface->isServiceRegistered(service).value() || activatable.contains(service)) {
            return {};
        }
    }
    return QStringLiteral("no Secret Service on the session bus");
}

}  // namespace

SecureKeyStoreService::SecureKeyStoreService(Backend backend, QObject* parent)
    : QObject(parent), backend_(backend) {}

void SecureKeyStoreService::registerWith(engine::ServiceRegistrar* registrar) {
    auto* service = new SecureKeyStoreService(Backend::Keychain, registrar->view());
    registrar->messenger()->setMethodHandler(
        ch::kSecureStorage,
        [service](const QString& method, const QVariant& arguments, const engine::MethodResponder& responder) {
            service->handle(method, arguments, responder);
        });
}

// The first request starts the probe, and those arriving while it runs just join the list. Status
// requests wait too, so they report the backend settled by the probe and not a guess.
void SecureKeyStoreService::handle(const QString& method, const QVariant& arguments,
                                   const engine::MethodResponder& responder) {
    if (probe_ == Probe::Done || backend_ == Backend::Memory) {
        serve(method, arguments, responder);
        return;
    }
    waiting_.append([this, method, arguments, responder] { serve(method, arguments, responder); });
    if (probe_ == Probe::Running) {
        return;
    }
    // Asked on first use, not at start: a desktop without a keychain costs nothing until then. The bus
    // is asked on a worker thread; the answer comes back here, on the UI thread.
    probe_ = Probe::Running;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        const QString reason = watcher->result();
        watcher->deleteLater();
        // The order matters: the state and backend are settled before the list is run, so the
        // waiting requests use the right backend, in the order they came, and new ones no longer
        // queue.
        probe_ = Probe::Done;
        if (!reason.isEmpty()) {
            fallBackToMemory(reason);
        }
        // Empties the member first, so the stored responders are released when this local list
        // goes out of scope.
        const auto waiting = std::exchange(waiting_, {});
        for (const auto& call : waiting) {
            call();
        }
    });
    watcher->setFuture(QtConcurrent::run(missingKeychainReason));
}

void SecureKeyStoreService::serve(const QString& method, const QVariant& arguments,
                                  const engine::MethodResponder& responder) {
    const QVariantMap args = arguments.toMap();
    const QString key = args.value(QStringLiteral("key")).toString();
    if (method == ch::kSecureStorageStatus) {
        responder.success(QVariantMap{
            {QStringLiteral("backend"), backend_ == Backend::Memory ? QStringLiteral("memory") : QStringLiteral("keychain")},
            {QStringLiteral("error"), failure_},
        });
        return;
    }
    // Tested before the key, so an unknown method is reported as such even when the key is missing
    // as well. Status, handled above, needs no key.
    if (method != ch::kSecureStorageRead && method != ch::kSecureStorageWrite && method != ch::kSecureStorageDelete) {
        responder.unknownMethod();
        return;
    }
    if (key.isEmpty()) {
        responder.error(QStringLiteral("invalid_argument"), QStringLiteral("A key is required"));
        return;
    }
    if (method == ch::kSecureStorageRead) {
        read(key, responder);
    } else if (method == ch::kSecureStorageWrite) {
        write(key, args.value(QStringLiteral("value")).toString(), responder);
    } else {
        remove(key, responder);
    }
}

// One-way for the life of the service. Several jobs may fail together; the early return keeps the
// first reason and prints one line. Secrets already in the keychain are not copied, so memory
// starts out empty.
void SecureKeyStoreService::fallBackToMemory(const QString& reason) {
    if (backend_ == Backend::Memory) {
        return;
    }
    backend_ = Backend::Memory;
    failure_ = reason;
    const QByteArray line =
        QStringLiteral("tobrin: no keychain is available (%1); secrets are kept in memory for this run\n")
            .arg(reason)
            .toLocal8Bit();
    std::fputs(line.constData(), stderr);
}

void SecureKeyStoreService::read(const QString& key, const engine::MethodResponder& responder) {
    if (backend_ == Backend::Memory) {
        // A missing key gives a null value and not an error, matching the keychain branch below; a
        // stored empty string stays distinguishable from it.
        responder.success(memory_.contains(key) ? QVariant(memory_.value(key)) : QVariant());
        return;
    }
    auto* job = makeJob<QKeychain::ReadPasswordJob>(this);
    job->setKey(key);
    // Key and responder are captured by value because the caller's references are gone by the time
    // the job finishes.
    connect(job, &QKeychain::Job::finished, this, [this, job, key, responder] {
        if (job->error() == QKeychain::NoError) {
            responder.success(job->textData());
        } else if (job->error() == QKeychain::EntryNotFound) {
            responder.success(QVariant());
        } else if (isMissingBackend(job->error())) {
            fallBackToMemory(job->errorString());
            // Goes no deeper than one repeat: the backend is now memory, so the second call
            // answers at once.
            read(key, responder);
        } else {
            responder.error(ch::kErrorKeychain, job->errorString());
        }
    });
    job->start();
}

void SecureKeyStoreService::write(const QString& key, const QString& value, const engine::MethodResponder& responder) {
    if (backend_ == Backend::Memory) {
        memory_.insert(key, value);
        responder.success();
        return;
    }
    auto* job = makeJob<QKeychain::WritePasswordJob>(this);
    job->setKey(key);
    job->setTextData(value);
    // The value travels with the handler so that, if the backend proves missing, the write can be
    // repeated into memory and the caller still gets a success.
    connect(job, &QKeychain::Job::finished, this, [this, job, key, value, responder] {
        if (job->error() == QKeychain::NoError) {
            responder.success();
        } else if (isMissingBackend(job->error())) {
            fallBackToMemory(job->errorString());
            write(key, value, responder);
        } else {
            responder.error(ch::kErrorKeychain, job->errorString());
        }
    });
    job->start();
}

void SecureKeyStoreService::remove(const QString& key, const engine::MethodResponder& responder) {
    if (backend_ == Backend::Memory) {
        memory_.remove(key);
        responder.success();
        return;
    }
    auto* job = makeJob<QKeychain::DeletePasswordJob>(this);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this, job, key, responder] {
        // Deleting an absent entry counts as done, the same as removing an absent key from the
        // map, so a delete can be repeated without an error.
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            responder.success();
        } else if (isMissingBackend(job->error())) {
            fallBackToMemory(job->errorString());
            remove(key, responder);
        } else {
            responder.error(ch::kErrorKeychain, job->errorString());
        }
    });
    job->start();
}

}  // namespace tobrin::host
