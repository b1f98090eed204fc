#pragma once

#include <QString>

#include <array>

namespace tobrin {

// The place of a document in its life cycle; stored as its storage text.
enum class DocumentStatus {
    draft,
    readyForReview,
    pdfGenerated,
    changedAfterPdfGeneration,
    sent,
    waitingForSync,
    synced,
};

inline constexpr std::array<DocumentStatus, 7> kAllDocumentStatuses = {
    DocumentStatus::draft,  DocumentStatus::readyForReview, DocumentStatus::pdfGenerated,
    DocumentStatus::changedAfterPdfGeneration, DocumentStatus::sent, DocumentStatus::waitingForSync,
    DocumentStatus::synced};

// "draft", "ready_for_review", "pdf_generated", "changed_after_pdf_generation", "sent",
// "waiting_for_sync", "synced".
QString storageValue(DocumentStatus status);
// The status whose storage text equals `text` exactly; any other text gives draft.
DocumentStatus documentStatusFromStorage(const QString& text);

}  // namespace tobrin
