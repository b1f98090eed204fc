/*
 * Checks how an import preview matches rows with stored records and with each other, and how
 * apply() turns that preview into writes. The duplicate tests stop at the preview, whose rows
 * carry a status, messages and perhaps the id of the record found. The apply tests go on to the
 * stored tables, the sync outbox, the import log and the error report, which have to agree on the
 * outcome. File rows are numbered from the header as row 1, so rows[i] appears in messages and
 * reports as row i + 2.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include <thread>

#include "core/database/database_error.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/data/excel_validation_service.h"
#include "features/excel/data/import_error_report_service.h"

using namespace tobrin;
using test::row;

namespace {

// The preview of `rows` as the import service would build it after reading the file.
ExcelImportPreview previewOf(test::ExcelEnv& env, ExcelDataType type, DuplicateMode mode,
                             std::vector<ExcelRowValues> rows, QStringList headers = {}) {
    return env.previewOf(type, mode, std::move(rows), std::move(headers));
}

}  // namespace

// Each case previews one row by itself and nothing is applied, so the cases see the same stored
// clients and cannot match one another.
TEST(ExcelDuplicates, ClientsMatchByInnThenNameAndPhoneThenName) {
    test::ExcelEnv env;
    const QString romashka =
        env.insertClient(QStringLiteral("ООО «Ромашка»"), QStringLiteral(" 7701234567 "));
    const QString yolka = env.insertClient(QStringLiteral("ЁЛКА"), {}, QStringLiteral("+7 900 111-22-33"));
    const QString deleted = env.insertClient(QStringLiteral("Deleted Ltd"), QStringLiteral("5000000000"));
    // Marked as deleted but still in the table: the last case repeats both its name and its INN
    // and must still count as new.
    env.connection()->execute("UPDATE clients SET deleted_at = '2026-01-02' WHERE id = ?", {deleted});

    // The INN cases use the name x, so a match there rests on the INN alone, compared without the
    // spaces around the stored one. Phones are compared by number, not spelling: +7 900 111-22-33
    // and 8 (900) 1112233 differ in the leading 7 or 8 and still match. A row without a phone
    // matches by name alone, but one whose phone differs does not fall back to the name.
    const struct {
        const char* label;
        ExcelRowValues values;
        DuplicateMode mode;
        ImportRowStatus status;
        QString existing;
    } cases[] = {
        {"INN with spaces", row({{"name", "x"}, {"inn", "7701234567"}}), DuplicateMode::skipDuplicates,
         ImportRowStatus::willSkip, romashka},
        {"update", row({{"name", "x"}, {"inn", "7701234567"}}), DuplicateMode::updateExisting,
         ImportRowStatus::willUpdate, romashka},
        {"create new", row({{"name", "x"}, {"inn", "7701234567"}}), DuplicateMode::createNew,
         ImportRowStatus::duplicate, romashka},
        {"Cyrillic name in lower case", row({{"name", "ооо «ромашка»"}}), DuplicateMode::skipDuplicates,
         ImportRowStatus::willSkip, romashka},
        {"Ё folds to ё", row({{"name", "ёлка"}}), DuplicateMode::skipDuplicates, ImportRowStatus::willSkip,
         yolka},
        {"name and the same phone", row({{"name", "ёлка"}, {"phone", "+7 900 111-22-33"}}),
         DuplicateMode::skipDuplicates, ImportRowStatus::willSkip, yolka},
        {"name and the same phone written with 8", row({{"name", "ёлка"}, {"phone", "8 (900) 1112233"}}),
         DuplicateMode::skipDuplicates, ImportRowStatus::willSkip, yolka},
        {"name and another phone",
         row({{"name", "ёлка"}, {"phone", "8 900 111-22-34"}}),
         DuplicateMode::skipDuplicates,
         ImportRowStatus::valid,
         {}},
        {"only a deleted record",
         row({{"name", "Deleted Ltd"}, {"inn", "5000000000"}}),
         DuplicateMode::skipDuplicates,
         ImportRowStatus::valid,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ExcelImportPreview preview = previewOf(env, ExcelDataType::clients, c.mode, {c.values});
        ASSERT_EQ(preview.rows.size(), 1U);
        EXPECT_EQ(preview.rows[0].status, c.status);
        // An empty id in the table stands for no match. A match is reported in createNew mode too,
        // where the status is duplicate and the id is still filled in.
        if (c.existing.isEmpty()) {
            EXPECT_FALSE(preview.rows[0].existingId);
        } else {
            EXPECT_EQ(preview.rows[0].existingId, c.existing);
            // An update also says what it changes.
            EXPECT_EQ(preview.rows[0].messages.last(), c.mode == DuplicateMode::updateExisting
                                                           ? QStringLiteral("Will change name to «x»")
                                                           : QStringLiteral("Duplicate found"));
            EXPECT_TRUE(preview.rows[0].messages.contains(QStringLiteral("Duplicate found")));
        }
    }
}

TEST(ExcelDuplicates, RowsOfOneFileAndOtherDirectories) {
    test::ExcelEnv env;
    auto db = env.connection();
    // The two records are set so that one row can point to both: chassis CH-1 belongs to eq-1 and
    // serial number S-1 to eq-2.
    db->execute(
        "INSERT INTO equipment (id, brand, model, vin, chassis_number, serial_number, state_number, "
        "created_at, "
        "updated_at) VALUES ('eq-1', 'Volvo', 'FH', NULL, 'CH-1', 'S-9', 'A123', 'x', 'x'), "
        "('eq-2', 'Scania', 'R', NULL, NULL, 'S-1', NULL, 'x', 'x')");
    db->execute(
        "INSERT INTO defect_templates (id, category, defect_name, object_group, created_at, updated_at) "
        "VALUES ('t-1', 'other', 'Leak', NULL, 'x', 'x')");
    env.insertClient(QStringLiteral("Acme"), QStringLiteral("7701"));

    // Chassis first, even when the serial number matches another record; no state number, no lookup.
    const ExcelImportPreview equipment = previewOf(
        env, ExcelDataType::equipment, DuplicateMode::updateExisting,
        {row({{"vin", ""}, {"chassis_number", "ch-1"}, {"serial_number", "S-1"}}),
         row({{"brand", "Volvo"}, {"model", "FH"}}),
         row({{"brand", "volvo"}, {"model", "fh"}, {"state_number", "a123"}, {"client_inn", "9999"}}),
         row({{"serial_number", "new"}, {"client_name", "acme"}})});
    // The empty vin is passed over, ch-1 matches CH-1 without regard to case, and the search ends
    // there; going on to S-1 would have given eq-2.
    EXPECT_EQ(equipment.rows[0].existingId, QStringLiteral("eq-1"));
    // Brand and model equal those of eq-1, yet without a plate they are not enough to search by.
    EXPECT_EQ(equipment.rows[1].status, ImportRowStatus::valid);
    // The record the first row found by its chassis, found again by brand, model and plate: one record,
    // updated by the first row only.
    EXPECT_EQ(equipment.rows[2].status, ImportRowStatus::willSkip);
    // The only stored client has INN 7701, so 9999 leaves the row without a link and adds a
    // message of its own, which does not stop the search for duplicates.
    EXPECT_EQ(equipment.rows[2].messages,
              (QStringList{"Client not found; equipment will import without client link",
                           "Same record as row 2, found by another key: only the first of these rows is used"}));
    // No message means that acme was found as Acme by name, and that the serial number matched
    // nothing.
    EXPECT_EQ(equipment.rows[3].messages, QStringList());

    // An empty category matches "other"; an empty object group matches a stored NULL.
    const ExcelImportPreview templates =
        previewOf(env, ExcelDataType::defectTemplates, DuplicateMode::skipDuplicates,
                  {row({{"category", ""}, {"defect_name", "LEAK"}, {"object_group", ""}})});
    EXPECT_EQ(templates.rows[0].existingId, QStringLiteral("t-1"));

    // Rows of the file with one key name each other; the first is used, the later ones are skipped
    // whatever the mode; a row in error is never looked up.
    const std::vector<ExcelRowValues> twice = {
        row({{"name", "New Co"}, {"inn", "7701000042"}}), row({{"name", "Other"}}),
        row({{"name", "new co 2"}, {"inn", " 7701 000 042"}}),
        row({{"name", "Bad"}, {"inn", "7701000042"}, {"client_type", "x"}}),
        row({{"name", "New Co 3"}, {"inn", "7701000042"}})};
    // File rows 2, 4 and 6 share the INN 7701000042, the middle one once its spaces are dropped.
    // Row 5 has the same INN but an invalid client_type, so the others' messages do not name it.
    // No stored client has this INN, so the three modes have to give the same result.
    for (const DuplicateMode mode :
         {DuplicateMode::skipDuplicates, DuplicateMode::updateExisting, DuplicateMode::createNew}) {
        const ExcelImportPreview preview = previewOf(env, ExcelDataType::clients, mode, twice);
        EXPECT_EQ(preview.rows[0].status, ImportRowStatus::warning);
        EXPECT_EQ(preview.rows[0].messages,
                  QStringList{"Same key as row 4, 6: only the first of these rows is used"});
        for (const std::size_t later : {std::size_t{2}, std::size_t{4}}) {
            EXPECT_EQ(preview.rows[later].status, ImportRowStatus::willSkip);
            EXPECT_EQ(preview.rows[later].messages,
                      QStringList{"Same key as row 2: only the first of these rows is used"});
            EXPECT_FALSE(preview.rows[later].existingId);
        }
        EXPECT_EQ(preview.rows[3].status, ImportRowStatus::error);
        EXPECT_FALSE(preview.rows[3].messages.join(';').contains("key"));  // never looked up
    }
}

// Ten rows, each meant for one outcome: six new clients, one update, one repeat of the update's
// key and two errors. The numbers checked below follow from 6 + 1 + 1 + 2 = 10.
TEST(ExcelApply, TheScenarioCountsReportsAndLogs) {
    test::ExcelEnv env;
    const QString existing = env.insertClient(QStringLiteral("Existing"), QStringLiteral("1111111111"));
    const QString skipped = env.insertClient(QStringLiteral("Skipped"), QStringLiteral("2222222222"));
    std::vector<ExcelRowValues> rows;
    for (int i = 1; i <= 6; ++i) {
        // The third row has the short phone 12 and is still among the six stored. An empty INN is
        // no key, or the later rows would be skipped as repeats of the first.
        rows.push_back(row({{"name", ""}, {"inn", ""}, {"phone", i == 3 ? "12" : ""}}));
        rows.back().set(QStringLiteral("name"), QStringLiteral("New %1").arg(i));
    }
    rows.push_back(row({{"name", "Existing renamed"}, {"inn", "1111111111"}, {"phone", "+7 900"}}));
    // The same key as the row before: one record, so it is skipped and the row before updates it.
    rows.push_back(row({{"name", "Renamed again"}, {"inn", "1111111111"}, {"phone", ""}}));
    rows.push_back(row({{"name", "Bad"}, {"inn", ""}, {"phone", ""}, {"client_type", "robot"}}));
    // A row with nothing but empty values counts as a failure, not as a blank line to pass over;
    // with the row before it, failed becomes 2.
    rows.push_back(row({{"name", ""}, {"inn", ""}, {"phone", ""}}));
    ExcelImportPreview preview = previewOf(env, ExcelDataType::clients, DuplicateMode::updateExisting, rows);
    ASSERT_EQ(preview.rows[6].status, ImportRowStatus::willUpdate);
    ASSERT_EQ(preview.rows[6].existingId, existing);
    ASSERT_EQ(preview.rows[7].status, ImportRowStatus::willSkip);
    ASSERT_EQ(preview.rowsTotal(), 10);

    const ImportApplyResult result = env.services.importApply().apply(preview);
    EXPECT_EQ(result.total, 10);
    EXPECT_EQ(result.success, 6);
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.failed, 2);
    ASSERT_TRUE(result.errorReportPath);
    EXPECT_EQ(QFileInfo(*result.errorReportPath).fileName(),
              QStringLiteral("Tobrin_import_errors_2026-03-01_10-00-00.xlsx"));

    const XlsxSheetRows report =
        XlsxWorkbookService().readRows(*result.errorReportPath, QStringLiteral("errors"));
    // One skipped row and two failed ones; the seven that were stored do not appear.
    ASSERT_EQ(report.rows.size(), 3U);
    EXPECT_EQ(report.rows[0].values.text(u"row_number"), QStringLiteral("9"));
    EXPECT_EQ(report.rows[0].values.text(u"status"), QStringLiteral("willSkip"));
    EXPECT_EQ(report.rows[0].values.text(u"reason"),
              QStringLiteral("Same key as row 8: only the first of these rows is used"));
    EXPECT_EQ(report.rows[1].values.text(u"row_number"), QStringLiteral("10"));
    EXPECT_EQ(report.rows[1].values.text(u"status"), QStringLiteral("error"));
    EXPECT_EQ(report.rows[1].values.text(u"reason"),
              QStringLiteral("Invalid value for client_type: robot; Required value is empty: "
                             "organization_name or legacy name"));

    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 8);
    EXPECT_EQ(env.connection()->queryValue("SELECT name FROM clients WHERE id = ?", {existing}).toText(),
              QStringLiteral("Existing renamed"));
    // This phone comes from the first of the two rows with the INN. The skipped one had an empty
    // phone and another name, and neither reached the record.
    EXPECT_EQ(env.connection()->queryValue("SELECT phone FROM clients WHERE id = ?", {existing}).toText(),
              QStringLiteral("+7 900"));
    // The file has no address column: the update keeps the stored one.
    EXPECT_EQ(env.connection()->queryValue("SELECT address FROM clients WHERE id = ?", {existing}).toText(),
              QStringLiteral("Old street 1"));
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE id = ? AND rev = 0", {skipped}), 1);
    // Six inserts and one update each leave a rev above 0 and one outbox entry. The clients seeded
    // by insertClient have no entry of their own, so 7 is exact.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE rev > 0"), 7);
    EXPECT_EQ(
        env.count("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients' AND operation = 'upsert'"),
        7);

    const std::vector<ImportLogEntry> log = env.services.importLogs().list();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ((std::vector<qint64>{log[0].rowsTotal, log[0].rowsSuccess, log[0].rowsUpdated,
                                   log[0].rowsSkipped, log[0].rowsFailed}),
              (std::vector<qint64>{10, 6, 1, 1, 2}));
    EXPECT_EQ(log[0].duplicateMode, DuplicateMode::updateExisting);
    EXPECT_EQ(log[0].errorReportPath, result.errorReportPath);

    // A second import in the same second keeps both reports, each entry pointing to its own.
    const ImportApplyResult again = env.services.importApply().apply(preview.copyWith({preview.rows[8]}));
    // rows[8] is the one with the client_type robot, so this import stores no client and still
    // makes a report and a log entry. The clock has not moved, so the time in the name is the same
    // and the suffix _2 keeps the files apart.
    EXPECT_EQ(QFileInfo(*again.errorReportPath).fileName(),
              QStringLiteral("Tobrin_import_errors_2026-03-01_10-00-00_2.xlsx"));
    // Makes the next entry later than the other two, as the order of the list is checked below.
    env.db.clock.advanceSeconds(5);
    const ImportApplyResult clean = env.services.importApply().apply(
        previewOf(env, ExcelDataType::clients, DuplicateMode::updateExisting, {row({{"name", "Fresh"}})}));
    EXPECT_FALSE(clean.errorReportPath);
    const std::vector<ImportLogEntry> three = env.services.importLogs().list();
    ASSERT_EQ(three.size(), 3U);
    EXPECT_EQ(three[0].rowsTotal, 1);  // newest first
    EXPECT_FALSE(three[0].errorReportPath);
    EXPECT_EQ(three[1].errorReportPath, again.errorReportPath);
    EXPECT_EQ(env.excelFiles("errors").size(), 2);
}

TEST(ExcelApply, AFailureOnOneRowLeavesNothingStored) {
    test::ExcelEnv env;
    // ABORT undoes just the failing INSERT and leaves SQLite's transaction open, so the rows
    // written before Row 6 can vanish only if apply() rolls back the whole import.
    env.connection()->execute(
        "CREATE TRIGGER refuse_row_6 BEFORE INSERT ON clients WHEN NEW.name = 'Row 6' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<ExcelRowValues> rows;
    for (int i = 1; i <= 8; ++i) {
        rows.push_back({});
        rows.back().set(QStringLiteral("name"), QStringLiteral("Row %1").arg(i));
    }
    rows.push_back(row({{"name", "Bad"}, {"client_type", "robot"}}));  // a row for the error report
    const ExcelImportPreview preview =
        previewOf(env, ExcelDataType::clients, DuplicateMode::skipDuplicates, rows);
    EXPECT_THROW(env.services.importApply().apply(preview), DatabaseError);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM import_logs"), 0);
    EXPECT_EQ(env.excelFiles("errors"), QStringList());  // no report of an import that stored nothing
}

// The import judges the file's rows under a lease that only reads, then writes in a transaction of its
// own. A record another thread writes in between is judged again in that transaction: the row that names
// it is skipped instead of making a second record, says why, and the report and the log tell what was
// written.
TEST(ExcelApply, ARecordWrittenBetweenTheJudgementAndTheWritesIsJudgedAgain) {
    test::ExcelEnv env;
    const ExcelImportPreview preview = previewOf(env, ExcelDataType::clients, DuplicateMode::skipDuplicates,
                                                 {row({{"name", "Arrives meanwhile"}, {"inn", "7701000042"}}),
                                                  row({{"name", "Plain new"}, {"inn", "7701000043"}})});
    ASSERT_EQ(preview.rows[0].status, ImportRowStatus::valid);
    auto db = env.connection();
    std::thread writer;
    int ids = 0;
    const XlsxWorkbookService workbooks;
    const ImportErrorReportService reports(env.db.paths, env.db.clock, workbooks);
    // Built by hand because the last argument, the source of new ids, serves as a hook: apply()
    // asks it for an id while it is still judging the rows, which lets the test start a write at
    // that moment. The database, log, paths and clock are those of env, so the results can be read
    // back through it.
    const ImportApplyService apply(*env.db.database, env.services.importLogs(), reports, env.db.clock, [&] {
        // A thread stays joinable until join(), even after it has finished, so later requests for
        // an id do not start a second writer.
        if (!writer.joinable()) {
            // Asked while the import judges under its lease: this write asks for the lease now, so it
            // comes before the import's transaction.
            writer = std::thread(
                [&] { env.insertClient(QStringLiteral("Arrived meanwhile"), QStringLiteral("7701000042")); });
            // Holds the import back until the writer is waiting for the lease; without this the
            // import's transaction could come first. The loop gives up after 25,000 sleeps of 200
            // microseconds, about 5 seconds, so a request that never comes does not hang the test.
            for (int i = 0; i < 25000 && !db->leaseWanted(); ++i) {
                QThread::usleep(200);
            }
        }
        return QStringLiteral("new-%1").arg(++ids);
    });
    const ImportApplyResult result = apply.apply(preview);
    // Must come before the counts are read, so that the write is finished, and before the thread
    // object is destroyed, which while joinable would end the program.
    writer.join();
    // The skipped row counts in both skipped and changed, so the three numbers do not add up to
    // the two rows.
    EXPECT_EQ((std::vector<int>{result.success, result.skipped, result.changed}),
              (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '7701000042'"), 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = 'Plain new'"), 1);
    // The one entry belongs to Plain new; the other thread's insertClient writes the table without
    // one.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), 1);
    ASSERT_TRUE(result.errorReportPath);
    EXPECT_EQ(env.excelFiles("errors"), QStringList{QFileInfo(*result.errorReportPath).fileName()});
    const XlsxSheetRows report =
        XlsxWorkbookService().readRows(*result.errorReportPath, QStringLiteral("errors"));
    ASSERT_EQ(report.rows.size(), 1U);
    EXPECT_EQ(report.rows[0].values.text(u"row_number"), QStringLiteral("2"));
    EXPECT_EQ(report.rows[0].values.text(u"status"), QStringLiteral("willSkip"));
    EXPECT_TRUE(report.rows[0].values.text(u"reason").contains(QStringLiteral("Changed since the preview")));
    const std::vector<ImportLogEntry> log = env.services.importLogs().list();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ((std::vector<qint64>{log[0].rowsSuccess, log[0].rowsSkipped}), (std::vector<qint64>{1, 1}));
    EXPECT_EQ(log[0].errorReportPath, result.errorReportPath);
}

TEST(ExcelApply, EquipmentAndTemplatesAreStoredByTheirRules) {
    test::ExcelEnv env;
    const QString acme = env.insertClient(QStringLiteral("ACME"), QStringLiteral("7701"));
    auto db = env.connection();
    db->execute(
        "INSERT INTO equipment (id, client_id, brand, vin, comment, created_at, updated_at) "
        "VALUES ('eq-1', ?, 'Volvo', 'VIN1', 'keep me', 'x', 'x')",
        {acme});
    // The first row finds its client through the name, acme for ACME, as its INN is empty. The
    // second matches eq-1 by vin1 for VIN1, and its INN belongs to no client.
    const ExcelImportPreview equipment =
        previewOf(env, ExcelDataType::equipment, DuplicateMode::updateExisting,
                  {row({{"client_inn", ""}, {"client_name", "acme"}, {"brand", "Scania"}, {"vin", "NEW"}}),
                   row({{"client_inn", "nobody"}, {"client_name", ""}, {"brand", "MAN"}, {"vin", "vin1"}})});
    const ImportApplyResult stored = env.services.importApply().apply(equipment);
    EXPECT_EQ(stored.success, 1);
    EXPECT_EQ(stored.updated, 1);
    EXPECT_EQ(db->queryValue("SELECT client_id FROM equipment WHERE vin = 'NEW'").toText(), acme);
    // The update names no client that exists: the link stays, and so does a column the file lacks.
    const auto updated = db->queryOne("SELECT client_id, brand, comment FROM equipment WHERE id = 'eq-1'");
    EXPECT_EQ(updated->text("client_id"), acme);
    EXPECT_EQ(updated->text("brand"), QStringLiteral("MAN"));
    EXPECT_EQ(updated->text("comment"), QStringLiteral("keep me"));

    // One row says false outright, the other leaves is_active empty. Neither has a category,
    // severity or object_group column, so those come from the defaults.
    const ExcelImportPreview templates =
        previewOf(env, ExcelDataType::defectTemplates, DuplicateMode::skipDuplicates,
                  {row({{"defect_name", "Leak"}, {"is_active", "false"}}),
                   row({{"defect_name", "Crack"}, {"is_active", ""}})});
    env.services.importApply().apply(templates);
    EXPECT_EQ(db->queryValue("SELECT is_active FROM defect_templates WHERE defect_name = 'Leak'").toInt64(),
              0);
    const auto crack = db->queryOne(
        "SELECT is_active, category, severity, object_group FROM defect_templates "
        "WHERE defect_name = 'Crack'");
    // An empty is_active means active here. A template without an object group is stored with
    // NULL, not with an empty text, the form that an empty group matches in the duplicate search
    // tested above.
    EXPECT_EQ(crack->int64("is_active"), 1);
    EXPECT_EQ(crack->text("category"), QStringLiteral("other"));
    EXPECT_EQ(crack->text("severity"), QStringLiteral("medium"));
    EXPECT_TRUE(crack->isNull("object_group"));
}
