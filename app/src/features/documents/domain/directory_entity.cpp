#include "features/documents/domain/directory_entity.h"

namespace tobrin {

std::optional<QString> DirectoryEntity::text(const QString& column) const {
    if (!values.has(column)) {
        return std::nullopt;
    }
    return values.optionalText(column);
}

}  // namespace tobrin
