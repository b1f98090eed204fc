#pragma once

#include <QString>

#include <optional>

#include "core/time/local_date_time.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

// One row of a reference directory as the screens use it. Built only by DirectoryRepository.
struct DirectoryEntity {
    QString id;
    QString title;                    // the title column, or "Без названия" when it is blank
    std::optional<QString> subtitle;  // none when the directory has no subtitle column
    RowMap values;                    // every column of the row; clients carry their normalised client_type
    LocalDateTime updatedAt;

    // The text of `column`, or none when it is NULL or the row has no such column.
    std::optional<QString> text(const QString& column) const;
};

// The resolved texts of a document's company, client and equipment, with flags for referenced rows
// that no longer exist.
struct DocumentDisplayNames {
    std::optional<QString> companyName;
    std::optional<QString> clientName;
    std::optional<QString> clientType;
    std::optional<QString> clientInn;
    std::optional<QString> clientPhone;
    std::optional<QString> equipmentTitle;
    bool companyMissing = false;
    bool clientMissing = false;
    bool equipmentMissing = false;

    friend bool operator==(const DocumentDisplayNames&, const DocumentDisplayNames&) = default;
};

}  // namespace tobrin
