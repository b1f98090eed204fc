/*
 * Turns a judged import preview into a table of text cells and hands it to the workbook writer
 * with a second sheet of metadata. The table is built in memory first, so the folder, the clock
 * and the file name come into play only once a row has qualified. The preview is only read, and
 * the returned path tells the caller where the report went.
 */
#include "features/excel/data/import_error_report_service.h"

#include <QFileInfo>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/xlsx_workbook_service.h"
#include "features/excel/presentation/import_row_messages.h"

namespace tobrin {

std::optional<QString> ImportErrorReportService::createReport(const ExcelImportPreview& preview,
                                                              const std::vector<std::size_t>& changedRows,
                                                              const AppLocalizations* language) const {
    const QStringList keys = ExcelSchema::keys(preview.type);
    std::vector<QStringList> rows;
    rows.push_back((language != nullptr ? QStringList{language->text(QStringLiteral("importReportRowNumber")),
                                                      language->text(QStringLiteral("status")),
                                                      language->text(QStringLiteral("importReportReason"))}
                                        : QStringList{QStringLiteral("row_number"), QStringLiteral("status"),
                                                      QStringLiteral("reason")}) +
                   keys);
    // One flag per preview row lets the loop below test by position; a repeated index sets the
    // same flag again, and one past the end is ignored.
    std::vector<char> changed(preview.rows.size(), 0);
    for (const std::size_t i : changedRows) {
        if (i < changed.size()) {
            changed[i] = 1;
        }
    }
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        const ExcelImportRow& row = preview.rows[i];
        // A row with any other status still gets in when it is flagged, so a row whose fate
        // changed is reported even if it is now imported.
        if (row.status != ImportRowStatus::error && row.status != ImportRowStatus::willSkip && changed[i] == 0) {
            continue;
        }
        // Translation works on a copy, so the preview keeps its messages as the import made them.
        QStringList messages = row.messages;
        if (language != nullptr) {
            for (QString& message : messages) {
                message = localizedImportMessage(*language, message);
            }
        }
        // These three cells and the key values after them must keep the order of the heading row,
        // or values land under the wrong column.
        QStringList cells{QString::number(row.rowNumber),
                          language != nullptr ? importRowStatusText(*language, row.status)
                                              : importRowStatusName(row.status),
                          messages.join(QStringLiteral("; "))};
        for (const QString& key : keys) {
            cells.append(row.values.text(key));
        }
        rows.push_back(std::move(cells));
    }
    // The heading row is always there, so a size of 1 means no preview row qualified.
    if (rows.size() == 1) {
        return std::nullopt;
    }
    const QString folder = paths_.pathIn({QStringLiteral("excel"), QStringLiteral("errors")});
    paths_.ensureDirectory(folder);
    const QDateTime now = clock_.now().toQDateTime();
    const QString stem =
        QStringLiteral("Tobrin_import_errors_") + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString path;
    // Attempt 1 tries the bare stem, attempt 2 adds "_2", and the last adds "_1000"; the loop ends
    // at the first name not on disk.
    for (int attempt = 1; attempt <= kMaxNameAttempts && path.isEmpty(); ++attempt) {
        const QString candidate = folder + QLatin1Char('/') + stem +
                                  (attempt == 1 ? QString() : QStringLiteral("_%1").arg(attempt)) +
                                  QStringLiteral(".xlsx");
        if (!QFileInfo::exists(candidate)) {
            path = candidate;
        }
    }
    if (path.isEmpty()) {
        throw StateError(QStringLiteral("No free name for the error report %1").arg(stem));
    }
    // Headings and values here stay the same whatever the language.
    const std::vector<QStringList> metadata = {
        {QStringLiteral("file_name"), preview.fileName},
        {QStringLiteral("import_type"), excelDataTypeStorageValue(preview.type)},
        {QStringLiteral("created_at"), now.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
    };
    workbooks_.writeWorkbook(paths_.requireInsideRoot(path), {{QStringLiteral("errors"), std::move(rows)},
                                                              {QStringLiteral("metadata"), metadata}});
    return path;
}

}  // namespace tobrin
