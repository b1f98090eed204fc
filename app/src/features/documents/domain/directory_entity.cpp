#include "features/documents/domain/directory_entity.h"

namespace tobrin {

std::optional<QString> DirectoryEntity::text(const QString& column) const {
    const SqlValue value = values.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toText();
}

}  // namespace tobrin
