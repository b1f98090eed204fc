/*
 * Raises the counter before signalling, so receivers calling value() read the new number.
 */
#include "features/sync/application/local_data_revision.h"

namespace tobrin {

int LocalDataRevision::bump() {
    ++value_;
    emit changed(value_);
    return value_;
}

}  // namespace tobrin
