#include "features/excel/data/excel_export_service.h"

#include <algorithm>
#include <unordered_map>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/excel_template_service.h"
#include "features/excel/data/xlsx_workbook_service.h"

namespace tobrin {

namespace {

// One term of an export's order. SQLite sorts NULL before every value, so it comes first in an ascending
// term and last in a descending one.
struct SortTerm {
    QString expression;
    bool descending = false;
};

// An export's statement in parts. The export first reads the keys of its live records alone
// (`SELECT key FROM keyFrom WHERE live`, in `order`), then their columns a page of keys at a time through
// `select` (FROM and joins, no WHERE), which selects `key` after the exported columns as `export_key`.
// `order` is total: its last term is unique per record.
struct ExportQuery {
    QString select;
    QString key;
    QString keyFrom;
    QString live;
    QString groupBy;
    std::vector<SortTerm> order;
};

QString orderBy(const std::vector<SortTerm>& order) {
    QStringList terms;
    for (const SortTerm& term : order) {
        terms.append(term.expression + (term.descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    }
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

// Newest change first; rows changed at the same moment in the order they were stored.
ExportQuery directoryQuery(ExcelDataType type) {
    const QString table = type == ExcelDataType::clients     ? QStringLiteral("clients")
                          : type == ExcelDataType::equipment ? QStringLiteral("equipment")
                                                             : QStringLiteral("defect_templates");
    return {QStringLiteral("SELECT *, rowid AS export_key FROM %1").arg(table), QStringLiteral("rowid"), table,
            QStringLiteral("deleted_at IS NULL"), {},
            {{QStringLiteral("updated_at"), true}, {QStringLiteral("rowid"), false}}};
}

// The equipment with the name and INN of its live client, so that an import on another device links
// the same client again.
ExportQuery equipmentQuery() {
    return {QStringLiteral("SELECT e.*, c.name AS client_name, c.inn AS client_inn, e.rowid AS export_key "
                           "FROM equipment e LEFT JOIN clients c ON c.id = e.client_id AND c.deleted_at IS NULL"),
            QStringLiteral("e.rowid"), QStringLiteral("equipment e"), QStringLiteral("e.deleted_at IS NULL"), {},
            {{QStringLiteral("e.updated_at"), true}, {QStringLiteral("e.rowid"), false}}};
}

ExportQuery documentsQuery() {
    return {QStringLiteral(
                "SELECT d.document_number, d.document_type, d.status, d.created_at, d.updated_at, "
                "c.name AS client_name, "
                "TRIM(COALESCE(e.brand, '') || ' ' || COALESCE(e.model, '')) AS equipment_name, d.employee_name, "
                "d.inspection_location, d.pdf_path, d.is_pdf_outdated, d.rowid AS export_key "
                "FROM documents d LEFT JOIN clients c ON c.id = d.client_id "
                "LEFT JOIN equipment e ON e.id = d.equipment_id"),
            QStringLiteral("d.rowid"), QStringLiteral("documents d"), QStringLiteral("d.deleted_at IS NULL"), {},
            {{QStringLiteral("d.updated_at"), true}, {QStringLiteral("d.rowid"), false}}};
}

// Newest document first, its defects by number; defects of equal date and number by id.
ExportQuery defectsReportQuery() {
    return {QStringLiteral(
                "SELECT d.document_number, d.created_at AS document_date, c.name AS client_name, "
                "TRIM(COALESCE(eq.brand, '') || ' ' || COALESCE(eq.model, '')) AS equipment_name, "
                "f.number AS defect_number, f.object_group, f.category, f.description, f.severity, "
                "f.recommendation, f.comment, COUNT(p.id) AS photo_count, f.rowid AS export_key "
                "FROM defects f JOIN documents d ON d.id = f.document_id "
                "LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN equipment eq ON eq.id = d.equipment_id "
                "LEFT JOIN document_photos p ON p.defect_id = f.id AND p.deleted_at IS NULL"),
            QStringLiteral("f.rowid"), QStringLiteral("defects f JOIN documents d ON d.id = f.document_id"),
            QStringLiteral("f.deleted_at IS NULL AND d.deleted_at IS NULL"), QStringLiteral(" GROUP BY f.id"),
            {{QStringLiteral("d.created_at"), true}, {QStringLiteral("f.number"), false}, {QStringLiteral("f.id"), false}}};
}

ExportQuery exportQuery(ExcelDataType type) {
    switch (type) {
        case ExcelDataType::documents:
            return documentsQuery();
        case ExcelDataType::defectsReport:
            return defectsReportQuery();
        case ExcelDataType::equipment:
            return equipmentQuery();
        default:
            return directoryQuery(type);
    }
}

// The keys of the live records, in the export's order.
QString keysSql(const ExportQuery& query) {
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(query.key, query.keyFrom, query.live) +
           orderBy(query.order);
}

// The columns of the records among `count` bound keys that are still live, in no particular order.
QString pageSql(const ExportQuery& query, std::size_t count) {
    QString placeholders;
    placeholders.reserve(static_cast<qsizetype>(count * 2));
    for (std::size_t i = 0; i < count; ++i) {
        placeholders += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    }
    return query.select + QStringLiteral(" WHERE ") + query.key + QStringLiteral(" IN (") + placeholders +
           QStringLiteral(") AND ") + query.live + query.groupBy;
}

}  // namespace

QString ExcelExportService::defectsReportSql() { return pageSql(defectsReportQuery(), 1); }

void ExcelExportService::forEachRow(ExcelDataType type, const std::function<void(const QStringList&)>& row) const {
    const QStringList keys = ExcelSchema::keys(type);
    const ExportQuery query = exportQuery(type);
    row(keys);
    // The order is fixed once: the keys of all live records, read under one short hold of the lease (only
    // the keys pass through the sort). Their rows are then read a page of keys at a time, each page under
    // its own hold, and handed over in that order with the lease free. A record changed in the meantime
    // keeps its place and comes with its new values; one deleted in the meantime is left out.
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    std::vector<qint64> order;
    connection->withLease([&](SqlSession& session) {
        SqlStatement statement = session.prepare(keysSql(query));
        while (statement.step()) {
            order.push_back(statement.int64(0));
        }
    });
    std::unordered_map<qint64, QStringList> page;
    for (std::size_t first = 0; first < order.size(); first += kRowsPerRead) {
        const std::size_t count = std::min<std::size_t>(kRowsPerRead, order.size() - first);
        page.clear();
        connection->withLease([&](SqlSession& session) {
            SqlStatement statement = session.prepare(pageSql(query, count));
            for (std::size_t i = 0; i < count; ++i) {
                statement.bind(static_cast<int>(i) + 1, order[first + i]);
            }
            const int keyColumn = statement.columnCount() - 1;
            std::vector<int> columnOfKey(static_cast<std::size_t>(keys.size()), -1);
            for (int c = 0; c < keyColumn; ++c) {
                const qsizetype k = keys.indexOf(statement.columnName(c));
                if (k >= 0) {
                    columnOfKey[static_cast<std::size_t>(k)] = c;
                }
            }
            while (statement.step()) {
                QStringList cells;
                cells.reserve(keys.size());
                for (const int column : columnOfKey) {
                    cells.append(column < 0 || statement.isNull(column) ? QString() : statement.text(column));
                }
                page.emplace(statement.int64(keyColumn), std::move(cells));
            }
        });
        for (std::size_t i = first; i < first + count; ++i) {
            const auto found = page.find(order[i]);
            if (found != page.end()) {
                row(found->second);
            }
        }
    }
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
