#pragma once

#include <QString>

#include <array>

namespace tobrin {

// The kind of a document; stored as its storage text.
enum class DocumentType { defectReport, inspectionAct, workOrder, workCompletionAct };

inline constexpr std::array<DocumentType, 4> kAllDocumentTypes = {
    DocumentType::defectReport, DocumentType::inspectionAct, DocumentType::workOrder,
    DocumentType::workCompletionAct};

// "defect_report", "inspection_act", "work_order", "work_completion_act".
QString storageText(DocumentType type);
// The type whose storage text equals `text` exactly; any other text gives defectReport.
DocumentType documentTypeFromStorage(const QString& text);

// Formats document numbers: prefix, year and the counter padded to six digits (DV-2026-000001).
class DocumentNumbering {
public:
    static QString prefix(DocumentType type);
    static QString format(DocumentType type, int year, qint64 counter);
};

}  // namespace tobrin
