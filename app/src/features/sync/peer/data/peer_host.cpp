#include "features/sync/peer/data/peer_host.h"

#include <QFile>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <deque>
#include <semaphore>
#include <set>

#include "core/storage/content_hash.h"
#include "features/sync/peer/data/peer_repository.h"
#include "features/sync/peer/domain/peer_pairing.h"

namespace tobrin {

namespace {

using SteadyClock = std::chrono::steady_clock;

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

// How long one write may wait for the other side to take bytes.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// A body is given this long, and one more second for every 256 KiB it declares.
constexpr auto kBodyBaseTime = std::chrono::seconds(30);
constexpr qint64 kBodyBytesPerSecond = 256 * 1024;
// A head longer than this is not a request of ours.
constexpr qsizetype kMaxHead = 16 * 1024;
// A body this small arrives with its head before a worker takes the request.
constexpr qint64 kSmallBody = 4 * 1024;

const QByteArray kAnswerMac = "X-Peer-Mac";

// The socket send buffer asked for while a file goes out (the system may give less).
constexpr qint64 kFileSendBuffer = 2 * 1024 * 1024;

// One connection's bytes for the HTTP parser: what the listener already collected first, then the socket,
// every read bounded by the request's deadline.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int fd, std::string ip, int port, QByteArray early, SteadyClock::time_point deadline)
        : fd_(fd), ip_(std::move(ip)), port_(port), buffer_(std::move(early)), deadline_(deadline) {}

    void setDeadline(std::optional<SteadyClock::time_point> deadline) { deadline_ = deadline; }

    bool is_readable() const override { return position_ < buffer_.size() || wait(POLLIN, readLimit()); }
    bool is_writable() const override { return wait(POLLOUT, SteadyClock::now() + kWriteTimeout); }

    ssize_t read(char* target, size_t size) override {
        if (position_ >= buffer_.size()) {
            buffer_.resize(16 * 1024);
            position_ = 0;
            ssize_t received = -1;
            while (true) {
                if (!wait(POLLIN, readLimit())) {
                    buffer_.clear();
                    return -1;
                }
                received = ::recv(fd_, buffer_.data(), static_cast<size_t>(buffer_.size()), 0);
                if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    continue;
                }
                break;
            }
            if (received <= 0) {
                buffer_.clear();
                return received;
            }
            buffer_.resize(received);
        }
        const auto count = std::min<qsizetype>(static_cast<qsizetype>(size), buffer_.size() - position_);
        std::memcpy(target, buffer_.constData() + position_, static_cast<size_t>(count));
        position_ += count;
        return count;
    }

    ssize_t write(const char* data, size_t size) override {
        while (true) {
            if (!wait(POLLOUT, SteadyClock::now() + kWriteTimeout)) {
                return -1;
            }
            const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = ip_;
        port = port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "0.0.0.0";
        port = 0;
    }
    socket_t socket() const override { return fd_; }

  private:
    // Without a deadline (the body is read), a read still never waits longer than a write.
    SteadyClock::time_point readLimit() const { return deadline_.value_or(SteadyClock::now() + kWriteTimeout); }

    bool wait(short events, SteadyClock::time_point until) const {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<qint64>(left, 1000)));
            if (ready > 0) {
                return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    int fd_;
    std::string ip_;
    int port_;
    QByteArray buffer_;
    qsizetype position_ = 0;
    std::optional<SteadyClock::time_point> deadline_;
};

// What the worker serving a request knows about it: its stream and, once its signature checked out, its
// session and the numbers it was signed with.
struct RequestContext {
    ConnectionStream* stream = nullptr;
    std::shared_ptr<PeerHost::Session> session;
    quint64 sequence = 0;
    QByteArray bodyHash;
};
thread_local RequestContext tRequest;

// The length a head declares for its body (Content-Length), none when it declares none; a head is read
// without regard to the case of names.
std::optional<qint64> declaredInHead(const QByteArray& head) {
    const QByteArray lower = head.toLower();
    const qsizetype at = lower.indexOf("\r\ncontent-length:");
    if (at < 0) {
        return std::nullopt;
    }
    const qsizetype start = at + 17;
    const qsizetype end = lower.indexOf("\r\n", start);
    bool ok = false;
    const qint64 length = lower.mid(start, end - start).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(length) : std::optional<qint64>(std::numeric_limits<qint64>::max());
}

// Peer JSON bodies larger than this wait for one another, two at a time.
constexpr qint64 kLargeJson = 1024 * 1024;
std::counting_semaphore<2> gLargeBodies{2};

class LargeBodyTurn {
  public:
    explicit LargeBodyTurn(qint64 length) : held_(length > kLargeJson) {
        if (held_) {
            gLargeBodies.acquire();
        }
    }
    ~LargeBodyTurn() {
        if (held_) {
            gLargeBodies.release();
        }
    }
    LargeBodyTurn(const LargeBodyTurn&) = delete;
    LargeBodyTurn& operator=(const LargeBodyTurn&) = delete;

  private:
    bool held_;
};

class PeerHttp final : public httplib::Server {
  public:
    // The library streams a body from a provider only while it believes it listens, which it tells by a
    // listening socket of its own. This one never listens (its connections come from PeerHost::Front):
    // a value that names no socket stands in, and the library never closes it since it never runs.
    PeerHttp() { svr_sock_ = std::numeric_limits<int>::max(); }

    bool serve(httplib::Stream& stream) {
        bool closed = false;
        return process_request(stream, true, closed, nullptr);
    }
};

QByteArray hexOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) {
        return {};
    }
    return QByteArray::fromHex(QByteArray::fromStdString(found->get<std::string>()));
}

std::optional<QString> textOf(const Json& body, const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_string()
               ? std::optional<QString>(QString::fromStdString(found->get<std::string>()))
               : std::nullopt;
}

}  // namespace

struct PeerHost::Session {
    QByteArray key;
    // The numbers of the requests taken: the highest, and of the kPeerSignedWindow below it, bit i for
    // highest - 1 - i. A number is taken once; one further behind is refused.
    quint64 highestSequence = 0;
    quint64 takenBelow = 0;
    bool isFresh(quint64 sequence) const {
        if (sequence > highestSequence) {
            return true;
        }
        const quint64 behind = highestSequence - sequence;
        return behind >= 1 && behind <= kPeerSignedWindow && (takenBelow & (quint64{1} << (behind - 1))) == 0;
    }
    void take(quint64 sequence) {
        if (sequence > highestSequence) {
            const quint64 ahead = sequence - highestSequence;
            static_assert(kPeerSignedWindow == 64, "one bit of takenBelow per number");
            takenBelow = ahead >= 64 ? 0 : takenBelow << ahead;
            if (ahead <= 64) {
                takenBelow |= quint64{1} << (ahead - 1);  // the previous highest
            }
            highestSequence = sequence;
        } else {
            takenBelow |= quint64{1} << (highestSequence - sequence - 1);
        }
    }
    QString orgId;
    PeerScope scope;
};

struct PeerHost::Pending {
    std::unique_ptr<PeerPairing> pairing;
    QString orgId;
    QByteArray clientContext;
    SteadyClock::time_point made;
    QString account;  // what the connecting side said of itself
    QString role;
};

// The listener and the workers of one opening of access.
class PeerHost::Front {
  public:
    explicit Front(const Options& options) : options_(options) {}
    ~Front() {
        close();
        join();
    }

    PeerHttp http;

    // Binds and listens; the port listened on. StateError when the address cannot be had.
    int listen(const QString& address, int port) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_ < 0) {
            throw StateError("Cannot make a socket");
        }
        // Address reuse for a quick restart, never port sharing: a port another program holds stays refused.
        int yes = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) != 1 ||
            ::bind(listen_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listen_, 128) != 0) {
            ::close(listen_);
            listen_ = -1;
            throw StateError(QStringLiteral("Cannot listen on %1:%2").arg(address).arg(port));
        }
        socklen_t size = sizeof where;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&where), &size);
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            ::close(listen_);
            listen_ = -1;
            throw StateError("Cannot make a pipe");
        }
        gate_ = std::thread([this] { gate(); });
        for (int i = 0; i < std::max(1, options_.workers); ++i) {
            workers_.emplace_back([this] { work(); });
        }
        return ntohs(where.sin_port);
    }

    // Stops accepting and cuts every connection; returns at once.
    void close() {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        if (listen_ >= 0) {
            ::shutdown(listen_, SHUT_RDWR);
        }
        for (const int fd : active_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        for (const Ready& ready : queue_) {
            forget(ready.ip);
            ::close(ready.fd);
        }
        queue_.clear();
        if (wake_[1] >= 0) {
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
        }
        ready_.notify_all();
    }

    void join() {
        if (gate_.joinable()) {
            gate_.join();
        }
        for (std::thread& worker : workers_) {
            if (worker.joinable()) {
                worker.join();
            }
        }
        workers_.clear();
        for (int& fd : wake_) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }

  private:
    struct Ready {
        int fd;
        std::string ip;
        int port;
        QByteArray bytes;
    };
    struct Gathering {
        int fd;
        std::string ip;
        int port;
        QByteArray bytes;
        SteadyClock::time_point accepted;
    };

    // Under mutex_.
    void forget(const std::string& ip) {
        const auto found = perAddress_.find(ip);
        if (found != perAddress_.end() && --found->second <= 0) {
            perAddress_.erase(found);
        }
    }

    void drop(std::vector<Gathering>& gathering, size_t index) {
        {
            std::lock_guard lock(mutex_);
            forget(gathering[index].ip);
        }
        ::close(gathering[index].fd);
        gathering.erase(gathering.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Whether the bytes hold a whole head and, for a small declared body, that body too.
    static bool complete(const QByteArray& bytes) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        const std::optional<qint64> length = declaredInHead(bytes.left(end + 2));
        const qint64 body = length && *length <= kSmallBody ? *length : 0;
        return bytes.size() >= end + 4 + body;
    }

    void accept(std::vector<Gathering>& gathering) {
        while (true) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                return;
            }
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            char text[INET_ADDRSTRLEN] = {0};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            const std::string ip(text);
            int count = 0;
            {
                std::lock_guard lock(mutex_);
                count = ++perAddress_[ip];
            }
            gathering.push_back(Gathering{fd, ip, ntohs(from.sin_port), {}, SteadyClock::now()});
            // Too many from one address: its oldest unfinished head goes (a new connection is the likelier
            // to be one that sends its request at once).
            if (count > options_.connectionsPerAddress) {
                for (size_t i = 0; i < gathering.size(); ++i) {
                    if (gathering[i].ip == ip) {
                        drop(gathering, i);
                        break;
                    }
                }
            }
            if (static_cast<int>(gathering.size()) > options_.openHeads) {
                drop(gathering, 0);
            }
        }
    }

    void gate() {
        std::vector<Gathering> gathering;
        std::vector<pollfd> polled;
        while (true) {
            polled.clear();
            polled.push_back(pollfd{wake_[0], POLLIN, 0});
            polled.push_back(pollfd{listen_, POLLIN, 0});
            for (const Gathering& entry : gathering) {
                polled.push_back(pollfd{entry.fd, POLLIN, 0});
            }
            const int ready = ::poll(polled.data(), polled.size(), 200);
            {
                std::lock_guard lock(mutex_);
                if (closed_) {
                    break;
                }
            }
            if (ready > 0 && (polled[1].revents & POLLIN) != 0) {
                accept(gathering);
            }
            const auto now = SteadyClock::now();
            // Read what came, hand on what is whole, drop what is late, closed or too long.
            std::vector<int> readable;
            for (size_t i = 2; i < polled.size(); ++i) {
                if (polled[i].revents != 0) {
                    readable.push_back(polled[i].fd);
                }
            }
            for (size_t i = 0; i < gathering.size();) {
                Gathering& entry = gathering[i];
                bool gone = false;
                if (std::find(readable.begin(), readable.end(), entry.fd) != readable.end()) {
                    char chunk[8192];
                    const ssize_t received = ::recv(entry.fd, chunk, sizeof chunk, 0);
                    if (received > 0) {
                        entry.bytes.append(chunk, received);
                    } else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        gone = true;
                    }
                }
                if (!gone && complete(entry.bytes)) {
                    std::lock_guard lock(mutex_);
                    queue_.push_back(Ready{entry.fd, entry.ip, entry.port, std::move(entry.bytes)});
                    ready_.notify_one();
                    gathering.erase(gathering.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                if (gone || entry.bytes.size() > kMaxHead + kSmallBody ||
                    now - entry.accepted > options_.headTimeout) {
                    drop(gathering, i);
                    continue;
                }
                ++i;
            }
        }
        for (const Gathering& entry : gathering) {
            ::close(entry.fd);
        }
        std::lock_guard lock(mutex_);
        perAddress_.clear();
        ::close(listen_);
        listen_ = -1;
    }

    void work() {
        while (true) {
            Ready request;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (closed_) {
                    return;
                }
                request = std::move(queue_.front());
                queue_.pop_front();
                active_.insert(request.fd);
            }
            {
                ConnectionStream stream(request.fd, request.ip, request.port, std::move(request.bytes),
                                        SteadyClock::now() + options_.headTimeout);
                tRequest = RequestContext{&stream, nullptr, 0, {}};
                try {
                    http.serve(stream);
                } catch (...) {
                    // the connection simply ends
                }
                tRequest = RequestContext{};
            }
            std::lock_guard lock(mutex_);
            active_.erase(request.fd);
            forget(request.ip);
            ::close(request.fd);
        }
    }

    Options options_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread gate_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool closed_ = false;
    std::deque<Ready> queue_;
    std::set<int> active_;
    std::map<std::string, int> perAddress_;
};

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
    return front_ != nullptr;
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
    if (front_) {
        return;
    }
    code_ = generatePairingCode();
    sessions_.clear();
    pending_.clear();
    failedAttempts_ = 0;
    auto front = std::make_shared<Front>(options_);
    front->http.set_payload_max_length(static_cast<size_t>(options_.limits.blob));
    installRoutes(front->http);
    boundPort_ = front->listen(options_.bindAddress, options_.port);
    front_ = std::move(front);
}

void PeerHost::close() {
    std::lock_guard lock(mutex_);
    if (!front_) {
        return;
    }
    sessions_.clear();
    pending_.clear();
    front_->close();
    closing_.push_back(std::move(front_));
    boundPort_ = options_.port;
}

void PeerHost::stop() {
    close();
    joinThreads();
}

void PeerHost::joinThreads() {
    std::vector<std::shared_ptr<Front>> closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(closing_);
    }
    for (const auto& front : closing) {
        front->join();
    }
}

bool PeerHost::authorize(const httplib::Request& request) {
    // "Peer" session sequence body-hash signature
    const QList<QByteArray> parts = QByteArray::fromStdString(request.get_header_value("Authorization")).split(' ');
    if (parts.size() != 5 || parts[0] != "Peer") {
        return false;
    }
    bool ok = false;
    const quint64 sequence = parts[2].toULongLong(&ok);
    if (!ok) {
        return false;
    }
    const QString path = QString::fromStdString(request.path);
    if (request.method == "PUT" && path.startsWith(kBlobPrefix) && parts[3] != path.mid(kBlobPrefix.size()).toLatin1()) {
        return false;  // a file is signed by its content hash
    }
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(QString::fromLatin1(parts[1]));
    if (found == sessions_.end() || !found->second->isFresh(sequence)) {
        return false;
    }
    const QByteArray signedText = QByteArray::fromStdString(request.method) + '\n' + path.toUtf8() + '\n' +
                                  QByteArray::number(sequence) + '\n' + parts[3];
    if (!constantTimeEquals(peerHmac(found->second->key, signedText).toHex(), parts[4])) {
        return false;
    }
    found->second->take(sequence);
    tRequest.session = found->second;
    tRequest.sequence = sequence;
    tRequest.bodyHash = parts[3];
    return true;
}

void PeerHost::sign(httplib::Response& response) const {
    if (!tRequest.session) {
        return;
    }
    const QByteArray signedText = "answer\n" + QByteArray::number(tRequest.sequence) + '\n' +
                                  QByteArray::number(response.status) + '\n' +
                                  peerSha256Hex(QByteArray::fromStdString(response.body));
    response.set_header(kAnswerMac.constData(), peerHmac(tRequest.session->key, signedText).toHex().toStdString());
}

Json PeerHost::readJson(const std::function<QByteArray(qint64)>& readBody) const {
    const QByteArray body = readBody(options_.limits.request);
    if (tRequest.session && peerSha256Hex(body) != tRequest.bodyHash) {
        throw FormatError("The body does not match its signature");
    }
    Json json = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                              options_.limits.jsonDepth, options_.limits.parseBudget);
    if (!json.is_object()) {
        throw StateError("The body must be a JSON object");
    }
    return json;
}

void PeerHost::installRoutes(httplib::Server& server) {
    // Whatever needs no body is answered here, before any byte of a body is read: above all every
    // request without a valid signature, and bodies declared longer than their route allows.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const std::string& method = request.method;
        const std::string& path = request.path;
        const bool pairing = method == "POST" && (path == "/peer/pair" || path == "/peer/confirm");
        const bool info = method == "GET" && path == "/peer/info";
        const bool authorized = !pairing && !info && authorize(request);
        const bool blobPut = method == "PUT" && path.rfind(kBlobPrefix.toStdString(), 0) == 0 &&
                             isContentHash(QString::fromStdString(path.substr(kBlobPrefix.size())));
        const bool readsBody = pairing || (authorized && (method == "POST" || blobPut));
        const bool chunked = request.get_header_value("Transfer-Encoding") == "chunked";
        if (!readsBody) {
            route(
                request, response, [](qint64) { return QByteArray(); }, [](const QString&) {});
        } else {
            const qint64 limit = pairing   ? options_.limits.unpaired
                                 : blobPut ? options_.limits.blob
                                           : options_.limits.request;
            const qint64 declared = declaredLength(request);
            if (pairing && chunked) {
                sendError(response, 411, QStringLiteral("A length is required"));
            } else if (declared <= limit) {
                // The body has this long to arrive; a pairing body came whole with its head.
                const qint64 expected = chunked ? limit : declared;
                if (tRequest.stream != nullptr) {
                    tRequest.stream->setDeadline(
                        SteadyClock::now() +
                        (pairing ? options_.headTimeout
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                       kBodyBaseTime + std::chrono::seconds(expected / kBodyBytesPerSecond))));
                }
                return httplib::Server::HandlerResponse::Unhandled;
            } else {
                sendError(response, 413, QStringLiteral("The request body is too large"));
            }
        }
        if (hasBody(request)) {
            response.set_header("Connection", "close");  // the unread body must not be taken for a request
        }
        sign(response);
        return httplib::Server::HandlerResponse::Handled;
    });

    const auto withReader = [this](const httplib::Request& request, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        const auto bodyRead = [] {
            if (tRequest.stream != nullptr) {
                tRequest.stream->setDeadline(std::nullopt);
            }
        };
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
            bodyRead();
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
            bodyRead();
            writer.commit();
        };
        LargeBodyTurn turn(request.method == "POST" ? declaredLength(request) : 0);
        route(request, response, readBody, receiveBlob);
        sign(response);
    };
    server.Post(".*", withReader);
    server.Put(".*", withReader);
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
        if (path == QLatin1String("/peer/confirm") && method == QLatin1String("POST")) {
            confirm(response, readBody);
            return;
        }
        const std::shared_ptr<Session> session = tRequest.session;
        // A session lasts only while this device stays in the organisation it was made for.
        if (!session || orgIdProvider_() != std::optional<QString>(session->orgId)) {
            sendError(response, 401, QStringLiteral("not paired"));
            return;
        }
        const PeerScope& scope = session->scope;
        if (path == QLatin1String("/peer/blobs-missing") && method == QLatin1String("POST")) {
            const QStringList hashes = textList(readJson(readBody), "hashes");
            send(response, 200, Json{{"missing", jsonList(repository_.blobsNotHere(hashes, scope))}});
            return;
        }
        if (path.startsWith(kBlobPrefix)) {
            blob(method, path.mid(kBlobPrefix.size()), response, receiveBlob);
            return;
        }
        const QString call = method + QLatin1Char(' ') + path;
        if (call == QLatin1String("POST /peer/manifest")) {
            // Written as text: one pass over the rows, whatever their number.
            const PeerManifest manifest = repository_.manifest(scope);
            std::string text = "{\"manifest\":{";
            text.reserve(static_cast<size_t>(manifest.size()) * 72 + 16);
            bool first = true;
            for (auto entry = manifest.cbegin(); entry != manifest.cend(); ++entry) {
                if (!first) {
                    text += ',';
                }
                first = false;
                text += Json(entry.key().toStdString()).dump();
                text += ':';
                text += Json(entry.value().toStdString()).dump();
            }
            text += "}}";
            response.status = 200;
            response.set_content(std::move(text), "application/json; charset=utf-8");
        } else if (call == QLatin1String("POST /peer/rows")) {
            std::vector<PeerKey> keys;
            for (const QString& text : textList(readJson(readBody), "keys")) {
                keys.push_back(PeerKey::parse(text));
            }
            Json rows = Json::array();
            for (const PeerRow& row : repository_.rowsFor(keys, scope)) {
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
            const int applied = repository_.applyRows(rows, scope);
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
                                       options_.limits.jsonDepth, options_.limits.unpaired * 16);
    const QByteArray message = request.is_object() ? hexOf(request, "pake") : QByteArray();
    if (message.isEmpty()) {
        // An older program sends its code in the clear; it is never read.
        sendError(response, 403, QStringLiteral("protocol %1 required: update the application").arg(peerProtocolVersion));
        return;
    }
    const QString account = textOf(request, "account").value_or(QString());
    const QString role = textOf(request, "role").value_or(QString());

    // Check, answer and count as one step: parallel guesses cannot slip past the limit.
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
    auto pairing = std::make_unique<PeerPairing>(PeerPairing::Side::host, code_);
    pairing->complete(message);  // FormatError: 400, not an attempt
    // Every answer lets the asker test one code: it counts as a wrong code until the asker proves it knew.
    ++failedAttempts_;
    const QString session = generatePeerToken();
    const QByteArray hostContext = "host\n" + session.toLatin1() + '\n' + orgId->toUtf8();
    const QByteArray proof = pairing->proofOf(PeerPairing::Side::host, hostContext);
    const QByteArray own = pairing->message();
    const auto now = SteadyClock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        it = now - it->second->made > std::chrono::minutes(2) ? pending_.erase(it) : std::next(it);
    }
    pending_[session] = std::make_shared<Pending>(Pending{
        std::move(pairing), *orgId, "client\n" + session.toLatin1() + '\n' + account.toUtf8() + '\n' + role.toUtf8(),
        now, account, role});
    send(response, 200,
         Json{{"session", session.toStdString()},
              {"pake", own.toHex().toStdString()},
              {"proof", proof.toHex().toStdString()},
              {"protocol", peerProtocolVersion},
              {"signed_window", kPeerSignedWindow},
              {"device_name", deviceName_.toStdString()},
              {"org_id", orgId->toStdString()}});
}

void PeerHost::confirm(httplib::Response& response, const std::function<QByteArray(qint64)>& readBody) {
    const QByteArray body = readBody(options_.limits.unpaired);
    const Json request = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                                       options_.limits.jsonDepth, options_.limits.unpaired * 16);
    const QString session = request.is_object() ? textOf(request, "session").value_or(QString()) : QString();
    const QByteArray proof = request.is_object() ? hexOf(request, "proof") : QByteArray();
    std::lock_guard lock(mutex_);
    const auto found = pending_.find(session);
    if (found == pending_.end()) {
        sendError(response, 403, QStringLiteral("wrong code"));
        return;
    }
    const std::shared_ptr<Pending> pending = found->second;
    pending_.erase(found);
    if (!constantTimeEquals(proof, pending->pairing->proofOf(PeerPairing::Side::client, pending->clientContext))) {
        sendError(response, 403, QStringLiteral("wrong code"));  // counted when the pairing was answered
        return;
    }
    failedAttempts_ = 0;
    auto made = std::make_shared<Session>();
    made->key = pending->pairing->sessionKey();
    made->orgId = pending->orgId;
    // Administrators and managers see every document of the organisation; anyone else only their own.
    const bool seesAll = pending->role == QLatin1String("admin") || pending->role == QLatin1String("manager");
    made->scope = PeerScope{pending->orgId, !seesAll,
                            pending->account.isEmpty() ? std::nullopt : std::optional<QString>(pending->account)};
    sessions_[session] = made;
    send(response, 200, Json{{"paired", true}});
}

void PeerHost::blob(const QString& method, const QString& hash, httplib::Response& response,
                    const std::function<void(const QString&)>& receiveBlob) {
    if (!isContentHash(hash)) {
        sendError(response, 400, QStringLiteral("bad hash"));
        return;
    }
    const PeerScope& scope = tRequest.session->scope;
    if (method == QLatin1String("HEAD")) {
        response.status = repository_.blobFile(hash, scope) ? 200 : 404;
        return;
    }
    if (method == QLatin1String("GET")) {
        const std::optional<QString> path = repository_.blobFile(hash, scope);
        auto file = path ? std::make_shared<QFile>(*path) : nullptr;
        if (!file || !file->open(QIODevice::ReadOnly)) {
            sendError(response, 404, QStringLiteral("no such blob"));
            return;
        }
        response.status = 200;
        if (tRequest.stream != nullptr) {
            // A fresh connection starts with a small send buffer: a file of a few megabytes would go in
            // many small turns of sender and receiver.
            const int bytes = static_cast<int>(kFileSendBuffer);
            ::setsockopt(tRequest.stream->socket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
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
