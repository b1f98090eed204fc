#pragma once

#include <QString>
#include <QStringList>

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

// What a device was told of its work (the losses it lists), oldest first, each as "kind table", with
// " column=value" where a field was lost ("<none>" for no value); only the unseen ones unless `all`.
inline QStringList lossesTold(DatabaseConnection& db, bool all = false) {
    QStringList told;
    for (const SqlRow& row :
         db.query(QStringLiteral("SELECT kind, table_name, column_name, lost_value FROM sync_lost_fields %1 ORDER BY id")
                      .arg(all ? QString() : QStringLiteral("WHERE seen = 0")))) {
        QString entry = row.textOr("kind", QString()) + " " + row.textOr("table_name", QString());
        if (const QString column = row.textOr("column_name", QString()); !column.isEmpty()) {
            entry += " " + column + "=" + row.textOr("lost_value", QStringLiteral("<none>"));
        }
        told << entry;
    }
    return told;
}

}  // namespace tobrin::test
