#pragma once

// Two application cores that synchronise directly: each over its own folder, one of them hosting on
// 127.0.0.1 with a free port. Every wait is bounded; nothing leaves loopback.

#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <memory>

#include "../sync_engine/sync_engine_fixture.h"
#include "core/storage/content_hash.h"
#include "support/test_wait.h"
#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/data/peer_client.h"
#include "features/sync/peer/data/peer_host.h"
#include "features/sync/peer/data/peer_repository.h"
#include "features/sync/peer/domain/peer_pairing.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tobrin::test {

// The built-in rows a core makes when its database is set up carry the time of that moment; this gives
// them one fixed time, so two devices start with the same built-in rows.
inline void alignBuiltInRows(DatabaseConnection& db) {
    db.execute(
        QStringLiteral("UPDATE defect_categories SET created_at = '2026-01-01T00:00:00.000', updated_at = "
                       "'2026-01-01T00:00:00.000' WHERE id LIKE 'seed_%'"));
}

// Two devices hold the same rows when their manifests are equal; on a difference the first few keys
// that differ are named.
inline ::testing::AssertionResult sameManifests(const PeerManifest& left, const PeerManifest& right) {
    if (left == right) {
        return ::testing::AssertionSuccess();
    }
    QStringList differing;
    for (auto entry = left.cbegin(); entry != left.cend() && differing.size() < 5; ++entry) {
        if (right.value(entry.key()) != entry.value()) {
            differing << entry.key() + " " + entry.value() + " / " + right.value(entry.key(), "<none>");
        }
    }
    for (auto entry = right.cbegin(); entry != right.cend() && differing.size() < 10; ++entry) {
        if (!left.contains(entry.key())) {
            differing << entry.key() + " <none> / " + entry.value();
        }
    }
    return ::testing::AssertionFailure()
           << left.size() << " rows against " << right.size() << "; " << differing.join("; ").toStdString();
}

inline const QString kPeerOrg = QStringLiteral("org-1");

// One device of an organisation.
struct PeerDevice : SyncDevice {
    // `clock`: null for the system clock; else it must outlive the device.
    explicit PeerDevice(const QString& org = kPeerOrg, const Clock* clock = nullptr) : SyncDevice(clock) {
        if (!org.isEmpty()) {
            config().setOrgId(org);
        }
    }

    PeerRepository& peer() const { return repos().peerRepository(); }

    // A host over this device on 127.0.0.1 and a free port, started.
    // `own`: this device's user (none: one who sees every document).
    // `onQuestion`: what the host asks this device's user about rows sent to it.
    std::unique_ptr<PeerHost> host(std::function<void(int)> onApplied = {}, std::optional<PeerAccount> own = {},
                                   std::function<void(const PeerHostQuestion&)> onQuestion = {}) {
        PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
        options.onQuestion = std::move(onQuestion);
        if (own) {
            options.ownAccount = [own] { return *own; };
        }
        auto made = std::make_unique<PeerHost>(QStringLiteral("Tobrin"), QStringLiteral("0.1.0+1"),
                                               std::move(onApplied), [this] { return config().orgId(); }, peer(),
                                               options);
        made->start();
        return made;
    }

    void clients(int count, const QString& prefix,
                 const QString& updatedAt = QStringLiteral("2026-03-01T10:00:00.000")) {
        db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < count; ++i) {
                tx.execute(QStringLiteral(
                               "INSERT INTO clients (id, name, created_at, updated_at, dirty, rev) VALUES "
                               "(?, ?, ?, ?, 0, 1)"),
                           {QStringLiteral("%1-%2").arg(prefix).arg(i, 5, 10, QLatin1Char('0')),
                            QStringLiteral("Клиент %1").arg(i), updatedAt, updatedAt});
            }
        });
    }

    void document(const QString& id, const QString& updatedAt = QStringLiteral("2026-03-01T10:00:00.000"),
                  const QString& author = QString()) {
        insertRow(*db(), "documents",
                  {{"created_by_user_id", author.isEmpty() ? SqlValue() : SqlValue(author)},
                   {"id", id},
                   {"document_type", "defect_report"},
                   {"document_number", "1"},
                   {"status", "draft"},
                   {"language", "ru"},
                   {"org_id", kPeerOrg},
                   {"created_at", updatedAt},
                   {"updated_at", updatedAt},
                   {"dirty", 0}});
    }

    // A photo of `document` whose file lies in the document's folder under a relative path.
    QString photo(const QString& document, const QString& id, const QByteArray& bytes,
                  const QString& updatedAt = QStringLiteral("2026-03-01T10:00:00.000")) {
        const QString hash = sha256OfBytes(bytes);
        const QString relative = QStringLiteral("documents/%1/%2.jpg").arg(document, id);
        paths().writeFile(paths().root() + QLatin1Char('/') + relative, bytes);
        insertRow(*db(), "document_photos",
                  {{"id", id},
                   {"document_id", document},
                   {"original_path", relative},
                   {"content_hash", hash},
                   {"created_at", updatedAt},
                   {"updated_at", updatedAt},
                   {"dirty", 0}});
        return hash;
    }

    // Every row key with its timestamp, sorted (what another device must end up with).
    std::vector<std::pair<QString, QString>> sortedManifest() const {
        const PeerManifest manifest = peer().manifest();
        std::vector<std::pair<QString, QString>> entries(manifest.keyValueBegin(), manifest.keyValueEnd());
        std::sort(entries.begin(), entries.end());
        return entries;
    }
    std::vector<QString> blobHashes() const {
        std::vector<QString> hashes;
        for (const auto& [hash, path] : peer().localBlobs()) {
            hashes.push_back(hash);
        }
        std::sort(hashes.begin(), hashes.end());
        return hashes;
    }
};

inline QString baseUrlOf(const PeerHost& host) {
    return QStringLiteral("http://127.0.0.1:%1").arg(host.port());
}

// A plain HTTP client on the host, for requests the peer client never makes.
inline httplib::Client rawClient(const PeerHost& host) {
    httplib::Client client("127.0.0.1", host.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
}

inline PeerClient::Timeouts shortTimeouts() {
    return PeerClient::Timeouts{std::chrono::milliseconds(10000), std::chrono::milliseconds(20000)};
}

// A client paired with `host`, as an administrator of the organisation.
inline std::unique_ptr<PeerClient> pairedClient(const PeerHost& host) {
    auto client = std::make_unique<PeerClient>(baseUrlOf(host), shortTimeouts());
    client->pair(host.code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    return client;
}

// One exchange over the local network: `connecting` pairs with a host over `hosting` and syncs with it.
inline void exchangeOnLan(PeerDevice& hosting, PeerDevice& connecting) {
    auto host = hosting.host();
    const auto client = pairedClient(*host);
    ASSERT_NO_THROW(PeerSyncService(connecting.peer()).syncWith(*client, {}));
}

// One exchange over the local network whose users confirm whatever the other device deletes or changes,
// on both devices: when the host holds the rows back for its user, its user allows them and the exchange
// runs again.
inline void exchangeConfirming(PeerDevice& hosting, PeerDevice& connecting) {
    std::mutex mutex;
    std::optional<PeerHostQuestion> asked;
    auto host = hosting.host({}, {}, [&](const PeerHostQuestion& question) {
        std::lock_guard lock(mutex);
        asked = question;
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto client = pairedClient(*host);
        try {
            PeerSyncService(connecting.peer()).syncWith(*client, {}, [](const PeerLosses&) { return true; });
            return;
        } catch (const PeerAskedThere&) {
            std::lock_guard lock(mutex);
            ASSERT_TRUE(asked && attempt == 0) << "asked again after the host's user allowed it";
            host->allowChanges(*asked);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
    }
}

// Returns once the wall clock has moved on, so that the next change is strictly later than the last.
inline void clockMovesOn() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > now + 2; }, 2000));
}

// A device that speaks the peer protocol by hand, to send what the program itself never would: it pairs
// with a code it knows and then signs whatever requests it likes.
struct RawSession {
    QByteArray session;
    QByteArray key;
    quint64 sequence = 0;

    // Headers of a signed request; `bodyHash` defaults to the body's hash.
    httplib::Headers sign(const std::string& method, const std::string& path, const std::string& body,
                          QByteArray bodyHash = {}) {
        if (bodyHash.isEmpty()) {
            bodyHash = peerSha256Hex(QByteArray::fromStdString(body));
        }
        ++sequence;
        const QByteArray text = QByteArray::fromStdString(method) + '\n' + QByteArray::fromStdString(path) + '\n' +
                                QByteArray::number(sequence) + '\n' + bodyHash;
        return {{"Authorization", ("Peer " + session + ' ' + QByteArray::number(sequence) + ' ' + bodyHash + ' ' +
                                   peerHmac(key, text).toHex())
                                      .toStdString()}};
    }
    httplib::Result post(httplib::Client& client, const std::string& path, const std::string& body) {
        return client.Post(path.c_str(), sign("POST", path, body), body, "application/json");
    }
    // Announces a file it will send, by its hash and size, as a device does before sending one; the
    // status of the answer (0 when there is none).
    int announce(httplib::Client& client, const std::string& hash, qint64 size) {
        const httplib::Result answer =
            post(client, "/peer/blobs-missing",
                 Json{{"hashes", Json::array({hash})}, {"sizes", Json::array({size})}}.dump());
        return answer ? answer->status : 0;
    }
};

// Pairs by hand; none when the host refused.
inline std::optional<RawSession> pairRaw(const PeerHost& host, const QString& code,
                                         const QString& account = QStringLiteral("u-admin"),
                                         const QString& role = QStringLiteral("admin")) {
    httplib::Client client = rawClient(host);
    PeerPairing pairing(PeerPairing::Side::client, code);
    const auto answer = client.Post("/peer/pair",
                                    Json{{"pake", pairing.message().toHex().toStdString()},
                                         {"account", account.toStdString()},
                                         {"role", role.toStdString()}}
                                        .dump(),
                                    "application/json");
    if (!answer || answer->status != 200) {
        return std::nullopt;
    }
    const Json body = Json::parse(answer->body);
    const QByteArray session = QByteArray::fromStdString(body["session"].get<std::string>());
    pairing.complete(QByteArray::fromHex(QByteArray::fromStdString(body["pake"].get<std::string>())));
    const QByteArray context = "client\n" + session + '\n' + account.toUtf8() + '\n' + role.toUtf8();
    const auto confirmed =
        client.Post("/peer/confirm",
                    Json{{"session", session.toStdString()},
                         {"proof", pairing.proofOf(PeerPairing::Side::client, context).toHex().toStdString()}}
                        .dump(),
                    "application/json");
    if (!confirmed || confirmed->status != 200) {
        return std::nullopt;
    }
    return RawSession{session, pairing.sessionKey(), 0};
}

// A connection to the host from `source` (another loopback address stands for another device on the
// network), with a receive buffer of `receiveBuffer` bytes when given (a small one fills fast with answers
// left unread); -1 when it cannot be made.
inline int connectFrom(int port, const char* source, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One POST from `source` on a connection of its own; the answer's status and body (0 and empty when there
// is none within 10 s).
inline std::pair<int, std::string> postFrom(int port, const char* source, const std::string& path,
                                            const std::string& body, const httplib::Headers& headers = {}) {
    const int fd = connectFrom(port, source);
    if (fd < 0) {
        return {0, {}};
    }
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[8192];
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, 10000) > 0) {
        const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
        if (received <= 0) {
            break;
        }
        answer.append(chunk, static_cast<size_t>(received));
    }
    ::close(fd);
    const size_t headEnd = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) {
        return {0, {}};
    }
    return {std::atoi(answer.c_str() + 9), answer.substr(headEnd + 4)};
}

// pairRaw from `source`: the host knows the device by where it pairs from.
inline std::optional<RawSession> pairRawFrom(const PeerHost& host, const QString& code, const char* source,
                                             const QString& account = QStringLiteral("u-admin"),
                                             const QString& role = QStringLiteral("admin")) {
    PeerPairing pairing(PeerPairing::Side::client, code);
    const auto [status, text] = postFrom(host.port(), source, "/peer/pair",
                                         Json{{"pake", pairing.message().toHex().toStdString()},
                                              {"account", account.toStdString()},
                                              {"role", role.toStdString()}}
                                             .dump());
    if (status != 200) {
        return std::nullopt;
    }
    const Json body = Json::parse(text);
    const QByteArray session = QByteArray::fromStdString(body["session"].get<std::string>());
    pairing.complete(QByteArray::fromHex(QByteArray::fromStdString(body["pake"].get<std::string>())));
    const QByteArray context = "client\n" + session + '\n' + account.toUtf8() + '\n' + role.toUtf8();
    const auto confirmed =
        postFrom(host.port(), source, "/peer/confirm",
                 Json{{"session", session.toStdString()},
                      {"proof", pairing.proofOf(PeerPairing::Side::client, context).toHex().toStdString()}}
                     .dump());
    if (confirmed.first != 200) {
        return std::nullopt;
    }
    return RawSession{session, pairing.sessionKey(), 0};
}

// File content told apart by its seed.
inline QByteArray bytesOf(int seed, int size = 2048) {
    QByteArray bytes = "seed " + QByteArray::number(seed) + "\n";
    while (bytes.size() < size) {
        bytes.append(static_cast<char>((seed * 131 + bytes.size() * 7) % 251));
    }
    return bytes;
}

}  // namespace tobrin::test
