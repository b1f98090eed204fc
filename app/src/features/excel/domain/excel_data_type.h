#pragma once

#include <QString>
#include <QStringView>

namespace tobrin {

// The kinds of data a spreadsheet carries, in this order; the first three can be imported.
enum class ExcelDataType { clients, equipment, defectTemplates, documents, defectsReport };

// "clients", "equipment", "defect_templates", "documents", "defects_report".
QString excelDataTypeStorageValue(ExcelDataType type);
// The kind whose storage value equals `text` exactly; clients for any other text. Never fails.
ExcelDataType excelDataTypeFromStorage(QStringView text);

}  // namespace tobrin
