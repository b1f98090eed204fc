// Backup and restore of a large installation: photos of 4 MB and a database of about 50 MB, against
// `zip -r -1` of the same tree and `zip -r -1 -n .jpg` (photos stored, as the backup stores them). The photo count is scaled to the free space (at most 1,000; set
// TOBRIN_BENCH_PHOTOS to choose); each run needs about four times the data size free.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "bench_support.h"
#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/disk_io.h"
#include "core/storage/file_tree.h"
#include "core/time/clock.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/maintenance_gate.h"
#include "features/pilot/restore_service.h"
#include "core/database/database_schema.h"
#include "ui_read_probe.h"

namespace tobrin::bench {
namespace {

constexpr qint64 kPhotoBytes = 4LL * 1024 * 1024;
constexpr int kDatabaseMiB = 50;

int fullPhotoCount() {
    if (const QByteArray chosen = qgetenv("TOBRIN_BENCH_PHOTOS"); !chosen.isEmpty()) {
        return chosen.toInt();
    }
    const qint64 free = DiskIo::system().availableBytes(QDir::tempPath());
    return static_cast<int>(std::clamp<qint64>(free / (4 * kPhotoBytes), 8, 1000));
}

qint64 bytesBelow(const QString& folder) {
    qint64 total = 0;
    walkRegularFiles(folder, [&](const QString&, const QFileInfo& info) { total += info.size(); });
    return total;
}

// A documents folder with `photos` JPEG files of 4 MB in document folders and a database of about 50 MB.
struct Installation {
    explicit Installation(int photos, int databaseMiB = kDatabaseMiB)
        : root(dir.path() + QStringLiteral("/docs")), paths((QDir().mkpath(root), root)) {
        database = std::make_unique<AppDatabase>(paths, clock);
        QByteArray jpeg = cameraLikeJpeg(2600, 2000, 7);
        while (jpeg.size() < kPhotoBytes) {
            jpeg += cameraLikeJpeg(1200, 900, static_cast<quint32>(jpeg.size()));
        }
        jpeg.truncate(kPhotoBytes);
        for (int i = 0; i < photos; ++i) {
            const QString folder = root + QStringLiteral("/documents/doc%1/photos").arg(i / 20);
            QDir().mkpath(folder);
            jpeg[i % jpeg.size()] = static_cast<char>(i);
            QFile file(folder + QStringLiteral("/photo_%1.jpg").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(jpeg);
        }
        const auto db = database->instance();
        const QString filler(1000, QLatin1Char('d'));
        for (int batch = 0; batch < databaseMiB; ++batch) {
            db->transaction([&](Transaction& tx) {
                for (int i = 0; i < 1000; ++i) {
                    tx.execute(
                        QStringLiteral(
                            "INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, '', '')"),
                        {QStringLiteral("c%1-%2").arg(batch).arg(i), filler});
                }
            });
        }
        db->query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));  // the log's pages are in the file
        dataBytes = bytesBelow(root);
    }

    QTemporaryDir dir;
    QString root;
    AppPaths paths;
    SystemClock clock;
    std::unique_ptr<AppDatabase> database;
    qint64 dataBytes = 0;
};

Installation& installation(int photos) {
    static std::unique_ptr<Installation> current;
    static int currentPhotos = -1;
    if (currentPhotos != photos) {
        current.reset();
        current = std::make_unique<Installation>(photos);
        currentPhotos = photos;
    }
    return *current;
}

void BM_Backup(benchmark::State& state) {
    Installation& site = installation(static_cast<int>(state.range(0)));
    BackupService backups(*site.database, site.paths, site.clock);
    BackupResult result;
    double peak = 0;
    double longestLeaseMs = 0;
    for (auto _ : state) {
        QDir(site.root + QStringLiteral("/backups")).removeRecursively();
        resetPeakResident();
        const double before = peakResidentMiB();
        site.database->instance()->resetLeaseStatistics();
        result = backups.createBackup();
        peak = peakResidentMiB() - before;
        longestLeaseMs = std::chrono::duration<double, std::milli>(
                             site.database->instance()->leaseStatistics().longestHold)
                             .count();
    }
    state.counters["data_MB"] = static_cast<double>(site.dataBytes) / 1e6;
    state.counters["archive_MB"] = static_cast<double>(result.sizeBytes) / 1e6;
    state.counters["peak_rss_growth_MiB"] = peak;
    state.counters["longest_lease_ms"] = longestLeaseMs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * site.dataBytes);
}

void zipReference(benchmark::State& state, const QStringList& options) {
    Installation& site = installation(static_cast<int>(state.range(0)));
    site.database->close();
    const QString target = site.dir.path() + QStringLiteral("/reference.zip");
    for (auto _ : state) {
        QFile::remove(target);
        QProcess zip;
        zip.setWorkingDirectory(site.root);
        zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-r"), QStringLiteral("-1"), QStringLiteral("-q")} +
                                             options +
                                             QStringList{target, QStringLiteral("."), QStringLiteral("-x"),
                                                         QStringLiteral("backups/*"), QStringLiteral("tmp/*")});
        zip.waitForFinished(-1);
        if (zip.exitCode() != 0) {
            state.SkipWithError("zip failed");
        }
    }
    state.counters["archive_MB"] = static_cast<double>(QFileInfo(target).size()) / 1e6;
    QFile::remove(target);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * site.dataBytes);
}

void BM_ZipReference(benchmark::State& state) {
    zipReference(state, {});
}

// Photos stored without Deflate, everything else at level 1: what the backup does.
void BM_ZipStoreJpegReference(benchmark::State& state) {
    zipReference(state, {QStringLiteral("-n"), QStringLiteral(".jpg")});
}

void BM_Restore(benchmark::State& state) {
    Installation& site = installation(static_cast<int>(state.range(0)));
    BackupService backups(*site.database, site.paths, site.clock);
    const QString archive = site.dir.path() + QStringLiteral("/restore_me.zip");
    QFile::remove(archive);
    QFile::rename(backups.createBackup().path, archive);
    MaintenanceGate gate(*site.database);
    RestoreService restorer(*site.database, site.paths, site.clock, backups, gate);
    qint64 extraPeak = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<qint64> peak{0};
        // The extra disk: the unpacked archive (staging) and the safety copy of the live database. The
        // rollback folder only holds live files moved aside, which took no new space.
        const QString tmp = site.root + QStringLiteral("/tmp");
        std::thread sampler([&] {
            for (int i = 0; i < 100000 && !done.load(); ++i) {
                qint64 used =
                    QFileInfo(site.root + QLatin1Char('/') + RestoreService::safetyCopyName()).size();
                for (const QFileInfo& entry : QDir(tmp).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    if (entry.fileName().startsWith(QLatin1String("tobrin_restore_"))) {
                        try {
                            used += bytesBelow(entry.absoluteFilePath());
                        } catch (const StateError&) {
                            // moved away while counted
                        }
                    } else {
                        used += QFileInfo(entry.absoluteFilePath() + QStringLiteral("/safety_copy.sqlite"))
                                    .size();
                    }
                }
                peak = std::max(peak.load(), used);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        restorer.restore(archive);
        done = true;
        sampler.join();
        extraPeak = peak.load();
    }
    state.counters["extra_disk_MB"] = static_cast<double>(extraPeak) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * site.dataBytes);
    QFile::remove(archive);
}

// CPU time in milliseconds of this process (every thread) and of its children that were waited for.
double processCpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A restore beside `unzip` of the same archive into a scratch folder of the same file system, in turns
// (unzip, restore, outlook and restore, unzip...): the CPU of each (the restore's: every thread of this
// process, the unzip's: the child's), medians of the rounds, and their ratios. Only a ratio taken in one
// run compares: both move with the machine's load.
void BM_RestoreBesideUnzip(benchmark::State& state) {
    Installation site(static_cast<int>(state.range(0)));
    BackupService backups(*site.database, site.paths, site.clock);
    const QString archive = site.dir.path() + QStringLiteral("/restore_me.zip");
    QFile::remove(archive);
    QFile::rename(backups.createBackup().path, archive);
    MaintenanceGate gate(*site.database);
    RestoreService restorer(*site.database, site.paths, site.clock, backups, gate);
    const QString scratch = site.root + QStringLiteral("/tmp/unzip_reference");
    std::vector<double> unzipCpu;
    std::vector<double> restoreCpu;
    std::vector<double> restoreWall;
    std::vector<double> openCpu;
    std::vector<double> withOutlookCpu;
    for (auto _ : state) {
        for (int round = 0; round < static_cast<int>(state.range(1)); ++round) {
            QDir(scratch).removeRecursively();
            QDir().mkpath(scratch);
            const double childrenBefore = processCpuMs(RUSAGE_CHILDREN);
            QProcess unzip;
            unzip.start(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), scratch});
            unzip.waitForFinished(-1);
            if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0) {
                state.SkipWithError("unzip failed");
                return;
            }
            unzipCpu.push_back(processCpuMs(RUSAGE_CHILDREN) - childrenBefore);
            QDir(scratch).removeRecursively();
            site.database->instance();  // open, as the application is when it restores
            const double before = processCpuMs(RUSAGE_SELF);
            QElapsedTimer wall;
            wall.start();
            restorer.restore(archive);
            restoreCpu.push_back(processCpuMs(RUSAGE_SELF) - before);
            restoreWall.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
            const double opened = processCpuMs(RUSAGE_SELF);
            site.database->instance();  // the restored file's first open, as the splash opens it
            openCpu.push_back(processCpuMs(RUSAGE_SELF) - opened);
            // As the settings screen runs it: the outlook of the archive before the question, then the
            // restore.
            const double asked = processCpuMs(RUSAGE_SELF);
            restorer.outlook(archive);
            restorer.restore(archive);
            withOutlookCpu.push_back(processCpuMs(RUSAGE_SELF) - asked);
            site.database->instance();
        }
    }
    state.counters["unzip_cpu_ms"] = medianOf(unzipCpu);
    state.counters["restore_cpu_ms"] = medianOf(restoreCpu);
    state.counters["restore_wall_ms"] = medianOf(restoreWall);
    state.counters["first_open_cpu_ms"] = medianOf(openCpu);
    state.counters["restore_to_unzip"] = medianOf(restoreCpu) / medianOf(unzipCpu);
    state.counters["outlook_and_restore_cpu_ms"] = medianOf(withOutlookCpu);
    state.counters["outlook_and_restore_to_unzip"] = medianOf(withOutlookCpu) / medianOf(unzipCpu);
    state.counters["archive_MB"] = static_cast<double>(QFileInfo(archive).size()) / 1e6;
    state.counters["data_MB"] = static_cast<double>(site.dataBytes) / 1e6;
    QFile::remove(archive);
}

// A restore while the window reads for 5 ms once a frame, asking the database for its connection each
// time as the screens do: how long a read waits, from the question to the lease, across the restore
// (the safety copy of the live database, the swap of the files, the first open of the restored file).
void BM_RestoreWhileTheWindowReads(benchmark::State& state) {
    // Arg thousands of rows of 1 KB (50: about 300 MB with the indexes) and 8 photos: the restore needs
    // about four times that free.
    Installation site(8, static_cast<int>(state.range(0)));
    BackupService backups(*site.database, site.paths, site.clock);
    const QString archive = site.dir.path() + QStringLiteral("/restore_me.zip");
    QFile::remove(archive);
    QFile::rename(backups.createBackup().path, archive);
    MaintenanceGate gate(*site.database);
    RestoreService restorer(*site.database, site.paths, site.clock, backups, gate);
    for (auto _ : state) {
        std::optional<UiReadProbe> probe(std::in_place, *site.database, true);
        restorer.restore(archive);
        site.database->instance();  // the restored file opened, as the splash opens it
        probe->stop();
        probe->report(state);
    }
    state.counters["live_database_MB"] =
        static_cast<double>(QFileInfo(site.root + QLatin1Char('/') + DatabaseSchema::fileName()).size()) / 1e6;
    QFile::remove(archive);
}

// Each size is built once and measured by all three, the smaller first (the peak memory of the two
// backups shows whether it grows with the data).
const bool kRegistered = [] {
    const int full = fullPhotoCount();
    for (const int photos : {std::max(2, full / 4), full}) {
        for (const auto& [name, function] :
             {std::pair{"BM_Backup", &BM_Backup}, std::pair{"BM_ZipStoreJpegReference", &BM_ZipStoreJpegReference},
              std::pair{"BM_ZipReference", &BM_ZipReference}, std::pair{"BM_Restore", &BM_Restore}}) {
            benchmark::RegisterBenchmark(name, function)
                ->Arg(photos)
                ->Unit(benchmark::kSecond)
                ->Iterations(1)
                ->UseRealTime();
        }
    }
    // 25 photos of 4 MB and 50,000 rows of 1 KB, five rounds.
    benchmark::RegisterBenchmark("BM_RestoreBesideUnzip", &BM_RestoreBesideUnzip)
        ->Args({25, 5})
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_RestoreWhileTheWindowReads", &BM_RestoreWhileTheWindowReads)
        ->Arg(kDatabaseMiB)
        ->Unit(benchmark::kSecond)
        ->Iterations(2)
        ->UseRealTime();
    return true;
}();

}  // namespace
}  // namespace tobrin::bench

TOBRIN_BENCHMARK_MAIN_WITH_GUI()
