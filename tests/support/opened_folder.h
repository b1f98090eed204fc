#pragma once

#include <QString>

#include <memory>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/host/secure_key_store.h"

namespace tobrin::test {

// A documents folder opened as the program opens it, without a window: its paths, the system clock, the
// database and the sync settings over a key store of no host.
//   OpenedFolder folder(dir.path());  folder.config.writeSetting(...);  folder.db()->query(...);
struct OpenedFolder {
    explicit OpenedFolder(const QString& root) : paths(root) {}
    std::shared_ptr<DatabaseConnection> db() { return database.instance(); }

    AppPaths paths;
    SystemClock clock;
    AppDatabase database{paths, clock};
    SecureKeyStore secure{nullptr};
    SyncConfigStore config{database, secure, clock};
};

}  // namespace tobrin::test
