// A connection to the peer host carries one request after another, and each is judged on its own: its
// signature, its number and its body; nothing of a request before it on the same connection counts.
#include "peer_sync_fixture.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// One answer read off a connection: its status (0 when none came), head and body.
struct Answer {
    int status = 0;
    std::string head;
    std::string body;
    bool closes() const {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return lower.find("\r\nconnection: close") != std::string::npos;
    }
};

// A plain TCP connection to the host that sends request texts and reads the answers one at a time; every
// wait is bounded (10 s).
class Connection {
  public:
    explicit Connection(int port) : fd_(test::connectFrom(port, "127.0.0.1")) {}
    ~Connection() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void send(const std::string& text) const { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

    Answer next() {
        Answer answer;
        size_t headEnd = std::string::npos;
        while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return answer;
            }
        }
        answer.head = buffered_.substr(0, headEnd + 4);
        std::string lower = answer.head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const size_t length = lower.find("\r\ncontent-length:");
        const size_t size = length == std::string::npos ? 0 : std::stoul(lower.substr(length + 17));
        while (buffered_.size() < headEnd + 4 + size) {
            if (!fill()) {
                return answer;
            }
        }
        answer.body = buffered_.substr(headEnd + 4, size);
        buffered_.erase(0, headEnd + 4 + size);
        answer.status = answer.head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.head.c_str() + 9) : 0;
        return answer;
    }

    // Whether the host ends the connection (within 10 s) without sending anything more.
    bool endedByHost() {
        const size_t before = buffered_.size();
        while (fill()) {
        }
        return buffered_.size() == before && ended_;
    }

  private:
    // False once the host has ended the connection or nothing came within 10 s.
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

// The text of a request; a body is sent with its length.
std::string requestText(const std::string& method, const std::string& path, const httplib::Headers& headers,
                        const std::string& body = {}) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: x\r\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    if (method != "GET") {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

// The same headers with the signature's last character changed.
httplib::Headers forged(httplib::Headers headers) {
    std::string& value = headers.begin()->second;
    value.back() = value.back() == '0' ? '1' : '0';
    return headers;
}

struct Hosted {
    PeerDevice device;
    QByteArray bytes = test::bytesOf(5, 300 * 1024);
    QString hash;
    std::unique_ptr<PeerHost> host;
    test::RawSession session;

    Hosted() {
        device.document(QStringLiteral("d1"));
        hash = device.photo(QStringLiteral("d1"), QStringLiteral("p1"), bytes);
        host = device.host();
        auto paired = test::pairRaw(*host, host->code());
        EXPECT_TRUE(paired);
        session = paired.value_or(test::RawSession{});
    }
    std::string blobPath() const { return "/peer/blobs/" + hash.toStdString(); }
    std::string signedGet() { return requestText("GET", blobPath(), session.sign("GET", blobPath(), "")); }
    // A question whose body the host reads whole.
    std::string signedQuestion() {
        const std::string body = R"({"hashes":[]})";
        return requestText("POST", "/peer/blobs-missing", session.sign("POST", "/peer/blobs-missing", body),
                           body);
    }
    // A request whose body the host does not read.
    std::string signedManifest() {
        return requestText("POST", "/peer/manifest", session.sign("POST", "/peer/manifest", "{}"), "{}");
    }
};

// One connection, one request after another: each signed request is answered in full and the connection
// stays, also two requests sent at once; a request without a valid signature is refused and ends it.
TEST(PeerKeptConnection, RequestsFollowOneAnotherOnOneConnectionEachCheckedOnItsOwn) {
    Hosted hosted;
    Connection connection(hosted.host->port());
    ASSERT_TRUE(connection.isOpen());

    connection.send(hosted.signedQuestion());
    const Answer question = connection.next();
    ASSERT_EQ(question.status, 200) << question.head;
    EXPECT_FALSE(question.closes()) << question.head;
    EXPECT_EQ(Json::parse(question.body)["missing"], Json::array());

    // Two at once: both answered, in order.
    connection.send(hosted.signedGet() + hosted.signedQuestion());
    const Answer file = connection.next();
    EXPECT_EQ(file.status, 200) << file.head;
    EXPECT_FALSE(file.closes()) << file.head;
    EXPECT_EQ(sha256OfBytes(QByteArray::fromStdString(file.body)), hosted.hash);
    EXPECT_EQ(connection.next().status, 200);

    // A request without a signature of the paired device that holds now (forged, missing, of another path,
    // of a number already taken) is refused and its connection ends: only a paired device's signed requests
    // keep one.
    const struct {
        const char* name;
        std::string text;
        bool closes;
    } refused[] = {
        {"a forged signature",
         requestText("GET", hosted.blobPath(), forged(hosted.session.sign("GET", hosted.blobPath(), ""))), true},
        {"no signature", requestText("GET", hosted.blobPath(), {}), true},
        {"a number already taken on this connection",
         requestText("GET", hosted.blobPath(),
                     [&] {
                         test::RawSession again = hosted.session;
                         again.sequence = 0;  // signs with number 1 again: the first request's
                         return again.sign("GET", hosted.blobPath(), "");
                     }()),
         true},
        {"a signature of another path",
         requestText("GET", hosted.blobPath(),
                     hosted.session.sign("GET", "/peer/blobs/" + std::string(64, 'a'), "")),
         true},
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request.name);
        Connection kept(hosted.host->port());
        kept.send(hosted.signedGet());
        ASSERT_EQ(kept.next().status, 200);
        kept.send(request.text);
        const Answer answer = kept.next();
        EXPECT_EQ(answer.status, 401) << answer.head;
        EXPECT_EQ(answer.body.find(hosted.bytes.left(64).toStdString()), std::string::npos);
        EXPECT_EQ(answer.closes(), request.closes) << answer.head;
        if (request.closes) {
            EXPECT_TRUE(kept.endedByHost());
        } else {
            // The next signed request on the same connection is served.
            kept.send(hosted.signedGet());
            EXPECT_EQ(kept.next().status, 200);
        }
    }

    // A request whose body is not read is answered, and its connection ends with the answer.
    connection.send(hosted.signedManifest());
    const Answer manifest = connection.next();
    EXPECT_EQ(manifest.status, 200) << manifest.head;
    EXPECT_TRUE(manifest.closes()) << manifest.head;
    EXPECT_TRUE(connection.endedByHost());
}

// A request refused before its body was read ends its connection: what is left of the body, even a
// whole signed request, is never read as a request.
TEST(PeerKeptConnection, ABodyLeftUnreadEndsTheConnectionAndIsNeverServed) {
    Hosted hosted;
    // A valid request of the session, hidden in the body of a refused one.
    const std::string hidden = hosted.signedGet();
    const struct {
        const char* name;
        httplib::Headers headers;
    } cases[] = {
        {"a forged signature", forged(hosted.session.sign("POST", "/peer/manifest", hidden))},
        {"no signature", {}},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        Connection connection(hosted.host->port());
        ASSERT_TRUE(connection.isOpen());
        connection.send(requestText("POST", "/peer/manifest", refused.headers, hidden));
        const Answer answer = connection.next();
        EXPECT_EQ(answer.status, 401) << answer.head;
        EXPECT_TRUE(answer.closes()) << answer.head;
        EXPECT_TRUE(connection.endedByHost());
    }
    // The hidden request's number was never taken: sent on its own, it is served.
    Connection connection(hosted.host->port());
    connection.send(hidden);
    EXPECT_EQ(connection.next().status, 200);
}

}  // namespace
}  // namespace tobrin
