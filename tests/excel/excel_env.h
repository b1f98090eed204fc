/*
 * Gives the spreadsheet tests a database, a fake host and the services wired to both. A test
 * stores records, builds a preview without writing a workbook, passes it to a service, then counts
 * records or lists the files produced. One counter numbers both the stored clients and the ids
 * handed to the services.
 */
#pragma once

#include <QDir>

#include "core/database/app_database.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/excel_export_service.h"
#include "features/excel/data/excel_file_service.h"
#include "features/excel/data/excel_import_service.h"
#include "features/excel/data/excel_services.h"
#include "features/excel/data/excel_template_service.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/data/import_apply_service.h"
#include "features/excel/data/import_log_repository.h"
#include "features/excel/data/xlsx_workbook_service.h"
#include "support/fake_host_services.h"
#include "support/test_database.h"

namespace tobrin::test {

// The spreadsheet services over a real database file in a folder of their own, with fixed ids.
struct ExcelEnv {
    // The id source captures this, so a copied or moved environment would still count on the
    // original's nextId. Numbers are padded to four digits: the first is id-0001.
    ExcelEnv()
        : services(*db.database, db.paths, db.clock, *host.messenger(),
                   [this] { return QStringLiteral("id-%1").arg(++nextId, 4, 10, QLatin1Char('0')); }) {
        db.connection();
    }

    std::shared_ptr<DatabaseConnection> connection() { return db.connection(); }
    qint64 count(const QString& sql, const SqlParams& params = {}) {
        return connection()->queryValue(sql, params).toInt64();
    }
    QString insertClient(const QString& name, const QString& inn = {}, const QString& phone = {}) {
        // Takes its number from the counter the services use: after client-1 the next service id
        // is id-0002.
        const QString id = QStringLiteral("client-%1").arg(++nextId);
        // An empty inn or phone is stored as NULL, not as an empty text.
        connection()->execute(
            QStringLiteral("INSERT INTO clients (id, client_type, name, inn, phone, address, created_at, "
                           "updated_at) VALUES (?, 'organization', ?, ?, ?, 'Old street 1', "
                           "'2026-01-01T00:00:00.000', '2026-01-01T00:00:00.000')"),
            {id, name, inn.isEmpty() ? SqlValue() : SqlValue(inn),
             phone.isEmpty() ? SqlValue() : SqlValue(phone)});
        return id;
    }
    // The preview of `rows` as the import service builds it after reading the file: validated, then
    // judged against the stored records.
    ExcelImportPreview previewOf(ExcelDataType type, DuplicateMode mode, std::vector<ExcelRowValues> rows,
                                 QStringList headers = {}) {
        XlsxSheetRows sheet;
        // Row 1 of a sheet is its header, so the first data row gets number 2.
        int number = 1;
        for (ExcelRowValues& values : rows) {
            for (const auto& entry : values.entries()) {
                // Each key is taken once, in order of first appearance, before the row's values
                // are moved away below.
                if (!sheet.headers.contains(entry.first)) {
                    sheet.headers.append(entry.first);
                }
            }
            sheet.rows.push_back({++number, std::move(values)});
        }
        if (!headers.isEmpty()) {
            sheet.headers = headers;
        }
        const ExcelImportPreview validated =
            ExcelValidationService().validate(mode, "in.xlsx", db.dir.filePath("in.xlsx"), sheet, type);
        return DuplicateDetectionService(*db.database).markDuplicates(validated);
    }
    // Files written by the import's own services (reports, templates, exports).
    QStringList excelFiles(const QString& folder) const {
        // Gives file names without their path; a folder that does not exist gives an empty list.
        return QDir(db.paths.root() + QStringLiteral("/excel/") + folder).entryList(QDir::Files);
    }

    TestDatabase db;
    FakeHostServices host;
    int nextId = 0;
    // Declared last because its constructor takes db, host and, through the id source, nextId:
    // members are built in this order and destroyed in reverse.
    ExcelServices services;
};

}  // namespace tobrin::test
