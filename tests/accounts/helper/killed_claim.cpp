// Gives the device of a documents folder to another account (DeviceOwner::claimFor) and dies (SIGKILL) just
// after the database statement it is told has run (counted from 1 once the database is open):
//   accounts_killed_claim <documents folder> <account> <statement number>
// A run that never reaches that statement finishes, prints the number of statements it ran and the most rows
// one DELETE removed, and exits with 0 (2 when the claim failed).
#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <exception>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/host/secure_key_store.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<int> statements{0};
std::atomic<int> killAt{0};
std::atomic<int> mostDeleted{0};

int onStatement(unsigned /*type*/, void* context, void* statement, void* /*sql*/) {
    if (!armed.load()) {
        return 0;
    }
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (text != nullptr && std::strncmp(text, "DELETE", 6) == 0) {
        mostDeleted = std::max(mostDeleted.load(), sqlite3_changes(static_cast<sqlite3*>(context)));
    }
    if (++statements == killAt.load()) {
        ::raise(SIGKILL);
    }
    return 0;
}

int traceEveryConnection(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, onStatement, db);
    return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: <documents folder> <account> <statement number>\n");
        return 64;
    }
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));
    killAt = args[3].toInt();
    tobrin::AppPaths paths(args[1]);
    tobrin::SystemClock clock;
    tobrin::AppDatabase database(paths, clock);
    const tobrin::SecureKeyStore secure(nullptr);
    const tobrin::SyncConfigStore config(database, secure, clock);
    try {
        database.instance();
        armed = true;
        tobrin::DeviceOwner(database, config).claimFor(args[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", tobrin::errorText(error).toLocal8Bit().constData());
        return 2;
    }
    armed = false;
    std::fprintf(stdout, "%d %d\n", statements.load(), mostDeleted.load());
    database.close();
    return 0;
}
