// Devices without the code, and paired devices that do not read their answers, hold no worker of the peer
// host for long: a paired device's exchange goes on meanwhile. A body the host did not read is never taken
// for a request, however its head spells its framing.
#include "peer_sync_fixture.h"

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "features/sync/peer/data/peer_host_front.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// A connection from `source` whose receive buffer is small, so that answers it never reads fill it fast;
// nothing waits on it.
int unreadConnection(int port, const char* source) {
    const int fd = test::connectFrom(port, source, 4096);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
}

// A device without the code that pipelines unsigned requests and never reads an answer; when the host
// ends its connection it opens another at once.
class Stranger {
  public:
    Stranger(int port, const char* source) : port_(port), source_(source) {
        thread_ = std::thread([this] { run(); });
    }
    ~Stranger() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<qint64> sent{0};

  private:
    void run() {
        std::string burst;
        for (int i = 0; i < 64; ++i) {
            burst += "GET /peer/info HTTP/1.1\r\nHost: x\r\n\r\n";
        }
        int fd = -1;
        while (!stop_) {
            if (fd < 0) {
                fd = unreadConnection(port_, source_);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
            }
            pollfd waiting{fd, POLLOUT, 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;  // the host reads no more of it for now: it just stays
            }
            const ssize_t written = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (written > 0) {
                sent += written;
            } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    int port_;
    const char* source_;
    std::atomic_bool stop_{false};
    std::thread thread_;
};

// Sixteen connections from two addresses pipeline unsigned requests and never read the answers: a paired
// device's exchange of many requests completes, each request within the client's time-out.
TEST(PeerStrangers, UnreadPipelinesOfStrangersLeaveAPairedDeviceServed) {
    PeerDevice here;
    PeerDevice there;
    there.clients(600, QStringLiteral("b"));
    auto host = there.host();
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 16; ++i) {
        strangers.push_back(std::make_unique<Stranger>(host->port(), i % 2 == 0 ? "127.0.0.3" : "127.0.0.4"));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& stranger : strangers) {
            if (stranger->sent.load() < 64 * 1024) {
                return false;
            }
        }
        return true;
    }, 20000));
    PeerClient client(test::baseUrlOf(*host),
                      PeerClient::Timeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(8000)});
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    PeerSyncService service(here.peer());
    service.setKeysPerRequest(20);  // thirty requests and more, each answered while the strangers go on
    PeerSyncSummary summary;
    ASSERT_NO_THROW(summary = service.syncWith(client, {}));
    EXPECT_EQ(summary.rowsIn, 600);
}

// Signed requests of a paired device that never reads what it asked for: each of its writes gives up
// after the host's write time-out and its connection ends, so the worker goes on to others.
TEST(PeerStrangers, AWriteToAPeerThatDoesNotReadGivesUp) {
    PeerDevice here;
    PeerDevice there;
    there.clients(200, QStringLiteral("b"));
    there.document(QStringLiteral("d1"));
    const QByteArray bytes = test::bytesOf(9, 4 * 1024 * 1024);
    const QString hash = there.photo(QStringLiteral("d1"), QStringLiteral("p1"), bytes);
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    options.workers = 2;  // one for each of the two devices below, none left over
    options.writeTimeout = std::chrono::milliseconds(300);
    PeerHost host(QStringLiteral("Tobrin"), QStringLiteral("1"), {}, [&] { return there.config().orgId(); },
                  there.peer(), options);
    host.start();
    const std::string path = "/peer/blobs/" + hash.toStdString();
    struct Unread {
        int fd = -1;
        qint64 asked = 0;
    };
    std::vector<Unread> unread;
    for (const char* source : {"127.0.0.2", "127.0.0.5"}) {
        auto session = test::pairRawFrom(host, host.code(), source);
        ASSERT_TRUE(session) << source;
        Unread peer{unreadConnection(host.port(), source), 0};
        ASSERT_GE(peer.fd, 0);
        std::string pipeline;
        for (int i = 0; i < 16; ++i) {
            pipeline += "GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                        session->sign("GET", path, "").begin()->second + "\r\n\r\n";
            peer.asked += bytes.size();
        }
        ASSERT_EQ(::send(peer.fd, pipeline.data(), pipeline.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(pipeline.size()));
        unread.push_back(peer);
    }
    // Both have begun to be answered: the host is writing to each.
    for (const Unread& peer : unread) {
        ASSERT_TRUE(test::waitUntil([&] {
            pollfd waiting{peer.fd, POLLIN, 0};
            return ::poll(&waiting, 1, 0) > 0;
        }));
    }

    PeerClient client(test::baseUrlOf(host),
                      PeerClient::Timeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(8000)});
    client.pair(host.code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    PeerSyncService service(here.peer());
    service.setKeysPerRequest(20);
    PeerSyncSummary summary;
    ASSERT_NO_THROW(summary = service.syncWith(client, {}));
    EXPECT_GE(summary.rowsIn, 200);

    // The host gave up on both: read now, each connection ends long before all it asked for came.
    for (const Unread& peer : unread) {
        ::fcntl(peer.fd, F_SETFL, ::fcntl(peer.fd, F_GETFL) & ~O_NONBLOCK);
        qint64 received = 0;
        bool ended = false;
        char chunk[65536];
        pollfd waiting{peer.fd, POLLIN, 0};
        while (::poll(&waiting, 1, 10000) > 0) {
            const ssize_t got = ::recv(peer.fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                ended = true;
                break;
            }
            received += got;
        }
        EXPECT_TRUE(ended);
        EXPECT_LT(received, peer.asked);
        ::close(peer.fd);
    }
}

// A plain connection whose answers are read one at a time (10 s at most for each).
class Connection {
  public:
    explicit Connection(int port) : fd_(test::connectFrom(port, "127.0.0.1")) {}
    ~Connection() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool isOpen() const { return fd_ >= 0; }
    void send(const std::string& text) const { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // The status of the next answer (0 when none came) and whether it says the connection ends.
    std::pair<int, bool> next() {
        size_t end = std::string::npos;
        while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return {0, false};
            }
        }
        std::string head = buffered_.substr(0, end + 4);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t at = head.find("\r\ncontent-length:");
        const size_t size = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
        while (buffered_.size() < end + 4 + size) {
            if (!fill()) {
                return {0, false};
            }
        }
        buffered_.erase(0, end + 4 + size);
        return {head.rfind("http/1.1 ", 0) == 0 ? std::atoi(head.c_str() + 9) : 0,
                head.find("\r\nconnection: close") != std::string::npos};
    }
    // Whether the host ends the connection without sending anything more.
    bool endedByHost() {
        const size_t before = buffered_.size();
        while (fill()) {
        }
        return ended_ && buffered_.size() == before;
    }

  private:
    bool fill() {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) <= 0) {
            return false;
        }
        char chunk[16384];
        const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
        if (received <= 0) {
            ended_ = true;
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(received));
        return true;
    }
    int fd_;
    std::string buffered_;
    bool ended_ = false;
};

std::string chunkedBody(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// A request whose body the host leaves unread ends its connection: the body, here a whole signed request
// of the session, is never served, whatever the case of the header names and of "chunked", and a length
// of 0 beside chunks does not hide the body either.
TEST(PeerStrangers, AnUnreadChunkedBodyIsNeverServedAsARequest) {
    PeerDevice device;
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    const std::string questionBody = R"({"hashes":[]})";
    const std::string hidden = "POST /peer/blobs-missing HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                               session->sign("POST", "/peer/blobs-missing", questionBody).begin()->second +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(questionBody.size()) + "\r\n\r\n" + questionBody;
    const struct {
        std::string framing;
        int status;
    } cases[] = {
        {"Transfer-Encoding: Chunked\r\n", 401},
        {"Transfer-Encoding: CHUNKED\r\n", 401},
        {"transfer-encoding: chunked\r\n", 401},
        {"Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", 400},
        {"TRANSFER-ENCODING: Chunked\r\ncontent-length: 0\r\n", 400},
        {"Content-Length: 0\r\nTransfer-Encoding: chunked\r\n", 400},
        {"Transfer-Encoding: gzip, chunked\r\n", 400},
        {"Content-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n", 400},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.framing);
        Connection connection(host->port());
        ASSERT_TRUE(connection.isOpen());
        connection.send("POST /peer/rows HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                        request.framing + "\r\n" + chunkedBody(hidden));
        const auto [status, closes] = connection.next();
        EXPECT_EQ(status, request.status);
        EXPECT_TRUE(closes);
        EXPECT_TRUE(connection.endedByHost());
    }
    // The hidden request's number was never taken: sent on its own, it is served.
    Connection connection(host->port());
    connection.send(hidden);
    EXPECT_EQ(connection.next().first, 200);
}

// A signed request of a paired device that says both chunks and a length is refused at once, before any
// of its body (which never ends here) is read; chunks alone, in any case, are read as chunks.
TEST(PeerStrangers, ASignedRequestOfUnclearLengthIsRefusedBeforeItsBody) {
    PeerDevice device;
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    const std::string body = R"({"hashes":[]})";
    {
        Connection connection(host->port());
        connection.send("POST /peer/blobs-missing HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                        session->sign("POST", "/peer/blobs-missing", body).begin()->second +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n"
                        "\r\n100000\r\n" + body);
        const auto [status, closes] = connection.next();
        EXPECT_EQ(status, 400);
        EXPECT_TRUE(closes);
        EXPECT_TRUE(connection.endedByHost());
    }
    Connection connection(host->port());
    connection.send("POST /peer/blobs-missing HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                    session->sign("POST", "/peer/blobs-missing", body).begin()->second +
                    "\r\nContent-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunkedBody(body));
    EXPECT_EQ(connection.next().first, 200);
}

// How a head says where its body ends, and which bodies take one of the few large-body turns: whatever
// is sent in chunks does, whatever length it declares besides.
TEST(PeerStrangers, TheFramingOfAHeadIsReadAsHttpReadsIt) {
    const QByteArray line = "POST /peer/apply HTTP/1.1\r\nHost: x\r\n";
    const struct {
        QByteArray headers;
        HeadFraming framing;
        bool large;
    } cases[] = {
        {"", HeadFraming::none, true},
        {"Content-Length: 10\r\n", HeadFraming::length, false},
        {"content-length: 1048576\r\n", HeadFraming::length, false},
        {"content-length: 1048577\r\n", HeadFraming::length, true},
        {"Transfer-Encoding: chunked\r\n", HeadFraming::chunked, true},
        {"transfer-encoding: CHUNKED\r\n", HeadFraming::chunked, true},
        {"Transfer-Encoding: Chunked\r\nContent-Length: 0\r\n", HeadFraming::unclear, true},
        {"Content-Length: 5\r\nContent-Length: 5\r\n", HeadFraming::unclear, true},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", HeadFraming::unclear, true},
        {"Transfer-Encoding: identity\r\n", HeadFraming::unclear, true},
        {"Content-Length: 12a\r\n", HeadFraming::unclear, true},
        {"Content-Length : 5\r\n", HeadFraming::unclear, true},
        {"X-A: b\r\n Content-Length: 5\r\n", HeadFraming::unclear, true},
    };
    for (const auto& head : cases) {
        SCOPED_TRACE(head.headers.toStdString());
        const QByteArray whole = line + head.headers + "\r\n";
        EXPECT_EQ(framingOfHead(whole), head.framing);
        EXPECT_EQ(largeBodyInHead(whole), head.large);
    }
}

}  // namespace
}  // namespace tobrin
