// The local sync server under load (in-process, loopback, real SQLite file, the program's password hashing):
// one client's pull while 6 or 128 others send wrong passwords, and a burst of 100 simultaneous connections.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "features/sync/data/sync_api_client.h"
#include "server_bench_main.h"
#include "server_store.h"
#include "sync_server.h"

namespace {

using namespace tobrin;
using Clock = std::chrono::steady_clock;

// Both benchmarks build one of these before their timed loop, so starting the server, signing in
// and filling it are not measured. When the constructor returns, the server is listening, `token`
// belongs to a signed-in account and 100 client rows have been pushed. `dir` is declared before
// `server`, so the server is destroyed first and the folder with its data is removed after it.
struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-sync-load-XXXXXX")};
    std::unique_ptr<server::SyncServer> server;
    QString baseUrl;
    QString token;

    Fixture() {
        // `passwordIterations` stays at its default here: a lower count would make each wrong
        // password cheaper to check and the load lighter than the program's.
        server::SyncServer::Options options;
        options.dataDir = dir.path().toStdString();  // the program's 120,000 rounds
        server = std::make_unique<server::SyncServer>(options);
        server->start();
        baseUrl = QString::fromStdString(server->baseUrl());
        SyncApiClient anonymous(baseUrl);
        const QString code = QString::fromStdString(server->store().createRegistrationCode());
        anonymous.registerOrganization(code, "bench@example.org", "Bench", "bench-pass-1");
        token = anonymous.login("bench@example.org", "bench-pass-1").accessToken;
        // A page of 100 clients to pull.
        SyncApiClient client(baseUrl, token);
        // 4 batches of 25 give ids c0-0 to c3-24, all different, so no row replaces another.
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<PushEvent> events;
            for (int i = 0; i < 25; ++i) {
                const QString id = QStringLiteral("c%1-%2").arg(batch).arg(i);
                events.push_back(PushEvent{"clients", id, "upsert", std::nullopt,
                                           Json{{"id", id.toStdString()}, {"name", "ООО Клиент"}}});
            }
            client.push(events);
        }
    }
};

// Pulls of 100 rows by one client; state.range(0) other clients meanwhile send wrong passwords without pause
// (each sends the next guess as soon as it has an answer, whatever the answer says).
void BM_PullWhileOthersSendWrongPasswords(benchmark::State& state) {
    Fixture fixture;
    // The guessing threads hold references to these three and to `fixture`, so they must be joined
    // before this function returns.
    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0};
    std::atomic<int> throttled{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < state.range(0); ++i) {
        guessers.emplace_back([&] {
            SyncApiClient anonymous(fixture.baseUrl);
            while (!stop) {
                try {
                    anonymous.login("bench@example.org", "wrong-password");
                } catch (const SyncApiException& refusal) {
                    // Status 429 means the server turned the guess away for coming too often; any
                    // other error status counts as a wrong password. Failures of other kinds are
                    // counted nowhere and the loop goes on.
                    ++(refusal.statusCode() == 429 ? throttled : guesses);
                } catch (const std::exception&) {
                }
            }
        });
    }
    SyncApiClient client(fixture.baseUrl, fixture.token);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The argument stays 0 in each iteration, so every pull asks for the same rows instead of
        // only what came after the last one.
        benchmark::DoNotOptimize(client.pull(0));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // A guesser looks at the flag only between logins, so each join can wait for one answer still
    // on its way.
    stop = true;
    for (std::thread& guesser : guessers) {
        guesser.join();
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values: 4 samples give index 2, the
    // third smallest.
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["wrong_passwords"] = guesses.load();
    state.counters["throttled"] = throttled.load();
}
BENCHMARK(BM_PullWhileOthersSendWrongPasswords)
    ->Arg(0)
    ->Arg(6)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// 100 connections opened at once, each sending one request before any is answered; counts those refused
// or left without an answer.
void BM_HundredSimultaneousConnections(benchmark::State& state) {
    Fixture fixture;
    const std::string request = "GET /auth/account HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    int refused = 0;
    for (auto _ : state) {
        // A starting gate: each thread adds itself and spins until all 100 have arrived, so the
        // connections are not spread out by the time it takes to create threads.
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 100; ++i) {
            clients.emplace_back([&] {
                ++ready;
                while (ready < 100) {
                    std::this_thread::yield();
                }
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<std::uint16_t>(fixture.server->port()));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                char answer[16] = {};
                pollfd waiting{fd, POLLIN, 0};
                // The chain stops at the first step that fails. The request carries no token, so
                // 401 is the expected answer and any other status counts as a failure.
                // `MSG_NOSIGNAL` turns a send on a closed connection into an error instead of a
                // signal that would end the process. At most 15 bytes are read, which keeps the
                // closing zero and has room for the 12 characters compared.
                const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(request.size()) &&
                                ::poll(&waiting, 1, 30000) > 0 &&
                                ::recv(fd, answer, sizeof answer - 1, 0) > 0 &&
                                std::string(answer).rfind("HTTP/1.1 401", 0) == 0;
                failed += ok ? 0 : 1;
                ::close(fd);
            });
        }
        for (std::thread& client : clients) {
            client.join();
        }
        // Read after the joins, so the count is final. It adds up over all iterations: 2 failures
        // in each of 3 iterations report 6.
        refused += failed;
    }
    state.counters["refused"] = refused;
}
// Wall time is used because the work happens in the client and server threads, while the measuring
// thread mostly waits in the joins.
BENCHMARK(BM_HundredSimultaneousConnections)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TOBRIN_SERVER_BENCHMARK_MAIN()
