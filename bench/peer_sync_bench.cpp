// Peer sync between two devices on loopback: a fresh device takes everything from one with 10,000 rows
// and 200 photos, and the same pair exchanges again after 1 % of the rows and photos changed. Reported:
// wall time, the number of HTTP requests of the exchange, and the longest hold of the receiving
// device's database lease (an apply chunk must never block the other threads for long).
// Then: the host's manifest answer for 10,000 and 100,000 rows, and a paired exchange (pairing and one
// manifest) while 200 idle connections and 8 that send their head a byte at a time are open.
// Then: what the exchange guard's count costs at 10,000 changed rows of documents held on both devices
// (100 documents of 100 defects each, every defect's text edited on one side): the side that pulls with its
// count ahead beside the same pull written without it, the count alone, and the host's count and apply of
// the same rows sent to it beside its apply alone; each with the longest hold of the counting device's
// lease and the growth of the process's peak resident memory.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/time/clock.h"
#include "features/sync/domain/synced_tables.h"
#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/data/peer_client.h"
#include "features/sync/peer/data/peer_host.h"
#include "features/sync/peer/data/peer_repository.h"
#include "features/sync/peer/data/peer_session_scope.h"
#include "features/sync/peer/domain/peer_merge.h"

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

// The guard's count at 10,000 rows: 100 documents of 100 defects each, held on both devices.
constexpr int kCountedDocuments = 100;
constexpr int kDefectsEach = 100;
constexpr size_t kKeys = PeerSyncService::kKeysPerRequest;

void fillDocuments(Device& device, int defectsEach) {
    const QString stamp = QStringLiteral("2026-05-04T09:00:00.000");
    device.db()->transaction([&](Transaction& tx) {
        for (int d = 0; d < kCountedDocuments; ++d) {
            const QString document = QStringLiteral("doc-%1").arg(d, 3, 10, QLatin1Char('0'));
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, org_id, conclusion, "
                "created_at, updated_at, dirty) VALUES (?, 'defect_report', ?, 'draft', 'ru', ?, 'Исправен', ?, ?, 0)",
                {document, QString::number(d + 1), kOrg, stamp, stamp});
            for (int i = 0; i < defectsEach; ++i) {
                tx.execute("INSERT INTO defects (id, document_id, number, description, org_id, created_at, "
                           "updated_at, dirty) VALUES (?, ?, ?, 'Трещина рамы', ?, ?, ?, 0)",
                           {QStringLiteral("%1-f%2").arg(document).arg(i, 3, 10, QLatin1Char('0')), document, i + 1,
                            kOrg, stamp, stamp});
            }
        }
    });
}

// Every defect's text edited on `device`, later than any edit before.
void editEveryDefect(Device& device, int round) {
    const QString stamp = QStringLiteral("2026-06-01T09:%1:%2.000")
                              .arg(round / 60, 2, 10, QLatin1Char('0'))
                              .arg(round % 60, 2, 10, QLatin1Char('0'));
    device.db()->execute("UPDATE defects SET description = description || '!', updated_at = ?", {stamp});
}

// Resident memory of this process in KiB ("VmRSS", "VmHWM"); the peak starts again from now.
qint64 memoryKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atoll(line.c_str() + prefix.size());
        }
    }
    return 0;
}
void restartPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// How far the process's peak resident memory rose above what it held when `restartPeak` was called.
struct PeakMemory {
    qint64 before = 0;
    void start() {
        restartPeak();
        before = memoryKib("VmRSS");
    }
    double growthMib() const { return static_cast<double>(memoryKib("VmHWM") - before) / 1024.0; }
};

struct DocumentPair {
    Device source;  // hosts; its defects are edited
    Device copy;    // pulls
    std::unique_ptr<PeerHost> host;
    int round = 0;

    explicit DocumentPair(int defectsEach = kDefectsEach) {
        fillDocuments(source, defectsEach);
        fillDocuments(copy, defectsEach);
        host = std::make_unique<PeerHost>(QStringLiteral("Tobrin"), QStringLiteral("bench"), std::function<void(int)>{},
                                          [] { return std::optional<QString>(kOrg); }, source.peer,
                                          PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
        host->start();
    }
    std::unique_ptr<PeerClient> client() {
        auto made = std::make_unique<PeerClient>(QStringLiteral("http://127.0.0.1:%1").arg(host->port()));
        made->pair(host->code(), QStringLiteral("u-bench"), QStringLiteral("admin"));
        return made;
    }
    // The scope the pulling side reads and writes in (as PeerSyncService makes it).
    PeerScope scopeOf(const PeerClient& client) {
        const PeerScope own = copy.peer.deviceScope();
        PeerScope scope = peerSessionScope(own.orgId.value_or(QString()),
                                           PeerAccount{client.host().account, client.host().role},
                                           PeerAccount{QString(), QStringLiteral("admin")});
        scope.orgId = own.orgId;
        return scope;
    }
    // The keys newer on the host, in slices of a request each (with the documents of held rows).
    std::vector<std::vector<PeerKey>> slicesToPull(PeerClient& client, const PeerScope& scope) {
        PeerManifest localKnowledge;
        PeerManifest remoteKnowledge;
        const PeerManifest local = copy.peer.manifest(scope, &localKnowledge);
        const PeerManifest remote = client.manifest(&remoteKnowledge);
        const std::vector<PeerKey> pull = diffManifests(local, remote, localKnowledge, remoteKnowledge).pull;
        std::vector<std::vector<PeerKey>> slices;
        for (size_t start = 0; start < pull.size(); start += kKeys) {
            const size_t end = std::min(pull.size(), start + kKeys);
            slices.push_back(copy.peer.withDocumentsOfHeldRows(
                std::vector<PeerKey>(pull.begin() + static_cast<std::ptrdiff_t>(start),
                                     pull.begin() + static_cast<std::ptrdiff_t>(end)),
                remote));
        }
        return slices;
    }
};

double ms(std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// Arg 1: the whole exchange as the application runs it (every row counted ahead, the user asked once and
// saying yes, each row counted again as it is written). Arg 0, its anchor: the same pull (manifests, the
// same slices of 100 keys fetched and written in the same transactions) without counting.
void BM_PeerPullOf10000ChangedDocumentRows(benchmark::State& state) {
    const bool counted = state.range(0) == 1;
    DocumentPair pair;
    int rowsIn = 0;
    int asked = 0;
    double longestMs = 0;
    double peakMib = 0;
    double untilFirstMs = 0;  // pairing, manifests, (the count ahead,) the first slice written
    double writingMs = 0;     // the other 99 slices fetched (or taken from memory), (counted again,) written
    double afterMs = 0;       // what follows the last slice (the files, the PDFs, the end of the exchange)
    for (auto _ : state) {
        state.PauseTiming();
        editEveryDefect(pair.source, ++pair.round);
        pair.copy.db()->resetLeaseStatistics();
        PeakMemory peak;
        peak.start();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        qint64 firstSlice = 0;
        qint64 lastSlice = 0;
        const auto written = [&] {
            lastSlice = timer.nsecsElapsed();
            firstSlice = firstSlice == 0 ? lastSlice : firstSlice;
        };
        const auto client = pair.client();
        if (counted) {
            rowsIn = PeerSyncService(pair.copy.peer)
                         .syncWith(
                             *client,
                             [&](PeerSyncStage stage, int, int) {
                                 if (stage == PeerSyncStage::receiving) {
                                     written();
                                 }
                             },
                             [&](const PeerLosses&) {
                                 ++asked;
                                 return true;
                             })
                         .rowsIn;
        } else {
            const PeerScope scope = pair.scopeOf(*client);
            rowsIn = 0;
            for (const std::vector<PeerKey>& keys : pair.slicesToPull(*client, scope)) {
                rowsIn += pair.copy.peer.applyRows(client->rows(keys), scope);
                written();
            }
            client->finish();
        }
        const qint64 total = timer.nsecsElapsed();
        state.PauseTiming();
        untilFirstMs += static_cast<double>(firstSlice) / 1e6;
        writingMs += static_cast<double>(lastSlice - firstSlice) / 1e6;
        afterMs += static_cast<double>(total - lastSlice) / 1e6;
        peakMib = std::max(peakMib, peak.growthMib());
        longestMs = std::max(longestMs, ms(pair.copy.db()->leaseStatistics().longestHold));
        state.ResumeTiming();
    }
    if (rowsIn != kCountedDocuments * kDefectsEach) {
        state.SkipWithError("not every changed row was written");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["rows_in"] = rowsIn;
    state.counters["asked"] = asked;
    state.counters["until_first_slice_ms"] = untilFirstMs / iterations;
    state.counters["writing_ms"] = writingMs / iterations;
    state.counters["after_ms"] = afterMs / iterations;
    state.counters["longest_lease_ms"] = longestMs;
    state.counters["peak_rss_growth_mib"] = peakMib;
}
BENCHMARK(BM_PeerPullOf10000ChangedDocumentRows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The count alone on the pulling side: the 10,000 fetched rows (fetched once, outside the timing) looked at
// slice by slice against what is held here, as the count ahead does (and the writing does again); second
// arg 50: 5,000 rows, which shows how it grows. First arg 0, its anchor: the same slices merely ordered as
// the count orders them, no look at the database.
void BM_PeerCountOf10000ChangedDocumentRows(benchmark::State& state) {
    DocumentPair pair(static_cast<int>(state.range(1)));
    editEveryDefect(pair.source, ++pair.round);
    const auto client = pair.client();
    const PeerScope scope = pair.scopeOf(*client);
    std::vector<std::vector<PeerRow>> fetched;
    for (const std::vector<PeerKey>& keys : pair.slicesToPull(*client, scope)) {
        fetched.push_back(client->rows(keys));
    }
    client->finish();
    pair.copy.db()->resetLeaseStatistics();
    PeakMemory peak;
    peak.start();
    PeerExchangeTally tally;
    tally.start(0, 0, 0);
    for (auto _ : state) {
        for (const std::vector<PeerRow>& rows : fetched) {
            if (state.range(0) == 1) {
                const PeerRepository::LossScan scan = pair.copy.peer.scanLosses(rows, scope);
                tally.add(scan.changedIn, scan.lostIn, scan.newDocuments, scan.losses, scan.filesReplaced,
                          PeerExchangeTally::Pass::count);
            } else {
                benchmark::DoNotOptimize(orderedByDependency(rows, [](const PeerRow& row) { return row.table; }));
            }
        }
    }
    state.counters["places"] = tally.places();
    state.counters["rows"] = static_cast<double>(kCountedDocuments * state.range(1));
    state.counters["longest_lease_ms"] = ms(pair.copy.db()->leaseStatistics().longestHold);
    state.counters["lease_holds"] = static_cast<double>(pair.copy.db()->leaseStatistics().holds);
    state.counters["peak_rss_growth_mib"] = peak.growthMib();
}
BENCHMARK(BM_PeerCountOf10000ChangedDocumentRows)
    ->Args({0, kDefectsEach})
    ->Args({1, kDefectsEach / 2})
    ->Args({1, kDefectsEach})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The host's side: the connecting device edited every defect and sends the 10,000 rows, 100 per request.
// Arg 1: each slice counted by the host first (/peer/count), then sent to be written (/peer/apply, which
// looks again as it writes); Arg 0, its anchor: the /peer/apply requests alone. The host's user allowed the
// exchange beforehand (no refusal and second attempt). `count_ms` and `apply_ms`: the wall time of each
// pass; the lease and memory are the host's device's and the process's.
void BM_PeerHostCountAndApplyOf10000Rows(benchmark::State& state) {
    const bool countAhead = state.range(0) == 1;
    DocumentPair pair;
    const QString device = pair.copy.peer.ownDeviceId();
    double countMs = 0;
    double applyMs = 0;
    double longestMs = 0;
    double peakMib = 0;
    int applied = 0;
    int asked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editEveryDefect(pair.copy, ++pair.round);
        const auto client = pair.client();
        const PeerScope scope = pair.scopeOf(*client);
        QStringList edited;
        for (const QString& key : pair.copy.peer.manifest(scope).keys()) {
            if (key.startsWith(QLatin1String("defects|"))) {
                edited.append(key);
            }
        }
        edited.sort();  // a document's defects together, as the manifests' diff orders them
        std::vector<PeerKey> keys;
        for (const QString& key : edited) {
            keys.push_back(PeerKey::parse(key));
        }
        std::vector<std::vector<PeerRow>> slices;
        for (size_t start = 0; start < keys.size(); start += kKeys) {
            const size_t end = std::min(keys.size(), start + kKeys);
            slices.push_back(pair.copy.peer.rowsFor(
                std::vector<PeerKey>(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                     keys.begin() + static_cast<std::ptrdiff_t>(end)),
                scope));
        }
        const auto allow = [&] {
            pair.host->allowChanges(
                PeerHostQuestion{device, QString(), PeerLosses{0, 1'000'000, 0, 1'000'000, 1'000'000, 0}});
        };
        // The host asks its user once the whole exchange is counted; a slice it refuses (a yes spent, or
        // the places after it filling the bucket again) is sent again once its user allowed it.
        const auto send = [&](const std::vector<PeerRow>& rows, bool write, bool more) {
            for (int attempt = 0;; ++attempt) {
                try {
                    return write ? client->apply(rows, device) : (client->count(rows, device, more) ? 1 : 0);
                } catch (const PeerException& answer) {
                    if (answer.statusCode() != 409 || attempt > 0) {
                        throw;
                    }
                    ++asked;
                    allow();
                }
            }
        };
        allow();
        pair.source.db()->resetLeaseStatistics();
        PeakMemory peak;
        peak.start();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        if (countAhead) {
            // Every slice but the last says more follow: the host decides once, about the whole exchange.
            for (size_t i = 0; i < slices.size(); ++i) {
                send(slices[i], false, i + 1 < slices.size());
            }
        }
        const qint64 counted = timer.nsecsElapsed();
        applied = 0;
        for (const std::vector<PeerRow>& rows : slices) {
            applied += send(rows, true, false);
        }
        client->finish();
        const qint64 total = timer.nsecsElapsed();
        state.PauseTiming();
        countMs += static_cast<double>(counted) / 1e6;
        applyMs += static_cast<double>(total - counted) / 1e6;
        peakMib = std::max(peakMib, peak.growthMib());
        longestMs = std::max(longestMs, ms(pair.source.db()->leaseStatistics().longestHold));
        state.ResumeTiming();
    }
    if (applied != kCountedDocuments * kDefectsEach) {
        state.SkipWithError("not every row was written");
    }
    state.counters["applied"] = applied;
    state.counters["asked_again"] = static_cast<double>(asked) / static_cast<double>(state.iterations());
    state.counters["count_ms"] = countMs / static_cast<double>(state.iterations());
    state.counters["apply_ms"] = applyMs / static_cast<double>(state.iterations());
    state.counters["longest_lease_ms"] = longestMs;
    state.counters["peak_rss_growth_mib"] = peakMib;
}
BENCHMARK(BM_PeerHostCountAndApplyOf10000Rows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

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
