// Runs one backup or restore over a documents folder and dies (SIGKILL) at the step it is told:
//   backup_restore_killed_run restore <documents folder> <archive> <rename number>
//   backup_restore_killed_run backup <documents folder> <bytes written>
//   backup_restore_killed_run restore-at-clock <documents folder> <archive> <clock reading number>
// A step the run never reaches lets it finish; it then exits with 0 (or 2 when the work failed).
#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/maintenance_gate.h"
#include "features/pilot/restore_service.h"
#include "support/faulty_disk_io.h"

namespace {

// The system's time; the process dies (SIGKILL) at the chosen reading: the restore reads the clock where
// it marks the unpacked database and where it prepares it for its open.
class KillingClock final : public tobrin::Clock {
  public:
    std::atomic<int> killAtReading{0};
    tobrin::LocalDateTime now() const override {
        if (++readings_ == killAtReading.load()) {
            ::raise(SIGKILL);
        }
        return system_.now();
    }

  private:
    tobrin::SystemClock system_;
    mutable std::atomic<int> readings_{0};
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: restore <root> <archive> <rename> | backup <root> <bytes>\n");
        return 64;
    }
    const QString mode = args[1];
    tobrin::AppPaths paths(args[2]);
    KillingClock clock;
    tobrin::test::FaultyDiskIo io;
    tobrin::AppDatabase database(paths, clock);
    tobrin::BackupService backups(database, paths, clock, io);
    tobrin::MaintenanceGate gate(database);
    tobrin::RestoreService restorer(database, paths, clock, backups, gate, io);
    try {
        if (mode == QLatin1String("restore") && args.size() == 5) {
            io.killAtRename = args[4].toInt();
            restorer.restore(args[3]);
        } else if (mode == QLatin1String("restore-at-clock") && args.size() == 5) {
            // As in the application: the database is open when the restore starts, and opened again after.
            clock.killAtReading = args[4].toInt();
            database.instance();
            restorer.restore(args[3]);
            database.instance();
        } else if (mode == QLatin1String("backup")) {
            io.killAfterBytes = args[3].toLongLong();
            backups.createBackup();
        } else {
            return 64;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", tobrin::errorText(error).toLocal8Bit().constData());
        return 2;
    }
    database.close();
    return 0;
}
