/*
 * Converts the kinds of spreadsheet data to the texts they are stored under and back. Reading
 * walks kAll and compares with what the writing function returns, so the texts stand in one place,
 * its switch.
 */
#include "features/excel/domain/excel_data_type.h"

namespace tobrin {

namespace {

// A kind missing here would still be written under its own text but read back as clients.
constexpr ExcelDataType kAll[] = {ExcelDataType::clients, ExcelDataType::equipment,
                                  ExcelDataType::defectTemplates, ExcelDataType::documents,
                                  ExcelDataType::defectsReport};

}  // namespace

QString excelDataTypeStorageValue(ExcelDataType type) {
    switch (type) {
        case ExcelDataType::clients:
            return QStringLiteral("clients");
        case ExcelDataType::equipment:
            return QStringLiteral("equipment");
        case ExcelDataType::defectTemplates:
            return QStringLiteral("defect_templates");
        case ExcelDataType::documents:
            return QStringLiteral("documents");
        case ExcelDataType::defectsReport:
            return QStringLiteral("defects_report");
    }
    return QStringLiteral("clients");
}

ExcelDataType excelDataTypeFromStorage(QStringView text) {
    for (ExcelDataType type : kAll) {
        if (excelDataTypeStorageValue(type) == text) {
            return type;
        }
    }
    return ExcelDataType::clients;
}

}  // namespace tobrin
