#pragma once

#include <QSet>
#include <QString>

namespace tobrin {

class SqlSession;

// The demo set stays on this device: the rows of the synchronised tables marked `is_demo` = 1 and the
// rows that hang on them (a demo document's defects, stages, signatures, photos and their annotations),
// as "table|id" keys. Neither the push nor a peer exchange hands them on.
QSet<QString> demoRowKeys(SqlSession& session);

}  // namespace tobrin
