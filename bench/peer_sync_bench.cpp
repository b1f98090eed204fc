// Peer sync between two devices on loopback: a fresh device takes everything from one with 10,000 rows
// and 200 photos, and the same pair exchanges again after 1 % of the rows and photos changed. Reported:
// wall time, the number of HTTP requests of the exchange, and the longest hold of the receiving
// device's database lease (an apply chunk must never block the other threads for long).
// Then: the host's manifest answer for 10,000 and 100,000 rows, and a paired exchange (pairing and one
// manifest) while 200 idle connections and 8 that send their head a byte at a time are open.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/time/clock.h"
#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/data/peer_client.h"
#include "features/sync/peer/data/peer_host.h"
#include "features/sync/peer/data/peer_repository.h"

namespace tobrin {
namespace {

const QString kOrg = QStringLiteral("org-bench");
constexpr int kPhotos = 200;
constexpr int kRows = 10000;  // clients, one document and its photos together

struct Device {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-peer-bench-XXXXXX")};
    AppPaths paths{dir.path()};
    SystemClock clock;
    AppDatabase database{paths, clock};
    PeerRepository peer{
        PeerRepository::Collaborators{database, paths, clock, [] { return std::optional<QString>(kOrg); }}};

    std::shared_ptr<DatabaseConnection> db() { return database.instance(); }

    void fill() {
        const QString stamp = QStringLiteral("2026-05-04T09:00:00.000");
        db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < kRows - kPhotos - 1; ++i) {
                tx.execute(
                    "INSERT INTO clients (id, name, inn, address, created_at, updated_at, dirty) VALUES "
                    "(?, ?, '7707083893', 'г. Москва, ул. Примерная', ?, ?, 0)",
                    {QStringLiteral("c-%1").arg(i), QStringLiteral("ООО Клиент %1").arg(i), stamp, stamp});
            }
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, org_id, "
                "created_at, updated_at, dirty) VALUES ('d1', 'defect_report', '1', 'draft', 'ru', ?, ?, ?, "
                "0)",
                {kOrg, stamp, stamp});
        });
        for (int i = 0; i < kPhotos; ++i) {
            photo(i, i, stamp);
        }
    }

    // A photo row with a 64 KiB file in the document's folder.
    void photo(int index, int seed, const QString& stamp) {
        QByteArray bytes(64 * 1024, '\0');
        for (qsizetype b = 0; b < bytes.size(); ++b) {
            bytes[b] = static_cast<char>((seed * 131 + b * 7) % 251);
        }
        const QString relative = QStringLiteral("documents/d1/p%1-%2.jpg").arg(index).arg(seed);
        paths.writeFile(paths.root() + QLatin1Char('/') + relative, bytes);
        db()->execute(
            "INSERT INTO document_photos (id, document_id, original_path, content_hash, created_at, "
            "updated_at, dirty) VALUES (?, 'd1', ?, ?, ?, ?, 0) ON CONFLICT(id) DO UPDATE SET "
            "original_path = excluded.original_path, content_hash = excluded.content_hash, updated_at = "
            "excluded.updated_at",
            {QStringLiteral("p%1").arg(index), relative, sha256OfBytes(bytes), stamp, stamp});
    }
};

struct Outcome {
    PeerSyncSummary summary;
    int requests = 0;
    double longestLeaseMs = 0;
};

Outcome exchange(Device& connecting, PeerHost& host) {
    connecting.db()->resetLeaseStatistics();
    PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(host.port()));
    client.pair(host.code(), QStringLiteral("u-bench"), QStringLiteral("admin"));
    int requests = 2;  // pair, manifest
    int lastFilesIn = 0;
    Outcome outcome;
    outcome.summary =
        PeerSyncService(connecting.peer).syncWith(client, [&](PeerSyncStage stage, int done, int) {
            if (stage == PeerSyncStage::receiving || stage == PeerSyncStage::sending) {
                ++requests;
            } else if (stage == PeerSyncStage::photosIn) {
                requests += done > lastFilesIn ? 1 : 0;
                lastFilesIn = done;
            } else if (stage == PeerSyncStage::photosOut) {
                ++requests;
            }
        });
    // Each file step asks first which files the other side lacks; finish at the end.
    requests += (outcome.summary.filesIn > 0 ? 1 : 0) + 1 + 1;
    outcome.requests = requests;
    outcome.longestLeaseMs =
        std::chrono::duration<double, std::milli>(connecting.db()->leaseStatistics().longestHold).count();
    return outcome;
}

void report(benchmark::State& state, const Outcome& outcome) {
    state.counters["rows_in"] = outcome.summary.rowsIn;
    state.counters["files_in"] = outcome.summary.filesIn;
    state.counters["requests"] = outcome.requests;
    state.counters["longest_lease_ms"] = outcome.longestLeaseMs;
}

void BM_PeerSyncFreshDevice(benchmark::State& state) {
    Device source;
    source.fill();
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("bench"), {}, [] { return std::optional<QString>(kOrg); },
        source.peer, PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    host.start();
    Outcome outcome;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<Device>();
        fresh->db();
        state.ResumeTiming();
        outcome = exchange(*fresh, host);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    report(state, outcome);
}
BENCHMARK(BM_PeerSyncFreshDevice)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PeerSyncOnePercentDiffers(benchmark::State& state) {
    Device source;
    source.fill();
    Device copy;
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("bench"), {}, [] { return std::optional<QString>(kOrg); },
        source.peer, PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    host.start();
    exchange(copy, host);
    Outcome outcome;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // 1 %: 98 clients and 2 photos (with new files) edited on the source.
        ++round;
        const QString stamp = QStringLiteral("2026-06-%1T09:00:00.000").arg(round, 2, 10, QLatin1Char('0'));
        source.db()->execute("UPDATE clients SET name = name || '!', updated_at = ? WHERE rowid % 100 = 0",
                             {stamp});
        source.photo(round % kPhotos, 10000 + round * 2, stamp);
        source.photo((round + 100) % kPhotos, 10001 + round * 2, stamp);
        state.ResumeTiming();
        outcome = exchange(copy, host);
    }
    report(state, outcome);
}
BENCHMARK(BM_PeerSyncOnePercentDiffers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PeerManifest(benchmark::State& state) {
    Device source;
    const int rows = static_cast<int>(state.range(0));
    const QString stamp = QStringLiteral("2026-05-04T09:00:00.000");
    source.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < rows; ++i) {
            tx.execute("INSERT INTO clients (id, name, created_at, updated_at, dirty) VALUES (?, ?, ?, ?, 0)",
                       {QStringLiteral("c-%1").arg(i), QStringLiteral("ООО Клиент %1").arg(i), stamp, stamp});
        }
    });
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("bench"), {}, [] { return std::optional<QString>(kOrg); },
        source.peer, PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    host.start();
    PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(host.port()));
    client.pair(host.code(), QStringLiteral("u-bench"), QStringLiteral("admin"));
    qsizetype entries = 0;
    for (auto _ : state) {
        entries = client.manifest().size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_PeerManifest)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Arg 0: no other connection; arg 1: 200 idle connections and 8 slow heads open all along.
void BM_PairedExchangeUnderIdleAndSlowConnections(benchmark::State& state) {
    Device source;
    source.db()->execute("INSERT INTO clients (id, name, created_at, updated_at, dirty) VALUES ('c', 'К', 'x', 'x', 0)");
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("bench"), {}, [] { return std::optional<QString>(kOrg); },
        source.peer, options);
    host.start();
    std::vector<int> open;
    std::atomic_bool stop{false};
    std::vector<std::thread> slow;
    if (state.range(0) == 1) {
        for (int i = 0; i < 200; ++i) {
            open.push_back(connectTo(host.port()));
        }
        for (int i = 0; i < 8; ++i) {
            slow.emplace_back([&] {
                // A new slow head as soon as the host drops the last one.
                while (!stop) {
                    const int fd = connectTo(host.port());
                    const char head[] = "POST /peer/pair HTTP/1.1\r\nHost: x\r\nX-Slow: ";
                    bool alive = fd >= 0 && ::send(fd, head, sizeof head - 1, MSG_NOSIGNAL) > 0;
                    while (alive && !stop) {
                        alive = ::send(fd, "a", 1, MSG_NOSIGNAL) > 0;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                }
            });
        }
    }
    for (auto _ : state) {
        PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(host.port()));
        client.pair(host.code(), QStringLiteral("u-bench"), QStringLiteral("admin"));
        benchmark::DoNotOptimize(client.manifest().size());
    }
    stop = true;
    for (std::thread& thread : slow) {
        thread.join();
    }
    for (const int fd : open) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}
BENCHMARK(BM_PairedExchangeUnderIdleAndSlowConnections)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();

}  // namespace
}  // namespace tobrin

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
