#pragma once

// What the sync server's tests share: raw requests, refusals as statuses, rows as the devices send them.

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "features/sync/application/sync_api_errors.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/wire_json.h"
#include "login_throttle.h"
#include "support/local_sync_server.h"

namespace tobrin::test::server_helpers {

// A clock the throttle reads, moved by hand.
struct TestClock {
    std::atomic<std::int64_t> micros{1'000'000'000'000};
    server::LoginThrottle::Clock::time_point now() const {
        return server::LoginThrottle::Clock::time_point(std::chrono::microseconds(micros.load()));
    }
    void advance(std::chrono::microseconds step) { micros += step.count(); }
    server::LoginThrottle::Now function() {
        return [this] { return now(); };
    }
};

// A raw connection to the server on loopback, for requests no client sends; a send blocks 10 s at most.
inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

inline QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The status of a call that must fail with SyncApiException; 0 when it succeeded or failed otherwise.
inline int statusOf(const std::function<void()>& call, QString* message = nullptr) {
    try {
        call();
    } catch (const SyncApiException& error) {
        if (message != nullptr) {
            *message = syncApiErrorMessage(error);
        }
        return error.statusCode();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected failure: " << error.what();
        return -1;
    }
    return 0;
}

inline Json documentRow(const QString& id, const char* type, const Json& extra = Json::object()) {
    Json row = Json{{"id", id.toStdString()},
                    {"document_type", type},
                    {"document_number", "LOCAL-1"},
                    {"created_at", "2026-05-04T09:00:00"},
                    {"updated_at", "2026-05-04T09:00:00"},
                    {"created_by_user_id", nullptr},
                    {"dirty", 1}};
    row.update(extra);
    return row;
}

inline PushEvent event(const char* table, const QString& id, std::optional<qint64> baseRev,
                       const Json& data) {
    return PushEvent{QString::fromLatin1(table), id, "upsert", baseRev, data};
}

// A raw JSON request, for bodies the client never sends.
inline HttpResponse rawPost(const LocalSyncServer& server, const QString& path, const QByteArray& body,
                            const QString& token) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.baseUrl() + path);
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}};
    request.body = body;
    return HttpClient().send(request);
}

inline QStringList idsOf(const PullResponse& page) {
    QStringList ids;
    for (const PullChange& change : page.changes) {
        ids.append(QString::fromStdString(change.data["id"].get<std::string>()));
    }
    return ids;
}

}  // namespace tobrin::test::server_helpers
