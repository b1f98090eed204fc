/*
 * Counts table rows, adds up file sizes, tries out the database and the storage, and puts the
 * results under fixed keys into one JSON object. collect() does all of it on the calling thread,
 * and exportReport() collects afresh on each call and then writes the JSON values to a file. Row
 * counts go through one helper that builds the SQL text.
 */
#include "features/pilot/diagnostics_service.h"

#include <QFileInfo>
#include <QSysInfo>
#include <QtGlobal>

#include "core/database/app_database.h"
#include "core/json/json_report.h"
#include "core/storage/app_paths.h"
#include "core/storage/file_tree.h"
#include "core/time/clock.h"

namespace tobrin {

DiagnosticsService::DiagnosticsService(AppDatabase& database, const AppPaths& paths, const Clock& clock)
    : database_(database), paths_(paths), clock_(clock) {}

DiagnosticsReport DiagnosticsService::collect() {
    const std::shared_ptr<DatabaseConnection> connection = database_.instance();

    qint64 storage = 0;
    // Sizes are in bytes: files of 100 and 250 bytes give 350, and a tree without files gives 0.
    // The walk runs before the storage probe below, so the probe file of this run is not in the
    // sum.
    walkRegularFiles(paths_.root(), [&](const QString&, const QFileInfo& info) { storage += info.size(); });

    // The table names are fixed here, never outside input.
    const auto count = [&](const char* table, const QString& condition = {}, const SqlParams& params = {}) {
        // The condition becomes part of the SQL text too, so keep it a fixed string with one ? for
        // each value and pass the values in params.
        QString sql = QStringLiteral("SELECT COUNT(*) AS count FROM ") + QLatin1String(table);
        if (!condition.isEmpty()) {
            sql += QStringLiteral(" WHERE ") + condition;
        }
        // COUNT(*) yields one row even for an empty table, so the result is dereferenced without a
        // check.
        return connection->queryOne(sql, params)->int64(QStringLiteral("count"));
    };
    const qint64 documents = count("documents");
    // A subset of the count above: of 5 documents with 2 in draft and 1 in ready_for_review,
    // documents is 5 and drafts is 3.
    const qint64 drafts = count("documents", QStringLiteral("status IN (?, ?, ?)"),
                                {QStringLiteral("draft"), QStringLiteral("ready_for_review"),
                                 QStringLiteral("changed_after_pdf_generation")});

    DiagnosticsReport report;
    Json& values = report.values;
    values["app"] = "Tobrin";
    values["version"] = "v0.012";
    values["generated_at"] = clock_.now().toIsoString().toStdString();
    values["platform"] = "linux";
    values["os_version"] = QSysInfo::prettyProductName().toStdString();
    values["qt_version"] = qVersion();  // the runtime the application runs on
    values["documents_count"] = documents;
    values["drafts_count"] = drafts;
    values["clients_count"] = count("clients");
    values["equipment_count"] = count("equipment");
    values["defect_templates_count"] = count("defect_templates");
    values["photos_count"] = count("document_photos");
    values["pdf_count"] = count("generated_files", QStringLiteral("file_type = ?"), {QStringLiteral("pdf")});
    values["error_log_count"] = count("error_logs");
    values["local_storage_size_bytes"] = storage;
    bool databaseAvailable = false;
    try {
        connection->queryValue(QStringLiteral("SELECT 1"));
        databaseAvailable = true;
    } catch (...) {
    }
    values["database_available"] = databaseAvailable;
    values["storage_available"] = probeStorage(paths_, QLatin1String(kProbeFile));
    values["camera_check"] = "not_available_on_this_platform";
    values["gallery_check"] = "not_available_on_this_platform";
    values["privacy_note"] =
        "This report contains counters and technical status only. Photos and PDF documents are not included.";
    report.storageSizeBytes = storage;
    return report;
}

bool DiagnosticsService::probeStorage(const AppPaths& paths, const QString& fileName) {
    try {
        const QString probe = paths.root() + QLatin1Char('/') + fileName;
        // A successful probe leaves no file under this name, whatever was there before, so pass a
        // name that no real file uses.
        paths.writeFile(probe, QByteArrayLiteral("ok"));
        return paths.removeFile(probe);
    } catch (...) {
        return false;
    }
}

QString DiagnosticsService::exportReport() {
    const DiagnosticsReport report = collect();
    return writeJsonReport(paths_, QStringLiteral("diagnostics"), QStringLiteral("Tobrin_diagnostics_"), clock_.now(),
                           report.values);
}

}  // namespace tobrin
