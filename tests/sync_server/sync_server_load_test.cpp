// The server under hostile or heavy load: senders that trickle, bodies refused from their headers, and
// password hashing that does not hold up other clients. Time-outs are injected short; every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sync_server.h"
#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;
using std::chrono::milliseconds;

bool sendAll(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The status of the answer on `fd`, read within ten seconds; 0 when none came.
int answerStatus(int fd) {
    std::string answer;
    char buffer[4096];
    pollfd waiting{fd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

TEST(SyncServerLoad, SendersThatTrickleAreCutOffAndOthersAreServed) {
    LocalSyncServer::Options options;
    options.readTimeout = milliseconds(300);
    options.workers = 2;
    LocalSyncServer server(options);
    const auto admin = server.registerOrganisation("Org", "admin@example.org");

    // As many senders as workers, one byte every 50 ms: headers that never end, and a body that never does.
    const std::vector<std::string> heads = {
        "POST /sync/pull HTTP/1.1\r\nHost: x\r\nX-Slow: ",
        "POST /sync/pull HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\nAuthorization: Bearer " +
            admin.token.toStdString() + "\r\n\r\n{"};
    std::vector<int> senders;
    for (const std::string& head : heads) {
        senders.push_back(connectTo(server.port()));
        ASSERT_TRUE(sendAll(senders.back(), head));
    }
    std::atomic<int> cutOff{0};
    std::thread trickle([&] {
        std::vector<bool> open(senders.size(), true);
        for (int i = 0; i < 400 && cutOff < static_cast<int>(senders.size()); ++i) {
            for (size_t s = 0; s < senders.size(); ++s) {
                if (open[s] && !sendAll(senders[s], " ")) {
                    open[s] = false;
                    ++cutOff;
                }
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
    });

    // Every worker is taken by a trickle until the read time-out ends it.
    SyncApiClient client(server.baseUrl(), admin.token,
                         SyncApiTimeouts{milliseconds(10000), milliseconds(10000), milliseconds(10000)});
    EXPECT_NO_THROW(client.pull(0));
    trickle.join();
    EXPECT_EQ(cutOff, 2);
    for (int fd : senders) {
        ::close(fd);
    }
}

TEST(SyncServerLoad, BodiesPastTheLimitOrWithoutASessionAreRefusedFromTheirHeaders) {
    LocalSyncServer::Options options;
    options.maxBlobBytes = 1 << 20;
    LocalSyncServer server(options);
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const std::string token = "Authorization: Bearer " + admin.token.toStdString() + "\r\n";
    const std::string blob = "PUT /blobs/" + std::string(64, 'a') + " HTTP/1.1\r\nHost: x\r\n";
    // Only the headers are sent: the answer comes without the body.
    const std::vector<std::pair<std::string, int>> cases = {
        {"POST /sync/push HTTP/1.1\r\nHost: x\r\n" + token + "Content-Length: 209715200\r\n", 413},
        {"POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 16777217\r\n", 413},
        {"POST /sync/push HTTP/1.1\r\nHost: x\r\n" + token + "Content-Length: 99999999999999999999999\r\n",
         413},
        {blob + token + "Content-Length: 1048577\r\n", 413},
        {blob + "Content-Length: 1000000\r\n", 401},
        {blob + "Authorization: Bearer not-a-session\r\nContent-Length: 1000000\r\n", 401},
        {"POST /sync/pull HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n", 401},
    };
    for (const auto& [head, status] : cases) {
        SCOPED_TRACE(head);
        const int fd = connectTo(server.port());
        ASSERT_TRUE(sendAll(fd, head + "\r\n"));
        EXPECT_EQ(answerStatus(fd), status);
        ::close(fd);
    }
    // A client that sends its body anyway gets the answer, not a reset connection.
    Json huge = documentRow("big", "defect_report");
    huge["conclusion"] = std::string((16 << 20) + 10, 'x');
    SyncApiClient client(server.baseUrl(), admin.token);
    EXPECT_EQ(statusOf([&] { client.push({event("documents", "big", {}, huge)}); }), 413);
    const QByteArray fits(1 << 20, 'b');
    EXPECT_EQ(statusOf([&] { SyncApiClient(server.baseUrl()).putBlob(sha256(fits), fits); }), 401);
    EXPECT_NO_THROW(client.pull(0));  // and the server goes on
}

TEST(SyncServerLoad, WrongPasswordsDoNotHoldUpOtherClients) {
    std::unique_ptr<LocalSyncServer> cheap = std::make_unique<LocalSyncServer>();
    const auto admin = cheap->registerOrganisation("Org", "admin@example.org");
    cheap->stop();
    // The same folder served with hashing that takes seconds: what a wrong password costs on a slow machine.
    server::SyncServer::Options options;
    options.dataDir = cheap->dataDir().toStdString();
    options.passwordIterations = 10'000'000;
    server::SyncServer slow(options);
    slow.start();
    const QString baseUrl = QString::fromStdString(slow.baseUrl());
    // The sign-ins are held at the door until all three are in, then let on to their hashing together.
    slow.addFault(server::Fault{.route = "POST /auth/login", .hold = true});

    std::atomic<int> refused{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 3; ++i) {
        guessers.emplace_back([&, i] {
            refused += statusOf([&] {
                           SyncApiClient(baseUrl).login(QStringLiteral("nobody%1@example.org").arg(i),
                                                        "wrong-password");
                       }) == 401;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slow.heldCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(slow.heldCount(), 3) << "the guesses did not reach the server";
    slow.clearFaults();
    slow.releaseHeld();
    // Pulls are answered while the hashing goes on, well within a short time-out.
    SyncApiClient client(baseUrl, admin.token,
                         SyncApiTimeouts{milliseconds(2000), milliseconds(2000), milliseconds(2000)});
    for (int i = 0; i < 5; ++i) {
        EXPECT_NO_THROW(client.pull(0));
    }
    const bool stillHashing = refused == 0;
    for (std::thread& guesser : guessers) {
        guesser.join();
    }
    EXPECT_TRUE(stillHashing);  // the pulls did overlap the hashing
    EXPECT_EQ(refused, 3);
}

}  // namespace
}  // namespace tobrin
