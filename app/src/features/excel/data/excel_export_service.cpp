#include "features/excel/data/excel_export_service.h"

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/excel_template_service.h"
#include "features/excel/data/xlsx_workbook_service.h"

namespace tobrin {

namespace {

QString directorySql(ExcelDataType type) {
    switch (type) {
        case ExcelDataType::clients:
            return QStringLiteral("SELECT * FROM clients WHERE deleted_at IS NULL ORDER BY updated_at DESC");
        case ExcelDataType::equipment:
            return QStringLiteral(
                "SELECT * FROM equipment WHERE deleted_at IS NULL ORDER BY updated_at DESC");
        default:
            return QStringLiteral(
                "SELECT * FROM defect_templates WHERE deleted_at IS NULL ORDER BY updated_at DESC");
    }
}

const QString kDocumentsSql = QStringLiteral(
    "SELECT d.document_number, d.document_type, d.status, d.created_at, d.updated_at, c.name AS client_name, "
    "TRIM(COALESCE(e.brand, '') || ' ' || COALESCE(e.model, '')) AS equipment_name, d.employee_name, "
    "d.inspection_location, d.pdf_path, d.is_pdf_outdated "
    "FROM documents d LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN equipment e ON e.id = "
    "d.equipment_id "
    "WHERE d.deleted_at IS NULL ORDER BY d.updated_at DESC");

}  // namespace

QString ExcelExportService::defectsReportSql() {
    return QStringLiteral(
        "SELECT d.document_number, d.created_at AS document_date, c.name AS client_name, "
        "TRIM(COALESCE(eq.brand, '') || ' ' || COALESCE(eq.model, '')) AS equipment_name, "
        "f.number AS defect_number, f.object_group, f.category, f.description, f.severity, f.recommendation, "
        "f.comment, COUNT(p.id) AS photo_count "
        "FROM defects f JOIN documents d ON d.id = f.document_id "
        "LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN equipment eq ON eq.id = d.equipment_id "
        "LEFT JOIN document_photos p ON p.defect_id = f.id AND p.deleted_at IS NULL "
        "WHERE f.deleted_at IS NULL AND d.deleted_at IS NULL "
        "GROUP BY f.id ORDER BY d.created_at DESC, f.number ASC");
}

std::vector<QStringList> ExcelExportService::rows(ExcelDataType type) const {
    const QStringList keys = ExcelSchema::keys(type);
    const QString sql = type == ExcelDataType::documents       ? kDocumentsSql
                        : type == ExcelDataType::defectsReport ? defectsReportSql()
                                                               : directorySql(type);
    std::vector<QStringList> rows{keys};
    const std::vector<SqlRow> records = database_.instance()->query(sql);
    rows.reserve(records.size() + 1);
    for (const SqlRow& record : records) {
        QStringList cells;
        cells.reserve(keys.size());
        for (const QString& key : keys) {
            cells.append(record.has(key) ? record.value(key).toText() : QString());
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

QString ExcelExportService::exportType(ExcelDataType type) const {
    std::vector<QStringList> data = rows(type);
    const QString storage = excelDataTypeStorageValue(type);
    const QDateTime now = clock_.now().toQDateTime();
    paths_.ensureDirectory(paths_.pathIn({QStringLiteral("excel"), QStringLiteral("exports")}));
    const QString path =
        paths_.pathIn({QStringLiteral("excel"), QStringLiteral("exports"),
                       QStringLiteral("Tobrin_") + storage + QStringLiteral("_export_") +
                           now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".xlsx")});
    const std::vector<QStringList> metadata = {
        {QStringLiteral("export_type"), storage},
        {QStringLiteral("created_at"), now.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
        {QStringLiteral("app_version"), ExcelTemplateService::kAppVersion},
    };
    workbooks_.writeWorkbook(path, {{storage, std::move(data)}, {QStringLiteral("metadata"), metadata}});
    return path;
}

}  // namespace tobrin
