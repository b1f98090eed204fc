#include "features/sync/peer/data/peer_host.h"

#include <QFile>
#include <QNetworkInterface>

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>

#include "core/storage/content_hash.h"
#include "features/sync/peer/data/peer_repository.h"

namespace tobrin {

namespace {

const QString kBlobPrefix = QStringLiteral("/peer/blobs/");

// A body longer than its route allows: refused with 413.
class BodyTooLarge : public AppError {
  public:
    BodyTooLarge() : AppError("The request body is too large") {}
};

void send(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(toJsonText(body), "application/json; charset=utf-8");
}

void sendError(httplib::Response& response, int status, const QString& text) {
    send(response, status, Json{{"error", text.toStdString()}});
}

bool hasBody(const httplib::Request& request) {
    return (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0") ||
           request.get_header_value("Transfer-Encoding") == "chunked";
}

qint64 declaredLength(const httplib::Request& request) {
    if (!request.has_header("Content-Length")) {
        return 0;
    }
    bool ok = false;
    const qint64 length =
        QByteArray::fromStdString(request.get_header_value("Content-Length")).toLongLong(&ok);
    return ok ? length : std::numeric_limits<qint64>::max();
}

QStringList textList(const Json& body, const char* key) {
    QStringList list;
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) {
        return list;
    }
    if (!found->is_array()) {
        throw StateError(QStringLiteral("\"%1\" must be a list").arg(QLatin1String(key)));
    }
    for (const Json& item : *found) {
        if (!item.is_string()) {
            throw StateError(QStringLiteral("\"%1\" must hold texts").arg(QLatin1String(key)));
        }
        list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

Json jsonList(const QStringList& texts) {
    Json list = Json::array();
    for (const QString& text : texts) {
        list.push_back(text.toStdString());
    }
    return list;
}

}  // namespace

PeerHost::PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
                   std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository,
                   Options options)
    : deviceName_(std::move(deviceName)),
      appVersion_(std::move(appVersion)),
      onApplied_(std::move(onApplied)),
      orgIdProvider_(std::move(orgIdProvider)),
      repository_(repository),
      options_(std::move(options)),
      code_(generatePairingCode()),
      boundPort_(options_.port) {}

PeerHost::PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
                   std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository)
    : PeerHost(std::move(deviceName), std::move(appVersion), std::move(onApplied), std::move(orgIdProvider),
               repository, Options{}) {}

PeerHost::~PeerHost() {
    stop();
}

bool PeerHost::isRunning() const {
    std::lock_guard lock(mutex_);
    return server_ != nullptr;
}

QString PeerHost::code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

int PeerHost::failedAttempts() const {
    std::lock_guard lock(mutex_);
    return failedAttempts_;
}

int PeerHost::port() const {
    std::lock_guard lock(mutex_);
    return boundPort_;
}

std::vector<PeerHostAddress> PeerHost::addresses() const {
    const int listening = port();
    std::vector<PeerHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal()) {
                addresses.push_back(PeerHostAddress{ip.toString(), listening});
            }
        }
    }
    return addresses;
}

void PeerHost::start() {
    std::lock_guard lock(mutex_);
    if (server_) {
        return;
    }
    code_ = generatePairingCode();
    tokens_.clear();
    failedAttempts_ = 0;
    auto server = std::make_unique<httplib::Server>();
    // Address reuse for a quick restart, never port sharing: a port another program holds stays refused.
    server->set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_payload_max_length(static_cast<size_t>(options_.limits.blob));
    server->set_tcp_nodelay(true);
    // An idle connection is dropped after a second, so closing access never waits long for one.
    server->set_keep_alive_timeout(1);
    installRoutes(*server);
    const std::string address = options_.bindAddress.toStdString();
    int port = options_.port;
    if (port == 0) {
        port = server->bind_to_any_port(address);
    } else if (!server->bind_to_port(address, port)) {
        port = -1;
    }
    if (port <= 0) {
        throw StateError(
            QStringLiteral("Cannot listen on %1:%2").arg(options_.bindAddress).arg(options_.port));
    }
    httplib::Server* listening = server.get();
    listener_ = std::thread([listening] { listening->listen_after_bind(); });
    // stop() can end the loop only once it runs; bounded: the loop starts at once.
    for (int i = 0; i < 5000 && !listening->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    boundPort_ = port;
    server_ = std::move(server);
}

void PeerHost::stop() {
    std::unique_ptr<httplib::Server> server;
    std::thread listener;
    {
        std::lock_guard lock(mutex_);
        if (!server_) {
            return;
        }
        tokens_.clear();
        server = std::move(server_);
        listener = std::move(listener_);
        boundPort_ = options_.port;
    }
    server->stop();
    if (listener.joinable()) {
        listener.join();
    }
}

bool PeerHost::isAuthorized(const httplib::Request& request) const {
    const std::string header = request.get_header_value("Authorization");
    static const std::string kPrefix = "Bearer ";
    if (header.compare(0, kPrefix.size(), kPrefix) != 0) {
        return false;
    }
    const QString token = QString::fromStdString(header.substr(kPrefix.size()));
    std::lock_guard lock(mutex_);
    return tokens_.contains(token);
}

Json PeerHost::readJson(const std::function<QByteArray(qint64)>& readBody) const {
    const QByteArray body = readBody(options_.limits.json);
    Json json = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                              options_.limits.jsonDepth);
    if (!json.is_object()) {
        throw StateError("The body must be a JSON object");
    }
    return json;
}

void PeerHost::installRoutes(httplib::Server& server) {
    // Whatever needs no body is answered here, before any byte of a body is read: above all every
    // request without a valid token, and bodies declared longer than their route allows.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const std::string& method = request.method;
        const std::string& path = request.path;
        const bool pairing = method == "POST" && path == "/peer/pair";
        const bool authorized = !pairing && isAuthorized(request);
        const bool blobPut = method == "PUT" && path.rfind(kBlobPrefix.toStdString(), 0) == 0 &&
                             isContentHash(QString::fromStdString(path.substr(kBlobPrefix.size())));
        const bool readsBody = pairing || (authorized && (method == "POST" || blobPut));
        if (!readsBody) {
            route(
                request, response, [](qint64) { return QByteArray(); }, [](const QString&) {});
        } else {
            const qint64 limit = pairing   ? options_.limits.unpaired
                                 : blobPut ? options_.limits.blob
                                           : options_.limits.json;
            if (declaredLength(request) <= limit) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            sendError(response, 413, QStringLiteral("The request body is too large"));
        }
        if (hasBody(request)) {
            response.set_header("Connection", "close");  // the unread body must not be taken for a request
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    const auto withReader = [this](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        const auto readBody = [&](qint64 limit) {
            QByteArray body;
            bool tooLarge = false;
            const bool complete = reader([&](const char* data, size_t length) {
                if (body.size() + static_cast<qint64>(length) > limit) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, static_cast<qsizetype>(length));
                return true;
            });
            if (tooLarge) {
                throw BodyTooLarge();
            }
            if (!complete) {
                throw FormatError("The request body was cut short");
            }
            return body;
        };
        const auto receiveBlob = [&](const QString& hash) {
            PeerRepository::BlobWriter writer(repository_, hash);
            qint64 received = 0;
            bool tooLarge = false;
            std::exception_ptr failure;
            const bool complete = reader([&](const char* data, size_t length) {
                received += static_cast<qint64>(length);
                if (received > options_.limits.blob) {
                    tooLarge = true;
                    return false;
                }
                try {
                    writer.write(data, static_cast<qint64>(length));
                } catch (...) {
                    failure = std::current_exception();
                    return false;
                }
                return true;
            });
            if (failure) {
                std::rethrow_exception(failure);
            }
            if (tooLarge) {
                throw BodyTooLarge();
            }
            if (!complete) {
                throw FormatError("The file was cut short");
            }
            writer.commit();
        };
        route(request, response, readBody, receiveBlob);
    };
    const auto withoutBody = [this](const httplib::Request& request, httplib::Response& response) {
        route(
            request, response, [&](qint64) { return QByteArray::fromStdString(request.body); },
            [&](const QString& hash) {
                repository_.storeBlob(hash, QByteArray::fromStdString(request.body));
            });
    };
    server.Post(".*", withReader);
    server.Put(".*", withReader);
    server.Post(".*", withoutBody);
    server.Put(".*", withoutBody);
}

void PeerHost::route(const httplib::Request& request, httplib::Response& response,
                     const std::function<QByteArray(qint64 limit)>& readBody,
                     const std::function<void(const QString& hash)>& receiveBlob) {
    const QString path = QString::fromStdString(request.path);
    const QString method = QString::fromStdString(request.method);
    try {
        if (path == QLatin1String("/peer/info") && method == QLatin1String("GET")) {
            const std::optional<QString> orgId = orgIdProvider_();
            send(response, 200, PeerInfo{peerProtocolVersion, deviceName_, orgId, appVersion_}.toJson());
            return;
        }
        if (path == QLatin1String("/peer/pair") && method == QLatin1String("POST")) {
            pair(response, readBody);
            return;
        }
        if (!isAuthorized(request)) {
            sendError(response, 401, QStringLiteral("not paired"));
            return;
        }
        if (path == QLatin1String("/peer/blobs-missing") && method == QLatin1String("POST")) {
            const QStringList hashes = textList(readJson(readBody), "hashes");
            send(response, 200, Json{{"missing", jsonList(repository_.blobsNotHere(hashes))}});
            return;
        }
        if (path.startsWith(kBlobPrefix)) {
            blob(method, path.mid(kBlobPrefix.size()), response, receiveBlob);
            return;
        }
        const QString call = method + QLatin1Char(' ') + path;
        if (call == QLatin1String("POST /peer/manifest")) {
            const PeerManifest manifest = repository_.manifest();
            Json entries = Json::object();
            for (auto entry = manifest.cbegin(); entry != manifest.cend(); ++entry) {
                entries[entry.key().toStdString()] = entry.value().toStdString();
            }
            send(response, 200, Json{{"manifest", std::move(entries)}});
        } else if (call == QLatin1String("POST /peer/rows")) {
            std::vector<PeerKey> keys;
            for (const QString& text : textList(readJson(readBody), "keys")) {
                keys.push_back(PeerKey::parse(text));
            }
            Json rows = Json::array();
            for (const PeerRow& row : repository_.rowsFor(keys)) {
                rows.push_back(row.toJson());
            }
            send(response, 200, Json{{"rows", std::move(rows)}});
        } else if (call == QLatin1String("POST /peer/apply")) {
            const Json body = readJson(readBody);
            std::vector<PeerRow> rows;
            if (const auto list = body.find("rows"); list != body.end() && !list->is_null()) {
                if (!list->is_array()) {
                    throw StateError("\"rows\" must be a list");
                }
                for (const Json& item : *list) {
                    rows.push_back(PeerRow::fromJson(item));
                }
            }
            const int applied = repository_.applyRows(rows);
            if (applied > 0 && onApplied_) {
                onApplied_(applied);
            }
            send(response, 200, Json{{"applied", applied}});
        } else if (call == QLatin1String("POST /peer/finish")) {
            repository_.shareLocalCopies();
            send(response, 200, Json{{"linked_pdfs", repository_.linkDocumentPdfs()}});
        } else {
            sendError(response, 404, QStringLiteral("unknown route"));
        }
    } catch (const BodyTooLarge& error) {
        sendError(response, 413, error.message());
        response.set_header("Connection", "close");
    } catch (const FormatError& error) {
        sendError(response, 400, error.message());
    } catch (const std::exception& error) {
        sendError(response, 500, QString::fromUtf8(error.what()));
    }
    if (method == QLatin1String("HEAD")) {
        response.body.clear();
    }
}

void PeerHost::pair(httplib::Response& response, const std::function<QByteArray(qint64)>& readBody) {
    static const QString kLocked = QStringLiteral("too many attempts, restart local sync on the host");
    {
        std::lock_guard lock(mutex_);
        if (failedAttempts_ >= kMaxFailedAttempts) {
            sendError(response, 403, kLocked);
            return;
        }
    }
    const QByteArray body = readBody(options_.limits.unpaired);
    const Json request = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                                       options_.limits.jsonDepth);
    const auto code = request.is_object() ? request.find("code") : request.end();
    const std::optional<QByteArray> given =
        request.is_object() && code != request.end() && code->is_string()
            ? std::optional<QByteArray>(QByteArray::fromStdString(code->get<std::string>()))
            : std::nullopt;

    // Check, compare and count as one step: parallel guesses cannot slip past the limit.
    std::lock_guard lock(mutex_);
    if (failedAttempts_ >= kMaxFailedAttempts) {
        sendError(response, 403, kLocked);
        return;
    }
    const std::optional<QString> orgId = orgIdProvider_();
    if (!orgId) {
        sendError(response, 403, QStringLiteral("host has no company"));
        return;
    }
    if (!given || !constantTimeEquals(*given, code_.toUtf8())) {
        ++failedAttempts_;
        sendError(response, 403, QStringLiteral("wrong code"));
        return;
    }
    failedAttempts_ = 0;
    const QString token = generatePeerToken();
    tokens_.insert(token);
    send(response, 200,
         Json{{"token", token.toStdString()},
              {"protocol", peerProtocolVersion},
              {"device_name", deviceName_.toStdString()},
              {"org_id", orgId->toStdString()}});
}

void PeerHost::blob(const QString& method, const QString& hash, httplib::Response& response,
                    const std::function<void(const QString&)>& receiveBlob) {
    if (!isContentHash(hash)) {
        sendError(response, 400, QStringLiteral("bad hash"));
        return;
    }
    if (method == QLatin1String("HEAD")) {
        response.status = repository_.blobFile(hash) ? 200 : 404;
        return;
    }
    if (method == QLatin1String("GET")) {
        const std::optional<QString> path = repository_.blobFile(hash);
        auto file = path ? std::make_shared<QFile>(*path) : nullptr;
        if (!file || !file->open(QIODevice::ReadOnly)) {
            sendError(response, 404, QStringLiteral("no such blob"));
            return;
        }
        response.status = 200;
        // Sent in pieces straight from the file, never held whole.
        response.set_content_provider(static_cast<size_t>(file->size()), "application/octet-stream",
                                      [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                          QByteArray piece(
                                              static_cast<qsizetype>(std::min<size_t>(length, 256 * 1024)),
                                              Qt::Uninitialized);
                                          if (!file->seek(static_cast<qint64>(offset))) {
                                              return false;
                                          }
                                          const qint64 read = file->read(piece.data(), piece.size());
                                          if (read <= 0) {
                                              return false;
                                          }
                                          return sink.write(piece.constData(), static_cast<size_t>(read));
                                      });
        return;
    }
    if (method == QLatin1String("PUT")) {
        receiveBlob(hash);
        send(response, 201, Json{{"stored", hash.toStdString()}});
        return;
    }
    sendError(response, 405, method);
}

}  // namespace tobrin
