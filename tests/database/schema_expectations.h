#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/database/database_connection.h"

namespace tobrin::test {

// The columns of every table of a new database, in order, written out independently of the schema code.
QMap<QString, QStringList> expectedFreshColumns();
// The 76 index names with "table(columns)" (and " unique", " partial" where they are).
QMap<QString, QString> expectedIndexes();

// What the file holds, read back through SQLite.
QStringList tableNames(DatabaseConnection& db);
QStringList columnNames(DatabaseConnection& db, const QString& table);
// "name type notnull default pk" per column, sorted by name: the schema of a table regardless of order.
QStringList columnShapes(DatabaseConnection& db, const QString& table);
// index name -> "table(columns)" for every index that is not SQLite's own.
QMap<QString, QString> indexes(DatabaseConnection& db);

}  // namespace tobrin::test
