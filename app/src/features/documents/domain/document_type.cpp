/*
 * Maps document types to storage texts and back, and builds document numbers from a type prefix, a
 * year and a counter. Reading a type searches the same texts that writing produces.
 */
#include "features/documents/domain/document_type.h"

namespace tobrin {

QString storageText(DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return QStringLiteral("defect_report");
        case DocumentType::inspectionAct:
            return QStringLiteral("inspection_act");
        case DocumentType::workOrder:
            return QStringLiteral("work_order");
        case DocumentType::workCompletionAct:
            return QStringLiteral("work_completion_act");
    }
    return QStringLiteral("defect_report");
}

DocumentType documentTypeFromStorage(const QString& text) {
    // Depends on kAllDocumentTypes being complete: a type left out of it would read back as
    // defectReport.
    for (const DocumentType type : kAllDocumentTypes) {
        if (storageText(type) == text) {
            return type;
        }
    }
    return DocumentType::defectReport;
}

QString DocumentNumbering::prefix(DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return QStringLiteral("DV");
        case DocumentType::inspectionAct:
            return QStringLiteral("IA");
        case DocumentType::workOrder:
            return QStringLiteral("WO");
        case DocumentType::workCompletionAct:
            return QStringLiteral("WCA");
    }
    return QStringLiteral("DV");
}

// Six digits is a minimum width, not a limit: a work order in 2026 with counter 42 gives
// WO-2026-000042, while counter 1234567 gives WO-2026-1234567. From there on, sorting numbers as
// text no longer follows the counter.
QString DocumentNumbering::format(DocumentType type, int year, qint64 counter) {
    return QStringLiteral("%1-%2-%3").arg(prefix(type)).arg(year).arg(counter, 6, 10, QLatin1Char('0'));
}

}  // namespace tobrin
