#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace tobrin {

class SqlSession;
class SqlValue;
class StatementCache;
class SyncColumnCache;

// The demo set stays on this device: the rows of the synchronised tables marked `is_demo` = 1 and the
// rows that hang on them (a demo document's defects, stages, signatures, photos and their annotations),
// as "table|id" keys. Neither the push nor a peer exchange hands them on.
QSet<QString> demoRowKeys(SqlSession& session);

// The same question for single rows, for a step that looks at a few rows of a large table: reads the
// row and, when it is not marked itself, the parents it hangs on. Answers are kept while its lease is
// held (one batch); never keep one beyond it.
class DemoRowCheck {
  public:
    DemoRowCheck(StatementCache& statements, SyncColumnCache& columns);

    // True when the row `id` of the synchronised `table` is demo data (false for a row that is not here).
    bool isDemo(const QString& table, const QString& id);
    // The same for a row already read: `marked` is its is_demo value and `parent` the value of its parent
    // column (NULL for a table without one).
    bool isDemoRow(const QString& table, const QString& id, const SqlValue& marked, const SqlValue& parent);

  private:
    StatementCache& statements_;
    SyncColumnCache& columns_;
    QHash<QString, bool> known_;
};

}  // namespace tobrin
