// Devices without the code, and paired devices that do not read their answers, hold no worker of the peer
// host for long: a paired device's exchange goes on meanwhile. A body the host did not read is never taken
// for a request, however its head spells its framing.
#include "peer_sync_fixture.h"

#include <fcntl.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

#include "features/sync/peer/application/peer_link_controller.h"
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

// Files this process has open.
int openFiles() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// Sixty-four strangers from eight addresses keep asking while every answer to them costs the host half a
// second: they hold no more than their share, and each request of a paired device is answered within the
// second the host promises (the client gives each three), though their requests are queued before it.
TEST(PeerStrangers, StrangersHoldOnlyTheirShareWhileAPairedDeviceIsAnsweredAtOnce) {
    PeerDevice here;
    PeerDevice there;
    there.clients(200, QStringLiteral("b"));
    std::atomic_bool slow{false};
    PeerHost host(QStringLiteral("Tobrin"), QStringLiteral("1"), {},
                  [&] {
                      if (slow.load()) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(500));
                      }
                      return there.config().orgId();
                  },
                  there.peer(), PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    host.start();
    PeerClient client(test::baseUrlOf(host),
                      PeerClient::Timeouts{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
    client.pair(host.code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    slow = true;
    static const char* const kSources[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14",
                                           "127.0.0.15", "127.0.0.16", "127.0.0.17", "127.0.0.18"};
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int i = 0; i < 64; ++i) {
        strangers.push_back(std::make_unique<Stranger>(host.port(), kSources[i % 8]));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& stranger : strangers) {
            if (stranger->sent.load() == 0) {
                return false;
            }
        }
        return true;
    }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their requests wait before the device's
    PeerSyncService service(here.peer());
    service.setKeysPerRequest(50);
    PeerSyncSummary summary;
    ASSERT_NO_THROW(summary = service.syncWith(client, {}));
    EXPECT_EQ(summary.rowsIn, 200);
    strangers.clear();
    slow = false;
}

// Two unsigned requests sent at once, or the second a moment after the first: the first is answered and
// says the connection ends, and the host ends it without a word more (the second is never served on it).
TEST(PeerStrangers, AStrangersPipelineGetsOneAnswerAndTheConnectionEnds) {
    PeerDevice device;
    auto host = device.host();
    const std::string info = "GET /peer/info HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const bool together : {true, false}) {
        SCOPED_TRACE(together ? "together" : "one after the other");
        Connection connection(host->port());
        ASSERT_TRUE(connection.isOpen());
        connection.send(together ? info + info : info);
        if (!together) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            connection.send(info);
        }
        const auto [status, closes] = connection.next();
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(closes);
        EXPECT_TRUE(connection.endedByHost());
    }
}

// Five pairings from a device without the code lock out that address only: the user's own device pairs
// and exchanges as before, each exchange pairing again, while the stranger stays refused even with the
// right code, and is told why and how to end it. Wrong codes from many addresses together are bounded
// per code: the code is replaced, and nobody is refused for the strangers' guesses.
TEST(PeerStrangers, AStrangerWithoutTheCodeLocksOutOnlyItself) {
    PeerDevice here;
    PeerDevice there;
    there.clients(3, QStringLiteral("b"));
    auto host = there.host();
    const QString wrong = host->code() == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");
    for (int i = 0; i < PeerHost::kMaxFailedAttempts + 1; ++i) {
        EXPECT_FALSE(test::pairRawFrom(*host, wrong, "127.0.0.2"));
    }
    EXPECT_FALSE(test::pairRawFrom(*host, host->code(), "127.0.0.2"));
    for (int exchange = 0; exchange < 2; ++exchange) {
        const auto client = test::pairedClient(*host);
        PeerSyncSummary summary;
        ASSERT_NO_THROW(summary = PeerSyncService(here.peer()).syncWith(*client, {}));
        EXPECT_EQ(summary.rowsIn, exchange == 0 ? 3 : 0);
    }
    EXPECT_TRUE(test::pairRawFrom(*host, host->code(), "127.0.0.3"));
    EXPECT_EQ(host->lockedSources(), 1);

    // The address of the device's own client, locked: it is told that the host refuses it, not that its
    // code is wrong.
    for (int i = 0; i < PeerHost::kMaxFailedAttempts; ++i) {
        EXPECT_FALSE(test::pairRawFrom(*host, wrong, "127.0.0.1"));
    }
    try {
        PeerClient(test::baseUrlOf(*host), test::shortTimeouts())
            .pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
        ADD_FAILURE() << "a locked address paired";
    } catch (const std::exception&) {
        EXPECT_EQ(peerReadableError(std::current_exception()),
                  QStringLiteral("Второе устройство больше не принимает код с этого устройства: слишком много "
                                 "неверных попыток. На нём нажмите «Закрыть доступ», затем «Открыть доступ» и "
                                 "введите новый код."));
    }

    // One wrong code from each of fifty addresses, and as many more from as many others: the user's own
    // device, with the code the host shows, pairs and exchanges each time.
    for (const int first : {20, 80}) {
        host->stop();
        host->start();
        for (int source = first; source < first + PeerHostPairing::kMaxFailedAttemptsInAll; ++source) {
            const std::string address = "127.0.0." + std::to_string(source);
            EXPECT_FALSE(test::pairRawFrom(*host, wrong, address.c_str()));
        }
        EXPECT_EQ(host->codeRenewals(), 1);
        EXPECT_EQ(host->lockedSources(), 0);
        const auto client = test::pairedClient(*host);
        EXPECT_NO_THROW(PeerSyncService(here.peer()).syncWith(*client, {}));
    }
}

// A paired device that announced three files of a gigabyte sends them slowly, holding its share of the
// workers, and leaves three hundred signed requests waiting on connections of their own from many
// addresses: the host keeps only as many of them as the device has workers (the open files stay bounded)
// and a second paired device's exchange is answered within five seconds.
TEST(PeerStrangers, APairedDeviceHoldsOnlyItsShare) {
    PeerDevice here;
    PeerDevice there;
    there.clients(100, QStringLiteral("b"));
    auto host = there.host();
    auto greedy = test::pairRawFrom(*host, host->code(), "127.0.0.2");
    ASSERT_TRUE(greedy);
    const qint64 gigabyte = 1024LL * 1024 * 1024;
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        const std::string hash = sha256OfBytes(test::bytesOf(900 + i)).toStdString();
        const std::string path = "/peer/blobs/" + hash;
        httplib::Client raw = test::rawClient(*host);
        ASSERT_EQ(greedy->announce(raw, hash, gigabyte), 200);
        const int fd = test::connectFrom(host->port(), "127.0.0.2");
        ASSERT_GE(fd, 0);
        const std::string head = "PUT " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                 greedy->sign("PUT", path, "", QByteArray::fromStdString(hash)).begin()->second +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(gigabyte) + "\r\n\r\n" + std::string(1000, 'x');
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    const int before = openFiles();
    constexpr int kWaiting = 300;
    for (int i = 0; i < kWaiting; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i / 12);
        const int fd = test::connectFrom(host->port(), source.c_str());
        ASSERT_GE(fd, 0);
        const std::string body = "{}";
        const std::string request = "POST /peer/manifest HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                    greedy->sign("POST", "/peer/manifest", body).begin()->second +
                                    "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n" + body;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Ours are kWaiting; the host's side of them is bounded by the device's workers.
    EXPECT_TRUE(test::waitUntil([&] { return openFiles() < before + kWaiting + 40; }, 10000))
        << openFiles() - before - kWaiting << " of the host's";

    PeerClient client(test::baseUrlOf(*host),
                      PeerClient::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    PeerSyncSummary summary;
    ASSERT_NO_THROW(summary = PeerSyncService(here.peer()).syncWith(client, {}));
    EXPECT_EQ(summary.rowsIn, 100);
    for (const int fd : held) {
        ::close(fd);
    }
}

// A file upload has as long as the bytes that arrive earn it, not as long as its declared length: one that
// declares a gigabyte and stops after a kilobyte is ended once the base time has passed.
TEST(PeerStrangers, AnUploadsTimeFollowsTheBytesThatArrive) {
    PeerDevice device;
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    options.bodyBaseTime = std::chrono::milliseconds(1000);
    PeerHost host(QStringLiteral("Tobrin"), QStringLiteral("1"), {}, [&] { return device.config().orgId(); },
                  device.peer(), options);
    host.start();
    auto session = test::pairRaw(host, host.code());
    ASSERT_TRUE(session);
    const std::string hash = sha256OfBytes(test::bytesOf(77)).toStdString();
    httplib::Client raw = test::rawClient(host);
    ASSERT_EQ(session->announce(raw, hash, 1024LL * 1024 * 1024), 200);
    const std::string path = "/peer/blobs/" + hash;
    const int fd = test::connectFrom(host.port(), "127.0.0.1");
    ASSERT_GE(fd, 0);
    const std::string head = "PUT " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                             session->sign("PUT", path, "", QByteArray::fromStdString(hash)).begin()->second +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: 1073741824\r\n\r\n" +
                             std::string(1024, 'x');
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // Answered or cut within fifteen seconds (the declared length alone would have earned over an hour).
    bool ended = false;
    char chunk[4096];
    pollfd waiting{fd, POLLIN, 0};
    const auto until = SteadyClock::now() + std::chrono::seconds(15);
    while (!ended && SteadyClock::now() < until && ::poll(&waiting, 1, 1000) >= 0) {
        if ((waiting.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ended = ::recv(fd, chunk, sizeof chunk, 0) >= 0;
        }
    }
    ::close(fd);
    EXPECT_TRUE(ended);
}

// What a session announced is bounded and spent when its exchange ends; a file it sent that no row names
// is not kept past the end of the exchange, one a row names is.
TEST(PeerStrangers, AnnouncedFilesAreBoundedAndUnnamedFilesGoWithTheExchange) {
    PeerAnnouncedFiles announced;
    const auto hashOf = [](int i) { return sha256OfBytes(QByteArray::number(i)); };
    for (int i = 0; i < static_cast<int>(PeerAnnouncedFiles::kMaxFiles); ++i) {
        ASSERT_TRUE(announced.announce(hashOf(i), 10));
    }
    EXPECT_FALSE(announced.announce(hashOf(-1), 10));
    EXPECT_TRUE(announced.announce(hashOf(0), 20));  // the same file again replaces its size
    EXPECT_EQ(announced.sizeOf(hashOf(0)), 20);
    EXPECT_FALSE(announced.announce(QStringLiteral("../x"), 10));
    EXPECT_EQ(announced.count(), PeerAnnouncedFiles::kMaxFiles);

    PeerDevice device;
    device.document(QStringLiteral("d1"));
    const QByteArray named = test::bytesOf(1);
    const QByteArray unnamed = test::bytesOf(2);
    test::insertRow(*device.db(), "document_photos",
                    {{"id", "p1"}, {"document_id", "d1"}, {"content_hash", sha256OfBytes(named)},
                     {"created_at", "2026-03-01T10:00:00.000"}, {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    const auto upload = [&](const QByteArray& bytes) {
        const std::string hash = sha256OfBytes(bytes).toStdString();
        const std::string path = "/peer/blobs/" + hash;
        const auto answer = raw.Put(path.c_str(), session->sign("PUT", path, "", QByteArray::fromStdString(hash)),
                                    bytes.toStdString(), "application/octet-stream");
        return answer ? answer->status : 0;
    };
    for (const QByteArray* bytes : {&named, &unnamed}) {
        ASSERT_EQ(session->announce(raw, sha256OfBytes(*bytes).toStdString(), bytes->size()), 200);
        ASSERT_EQ(upload(*bytes), 201);
    }
    const QString folder = device.paths().root() + QStringLiteral("/sync_blobs/");
    ASSERT_TRUE(QFile::exists(folder + sha256OfBytes(unnamed)));
    const std::string third = sha256OfBytes(test::bytesOf(3)).toStdString();
    ASSERT_EQ(session->announce(raw, third, 2048), 200);
    ASSERT_EQ(session->post(raw, "/peer/finish", "{}")->status, 200);
    EXPECT_FALSE(QFile::exists(folder + sha256OfBytes(unnamed)));
    EXPECT_TRUE(QFile::exists(folder + sha256OfBytes(named)));
    EXPECT_EQ(upload(test::bytesOf(3)), 409);  // its announcement was spent with the exchange
}

}  // namespace
}  // namespace tobrin
