#include "features/excel/data/excel_export_service.h"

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

// An export's statement in parts, read a page at a time. A page's records are chosen first by their keys
// alone (`pageKey` from `pageFromWhere`, where the page's start is added with AND, in `order`, limited to a
// page), so only the narrow keys pass through the sort; then `select` reads those records' columns
// (FROM and joins, no WHERE). `order` is total (its last term is unique per record), and `select` selects
// its terms after the exported columns, in the same order.
struct ExportQuery {
    QString select;
    QString pageKey;
    QString pageFromWhere;
    QString groupBy;
    std::vector<SortTerm> order;
};

QString keyColumns(const std::vector<SortTerm>& order) {
    QStringList columns;
    for (std::size_t i = 0; i < order.size(); ++i) {
        columns.append(order[i].expression + QStringLiteral(" AS export_key_") + QString::number(i));
    }
    return columns.join(QStringLiteral(", "));
}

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
    const std::vector<SortTerm> order = {{QStringLiteral("updated_at"), true}, {QStringLiteral("rowid"), false}};
    return {QStringLiteral("SELECT *, %1 FROM %2").arg(keyColumns(order), table), QStringLiteral("rowid"),
            QStringLiteral("FROM %1 WHERE deleted_at IS NULL").arg(table), {}, order};
}

ExportQuery documentsQuery() {
    const std::vector<SortTerm> order = {{QStringLiteral("d.updated_at"), true}, {QStringLiteral("d.rowid"), false}};
    return {QStringLiteral(
                "SELECT d.document_number, d.document_type, d.status, d.created_at, d.updated_at, "
                "c.name AS client_name, "
                "TRIM(COALESCE(e.brand, '') || ' ' || COALESCE(e.model, '')) AS equipment_name, d.employee_name, "
                "d.inspection_location, d.pdf_path, d.is_pdf_outdated, %1 "
                "FROM documents d LEFT JOIN clients c ON c.id = d.client_id "
                "LEFT JOIN equipment e ON e.id = d.equipment_id")
                .arg(keyColumns(order)),
            QStringLiteral("d.rowid"), QStringLiteral("FROM documents d WHERE d.deleted_at IS NULL"), {}, order};
}

// Newest document first, its defects by number; defects of equal date and number by id (the order in
// which the grouping hands them over).
ExportQuery defectsReportQuery() {
    const std::vector<SortTerm> order = {
        {QStringLiteral("d.created_at"), true}, {QStringLiteral("f.number"), false}, {QStringLiteral("f.id"), false}};
    return {QStringLiteral(
                "SELECT d.document_number, d.created_at AS document_date, c.name AS client_name, "
                "TRIM(COALESCE(eq.brand, '') || ' ' || COALESCE(eq.model, '')) AS equipment_name, "
                "f.number AS defect_number, f.object_group, f.category, f.description, f.severity, "
                "f.recommendation, f.comment, COUNT(p.id) AS photo_count, %1 "
                "FROM defects f JOIN documents d ON d.id = f.document_id "
                "LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN equipment eq ON eq.id = d.equipment_id "
                "LEFT JOIN document_photos p ON p.defect_id = f.id AND p.deleted_at IS NULL")
                .arg(keyColumns(order)),
            QStringLiteral("f.rowid"),
            QStringLiteral("FROM defects f JOIN documents d ON d.id = f.document_id "
                           "WHERE f.deleted_at IS NULL AND d.deleted_at IS NULL"),
            QStringLiteral(" GROUP BY f.id"), order};
}

ExportQuery exportQuery(ExcelDataType type) {
    switch (type) {
        case ExcelDataType::documents:
            return documentsQuery();
        case ExcelDataType::defectsReport:
            return defectsReportQuery();
        default:
            return directoryQuery(type);
    }
}

// The condition "comes after `last` in `order`" from term `i` on: after it in this term, or equal in this
// term and after it in the next ones. The values are bound as they were read, so they compare as the
// ORDER BY compares them.
void appendAfter(const std::vector<SortTerm>& order, const SqlParams& last, std::size_t i, QString& sql,
                 SqlParams& params) {
    const QString& e = order[i].expression;
    const SqlValue& value = last[i];
    sql += QLatin1Char('(');
    if (value.isNull()) {
        sql += order[i].descending ? QStringLiteral("0") : e + QStringLiteral(" IS NOT NULL");
    } else {
        sql += order[i].descending ? QStringLiteral("(%1 < ? OR %1 IS NULL)").arg(e) : e + QStringLiteral(" > ?");
        params.push_back(value);
    }
    if (i + 1 < order.size()) {
        if (value.isNull()) {
            sql += QStringLiteral(" OR (%1 IS NULL AND ").arg(e);
        } else {
            sql += QStringLiteral(" OR (%1 = ? AND ").arg(e);
            params.push_back(value);
        }
        appendAfter(order, last, i + 1, sql, params);
        sql += QLatin1Char(')');
    }
    sql += QLatin1Char(')');
}

// The statement of the page after `last` (the first page when `last` is empty), with its parameters.
QString pageSql(const ExportQuery& query, const SqlParams& last, SqlParams& params) {
    QString sql = query.select + QStringLiteral(" WHERE ") + query.pageKey + QStringLiteral(" IN (SELECT ") +
                  query.pageKey + QLatin1Char(' ') + query.pageFromWhere;
    if (!last.empty()) {
        sql += QStringLiteral(" AND ");
        appendAfter(query.order, last, 0, sql, params);
    }
    const QString order = orderBy(query.order);
    return sql + order + QStringLiteral(" LIMIT ") + QString::number(ExcelExportService::kRowsPerRead) +
           QLatin1Char(')') + query.groupBy + order;
}

}  // namespace

QString ExcelExportService::defectsReportSql() {
    SqlParams none;
    return pageSql(defectsReportQuery(), {}, none);
}

void ExcelExportService::forEachRow(ExcelDataType type, const std::function<void(const QStringList&)>& row) const {
    const QStringList keys = ExcelSchema::keys(type);
    const ExportQuery query = exportQuery(type);
    const std::size_t termCount = query.order.size();
    row(keys);
    // A page of records at a time under the connection's lease, each page starting after the last record
    // of the one before: other threads' statements run between the pages, and the rows are written on
    // with the lease free.
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();
    std::vector<QStringList> page;
    SqlParams last;
    while (true) {
        page.clear();
        connection->withLease([&](SqlSession& session) {
            SqlParams params;
            SqlStatement statement = session.prepare(pageSql(query, last, params));
            statement.bindAll(params);
            const int firstKey = statement.columnCount() - static_cast<int>(termCount);
            std::vector<int> columnOfKey(static_cast<std::size_t>(keys.size()), -1);
            for (int c = 0; c < firstKey; ++c) {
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
                page.push_back(std::move(cells));
                if (static_cast<int>(page.size()) == kRowsPerRead) {
                    last.clear();
                    for (std::size_t t = 0; t < termCount; ++t) {
                        last.push_back(statement.value(firstKey + static_cast<int>(t)));
                    }
                }
            }
        });
        for (const QStringList& cells : page) {
            row(cells);
        }
        if (static_cast<int>(page.size()) < kRowsPerRead) {
            return;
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
