// The sync engine against the local sync server on loopback (in-process, real SQLite files on both sides):
// push of 1,000 to 50,000 dirty rows, pull of 10,000 rows into a fresh database, pull of 100,000 rows onto a
// device holding 100,000 bases (time per page), the first sync of a fresh
// device with 1,000 to 10,000 real-size photos, an idle cycle over 2,000 photos, the foreign-document
// cleanup and the claim of a device by another account. Every benchmark reports the longest hold of the
// device database's lease.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/pdf_printed_state.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/document_pdf_linker.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_apply_service.h"
#include "features/sync/application/sync_blob_service.h"
#include "features/sync/application/sync_cycle.h"
#include "features/sync/application/sync_marks_renderer.h"
#include "features/sync/application/sync_push_service.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/host/secure_key_store.h"
#include "server_bench_main.h"
#include "server_store.h"
#include "sync_server.h"
#include "ui_read_probe.h"

namespace {

using namespace tobrin;
using Clock_ = std::chrono::steady_clock;

double msSince(Clock_::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock_::now() - start).count();
}

struct Server {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-sync-engine-server-XXXXXX")};
    std::unique_ptr<server::SyncServer> server;
    QString baseUrl;
    QString token;
    QString userId;
    std::atomic<long> serverMs{0};
    std::atomic<long> requests{0};

    void resetCounters() {
        serverMs = 0;
        requests = 0;
    }

    Server() {
        server::SyncServer::Options options;
        options.dataDir = dir.path().toStdString();
        options.passwordIterations = 1000;
        options.log = [this](const std::string& line) {
            // "<route> <status> <n> ms": the server's own time of each request, whole milliseconds.
            const auto end = line.rfind(" ms");
            const auto start = line.rfind(' ', end - 1);
            if (end != std::string::npos && start != std::string::npos) {
                serverMs += std::atoi(line.substr(start + 1, end - start - 1).c_str());
                ++requests;
            }
        };
        server = std::make_unique<server::SyncServer>(options);
        server->start();
        baseUrl = QString::fromStdString(server->baseUrl());
        SyncApiClient anonymous(baseUrl);
        const QString code = QString::fromStdString(server->store().createRegistrationCode());
        anonymous.registerOrganization(code, "bench@example.org", "Bench", "bench-pass-1");
        const AuthSession session = anonymous.login("bench@example.org", "bench-pass-1");
        token = session.accessToken;
        userId = session.userId.value_or(QString());
    }
    SyncApiClient client() const { return SyncApiClient(baseUrl, token); }
};

// One device: a documents folder with its database and sync settings.
struct Device {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-sync-engine-device-XXXXXX")};
    AppPaths paths{dir.path()};
    SystemClock clock;
    AppDatabase database{paths, clock};
    SecureKeyStore secure{nullptr};  // the token is never read here: the benchmarks build their own client
    SyncConfigStore config{database, secure, clock};

    std::shared_ptr<DatabaseConnection> db() { return database.instance(); }

    void insertDocuments(int count, bool synced, const QString& prefix) {
        db()->transaction([&](Transaction& tx) {
            for (int i = 0; i < count; ++i) {
                const QString id = QStringLiteral("%1-%2").arg(prefix).arg(i);
                tx.execute(
                    "INSERT INTO documents (id, document_type, document_number, status, language, "
                    "created_at, "
                    "updated_at, dirty, last_synced_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', "
                    "'2026-05-04T09:00:00', '2026-05-04T09:00:00', ?, ?)",
                    {id, QString::number(i), synced ? 0 : 1,
                     synced ? SqlValue("2026-05-04T09:00:00") : SqlValue()});
                for (int d = 0; d < 3; ++d) {
                    tx.execute(
                        "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) "
                        "VALUES (?, ?, ?, 'Трещина корпуса', 'x', 'x')",
                        {QStringLiteral("%1-d%2").arg(id).arg(d), id, d + 1});
                }
                tx.execute(
                    "INSERT INTO document_photos (id, document_id, created_at, updated_at) VALUES (?, ?, "
                    "'x', 'x')",
                    {id + "-p", id});
                tx.execute(
                    "INSERT INTO photo_annotations (id, photo_id, created_at, updated_at) VALUES (?, ?, 'x', "
                    "'x')",
                    {id + "-a", id + "-p"});
            }
        });
    }
};

// `rows` dirty rows (a multiple of 10), in the mix of 10,000 = 4,000 clients, 1,000 documents with 3,000
// defects and 2,000 photo rows.
void queueMixedRows(Device& device, int rows = 10000) {
    ChangeRecorder recorder(device.clock);
    const int documents = rows / 10;
    device.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < documents * 4; ++i) {
            const QString id = QStringLiteral("c-%1").arg(i);
            tx.execute(
                "INSERT INTO clients (id, name, inn, address, phone, created_at, updated_at) VALUES (?, ?, "
                "'7707083893', 'г. Москва, ул. Примерная', '+7 900 000-00-00', 'x', 'x')",
                {id, QStringLiteral("ООО Клиент %1").arg(i)});
            recorder.markUpsert(tx, "clients", id);
        }
        for (int i = 0; i < documents; ++i) {
            const QString id = QStringLiteral("doc-%1").arg(i);
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', 'x', 'x')",
                {id, QString::number(i)});
            recorder.markUpsert(tx, "documents", id);
            for (int d = 0; d < 3; ++d) {
                const QString defect = QStringLiteral("%1-d%2").arg(id).arg(d);
                tx.execute(
                    "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) "
                    "VALUES (?, ?, ?, 'Трещина корпуса', 'x', 'x')",
                    {defect, id, d + 1});
                recorder.markUpsert(tx, "defects", defect);
            }
            for (int p = 0; p < 2; ++p) {
                const QString photo = QStringLiteral("%1-p%2").arg(id).arg(p);
                tx.execute(
                    "INSERT INTO document_photos (id, document_id, created_at, updated_at) VALUES (?, ?, "
                    "'x', 'x')",
                    {photo, id});
                recorder.markUpsert(tx, "document_photos", photo);
            }
        }
    });
}

// Push of 1,000, 10,000 and 50,000 dirty rows of the mix; "ms_per_1000_rows" must stay flat. Building the
// server and the device and taking them down are outside the timed part.
void BM_PushRows(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<Server>();
        auto device = std::make_unique<Device>();
        queueMixedRows(*device, rows);
        const SyncApiClient client = server->client();
        auto push = std::make_unique<SyncPushService>(device->database, client, device->clock);
        device->db()->resetLeaseStatistics();
        server->resetCounters();
        state.ResumeTiming();

        const auto start = Clock_::now();
        const SyncPushOutcome outcome = push->pushPending();
        const double elapsed = msSince(start);

        state.PauseTiming();
        const auto lease = device->db()->leaseStatistics();
        state.counters["ms_per_1000_rows"] = elapsed * 1000.0 / rows;
        state.counters["requests"] = static_cast<double>(server->requests.load());
        state.counters["server_ms"] = static_cast<double>(server->serverMs.load());
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(lease.longestHold).count();
        if (outcome.pushed != rows) {
            state.SkipWithError("not every row was pushed");
        }
        push.reset();
        device.reset();
        server.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PushRows)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_Pull10000RowsIntoAFreshDevice(benchmark::State& state) {
    Server server;
    {
        Device source;
        queueMixedRows(source);
        const SyncApiClient client = server.client();
        SyncPushService(source.database, client, source.clock).pushPending();
    }
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        device.db();
        const SyncApiClient client = server.client();
        SyncApplyService apply(device.database, device.config, device.clock);
        device.db()->resetLeaseStatistics();
        server.resetCounters();
        state.ResumeTiming();

        const int pulled = apply.pullPages(client, 100);

        state.PauseTiming();
        const auto lease = device.db()->leaseStatistics();
        state.counters["requests"] = static_cast<double>(server.requests.load());
        state.counters["server_ms"] = static_cast<double>(server.serverMs.load());
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(lease.longestHold).count();
        if (pulled != 10000) {
            state.SkipWithError("not every row was pulled");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Pull10000RowsIntoAFreshDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `rows` rows of the mix of queueMixedRows, pushed to the server by a device of their own.
void pushMixedRows(const Server& server, int rows) {
    Device source;
    queueMixedRows(source, rows);
    const SyncApiClient client = server.client();
    SyncPushService(source.database, client, source.clock).pushPending();
}

// Runs a Python anchor script and gives the JSON object it prints (empty when it failed).
QJsonObject runPythonAnchor(const QString& script, const QStringList& arguments) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + arguments);
    if (!python.waitForFinished(900'000) || python.exitCode() != 0) {
        python.kill();
        std::fprintf(stderr, "%s\n", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The bases of `count` clients this device holds (none of the pulled rows).
void holdBases(Device& device, int count) {
    device.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < count; ++i) {
            tx.execute(
                "INSERT INTO sync_row_bases (table_name, row_id, server_rev, data) VALUES ('clients', ?, "
                "?, ?)",
                {QStringLiteral("held-%1").arg(i), i + 1,
                 QStringLiteral("{\"name\":\"ООО Клиент %1\",\"inn\":\"7707083893\"}").arg(i)});
        }
    });
}

// A pull of 100,000 rows (the mix of queueMixedRows) onto a device that already holds the bases of 100,000
// other rows: each page of 500 is applied and timed on its own. The time per page must stay flat (the
// first ten pages against the last ten), whatever the number of bases and waiting rows held; the pull
// stores one base more for each row it writes. The server's answers are fetched outside the timed part.
void BM_PullOntoADeviceHolding100000Bases(benchmark::State& state) {
    constexpr int kRows = 100000;
    Server server;
    pushMixedRows(server, kRows);
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        holdBases(device, kRows);
        const SyncApiClient client = server.client();
        SyncApplyService apply(device.database, device.config, device.clock);
        std::vector<double> pageMs;
        qint64 cursor = 0;
        int pulled = 0;
        double totalMs = 0;
        double cpuMs = 0;
        for (int page = 0; page < 1000; ++page) {
            const PullResponse response = client.pull(cursor);
            state.ResumeTiming();
            const auto start = Clock_::now();
            const double cpuStart = bench::threadCpuMs();
            pulled += apply.applyPull(response);
            cpuMs += bench::threadCpuMs() - cpuStart;
            const double ms = msSince(start);
            state.PauseTiming();
            pageMs.push_back(ms);
            totalMs += ms;
            if (!response.hasMore) {
                break;
            }
            cursor = response.nextCursor;
        }
        const auto meanOf = [&](size_t from, size_t to) {
            double sum = 0;
            for (size_t i = from; i < to; ++i) {
                sum += pageMs[i];
            }
            return to > from ? sum / static_cast<double>(to - from) : 0.0;
        };
        const size_t pages = pageMs.size();
        state.counters["pages"] = static_cast<double>(pages);
        state.counters["ms_per_page"] = totalMs / static_cast<double>(std::max<size_t>(pages, 1));
        state.counters["ms_per_page_first_10"] = meanOf(0, std::min<size_t>(10, pages));
        state.counters["ms_per_page_last_10"] = meanOf(pages > 10 ? pages - 10 : 0, pages);
        state.counters["bases_held"] = static_cast<double>(
            device.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_row_bases")).toInt64());
        state.counters["cpu_s"] = cpuMs / 1000.0;
        if (pulled != kRows) {
            state.SkipWithError("not every row was pulled");
        }
        // The anchor in the same run: Python's sqlite3 writing the same rows and bases (see the script).
        if (std::getenv("TOBRIN_BENCH_NO_PYTHON") == nullptr) {
            device.db()->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            const QJsonObject anchor = runPythonAnchor(
                QStringLiteral(TOBRIN_BENCH_SOURCE_DIR "/pull_sqlite3_compare.py"),
                {device.database.databasePath(), device.dir.path() + QStringLiteral("/anchor.sqlite")});
            const double pythonCpu = anchor.value(QStringLiteral("cpu_s")).toDouble();
            state.counters["python_sqlite3_cpu_s"] = pythonCpu;
            state.counters["python_sqlite3_rows"] = anchor.value(QStringLiteral("rows")).toDouble();
            state.counters["cpu_ratio_to_python"] = pythonCpu > 0 ? cpuMs / 1000.0 / pythonCpu : 0.0;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PullOntoADeviceHolding100000Bases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The push of 10,000 rows of the mix beside its anchor, ten times in turns (the anchor, the push, the
// anchor...): Python's sqlite3 doing the push's own work on a copy of the same device database (each row
// read and encoded, its base stored, its outbox entry deleted, its dirty flag cleared; see the script), and
// the push itself against the local server. The push's figure is the CPU of the pushing thread (the
// server's threads apart); medians of the ten, and the median of the ten ratios of each pair.
void BM_PushBesidePythonInTurns(benchmark::State& state) {
    constexpr int kRows = 10000;
    constexpr int kRounds = 10;
    std::vector<double> pythonCpu;
    std::vector<double> pushCpu;
    std::vector<double> ratios;
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            state.PauseTiming();
            auto server = std::make_unique<Server>();
            auto device = std::make_unique<Device>();
            queueMixedRows(*device, kRows);
            device->db()->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            const QJsonObject anchor =
                runPythonAnchor(QStringLiteral(TOBRIN_BENCH_SOURCE_DIR "/push_sqlite3_compare.py"),
                                {device->database.databasePath(), device->dir.path() + QStringLiteral("/anchor.sqlite")});
            const SyncApiClient client = server->client();
            auto push = std::make_unique<SyncPushService>(device->database, client, device->clock);
            state.ResumeTiming();

            const double cpuStart = bench::threadCpuMs();
            const SyncPushOutcome outcome = push->pushPending();
            const double cpuS = (bench::threadCpuMs() - cpuStart) / 1000.0;

            state.PauseTiming();
            const double python = anchor.value(QStringLiteral("cpu_s")).toDouble();
            if (outcome.pushed != kRows || anchor.value(QStringLiteral("rows")).toInt() != kRows || python <= 0) {
                state.SkipWithError("the push or its anchor did not send every row");
                return;
            }
            pythonCpu.push_back(python);
            pushCpu.push_back(cpuS);
            ratios.push_back(cpuS / python);
            push.reset();
            device.reset();
            server.reset();
            state.ResumeTiming();
        }
    }
    state.counters["python_sqlite3_cpu_s"] = median(pythonCpu);
    state.counters["push_cpu_s"] = median(pushCpu);
    state.counters["cpu_ratio_of_medians"] = median(pushCpu) / median(pythonCpu);
    state.counters["cpu_ratio_median_of_pairs"] = median(ratios);
    for (size_t i = 0; i < ratios.size(); ++i) {
        std::fprintf(stderr, "pair %zu: python %.3f s, push %.3f s, %.2fx\n", i + 1, pythonCpu[i], pushCpu[i],
                     ratios[i]);
    }
}
BENCHMARK(BM_PushBesidePythonInTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same pull as a whole (the server's pages fetched as the sync does) while the window reads for 5 ms
// once a frame: how long those reads wait for the lease, and the longest hold of the lease. Arg 0: the log
// checkpointed inside a commit, under the lease; Arg 1: by the connection's thread.
void BM_PullOntoBasesWhileTheWindowReads(benchmark::State& state) {
    constexpr int kRows = 100000;
    Server server;
    pushMixedRows(server, kRows);
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        holdBases(device, kRows);
        const SyncApiClient client = server.client();
        SyncApplyService apply(device.database, device.config, device.clock);
        bench::checkpointAtCommitWhenAsked(*device.db(), state.range(0) == 0);
        device.db()->resetLeaseStatistics();
        state.ResumeTiming();

        bench::UiReadProbe probe(device.database);
        const int pulled = apply.pullPages(client, 1000);
        probe.stop();

        state.PauseTiming();
        probe.report(state);
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        state.counters["lease_holds"] = static_cast<double>(device.db()->leaseStatistics().holds);
        bench::reportCheckpoints(state, *device.db());
        if (pulled != kRows) {
            state.SkipWithError("not every row was pulled");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PullOntoBasesWhileTheWindowReads)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One synced document with 2,000 uploaded photos of 1.5 MB each, their files in its photos folder.
void addDocumentWith2000Photos(Device& device) {
    device.insertDocuments(1, true, "doc");
    QDir().mkpath(device.dir.filePath("documents/doc-0/photos"));
    device.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < 2000; ++i) {
            const QString relative = QStringLiteral("documents/doc-0/photos/p%1.jpg").arg(i);
            QFile file(device.dir.filePath(relative));
            file.open(QIODevice::WriteOnly);
            file.resize(1500 * 1024);
            const QString hash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
            tx.execute(
                "INSERT INTO document_photos (id, document_id, original_path, content_hash, blob_status, "
                "blob_key, dirty, created_at, updated_at) VALUES (?, 'doc-0', ?, ?, 'uploaded', ?, 0, 'x', "
                "'x')",
                {QStringLiteral("photo-%1").arg(i), relative, hash, hash});
        }
    });
}

// 2,000 photo rows already uploaded under their hash, each with a 1.5 MB file (sparse: the cycle must not
// open them, so their content never matters), and a server with nothing new: push, upload, cleanup, pull,
// download and PDF re-linking as a full cycle runs them.
void BM_IdleCycleWith2000Photos(benchmark::State& state) {
    Server server;
    Device device;
    addDocumentWith2000Photos(device);
    device.config.setUserId(server.userId);
    device.config.writeFlag("foreign_documents_cleaned:" + server.userId);
    const SyncApiClient client = server.client();
    for (auto _ : state) {
        device.db()->resetLeaseStatistics();
        SyncPushService push(device.database, client, device.clock);
        SyncApplyService apply(device.database, device.config, device.clock);
        SyncBlobService blobs(device.database, client, device.paths, device.clock);
        push.pushPending();
        int candidates = -1;
        blobs.uploadPending([&](int, int total) { candidates = total; });
        ForeignDocumentCleanup(device.database, device.config).run(client);
        apply.pullPages(client, 100);
        blobs.downloadMissing();
        linkPdfsFor(device.database, device.paths);
        push.stuckCount();
        state.counters["files_opened"] = candidates;
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
    }
}
BENCHMARK(BM_IdleCycleWith2000Photos)->Unit(benchmark::kMillisecond)->UseRealTime();

// `count` synced documents (each with 3 defects, a photo row and an annotation), each with a PDF whose small
// file lies in its generated folder: linked, uploaded, and current (its printed state recorded as made).
void addDocumentsWithPdfs(Device& device, int count, const QString& prefix, bool withPdfs) {
    device.insertDocuments(count, true, prefix);
    device.db()->transaction([&](Transaction& tx) {
        for (const char* table : {"defects", "document_photos", "photo_annotations"}) {
            tx.execute(QStringLiteral("UPDATE %1 SET dirty = 0").arg(QLatin1String(table)));
        }
        if (!withPdfs) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("%1-%2").arg(prefix).arg(i);
            const QString relative = QStringLiteral("generated/%1/%1.pdf").arg(id);
            QDir().mkpath(device.dir.filePath(QStringLiteral("generated/") + id));
            const QByteArray bytes = "%PDF-1.4 " + id.toUtf8();
            QFile file(device.dir.filePath(relative));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.close();
            const QString hash = sha256OfBytes(bytes);
            device.paths.fileHashes().remember(device.dir.filePath(relative), hash);
            tx.execute(
                "INSERT INTO generated_files (id, document_id, file_type, file_path, created_at, updated_at, "
                "content_hash, is_actual, printed_state, blob_status, blob_key, dirty) VALUES (?, ?, 'pdf', ?, "
                "'2026-05-04T10:00:00', '2026-05-04T10:00:00', ?, 1, ?, 'uploaded', ?, 0)",
                {id + "-pdf", id, relative, hash, printedStateOf(tx, id), hash});
            tx.execute("UPDATE documents SET pdf_path = ?, status = 'pdf_generated' WHERE id = ?", {relative, id});
        }
    });
    linkPdfsFor(device.database, device.paths);  // whatever the pass has to settle once
}

// The wall time of the steps of one cycle that look at files, and of the PDF pass.
struct CycleSteps {
    double filesMs = 0;  // upload and download
    double pdfPassMs = 0;
};

// One full cycle as the sync service runs it, without the marks.
CycleSteps runCycle(Device& device, const SyncApiClient& client) {
    CycleSteps steps;
    SyncPushService push(device.database, client, device.clock);
    SyncApplyService apply(device.database, device.config, device.clock);
    SyncBlobService blobs(device.database, client, device.paths, device.clock);
    push.pushPending();
    auto start = Clock_::now();
    blobs.uploadPending({});
    steps.filesMs += msSince(start);
    ForeignDocumentCleanup(device.database, device.config).run(client);
    apply.pullPages(client, 100);
    start = Clock_::now();
    blobs.downloadMissing();
    steps.filesMs += msSince(start);
    start = Clock_::now();
    linkPdfsFor(device.database, device.paths);
    steps.pdfPassMs = msSince(start);
    push.stuckCount();
    return steps;
}

// A sync of one changed row (a client printed by one document, edited here) on a device holding `range(0)`
// documents with PDFs: push, upload, cleanup, pull, download, PDF re-linking. CPU is the main thread's.
void BM_CycleWithOneChangedRow(benchmark::State& state) {
    Server server;
    Device device;
    addDocumentsWithPdfs(device, static_cast<int>(state.range(0)), "doc", true);
    device.db()->transaction([&](Transaction& tx) {
        tx.execute("INSERT INTO clients (id, name, created_at, updated_at, dirty) VALUES ('client-1', "
                   "'ООО Клиент', 'x', 'x', 0)");
        tx.execute("UPDATE documents SET client_id = 'client-1' WHERE id = 'doc-0'");
        // The PDF was made with the client.
        tx.execute("UPDATE generated_files SET printed_state = ? WHERE document_id = 'doc-0'",
                   {printedStateOf(tx, QStringLiteral("doc-0"))});
    });
    linkPdfsFor(device.database, device.paths);
    device.config.setUserId(server.userId);
    device.config.writeFlag("foreign_documents_cleaned:" + server.userId);
    const SyncApiClient client = server.client();
    ChangeRecorder recorder(device.clock);
    runCycle(device, client);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        device.db()->transaction([&](Transaction& tx) {
            tx.execute("UPDATE clients SET name = ? WHERE id = 'client-1'",
                       {QStringLiteral("ООО Клиент %1").arg(++round)});
            recorder.markUpsert(tx, "clients", "client-1");
        });
        device.db()->resetLeaseStatistics();
        state.ResumeTiming();
        const CycleSteps steps = runCycle(device, client);
        state.PauseTiming();
        state.counters["pdf_pass_ms"] = steps.pdfPassMs;
        state.counters["files_ms"] = steps.filesMs;
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        state.ResumeTiming();
    }
    const bool outdated =
        device.db()->queryValue("SELECT is_pdf_outdated FROM documents WHERE id = 'doc-0'").toInt64() == 1;
    state.counters["renamed_pdf_outdated"] = outdated ? 1 : 0;
}
BENCHMARK(BM_CycleWithOneChangedRow)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The idle cycle of BM_IdleCycleWith2000Photos beside 2,000 more documents: Arg 0 without PDFs, Arg 1 each
// with a linked PDF.
void BM_IdleCycleWith2000PhotosAnd2000Documents(benchmark::State& state) {
    Server server;
    Device device;
    addDocumentWith2000Photos(device);
    addDocumentsWithPdfs(device, 2000, "pdf", state.range(0) == 1);
    device.config.setUserId(server.userId);
    device.config.writeFlag("foreign_documents_cleaned:" + server.userId);
    const SyncApiClient client = server.client();
    runCycle(device, client);
    for (auto _ : state) {
        device.db()->resetLeaseStatistics();
        const CycleSteps steps = runCycle(device, client);
        state.counters["pdf_pass_ms"] = steps.pdfPassMs;
        state.counters["files_ms"] = steps.filesMs;
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
    }
}
BENCHMARK(BM_IdleCycleWith2000PhotosAnd2000Documents)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The two devices of BM_IdleCycleWith2000PhotosAnd2000Documents (/0 and /1) in one process, their idle
// cycles taken in turns, so that what the machine does beside them weighs on both alike. Counters: the
// main thread's CPU per cycle of each, and their ratio.
void BM_IdleCyclesWithAndWithoutPdfsInTurns(benchmark::State& state) {
    Server server;
    Device plain;
    Device printed;
    for (Device* device : {&plain, &printed}) {
        addDocumentWith2000Photos(*device);
        addDocumentsWithPdfs(*device, 2000, "pdf", device == &printed);
        device->config.setUserId(server.userId);
        device->config.writeFlag("foreign_documents_cleaned:" + server.userId);
    }
    const SyncApiClient client = server.client();
    runCycle(plain, client);
    runCycle(printed, client);
    double plainMs = 0;
    double printedMs = 0;
    int cycles = 0;
    for (auto _ : state) {
        double start = bench::threadCpuMs();
        runCycle(plain, client);
        plainMs += bench::threadCpuMs() - start;
        start = bench::threadCpuMs();
        runCycle(printed, client);
        printedMs += bench::threadCpuMs() - start;
        ++cycles;
    }
    state.counters["without_pdfs_cpu_ms"] = plainMs / cycles;
    state.counters["with_pdfs_cpu_ms"] = printedMs / cycles;
    state.counters["ratio"] = printedMs / plainMs;
}
BENCHMARK(BM_IdleCyclesWithAndWithoutPdfsInTurns)->Unit(benchmark::kMillisecond)->Iterations(2000);

void BM_ForeignDocumentCleanup(benchmark::State& state) {
    Server server;
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        device.insertDocuments(static_cast<int>(state.range(0)), true, "foreign");
        device.config.setUserId(server.userId);
        const SyncApiClient client = server.client();
        device.db()->resetLeaseStatistics();
        state.ResumeTiming();

        const std::optional<int> removed = ForeignDocumentCleanup(device.database, device.config).run(client);

        state.PauseTiming();
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        if (removed != state.range(0)) {
            state.SkipWithError("not every foreign document was removed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ForeignDocumentCleanup)
    ->Arg(450)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ClaimClearing5000Documents(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        device.insertDocuments(5000, true, "old");
        device.config.writeSetting("previous@example.org");
        device.db()->resetLeaseStatistics();
        state.ResumeTiming();

        const int removed = DeviceOwner(device.database, device.config).claimFor("next@example.org");

        state.PauseTiming();
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        if (removed != 5000) {
            state.SkipWithError("not every document was removed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClaimClearing5000Documents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Another account's sign-in on a device holding 100,002 synchronised rows (16,667 documents, each with
// three defects, a photo and its annotation) while the window reads for 5 ms once a frame: how long those
// reads wait for the lease, and the longest hold of the lease. Arg 0: the log checkpointed inside a commit,
// under the lease; Arg 1: by the connection's thread.
void BM_ClaimOver100000RowsWhileTheWindowReads(benchmark::State& state) {
    constexpr int kDocuments = 16667;
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        device.insertDocuments(kDocuments, true, "old");
        device.config.writeSetting("previous@example.org");
        bench::checkpointAtCommitWhenAsked(*device.db(), state.range(0) == 0);
        device.db()->resetLeaseStatistics();
        state.ResumeTiming();

        bench::UiReadProbe probe(device.database);
        const int removed = DeviceOwner(device.database, device.config).claimFor("next@example.org");
        probe.stop();

        state.PauseTiming();
        probe.report(state);
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        state.counters["lease_holds"] = static_cast<double>(device.db()->leaseStatistics().holds);
        bench::reportCheckpoints(state, *device.db());
        if (removed != kDocuments ||
            device.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM defects")).toInt64() != 0) {
            state.SkipWithError("not every document was removed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClaimOver100000RowsWhileTheWindowReads)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Another organisation taking over a device that holds 100,002 synchronised rows of the previous one (the
// same documents as above, every row synchronised) while the window reads for 5 ms once a frame: how long
// those reads wait for the lease, and the longest hold of the lease.
void BM_OrganisationChangeOver100000RowsWhileTheWindowReads(benchmark::State& state) {
    constexpr int kDocuments = 16667;
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        device.insertDocuments(kDocuments, true, "old");
        device.db()->transaction([](Transaction& tx) {
            for (const char* table : {"defects", "document_photos", "photo_annotations"}) {
                tx.execute(QStringLiteral("UPDATE %1 SET last_synced_at = '2026-05-04T09:00:00'").arg(table));
            }
        });
        device.config.writeSetting("previous@example.org");
        device.config.writeKey(QStringLiteral("device_owner_org"), QStringLiteral("org-1"));
        device.db()->resetLeaseStatistics();
        const DatabaseConnection::CheckpointStatistics before = device.db()->checkpointStatistics();
        state.ResumeTiming();

        bench::UiReadProbe probe(device.database);
        const int removed =
            DeviceOwner(device.database, device.config).claimOrganisation(QStringLiteral("org-2"), QString());
        probe.stop();

        state.PauseTiming();
        probe.report(state);
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        bench::reportCheckpoints(state, *device.db(), before);
        if (removed != kDocuments * 6) {
            state.SkipWithError("not every row was removed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OrganisationChangeOver100000RowsWhileTheWindowReads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

// `clients` clients made on the device, each waiting to be sent (the unsent work another account's
// sign-in sets aside).
void addWaitingClients(Device& device, int clients) {
    ChangeRecorder recorder(device.clock);
    device.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < clients; ++i) {
            const QString id = QStringLiteral("c-%1").arg(i);
            tx.execute(
                "INSERT INTO clients (id, name, inn, address, phone, comment, created_at, updated_at) VALUES "
                "(?, ?, '7707083893', 'г. Москва, ул. Примерная', '+7 900 000-00-00', 'Постоянный клиент', "
                "'x', 'x')",
                {id, QStringLiteral("ООО Клиент %1").arg(i)});
            recorder.markUpsert(tx, "clients", id);
        }
    });
}

// Setting aside the unsent work of 30,000 or 60,000 clients (another account is about to sign in) while
// the window reads for 5 ms once a frame: how long those reads wait, and the longest hold of the lease.
void BM_SetAsideClientsWhileTheWindowReads(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        addWaitingClients(device, clients);
        device.db()->resetLeaseStatistics();
        const DatabaseConnection::CheckpointStatistics before = device.db()->checkpointStatistics();
        state.ResumeTiming();

        bench::UiReadProbe probe(device.database);
        const std::optional<QString> set =
            SetAsideWork(device.database, device.paths, device.clock)
                .setAside(QStringLiteral("previous@example.org"), std::nullopt, QStringLiteral("bench"));
        probe.stop();

        state.PauseTiming();
        probe.report(state);
        bench::reportCheckpoints(state, *device.db(), before);  // those of the setting aside alone
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        state.counters["lease_holds"] = static_cast<double>(device.db()->leaseStatistics().holds);
        if (!set || device.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt64() != 0) {
            state.SkipWithError("the clients were not set aside");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SetAsideClientsWhileTheWindowReads)
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Bringing back the set-aside work of 30,000 or 60,000 clients (its account signed in here again) while
// the window reads for 5 ms once a frame: how long those reads wait, and the longest hold of the lease.
void BM_BringBackClientsWhileTheWindowReads(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Device device;
        addWaitingClients(device, clients);
        const QString owner = QStringLiteral("previous@example.org");
        const std::optional<QString> set =
            SetAsideWork(device.database, device.paths, device.clock).setAside(owner, std::nullopt,
                                                                               QStringLiteral("bench"));
        if (!set) {
            state.SkipWithError("the clients were not set aside");
            break;
        }
        device.db()->resetLeaseStatistics();
        const DatabaseConnection::CheckpointStatistics before = device.db()->checkpointStatistics();
        state.ResumeTiming();

        bench::UiReadProbe probe(device.database);
        const int written = SetAsideWork(device.database, device.paths, device.clock).bringBack(*set, owner, std::nullopt);
        probe.stop();

        state.PauseTiming();
        probe.report(state);
        bench::reportCheckpoints(state, *device.db(), before);  // those of the bring-back alone
        state.counters["longest_lease_ms"] =
            std::chrono::duration<double, std::milli>(device.db()->leaseStatistics().longestHold).count();
        state.counters["lease_holds"] = static_cast<double>(device.db()->leaseStatistics().holds);
        if (written != clients ||
            device.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")).toInt64() != clients) {
            state.SkipWithError("the clients were not brought back");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BringBackClientsWhileTheWindowReads)
    ->Arg(30000)
    ->Arg(60000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The first sync of a fresh device from a server that holds `documents` documents with 5 photos each,
// every photo a 1600 x 1200 camera-like JPEG of its own content (a pool of 25 pictures, each file made
// unique by bytes after its end). One iteration is one full cycle as the sync service runs it: push and
// upload (nothing), cleanup, pull, download of every photo, PDF re-linking and marks. Reports the peak
// memory of the process during the cycle.
void BM_FirstSyncOfAFreshDevice(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    constexpr int kPhotos = 5;
    Server server;
    double photoBytes = 0;
    {
        Device source;
        std::vector<QByteArray> pool;
        for (int i = 0; i < 25; ++i) {
            pool.push_back(bench::cameraLikeJpeg(1600, 1200, static_cast<quint32>(i + 1)));
        }
        ChangeRecorder recorder(source.clock);
        source.insertDocuments(documents, false, "doc");
        source.db()->transaction([&](Transaction& tx) {
            tx.execute("DELETE FROM photo_annotations");
            tx.execute("DELETE FROM document_photos");
            for (int d = 0; d < documents; ++d) {
                const QString document = QStringLiteral("doc-%1").arg(d);
                recorder.markUpsert(tx, "documents", document);
                for (int p = 0; p < kPhotos; ++p) {
                    const QString id = QStringLiteral("%1-p%2").arg(document).arg(p);
                    QByteArray bytes = pool[static_cast<size_t>((d * kPhotos + p) % 25)];
                    bytes.append(id.toUtf8());  // after the end of the picture: a file of its own
                    photoBytes += static_cast<double>(bytes.size());
                    const QString relative =
                        QStringLiteral("tobrin/documents/%1/photos/%2.jpg").arg(document, id);
                    source.paths.writeFile(source.paths.pathIn(relative.split('/')), bytes);
                    tx.execute(
                        "INSERT INTO document_photos (id, document_id, original_path, content_hash, "
                        "created_at, "
                        "updated_at) VALUES (?, ?, ?, ?, 'x', 'x')",
                        {id, document, relative, sha256OfBytes(bytes)});
                    recorder.markUpsert(tx, "document_photos", id);
                }
            }
        });
        const SyncApiClient client = server.client();
        SyncPushService(source.database, client, source.clock).pushPending();
        SyncBlobService(source.database, client, source.paths, source.clock).uploadPending();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<Device>();
        device->config.setUserId(server.userId);
        device->config.writeFlag("foreign_documents_cleaned:" + server.userId);
        SyncMarksRenderer marks(device->database, device->paths);
        const SyncApiClient client = server.client();
        bench::resetPeakResident();
        state.ResumeTiming();

        const SyncSummary summary =
            SyncCycle(device->database, device->config, device->paths, device->clock, marks, {})
                .run(client, SyncRunOptions::fullSync(), {}, {});

        state.PauseTiming();
        state.counters["peak_mib"] = bench::peakResidentMiB();
        state.counters["photos_mib"] = photoBytes / (1024.0 * 1024.0);
        state.counters["downloaded"] = summary.downloaded;
        if (summary.downloaded != documents * kPhotos || !summary.complete()) {
            state.SkipWithError("not every photo arrived");
        }
        device.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSyncOfAFreshDevice)
    ->Arg(200)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

TOBRIN_SERVER_BENCHMARK_MAIN()
