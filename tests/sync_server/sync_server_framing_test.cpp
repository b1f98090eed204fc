// Request framing on raw sockets: one reading of every request head, a connection closed after a body it
// could not delimit, and bodies bounded as they arrive, before and after the session is checked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <tuple>

#include "sync_server.h"
#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;
using std::chrono::milliseconds;

// A stream socket may take only part of the text, so the loop resumes from the first byte not yet
// taken. False means an error, a closed peer or the ten-second send time-out set in connectTo;
// part of the text may have gone out by then. MSG_NOSIGNAL turns a write to a closed connection
// into such a false, where SIGPIPE would end the test process.
bool sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Everything the server sends until it closes the connection (or ten seconds pass without a byte); `closed`
// tells whether it closed.
std::string readUntilClosed(int fd, bool* closed = nullptr) {
    std::string answer;
    char buffer[4096];
    pollfd waiting{fd, POLLIN, 0};
    bool ended = false;
    // Each poll waits up to ten seconds for the next bytes, and the count bounds the number of
    // reads, so an endless answer cannot hang the test. Running out of either leaves `ended`
    // false.
    for (int i = 0; i < 10000 && ::poll(&waiting, 1, 10000) > 0; ++i) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly end and a negative result an error such as a reset; both count as
        // closed. Bytes read before that are kept.
        if (n <= 0) {
            ended = true;
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    if (closed != nullptr) {
        *closed = ended;
    }
    return answer;
}

// The statuses of the answers in `text`, in order (an answer follows the body before it directly).
std::vector<int> statusesIn(const std::string& text) {
    std::vector<int> statuses;
    // "HTTP/1.1 " is nine characters long, so the status starts at `at + 9`, and atoi stops at the
    // space after it. The search looks everywhere, not only at line starts: "HTTP/1.1 200 OK ...
    // {}HTTP/1.1 401 ..." gives 200, 401.
    for (size_t at = text.find("HTTP/1.1 "); at != std::string::npos; at = text.find("HTTP/1.1 ", at + 1)) {
        statuses.push_back(std::atoi(text.c_str() + at + 9));
    }
    return statuses;
}

// A request hidden in a body: answered, it would be a 401 (no session).
const std::string kHidden = "GET /sync/owned-document-ids HTTP/1.1\r\nHost: x\r\n\r\n";

// The hidden request works as a detector: a server that took it for a request of its own would
// send a second status line, which the count below catches.
TEST(SyncServerFraming, ARequestWhoseBodyLengthIsAmbiguousIsRefusedOnceAndItsConnectionClosed) {
    LocalSyncServer server;
    const std::string login = "POST /auth/login HTTP/1.1\r\nHost: x\r\n";
    const std::string body = R"({"email":"a@example.org","password":"x"})";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // With two lengths, for example, a reader that takes the 0 sees the hidden request as the next
    // one, while a reader that takes the 51 sees it as body. The case with length 9999 hides
    // nothing: there the body simply ends early.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"length and chunked",
         login + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden},
        {"chunked and length",
         login + "Transfer-Encoding: chunked\r\nContent-Length: 60\r\n\r\n0\r\n\r\n" + kHidden},
        {"two lengths", login + "Content-Length: 0\r\nContent-Length: 51\r\n\r\n" + kHidden},
        {"a list of lengths", login + "Content-Length: 51, 51\r\n\r\n" + kHidden},
        {"a signed length", login + "Content-Length: +51\r\n\r\n" + kHidden},
        {"two encodings",
         login + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n" + kHidden},
        {"chunked not last", login + "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + kHidden},
        {"another coding", login + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + kHidden},
        {"space before the colon", login + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + kHidden},
        {"a bare LF", login + "Transfer-Encoding: chunked\n\r\n0\r\n\r\n" + kHidden},
        {"a folded field", login + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n" + kHidden},
        {"chunked on HTTP/1.0",
         "POST /auth/login HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kHidden},
        {"a chunk longer than its size",
         login + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n3\r\n{}" + kHidden},
        {"a chunk size that is not hexadecimal",
         login + "Transfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n" + kHidden},
        {"a body announced longer than sent", login + "Content-Length: 9999\r\n\r\n" + body},
        {"a head past its limit", "GET /sync/owned-document-ids HTTP/1.1\r\nX-Long: " +
                                      std::string(80 * 1024, 'a') + "\r\n\r\n" + kHidden},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        const int fd = connectTo(server.port());
        // The write side is shut down after the request, so a server still waiting for body bytes
        // sees the end of input at once, while its answer can still be read.
        ASSERT_TRUE(sendAll(fd, request));
        ::shutdown(fd, SHUT_WR);
        bool closed = false;
        const std::string answer = readUntilClosed(fd, &closed);
        EXPECT_TRUE(closed);
        const std::vector<int> statuses = statusesIn(answer);
        ASSERT_LE(statuses.size(), 1U) << answer;  // never a second answer
        // Closing without any answer is accepted too; an answer, when there is one, has to be a
        // 400.
        if (!statuses.empty()) {
            EXPECT_EQ(statuses.front(), 400) << answer;
        }
        ::close(fd);
    }
    // The server goes on.
    EXPECT_EQ(statusOf([&] { SyncApiClient(server.baseUrl()).login("a@example.org", "x"); }), 401);
}

TEST(SyncServerFraming, WellFormedChunkedBodiesAreReadAndTheConnectionCarriesTheNextRequest) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const std::string body = "{\"email\":\"admin@example.org\",\"password\":\"secret-pass-1\"}";
    // Three chunks, one with an extension, upper-case hexadecimal, and a trailer field.
    const std::string chunked = "5\r\n" + body.substr(0, 5) + "\r\n" + "a;name=value\r\n" +
                                body.substr(5, 10) + "\r\n" +
                                [&] {
                                    char size[16];
                                    // The first two chunks carry 5 and 10 bytes (`a`), so the last
                                    // one carries the rest: 56 - 15 = 41 bytes, written as 29. The
                                    // 15 must follow any change to the two splits.
                                    std::snprintf(size, sizeof size, "%zX", body.size() - 15);
                                    return std::string(size);
                                }() +
                                "\r\n" + body.substr(15) + "\r\n0\r\nX-Trailer: 1\r\n\r\n";
    const int fd = connectTo(server.port());
    // Both requests go out together, so the second head starts right after the blank line that
    // ends the trailer. A server that stopped one byte early or late would misread it. The capital
    // in "Chunked" checks that the coding's name is matched without regard to case, and
    // "Connection: close" lets the read below end without waiting ten seconds.
    ASSERT_TRUE(sendAll(fd, "POST /auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n" +
                                chunked +
                                "POST /sync/pull HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nAuthorization: "
                                "Bearer " +
                                admin.token.toStdString() + "\r\nConnection: close\r\n\r\n{}"));
    const std::string answer = readUntilClosed(fd);
    ::close(fd);
    EXPECT_EQ(statusesIn(answer), (std::vector<int>{200, 200})) << answer;
    // One field from each answer shows that each request reached its own route, which two equal
    // statuses would not tell.
    EXPECT_NE(answer.find("access_token"), std::string::npos);
    EXPECT_NE(answer.find("next_cursor"), std::string::npos);
}

// Sends a chunked body of 64 KiB chunks until an answer can be read, at most `most` bytes; returns the
// status (0: none before the end) and the bytes sent.
std::pair<int, size_t> sendChunksUntilAnswered(int fd, const std::string& head, size_t most) {
    if (!sendAll(fd, head)) {
        return {0, 0};
    }
    // The size line is hexadecimal: 10000 announces 0x10000 = 65536 bytes.
    const std::string chunk = "10000\r\n" + std::string(0x10000, '7') + "\r\n";
    size_t sent = 0;
    pollfd waiting{fd, POLLIN, 0};
    // A zero time-out makes poll a mere look between two chunks: 0 means that nothing has come, so
    // the next chunk goes out. The loop is paced by the blocking send, which waits once the
    // socket's buffers are full.
    while (sent < most && ::poll(&waiting, 1, 0) == 0) {
        if (!sendAll(fd, chunk)) {
            break;  // the server closed: its answer is waiting
        }
        sent += 0x10000;
    }
    // Having sent everything counts as not refused in time, even if an answer has come meanwhile,
    // so it is not read.
    if (sent >= most) {
        return {0, sent};
    }
    const std::vector<int> statuses = statusesIn(readUntilClosed(fd));
    return {statuses.empty() ? -1 : statuses.front(), sent};
}

TEST(SyncServerFraming, ChunkedBodiesAreRefusedAsTheyArrivePastTheLimitOrWithoutASession) {
    LocalSyncServer::Options options;
    // 1 << 20 is 1048576 bytes, or 16 chunks of the sender above.
    options.maxJsonBytes = 1 << 20;
    options.readTimeout = milliseconds(2000);
    LocalSyncServer server(options);
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const std::string token = "Authorization: Bearer " + admin.token.toStdString() + "\r\n";
    const std::string chunked = "Host: x\r\nTransfer-Encoding: chunked\r\n";
    // That is 268435456 bytes, 4096 chunks, far past the limit, so a server that refuses on the
    // way is told apart from one that reads to the end.
    const size_t most = size_t{256} << 20;  // what the server would hold in memory if it read it all
    // Each head ends with its blank line, because the sender appends chunks directly. Sign-in
    // needs no session, so its refusal is for size (413), while the other requests without a valid
    // session get 401 whatever their size.
    const std::vector<std::tuple<const char*, std::string, int>> cases = {
        {"past the limit with a session", "POST /sync/push HTTP/1.1\r\n" + chunked + token + "\r\n", 413},
        {"without a session", "POST /sync/push HTTP/1.1\r\n" + chunked + "\r\n", 401},
        {"with a session that does not exist",
         "POST /sync/push HTTP/1.1\r\n" + chunked + "Authorization: Bearer nothing\r\n\r\n", 401},
        {"to sign-in, which takes small bodies", "POST /auth/login HTTP/1.1\r\n" + chunked + "\r\n", 413},
        {"a blob without a session",
         "PUT /blobs/" + std::string(64, 'a') + " HTTP/1.1\r\n" + chunked + "\r\n", 401},
    };
    for (const auto& [name, head, status] : cases) {
        SCOPED_TRACE(name);
        const int fd = connectTo(server.port());
        const auto [answered, sent] = sendChunksUntilAnswered(fd, head, most);
        ::close(fd);
        EXPECT_EQ(answered, status);
        // The bound is loose on purpose: chunks already in the socket buffers count as sent
        // although the server may never have read them.
        EXPECT_LT(sent, most);
    }
    // Within the limit a chunked push is taken.
    const Json row = documentRow("d-1", "defect_report");
    const std::string push = Json{{"events", Json::array({Json{{"table", "documents"},
                                                               {"id", "d-1"},
                                                               {"operation", "upsert"},
                                                               {"base_rev", nullptr},
                                                               {"data", row}}})}}
                                 .dump();
    char size[16];
    // The whole push travels as one chunk, so its size line is the length of the JSON text in
    // hexadecimal, and the zero chunk follows directly.
    std::snprintf(size, sizeof size, "%zx", push.size());
    const int fd = connectTo(server.port());
    ASSERT_TRUE(sendAll(fd, "POST /sync/push HTTP/1.1\r\n" + chunked + token + "Connection: close\r\n\r\n" +
                                size + "\r\n" + push + "\r\n0\r\n\r\n"));
    const std::string answer = readUntilClosed(fd);
    ::close(fd);
    // This guards against a server that passes the cases above by refusing every chunked push.
    EXPECT_EQ(statusesIn(answer), std::vector<int>{200}) << answer;
    EXPECT_NE(answer.find("accepted"), std::string::npos);
}

}  // namespace
}  // namespace tobrin
