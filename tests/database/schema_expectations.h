#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/database/database_connection.h"

namespace tobrin::test {

// The columns of every table of a new database, in order, written out independently of the schema code.
QMap<QString, QStringList> expectedFreshColumns();
// The 48 index names (47 plain and the unique outbox index) with "table(columns)".
QMap<QString, QString> expectedIndexes();

// What the file holds, read back through SQLite.
QStringList tableNames(DatabaseConnection& db);
QStringList columnNames(DatabaseConnection& db, const QString& table);
// "name type notnull default pk" per column, sorted by name: the schema of a table regardless of order.
QStringList columnShapes(DatabaseConnection& db, const QString& table);
// index name -> "table(columns)" for every index that is not SQLite's own.
QMap<QString, QString> indexes(DatabaseConnection& db);

}  // namespace tobrin::test
