// A fresh device filled by its first sync, beside rsync of the same folder over loopback in the same run:
// a source device holds `documents` documents with 5 photos each (1600 x 1200 camera-like JPEGs, 1.24 MB
// each, every file of its own content), has sent them to the local sync server and serves them as a peer
// host. One iteration times, pair by pair:
//   rsync_s   rsync of the source's documents folder from an rsync daemon on 127.0.0.1 into an empty folder;
//   server_s  the full first sync cycle of a fresh device from the server (pull, download and check of
//             every photo, PDF re-linking, marks);
//   rsync2_s  rsync again, right before the next;
//   peer_s    the first peer exchange of a fresh device with the source's host (manifest, rows, every file).
// The ratios compare each with the rsync run beside it; server_cpu_s and peer_cpu_s are this process's CPU
// time in each window (both sides: the in-process server or host as well as the receiving device). Every
// copy is removed before the next starts.
// Needs rsync; `/800` needs about 16 GB free in the temporary folder.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/sync/application/sync_blob_service.h"
#include "features/sync/application/sync_cycle.h"
#include "features/sync/application/sync_marks_renderer.h"
#include "features/sync/application/sync_push_service.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/data/peer_client.h"
#include "features/sync/peer/data/peer_host.h"
#include "features/sync/peer/data/peer_repository.h"
#include "platform/host/secure_key_store.h"
#include "server_store.h"
#include "sync_server.h"

namespace {

using namespace tobrin;

constexpr int kPhotosPerDocument = 5;

struct Server {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-fill-server-XXXXXX")};
    std::unique_ptr<server::SyncServer> server;
    QString baseUrl;
    QString token;
    QString userId;
    QString orgId;

    Server() {
        server::SyncServer::Options options;
        options.dataDir = dir.path().toStdString();
        options.passwordIterations = 1000;
        server = std::make_unique<server::SyncServer>(options);
        server->start();
        baseUrl = QString::fromStdString(server->baseUrl());
        SyncApiClient anonymous(baseUrl);
        const QString code = QString::fromStdString(server->store().createRegistrationCode());
        anonymous.registerOrganization(code, "fill@example.org", "Bench", "bench-pass-1");
        const AuthSession session = anonymous.login("fill@example.org", "bench-pass-1");
        token = session.accessToken;
        userId = session.userId.value_or(QString());
        orgId = session.orgId.value_or(QString());
    }
    SyncApiClient client() const { return SyncApiClient(baseUrl, token); }
};

struct Device {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-fill-device-XXXXXX")};
    AppPaths paths{dir.path()};
    SystemClock clock;
    AppDatabase database{paths, clock};
    SecureKeyStore secure{nullptr};
    SyncConfigStore config{database, secure, clock};
    std::optional<QString> org;
    PeerRepository peer{PeerRepository::Collaborators{database, paths, clock, [this] { return org; }}};

    std::shared_ptr<DatabaseConnection> db() { return database.instance(); }
};

// Documents with their photos, written as the photo import writes them (the hash taken from the bytes
// that were written), queued for the server. Gives the bytes of all photos.
double fillSource(Device& source, int documents) {
    std::vector<QByteArray> pool;
    for (int i = 0; i < 25; ++i) {
        pool.push_back(bench::cameraLikeJpeg(1600, 1200, static_cast<quint32>(i + 1)));
    }
    double bytesTotal = 0;
    ChangeRecorder recorder(source.clock);
    source.db()->transaction([&](Transaction& tx) {
        for (int d = 0; d < documents; ++d) {
            const QString document = QStringLiteral("doc-%1").arg(d);
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', '2026-05-04T09:00:00.000', "
                "'2026-05-04T09:00:00.000')",
                {document, QString::number(d + 1)});
            recorder.markUpsert(tx, "documents", document);
            for (int p = 0; p < kPhotosPerDocument; ++p) {
                const QString id = QStringLiteral("%1-p%2").arg(document).arg(p);
                QByteArray bytes = pool[static_cast<size_t>((d * kPhotosPerDocument + p) % 25)];
                bytes.append(id.toUtf8());  // after the end of the picture: a file of its own
                bytesTotal += static_cast<double>(bytes.size());
                const QString relative = QStringLiteral("tobrin/documents/%1/photos/%2.jpg").arg(document, id);
                const QString file = source.paths.pathIn(relative.split('/'));
                source.paths.writeFile(file, bytes);
                const QString hash = sha256OfBytes(bytes);
                source.paths.fileHashes().remember(file, hash);
                tx.execute(
                    "INSERT INTO document_photos (id, document_id, original_path, content_hash, created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, '2026-05-04T09:00:00.000', '2026-05-04T09:00:00.000')",
                    {id, document, relative, hash});
                recorder.markUpsert(tx, "document_photos", id);
            }
        }
    });
    return bytesTotal;
}

// An rsync daemon serving one folder read-only on 127.0.0.1.
struct RsyncDaemon {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tobrin-fill-rsyncd-XXXXXX")};
    QProcess process;
    int port = 0;

    explicit RsyncDaemon(const QString& folder) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QFile config(dir.filePath("rsyncd.conf"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("use chroot = no\nuid = %3\ngid = %4\npid file = %1/pid\nlog file = %1/log\n[docs]\n"
                                    "path = %2\nread only = yes\n")
                         .arg(dir.path(), folder, QString::number(::getuid()), QString::number(::getgid()))
                         .toUtf8());
        config.close();
        process.start("rsync", {"--daemon", "--no-detach", "--address=127.0.0.1",
                                QStringLiteral("--port=%1").arg(port), "--config=" + config.fileName()});
        process.waitForStarted();
        QElapsedTimer bound;
        bound.start();
        while (bound.elapsed() < 10'000) {  // until it listens
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            if (socket.waitForConnected(200)) {
                break;
            }
            QThread::msleep(50);
        }
    }
    ~RsyncDaemon() {
        process.terminate();
        process.waitForFinished(5000);
    }

    // Copies the whole folder into an empty one; gives the seconds it took.
    double copy() const {
        QTemporaryDir target{QDir::tempPath() + QStringLiteral("/tobrin-fill-rsync-XXXXXX")};
        QElapsedTimer timer;
        timer.start();
        QProcess::execute("rsync", {"-a", QStringLiteral("rsync://127.0.0.1:%1/docs/").arg(port),
                                    target.path() + "/"});
        return static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
};

double seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

// CPU seconds (user and system) of this process until now: every thread, the in-process server and peer
// host included.
double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto toSeconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// With TOBRIN_FILL_WINDOWS set, each timed window is written to stderr as its start and end on the
// monotonic clock (seconds), to cut a profile (`perf record -k CLOCK_MONOTONIC`) to that window.
void noteWindow(const char* name, const QElapsedTimer& timer) {
    if (qEnvironmentVariableIsSet("TOBRIN_FILL_WINDOWS")) {
        const double start = static_cast<double>(timer.msecsSinceReference()) / 1e3;
        std::fprintf(stderr, "window %s %.3f %.3f\n", name, start, start + seconds(timer));
    }
}

void BM_FirstFillBesideRsync(benchmark::State& state) {
    const int documents = static_cast<int>(state.range(0));
    Server server;
    Device source;
    const double bytesTotal = fillSource(source, documents);
    {
        const SyncApiClient client = server.client();
        SyncPushService(source.database, client, source.clock).pushPending();
        SyncBlobService(source.database, client, source.paths, source.clock).uploadPending();
    }
    // The company the source signed in to: the rows written here carry no org_id of their own, and a
    // host without a company cannot pair.
    source.org = server.orgId;
    source.db();
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("bench"), {}, [&] { return source.org; }, source.peer,
        PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    host.start();
    RsyncDaemon rsync(source.dir.path());

    for (auto _ : state) {
        const double rsyncSeconds = rsync.copy();

        double serverSeconds = 0;
        double serverCpu = 0;
        {
            auto device = std::make_unique<Device>();
            device->config.setUserId(server.userId);
            device->config.writeFlag("foreign_documents_cleaned:" + server.userId);
            SyncMarksRenderer marks(device->database, device->paths);
            const SyncApiClient client = server.client();
            const double cpuBefore = processCpuSeconds();
            QElapsedTimer timer;
            timer.start();
            const SyncSummary summary =
                SyncCycle(device->database, device->config, device->paths, device->clock, marks, {})
                    .run(client, SyncRunOptions::fullSync(), {}, {});
            serverSeconds = seconds(timer);
            serverCpu = processCpuSeconds() - cpuBefore;
            noteWindow("server", timer);
            if (summary.downloaded != documents * kPhotosPerDocument || !summary.complete()) {
                state.SkipWithError("not every photo arrived from the server");
            }
        }

        const double rsyncSecondsAgain = rsync.copy();

        double peerSeconds = 0;
        double peerCpu = 0;
        {
            auto device = std::make_unique<Device>();
            device->org = source.org;
            device->db();
            const double cpuBefore = processCpuSeconds();
            QElapsedTimer timer;
            timer.start();
            PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(host.port()));
            client.pair(host.code(), server.userId, QStringLiteral("admin"));  // sees every document
            // With TOBRIN_FILL_WINDOWS set: when each stage of the exchange began, from the start, with the
            // rows written and the files kept by then.
            int stageSeen = -1;
            PeerSyncSummary sofar;
            const auto stages = [&](PeerSyncStage stage, int, int) {
                if (static_cast<int>(stage) != stageSeen &&
                    qEnvironmentVariableIsSet("TOBRIN_FILL_WINDOWS")) {
                    stageSeen = static_cast<int>(stage);
                    std::fprintf(stderr, "peer stage %d at %.3f s (rows %d, files %d)\n", stageSeen,
                                 seconds(timer), sofar.rowsIn, sofar.filesIn);
                }
            };
            const PeerSyncSummary summary =
                PeerSyncService(device->peer).syncWith(client, stages, {}, &sofar);
            peerSeconds = seconds(timer);
            peerCpu = processCpuSeconds() - cpuBefore;
            noteWindow("peer", timer);
            if (summary.filesIn != documents * kPhotosPerDocument) {
                const std::string message = QStringLiteral("%1 of %2 photos arrived from the peer")
                                                .arg(summary.filesIn)
                                                .arg(documents * kPhotosPerDocument)
                                                .toStdString();
                state.SkipWithError(message.c_str());
            }
        }

        state.counters["gib"] = bytesTotal / (1024.0 * 1024.0 * 1024.0);
        state.counters["rsync_s"] = rsyncSeconds;
        state.counters["server_s"] = serverSeconds;
        state.counters["server_ratio"] = serverSeconds / rsyncSeconds;
        state.counters["rsync2_s"] = rsyncSecondsAgain;
        state.counters["peer_s"] = peerSeconds;
        state.counters["peer_ratio"] = peerSeconds / rsyncSecondsAgain;
        state.counters["server_cpu_s"] = serverCpu;
        state.counters["peer_cpu_s"] = peerCpu;
        state.counters["ms_per_photo_server"] = serverSeconds * 1000.0 / (documents * kPhotosPerDocument);
        state.counters["ms_per_photo_peer"] = peerSeconds * 1000.0 / (documents * kPhotosPerDocument);
    }
}
BENCHMARK(BM_FirstFillBesideRsync)
    ->Arg(200)
    ->Arg(400)
    ->Arg(800)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    tobrin::server::tuneMemoryForServing();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
