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

void ExcelExportService::forEachRow(ExcelDataType type, const std::function<void(const QStringList&)>& row) const {
    const QStringList keys = ExcelSchema::keys(type);
    const QString sql = type == ExcelDataType::documents       ? kDocumentsSql
                        : type == ExcelDataType::defectsReport ? defectsReportSql()
                                                               : directorySql(type);
    row(keys);
    // The records are stepped through one by one and written on at once: the export never holds them.
    database_.instance()->withLease([&](SqlSession& session) {
        SqlStatement statement = session.prepare(sql);
        std::vector<int> columnOfKey(static_cast<std::size_t>(keys.size()), -1);
        for (int c = 0; c < statement.columnCount(); ++c) {
            const qsizetype k = keys.indexOf(statement.columnName(c));
            if (k >= 0) {
                columnOfKey[static_cast<std::size_t>(k)] = c;
            }
        }
        QStringList cells;
        while (statement.step()) {
            cells.clear();
            for (const int column : columnOfKey) {
                cells.append(column < 0 || statement.isNull(column) ? QString() : statement.text(column));
            }
            row(cells);
        }
    });
}

std::vector<QStringList> ExcelExportService::rows(ExcelDataType type) const {
    std::vector<QStringList> rows;
    forEachRow(type, [&rows](const QStringList& cells) { rows.push_back(cells); });
    return rows;
}

QString ExcelExportService::exportType(ExcelDataType type) const {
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
    const std::vector<XlsxSheetSource> sheets = {
        {storage, [&](XlsxSheetSink& sink) { forEachRow(type, [&sink](const QStringList& cells) { sink.addRow(cells); }); }},
        {QStringLiteral("metadata"),
         [&](XlsxSheetSink& sink) {
             for (const QStringList& cells : metadata) {
                 sink.addRow(cells);
             }
         }},
    };
    workbooks_.writeWorkbook(path, sheets);
    return path;
}

}  // namespace tobrin
