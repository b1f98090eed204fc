/*
 * Turns a fresh Qt UUID into bare id text.
 */
#include "core/sync/uuid_generator.h"

#include <QUuid>

namespace tobrin {

QString randomUuidV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace tobrin
