// The local sync server (in-process, loopback, real SQLite file, tuned as the program tunes itself) while a
// freshly signed-up account sends eight JSON bodies of 15 MiB at once: arrays nested in one another
// ("[[[[..."), or a flat list of empty arrays ("[[],[],..."). Measures the time until all eight are
// answered, the process's peak resident memory over the run and what it still holds afterwards, and the
// answers' statuses.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "features/sync/data/sync_api_client.h"
#include "server_bench_main.h"
#include "server_store.h"
#include "sync_server.h"

namespace {

using namespace tobrin;
using Clock = std::chrono::steady_clock;

double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
        }
    }
    return 0;
}

// POST /sync/push with `body` on a connection of its own; the answer's status (0: none within 15 min).
int post(int port, const std::string& token, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    const std::string head =
        "POST /sync/push HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    for (size_t at = 0; sent && at < body.size();) {
        const ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
        sent = n > 0;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    char answer[32] = {};
    pollfd waiting{fd, POLLIN, 0};
    const bool answered =
        ::poll(&waiting, 1, 15 * 60 * 1000) > 0 && ::recv(fd, answer, sizeof answer - 1, 0) > 0;
    ::close(fd);
    return answered && std::string(answer).rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer + 9) : 0;
}

std::string bodyOf(int kind) {
    constexpr size_t kBytes = std::size_t{15} << 20;
    std::string list;
    list.reserve(kBytes + 4);
    if (kind == 0) {
        list = std::string(kBytes / 2, '[') + std::string(kBytes / 2, ']');
    } else {
        list = "[[]";
        while (list.size() < kBytes) {
            list += ",[]";
        }
        list += "]";
    }
    return "{\"events\":" + list + "}";
}

// state.range(0): 0 nested arrays, 1 a list of empty arrays.
void BM_EightBodiesOf15MiBAtOnce(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tobrin-sync-nested-XXXXXX"));
    server::SyncServer::Options options;
    options.dataDir = dir.path().toStdString();
    options.passwordIterations = 1000;
    auto server = std::make_unique<server::SyncServer>(options);
    server->start();
    const QString baseUrl = QString::fromStdString(server->baseUrl());
    // A fresh sign-up: an account without an organisation.
    SyncApiClient anonymous(baseUrl);
    const SignupResponse signup = anonymous.signup("fresh@example.org");
    const AuthSession first = anonymous.login("fresh@example.org", signup.tempPassword.value_or(QString()));
    SyncApiClient signedIn(baseUrl, first.accessToken);
    signedIn.changePassword("fresh-pass-123");
    const std::string token =
        anonymous.login("fresh@example.org", "fresh-pass-123").accessToken.toStdString();
    const std::string body = bodyOf(static_cast<int>(state.range(0)));

    double seconds = 0;
    double peak = 0;
    double held = 0;
    double start = 0;
    std::map<int, int> statuses;
    for (auto _ : state) {
        start = statusMiB("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        const auto began = Clock::now();
        std::mutex mutex;
        std::vector<std::thread> senders;
        for (int i = 0; i < 8; ++i) {
            senders.emplace_back([&] {
                const int status = post(server->port(), token, body);
                std::lock_guard lock(mutex);
                ++statuses[status];
            });
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
        seconds = std::chrono::duration<double>(Clock::now() - began).count();
        peak = statusMiB("VmHWM:");
        held = statusMiB("VmRSS:");
    }
    server->stop();
    state.counters["seconds"] = seconds;
    state.counters["rss_before_mib"] = start;
    state.counters["peak_mib"] = peak;
    state.counters["held_after_mib"] = held;
    for (const auto& [status, count] : statuses) {
        state.counters["status_" + std::to_string(status)] = count;
    }
}
BENCHMARK(BM_EightBodiesOf15MiBAtOnce)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

TOBRIN_SERVER_BENCHMARK_MAIN()
