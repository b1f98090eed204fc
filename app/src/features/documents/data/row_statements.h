#pragma once

#include <QString>
#include <QStringList>

#include "features/documents/domain/row_map.h"

namespace tobrin {

class SqlSession;

// Statements built from a row's columns. Table and column names are quoted identifiers; callers pass
// only names from their fixed lists, values are bound parameters.
namespace rowsql {

// "?,?,?" for `count` parameters.
QString placeholders(int count);
// INSERT of the row's columns.
void insert(SqlSession& session, const QString& table, const RowMap& row);
// INSERT of the row's columns, or on a stored row with the same id an update of exactly those columns
// (never the sync or blob columns); `extraAssignments` are added to the update ("deleted_at = NULL").
void upsert(SqlSession& session, const QString& table, const RowMap& row, const QStringList& extraAssignments = {});
// UPDATE of the given columns of the row with `id`; `condition` is added to "id = ?" ("AND deleted_at IS
// NULL"). Returns the number of rows changed.
int updateById(SqlSession& session, const QString& table, const RowMap& values, const QString& id,
               const QString& condition = {});

}  // namespace rowsql

}  // namespace tobrin
