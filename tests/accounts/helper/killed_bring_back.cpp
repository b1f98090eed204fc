// Brings one set of set-aside work back over a documents folder and dies (SIGKILL) just after the
// database statement it is told has run (counted from 1 once the database is open):
//   accounts_killed_bring_back <documents folder> <set file> <owner> <statement number> [rows per transaction]
// A run that never reaches that statement finishes and exits with 0 (2 when the bring-back failed).
#include <QCoreApplication>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/sync/application/set_aside_work.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<int> statements{0};
std::atomic<int> killAt{0};

int onStatement(unsigned /*type*/, void* /*context*/, void* /*statement*/, void* /*sql*/) {
    if (armed.load() && ++statements == killAt.load()) {
        ::raise(SIGKILL);
    }
    return 0;
}

int traceEveryConnection(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, onStatement, nullptr);
    return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr, "usage: <documents folder> <set file> <owner> <statement number> [rows]\n");
        return 64;
    }
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));
    killAt = args[4].toInt();
    tobrin::AppPaths paths(args[1]);
    tobrin::SystemClock clock;
    tobrin::AppDatabase database(paths, clock);
    try {
        database.instance();
        armed = true;
        const int rows =
            args.size() == 6 ? args[5].toInt() : tobrin::SetAsideWork::kBringBackRowsPerTransaction;
        tobrin::SetAsideWork(database, paths, clock, {}, rows).bringBack(args[2], args[3], std::nullopt);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", tobrin::errorText(error).toLocal8Bit().constData());
        return 2;
    }
    database.close();
    return 0;
}
