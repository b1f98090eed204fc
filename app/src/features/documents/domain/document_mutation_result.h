#pragma once

#include <optional>

#include "features/documents/domain/document_status.h"

namespace tobrin {

// What an edit does to a document's status and PDF flag.
struct DocumentMutationResult {
    std::optional<DocumentStatus> status;
    std::optional<bool> isPdfOutdated;

    // Nothing changes.
    static DocumentMutationResult none() { return {}; }
    // The document had a PDF: it is now changed after generation and its PDF is outdated.
    static DocumentMutationResult changedAfterPdf() { return {DocumentStatus::changedAfterPdfGeneration, true}; }

    friend bool operator==(const DocumentMutationResult&, const DocumentMutationResult&) = default;
};

}  // namespace tobrin
