/*
 * Maps each document status to its storage text and back. The reverse direction searches with the
 * forward one, so the texts are spelled once and the two cannot drift apart.
 */
#include "features/documents/domain/document_status.h"

namespace tobrin {

QString storageValue(DocumentStatus status) {
    switch (status) {
        case DocumentStatus::draft:
            return QStringLiteral("draft");
        case DocumentStatus::readyForReview:
            return QStringLiteral("ready_for_review");
        case DocumentStatus::pdfGenerated:
            return QStringLiteral("pdf_generated");
        case DocumentStatus::changedAfterPdfGeneration:
            return QStringLiteral("changed_after_pdf_generation");
        case DocumentStatus::sent:
            return QStringLiteral("sent");
        case DocumentStatus::waitingForSync:
            return QStringLiteral("waiting_for_sync");
        case DocumentStatus::synced:
            return QStringLiteral("synced");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("draft");
}

DocumentStatus documentStatusFromStorage(const QString& text) {
    // A status missing from kAllDocumentStatuses would be written correctly but read back as
    // draft, so a new one belongs in both the array and the switch.
    for (const DocumentStatus status : kAllDocumentStatuses) {
        if (storageValue(status) == text) {
            return status;
        }
    }
    return DocumentStatus::draft;
}

}  // namespace tobrin
