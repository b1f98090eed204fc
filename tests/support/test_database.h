#pragma once

#include <QString>

#include <memory>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "support/manual_clock.h"
#include "support/temp_documents_dir.h"

namespace tobrin::test {

// A documents folder of its own with paths, a manual clock and an AppDatabase over it: the real SQLite
// file "tobrin_v0_001.sqlite" in a temporary folder. Not opened until the first instance().
//   TestDatabase t;  auto db = t.connection();  t.clock.advanceSeconds(5);
struct TestDatabase {
    TestDatabase() : paths(dir.path()), database(std::make_unique<AppDatabase>(paths, clock)) {}

    std::shared_ptr<DatabaseConnection> connection() { return database->instance(); }
    QString databasePath() const { return database->databasePath(); }

    TempDocumentsDir dir;
    AppPaths paths;
    ManualClock clock;
    std::unique_ptr<AppDatabase> database;
};

}  // namespace tobrin::test
