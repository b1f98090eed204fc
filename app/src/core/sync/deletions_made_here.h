#pragma once

#include <QString>

#include "core/database/sql_value.h"

namespace tobrin {

class SqlSession;

// The deletions the user made on this device, kept in the device-local table deletions_made_here (keyed by
// table and id) with the deletion time: a document, and a row deleted on its own (the rows a document's
// deletion takes go with the document). When a later change made elsewhere undoes such a deletion, this
// device, and only this one, is told; a device that only passed the deletion on holds no entry of it.
// Every call runs under the caller's lease or transaction.
class DeletionsMadeHere {
  public:
    static void record(SqlSession& session, const QString& table, const QString& id,
                       const QString& deletedAt);
    // True when the row's deletion at `deletedAt` is the one made here.
    static bool holds(SqlSession& session, const QString& table, const QString& id,
                      const SqlValue& deletedAt);
    static void clearAll(SqlSession& session);
};

}  // namespace tobrin
