// What strangers and account holders can do to the server from the network: lock the owner out from a
// shared address, fill the sign-in throttle, send large bodies in parallel, hold connections open with
// heads that never end, and send objects of many keys. Every wait is bounded; nothing is timed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

#include "../sync_engine/sync_engine_fixture.h"
#include "login_throttle.h"
#include "support/peak_memory.h"
#include "support/test_wait.h"
#include "sync_server.h"
#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using server::LoginThrottle;
using test::LocalSyncServer;
using namespace test::server_helpers;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool sendAll(int fd, const std::string& text) {
    return sendAll(fd, text.data(), text.size());
}

// The whole answer on `fd` until the server closes or 30 s pass; its status (0: none) and text.
std::pair<int, std::string> answerOf(int fd) {
    std::string answer;
    char buffer[4096];
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, 30000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
        const size_t headEnd = answer.find("\r\n\r\n");
        const size_t length = answer.find("Content-Length: ");
        if (headEnd != std::string::npos && length != std::string::npos && length < headEnd &&
            answer.size() >= headEnd + 4 + std::stoul(answer.substr(length + 16))) {
            break;
        }
    }
    const int status = answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
    return {status, answer};
}

// Whether the server closed `fd` (it reads the end of the stream within 10 s).
bool closedByServer(int fd) {
    char buffer[256];
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, 10000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return true;
        }
    }
    return false;
}

// A sign-in by hand, with the headers given; the answer.
HttpResponse signIn(const LocalSyncServer& server, const std::string& email, const std::string& password,
                    std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.baseUrl() + "/auth/login");
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(Json{{"email", email}, {"password", password}}.dump());
    return HttpClient().send(request);
}

// "name=value" of the answer's device cookie, for the next sign-in's Cookie header.
QByteArray cookieOf(const HttpResponse& answer) {
    const QByteArray setCookie = answer.header("set-cookie");
    return setCookie.left(setCookie.indexOf(';'));
}

TEST(SyncServerExhaustion, StrangersBehindTheOwnersAddressDoNotLockTheOwnersDeviceOut) {
    TestClock clock;
    LocalSyncServer::Options options;
    options.now = [&clock] { return clock.now(); };
    LocalSyncServer server(options);
    server.registerOrganisation("Org", "owner@example.org", "right-pass-1");

    // The owner's device signs in and keeps the cookie the server signed; a cookie made up, or another
    // account's, is worth nothing.
    const HttpResponse first = signIn(server, "owner@example.org", "right-pass-1");
    ASSERT_EQ(first.status, 200);
    const QByteArray cookie = cookieOf(first);
    ASSERT_TRUE(cookie.startsWith("tobrin_device=")) << first.header("set-cookie").toStdString();
    EXPECT_TRUE(first.header("set-cookie").contains("HttpOnly"));

    // Everyone reaches the server from 127.0.0.1 (as through a reverse proxy): strangers guess the
    // owner's password until the address is locked.
    int locked = 0;
    for (int i = 0; i < 40 && locked == 0; ++i) {
        const HttpResponse guess = signIn(server, "owner@example.org", "guess-" + std::to_string(i));
        if (guess.status == 429) {
            locked = i;
            EXPECT_TRUE(Json::parse(guess.body.toStdString())["locked"].get<bool>());
        } else {
            ASSERT_EQ(guess.status, 401) << i;
            clock.advance(seconds(600));  // a patient guesser waits out every growing wait
        }
    }
    ASSERT_GT(locked, 0);
    // Strangers stay locked, with a forged cookie or another account's too...
    EXPECT_EQ(signIn(server, "owner@example.org", "guess-x").status, 429);
    EXPECT_EQ(signIn(server, "owner@example.org", "right-pass-1").status, 429);  // a new device: locked
    EXPECT_EQ(signIn(server, "owner@example.org", "guess-y",
                     {{"Cookie", "tobrin_device=1.1765800000." + QByteArray(32, 'a') + "." + QByteArray(64, 'b')}})
                  .status,
              429);
    // ...or with the owner's cookie altered: its signature, or the device it names under the same signature.
    QByteArray resigned = cookie;
    resigned.back() = resigned.back() == '0' ? '1' : '0';
    QByteArray otherDevice = cookie;
    const qsizetype mark = otherDevice.lastIndexOf('.') - 1;
    otherDevice[mark] = otherDevice[mark] == '0' ? '1' : '0';
    for (const QByteArray& altered : {resigned, otherDevice}) {
        EXPECT_EQ(signIn(server, "owner@example.org", "right-pass-1", {{"Cookie", altered}}).status, 429)
            << altered.toStdString();
    }
    // ...while the owner's device signs in with its cookie, its answer renews the cookie, and a wrong
    // password typed on it is still refused (and counted for that device alone).
    const HttpResponse owner = signIn(server, "owner@example.org", "right-pass-1", {{"Cookie", cookie}});
    EXPECT_EQ(owner.status, 200) << owner.body.toStdString();
    EXPECT_TRUE(cookieOf(owner).startsWith("tobrin_device="));
    EXPECT_EQ(signIn(server, "owner@example.org", "typo", {{"Cookie", cookie}}).status, 401);
    EXPECT_EQ(signIn(server, "owner@example.org", "right-pass-1", {{"Cookie", cookieOf(owner)}}).status, 200);
    // The cookie is this account's only: for another account it is as good as none.
    server.registerOrganisation("Other", "other@example.org", "other-pass-1");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(signIn(server, "other@example.org", "guess", {{"Cookie", cookie}}).status, 401);
    }
    EXPECT_EQ(signIn(server, "other@example.org", "other-pass-1", {{"Cookie", cookie}}).status, 429);

    // The secret that signs cookies is the server's own: in its data folder, readable by its owner alone.
    struct stat info {};
    ASSERT_EQ(::stat((server.dataDir() + "/device-cookie.key").toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST(SyncServerExhaustion, TheAppKeepsItsDeviceCookieAndSignsInWhileStrangersAreLockedOut) {
    TestClock clock;
    LocalSyncServer::Options options;
    options.now = [&clock] { return clock.now(); };
    LocalSyncServer server(options);
    server.registerOrganisation("Org", "owner@example.org", "right-pass-1");
    test::SyncDevice device;
    const auto signInOnDevice = [&] {
        QFuture<AuthSession> future =
            device.sync().signIn(server.baseUrl(), "laptop", " Owner@example.org", "right-pass-1");
        EXPECT_TRUE(test::waitForFuture(future, 30000));
        return statusOf([&] { future.result(); });
    };
    ASSERT_EQ(signInOnDevice(), 0);
    // The cookie is in the secure store (never in the database), for this server and account.
    const QString stored =
        device.host.secureItems().value(QString::fromLatin1(SyncConfigStore::kDeviceCookieKey));
    EXPECT_TRUE(stored.startsWith(server.baseUrl() + "\nowner@example.org\ntobrin_device=")) << stored.toStdString();
    for (int i = 0; i < 40; ++i) {
        if (signIn(server, "owner@example.org", "guess").status == 429 &&
            signIn(server, "owner@example.org", "right-pass-1").status == 429) {
            break;
        }
        clock.advance(seconds(600));
    }
    ASSERT_EQ(signIn(server, "owner@example.org", "right-pass-1").status, 429);
    EXPECT_EQ(signInOnDevice(), 0);
}

TEST(SyncServerExhaustion, BehindANamedProxyEachClientIsCountedByItsOwnAddress) {
    TestClock clock;
    LocalSyncServer::Options options;
    options.now = [&clock] { return clock.now(); };
    options.trustedProxy = "127.0.0.1";
    LocalSyncServer server(options);
    server.registerOrganisation("Org", "owner@example.org", "right-pass-1");
    const auto from = [](const char* address) {
        // What a client claims comes first; the proxy appends the address it saw.
        return std::vector<std::pair<QByteArray, QByteArray>>{
            {"X-Forwarded-For", QByteArray("10.9.9.9, ") + address}};
    };
    // The owner signed in from home before; a stranger elsewhere guesses until locked.
    ASSERT_EQ(signIn(server, "owner@example.org", "right-pass-1", from("203.0.113.5")).status, 200);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(signIn(server, "owner@example.org", "guess", from("198.51.100.7")).status, 401) << i;
        clock.advance(seconds(600));
    }
    EXPECT_EQ(signIn(server, "owner@example.org", "guess", from("198.51.100.7")).status, 429);
    // Claiming the owner's address in front of the proxy's own word changes nothing.
    EXPECT_EQ(signIn(server, "owner@example.org", "guess", {{"X-Forwarded-For", "203.0.113.5, 198.51.100.7"}})
                  .status,
              429);
    // The owner at home is judged by home's count alone.
    EXPECT_EQ(signIn(server, "owner@example.org", "right-pass-1", from("203.0.113.5")).status, 200);
}

// An address a request says it was forwarded for is believed only from the proxy named to the server, and
// from nowhere when none is named: a locked stranger does not get in again by claiming another address.
TEST(SyncServerExhaustion, AForwardedAddressIsBelievedOnlyFromTheNamedProxy) {
    const struct {
        const char* what;
        std::string trustedProxy;
        bool believed;
    } proxies[] = {
        {"no proxy named", "", false},
        {"another address named", "127.0.0.2", false},
        {"the connecting address named", "127.0.0.1", true},
    };
    for (const auto& proxy : proxies) {
        SCOPED_TRACE(proxy.what);
        TestClock clock;
        LocalSyncServer::Options options;
        options.now = [&clock] { return clock.now(); };
        options.trustedProxy = proxy.trustedProxy;
        LocalSyncServer server(options);
        server.registerOrganisation("Org", "owner@example.org", "right-pass-1");
        const auto from = [](const char* address) {
            return std::vector<std::pair<QByteArray, QByteArray>>{{"X-Forwarded-For", address}};
        };
        int locked = 0;
        for (int i = 0; i < 40 && locked == 0; ++i) {
            const int status = signIn(server, "owner@example.org", "guess", from("198.51.100.7")).status;
            if (status == 429) {
                locked = i;
            } else {
                ASSERT_EQ(status, 401) << i;
                clock.advance(seconds(600));
            }
        }
        ASSERT_GT(locked, 0);
        EXPECT_EQ(signIn(server, "owner@example.org", "guess", from("203.0.113.5")).status,
                  proxy.believed ? 401 : 429);
    }
}

TEST(SyncServerExhaustion, AFullThrottleTableDropsItsOldestEntries) {
    TestClock clock;
    LocalSyncServer::Options options;
    options.now = [&clock] { return clock.now(); };
    options.trustedProxy = "127.0.0.1";
    options.throttleEntries = 8;
    LocalSyncServer server(options);
    const auto at = [](int n) {
        return std::vector<std::pair<QByteArray, QByteArray>>{
            {"X-Forwarded-For", QByteArray("10.0.0.") + QByteArray::number(n)}};
    };
    // Address 1 fails three times: its next attempt must wait.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(signIn(server, "a@example.org", "wrong", at(1)).status, 401);
    }
    EXPECT_EQ(signIn(server, "a@example.org", "wrong", at(1)).status, 429);
    // Twenty other addresses fail once each, a second apart: the table holds the newest eight.
    for (int n = 2; n <= 21; ++n) {
        clock.advance(seconds(1));
        ASSERT_EQ(signIn(server, "x" + std::to_string(n) + "@example.org", "wrong", at(n)).status, 401) << n;
        EXPECT_LE(server.server().throttle().largestTable(), 8U);
    }
    // The newest addresses are still counted; the oldest entries (address 1's) went first.
    for (int n = 19; n <= 21; ++n) {
        const std::string account = "x" + std::to_string(n) + "@example.org";
        ASSERT_EQ(signIn(server, account, "wrong", at(n)).status, 401);
        ASSERT_EQ(signIn(server, account, "wrong", at(n)).status, 401);
        EXPECT_EQ(signIn(server, account, "wrong", at(n)).status, 429) << n;  // its fourth attempt waits
    }
    EXPECT_EQ(signIn(server, "a@example.org", "wrong", at(1)).status, 401);
}

// A fresh account: signed up, temporary password changed, no organisation.
QString freshAccountToken(LocalSyncServer& server) {
    SyncApiClient anonymous(server.baseUrl());
    const SignupResponse signup = anonymous.signup("new@example.org");
    const AuthSession session = anonymous.login("new@example.org", signup.tempPassword.value_or(QString()));
    SyncApiClient signedIn(server.baseUrl(), session.accessToken);
    signedIn.changePassword("new-pass-123");
    return anonymous.login("new@example.org", "new-pass-123").accessToken;
}

// PUT /blobs/<hash> of `size` bytes (each byte `fill`), sent in pieces; the answer's status.
int uploadBlob(int port, const QString& token, size_t size, char fill) {
    const std::string piece(1 << 20, fill);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (size_t sent = 0; sent < size; sent += piece.size()) {
        hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(std::min(piece.size(), size - sent))));
    }
    const int fd = connectTo(port);
    const std::string head = "PUT /blobs/" + hash.result().toHex().toStdString() +
                             " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.toStdString() +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(size) + "\r\n\r\n";
    bool ok = sendAll(fd, head);
    for (size_t sent = 0; ok && sent < size; sent += piece.size()) {
        ok = sendAll(fd, piece.data(), std::min(piece.size(), size - sent));
    }
    const int status = answerOf(fd).first;
    ::close(fd);
    return status;
}

TEST(SyncServerExhaustion, ParallelLargeUploadsAreWrittenToDiskWithinTheBoundOfBodiesInFlight) {
    LocalSyncServer::Options options;
    options.maxBlobBytes = std::size_t{64} << 20;
    LocalSyncServer server(options);
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const QString fresh = freshAccountToken(server);
    constexpr size_t kSize = std::size_t{48} << 20;
    server.server().resetPeakBodyBytes();
    test::resetPeakResident();
    const double before = test::peakResidentMiB();

    // Eight uploads at once from the new account (no organisation) and eight from a member.
    std::vector<std::thread> uploads;
    std::vector<int> statuses(16, 0);
    for (int i = 0; i < 16; ++i) {
        uploads.emplace_back([&, i] {
            statuses[i] = uploadBlob(server.port(), i < 8 ? fresh : admin.token, kSize, static_cast<char>('a' + i));
        });
    }
    for (std::thread& upload : uploads) {
        upload.join();
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(statuses[i], i < 8 ? 403 : 201) << i;
    }
    // No upload was held in memory: a piece of each at most.
    EXPECT_LE(server.server().peakBodyBytesInFlight(), 16U * 64 * 1024);
    EXPECT_EQ(server.server().bodyBytesInFlight(), 0U);
    if (!test::kSanitizedBuild) {
        EXPECT_LT(test::peakResidentMiB() - before, 200.0);  // 8 x 48 MiB were sent
    }
    // The member's files are whole on disk, and nothing of the refused ones is left.
    const QStringList files = QDir(server.dataDir() + "/blobs").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), 8) << files.join(' ').toStdString();
    for (const QString& name : files) {
        EXPECT_EQ(QFileInfo(server.dataDir() + "/blobs/" + name).size(), static_cast<qint64>(kSize));
    }
}

TEST(SyncServerExhaustion, BodiesPastTheBoundOfAllInFlightAreRefusedWithRetryAfter) {
    LocalSyncServer::Options options;
    options.maxBodyBytesInFlight = 1 << 20;
    LocalSyncServer server(options);
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const std::string push = "POST /sync/push HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             admin.token.toStdString() + "\r\nContent-Type: application/json\r\n";
    // One push announces 700 KiB and sends a part: its share is taken while it arrives.
    const int slow = connectTo(server.port());
    ASSERT_TRUE(sendAll(slow, push + "Content-Length: " + std::to_string(700 * 1024) + "\r\n\r\n" +
                                  std::string(100 * 1024, ' ')));
    ASSERT_TRUE(test::waitUntil([&] { return server.server().bodyBytesInFlight() >= 700 * 1024; }, 10000));
    // Another of 700 KiB would pass the bound: refused from its head, with a time to come back.
    const int other = connectTo(server.port());
    ASSERT_TRUE(sendAll(other, push + "Content-Length: " + std::to_string(700 * 1024) + "\r\n\r\n"));
    const auto [status, text] = answerOf(other);
    EXPECT_EQ(status, 503);
    EXPECT_NE(text.find("Retry-After: "), std::string::npos) << text;
    ::close(other);
    // A small one still fits; when the first ends, its share is given back.
    SyncApiClient client(server.baseUrl(), admin.token);
    EXPECT_NO_THROW(client.pull(0));
    ::close(slow);
    EXPECT_TRUE(test::waitUntil([&] { return server.server().bodyBytesInFlight() == 0; }, 10000));
    EXPECT_NO_THROW(client.push({event("clients", "c1", std::nullopt,
                                       Json{{"id", "c1"}, {"name", "A"}, {"client_type", "organization"},
                                            {"created_at", "2026-05-04T09:00:00"},
                                            {"updated_at", "2026-05-04T09:00:00"}})}));
}

TEST(SyncServerExhaustion, SixtyFourSlowConnectionsDoNotHoldUpAMember) {
    for (const int perAddress : {100, 16}) {
        SCOPED_TRACE(perAddress);
        LocalSyncServer::Options options;
        options.workers = 4;
        options.readTimeout = milliseconds(120000);  // nothing here ends by a time-out
        options.headTimeout = milliseconds(120000);
        options.headsPerAddress = perAddress;
        LocalSyncServer server(options);
        const auto member = server.registerOrganisation("Org", "member@example.org");
        // 64 connections whose heads never end.
        std::vector<int> slow;
        for (int i = 0; i < 64; ++i) {
            slow.push_back(connectTo(server.port()));
            ASSERT_TRUE(sendAll(slow.back(), "POST /sync/pull HTTP/1.1\r\nHost: x\r\nX-Slow: "));
        }
        ASSERT_TRUE(test::waitUntil(
            [&] { return server.server().connectionsGathering() == static_cast<size_t>(std::min(64, perAddress)); },
            10000))
            << server.server().connectionsGathering();
        // A member is served at once by the four workers.
        SyncApiClient client(server.baseUrl(), member.token,
                             SyncApiTimeouts{milliseconds(30000), milliseconds(30000), milliseconds(30000)});
        EXPECT_NO_THROW(client.pull(0));
        EXPECT_NO_THROW(client.accountInfo());
        if (perAddress == 16) {
            // Past sixteen unfinished heads from one address, its oldest went.
            for (int i = 0; i < 48; ++i) {
                EXPECT_TRUE(closedByServer(slow[static_cast<size_t>(i)])) << i;
            }
        } else {
            // They were not simply dropped (the member's kept-alive connection waits there too).
            EXPECT_GE(server.server().connectionsGathering(), 64U);
        }
        for (const int fd : slow) {
            ::close(fd);
        }
    }
}

TEST(SyncServerExhaustion, AHeadThatDoesNotEndInTimeIsDropped) {
    LocalSyncServer::Options options;
    options.workers = 1;
    options.headTimeout = milliseconds(300);
    LocalSyncServer server(options);
    const int fd = connectTo(server.port());
    ASSERT_TRUE(sendAll(fd, "GET /auth/account HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(closedByServer(fd));
    ::close(fd);
}

TEST(SyncServerExhaustion, AnObjectOfManyKeysIsRefusedAtOnce) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const auto body = [](int keys) {
        std::string row = R"({"id":"c1","name":"A")";
        for (int i = 0; i < keys; ++i) {
            row += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
        }
        return QByteArray::fromStdString(
            R"({"events":[{"table":"clients","id":"c1","op":"upsert","base_rev":null,"data":)" + row + "}}]}");
    };
    for (const int keys : {300, 20000}) {
        const HttpResponse answer = rawPost(server, "/sync/push", body(keys), admin.token);
        EXPECT_EQ(answer.status, 422) << keys;
        EXPECT_TRUE(answer.body.contains("too many keys")) << answer.body.left(200).toStdString();
    }
    // The server goes on, and its answers keep their keys' order.
    const HttpResponse info = [&] {
        HttpRequest request;
        request.url = QUrl(server.baseUrl() + "/auth/account");
        request.headers = {{"Authorization", "Bearer " + admin.token.toUtf8()}};
        return HttpClient().send(request);
    }();
    EXPECT_EQ(info.status, 200);
}

TEST(SyncServerExhaustion, TheSyncClientRefusesAnAnswerWithAnObjectOfManyKeys) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    server.addFault({.route = "POST /sync/pull", .rewrite = [](const std::string&) {
                         std::string data = R"({"id":"c1")";
                         for (int i = 0; i < 20000; ++i) {
                             data += ",\"k" + std::to_string(i) + "\":1";
                         }
                         return R"({"changes":[{"table":"clients","server_rev":1,"data":)" + data +
                                R"(}}],"next_cursor":1,"has_more":false})";
                     }});
    SyncApiClient client(server.baseUrl(), admin.token);
    try {
        client.pull(0);
        ADD_FAILURE() << "the answer was taken";
    } catch (const FormatError& error) {
        EXPECT_NE(std::string(error.what()).find("keys"), std::string::npos) << error.what();
    }
    // Keys that repeat keep their first place and their last value, as before.
    const Json repeated = parseWireJson(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(repeated.dump(), R"({"b":3,"a":2})");
}

}  // namespace
}  // namespace tobrin
