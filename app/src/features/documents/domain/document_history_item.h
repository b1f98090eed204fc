#pragma once

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_record.h"

namespace tobrin {

// A document together with its resolved names, as the history and the dashboard list it.
struct DocumentHistoryItem {
    DocumentRecord record;
    DocumentDisplayNames names;
};

}  // namespace tobrin
