#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include "core/app_error.h"
#include "core/database/database_error.h"
#include "core/sync/change_recorder.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/data/import_error_report_service.h"

using namespace tobrin;
using test::row;

namespace {

// The import with its reads and its staging cut into slices of `rows` rows; `afterSlice` runs after each
// slice, once its lease is given back. Ids come from the environment's counter.
struct SlicedImport {
    SlicedImport(test::ExcelEnv& env, int rows, std::function<void()> afterSlice = {})
        : reports(env.db.paths, env.db.clock, workbooks),
          service(
              *env.db.database, env.services.importLogs(), reports, env.db.clock,
              [&env] { return QStringLiteral("id-%1").arg(++env.nextId, 4, 10, QLatin1Char('0')); },
              ImportSlicing{rows, std::move(afterSlice)}) {}

    XlsxWorkbookService workbooks;
    ImportErrorReportService reports;
    ImportApplyService service;
};

// A ten-digit INN: `prefix` and then `i`.
QString inn(int prefix, int i) {
    return QStringLiteral("%1%2").arg(prefix).arg(i, 8, 10, QLatin1Char('0'));
}

// Every row of `table` in rowid order, each value quoted as SQLite quotes it (so 1 and '1' differ), the
// columns in `skipped` left out.
std::vector<std::string> tableRows(DatabaseConnection& db, const QString& table,
                                   const QStringList& skipped = {}) {
    QStringList values;
    for (const SqlRow& column : db.query(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        const QString name = column.text(QStringLiteral("name"));
        if (name == QLatin1String("change_knowledge") && !skipped.contains(name)) {
            // Each database counts its changes under a mark of its own: named alike here.
            values.append(QStringLiteral("quote(replace(change_knowledge, (SELECT value FROM app_settings WHERE "
                                         "key = 'change_device_mark'), 'this device'))"));
        } else if (!skipped.contains(name)) {
            values.append(QStringLiteral("quote(%1)").arg(name));
        }
    }
    std::vector<std::string> rows;
    for (const SqlRow& stored : db.query(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                             .arg(values.join(QStringLiteral(" || '|' || ")), table))) {
        rows.push_back(stored.at(0).toText().toStdString());
    }
    return rows;
}

// Stored records in the states an import meets: synchronised ones, one whose outbox entry waits after
// failed attempts, one the file repeats unchanged, and equipment linked to a client.
void storeSynchronisedRecords(DatabaseConnection& db) {
    db.execute(
        "INSERT INTO clients (id, client_type, name, inn, phone, address, org_id, rev, server_rev, dirty, "
        "last_synced_at, created_at, updated_at) VALUES "
        "('c-waits', 'organization', 'Waits', '1111111111', NULL, 'Old street 1', 'org', 4, 7, 1, 's', 'x', "
        "'x'), "
        "('c-synced', 'organization', 'Synced', '2222222222', '+7 900', NULL, 'org', 2, 3, 0, 's', 'x', "
        "'x'), "
        "('c-same', 'organization', 'Same', '3333333333', NULL, NULL, 'org', 1, 1, 0, 's', 'x', 'x')");
    db.execute(
        "INSERT INTO sync_outbox (id, entity_table, entity_id, operation, base_rev, created_at, attempts, "
        "last_error) VALUES ('entry-waits', 'clients', 'c-waits', 'upsert', 7, 'y', 3, 'timeout')");
    db.execute(
        "INSERT INTO equipment (id, client_id, brand, vin, comment, rev, server_rev, dirty, created_at, "
        "updated_at) VALUES ('eq-1', 'c-synced', 'Volvo', 'VIN1', 'keep me', 5, 5, 0, 'x', 'x')");
}

}  // namespace

// The staged import stores what writing each row with its own statement and ChangeRecorder::markUpserts
// stores: the same columns and rowids, revisions, dirty flags and outbox entries (a waiting entry keeps
// its id and base and becomes "upsert" again with its attempts cleared; a new one takes the row's
// server_rev as its base), on new and updated rows of clients (a record that two rows of the file find by
// different keys is updated by the first of them only) and of equipment that links them.
TEST(ExcelImportInSlices, RowsAreStoredAsWritingThemOneByOneStoresThem) {
    test::ExcelEnv imported;
    test::ExcelEnv reference;
    storeSynchronisedRecords(*imported.connection());
    storeSynchronisedRecords(*reference.connection());

    SlicedImport clients(imported, 2);
    const ImportApplyResult clientsResult = clients.service.apply(imported.previewOf(
        ExcelDataType::clients, DuplicateMode::updateExisting,
        {row({{"name", "Fresh A"}, {"inn", "7701000001"}, {"phone", "+7 901"}, {"address", ""}}),
         row({{"name", "Waits renamed"}, {"inn", "1111111111"}, {"phone", ""}, {"address", "New street 2"}}),
         row({{"name", "Fresh B"}, {"inn", ""}, {"phone", ""}, {"address", ""}}),
         row({{"name", "Synced"}, {"inn", "2222222222"}, {"phone", "+7 902"}, {"address", ""}}),
         row({{"name", "Same"}, {"inn", "3333333333"}, {"phone", ""}, {"address", ""}}),
         // The same record again, found by its name and phone.
         row({{"name", "Synced"}, {"inn", ""}, {"phone", "+7 900"}, {"address", "Second street"}})}));
    EXPECT_EQ((std::vector<int>{clientsResult.success, clientsResult.updated, clientsResult.skipped}),
              (std::vector<int>{2, 2, 2}));
    const ImportApplyResult equipmentResult = clients.service.apply(imported.previewOf(
        ExcelDataType::equipment, DuplicateMode::updateExisting,
        {row({{"client_inn", "7701000001"}, {"brand", "Scania"}, {"vin", "NEW"}, {"comment", ""}}),
         row({{"client_inn", ""}, {"brand", "MAN"}, {"vin", "vin1"}, {"comment", ""}})}));
    EXPECT_EQ((std::vector<int>{equipmentResult.success, equipmentResult.updated}), (std::vector<int>{1, 1}));

    // The same rows written one by one, each with the record's own columns, under the ids the import gave:
    // a new record takes every column of the file (an empty cell as an empty text), an update only the
    // filled cells.
    auto db = imported.connection();
    const QString freshA = db->queryValue("SELECT id FROM clients WHERE name = 'Fresh A'").toText();
    const QString freshB = db->queryValue("SELECT id FROM clients WHERE name = 'Fresh B'").toText();
    const QString scania = db->queryValue("SELECT id FROM equipment WHERE brand = 'Scania'").toText();
    const QString now = imported.db.clock.now().toIsoString();
    const ChangeRecorder recorder(reference.db.clock);
    reference.connection()->transaction([&](Transaction& tx) {
        tx.execute(
            "INSERT INTO clients (client_type, name, inn, phone, address, updated_at, created_at, id) "
            "VALUES ('organization', 'Fresh A', '7701000001', '+7 901', '', ?, ?, ?)",
            {now, now, freshA});
        tx.execute(
            "UPDATE clients SET client_type = 'organization', name = 'Waits renamed', inn = '1111111111', "
            "address = 'New street 2', updated_at = ? WHERE id = 'c-waits'",
            {now});
        tx.execute(
            "INSERT INTO clients (client_type, name, inn, phone, address, updated_at, created_at, id) "
            "VALUES ('organization', 'Fresh B', '', '', '', ?, ?, ?)",
            {now, now, freshB});
        tx.execute(
            "UPDATE clients SET client_type = 'organization', name = 'Synced', inn = '2222222222', "
            "phone = '+7 902', updated_at = ? WHERE id = 'c-synced'",
            {now});
        recorder.markUpserts(tx, "clients", {freshA, "c-waits", freshB, "c-synced"});
    });
    reference.connection()->transaction([&](Transaction& tx) {
        tx.execute(
            "INSERT INTO equipment (brand, vin, comment, client_id, updated_at, created_at, id) "
            "VALUES ('Scania', 'NEW', '', ?, ?, ?, ?)",
            {freshA, now, now, scania});
        tx.execute("UPDATE equipment SET brand = 'MAN', vin = 'vin1', updated_at = ? WHERE id = 'eq-1'",
                   {now});
        recorder.markUpserts(tx, "equipment", {scania, "eq-1"});
    });

    auto expected = reference.connection();
    for (const QString table : {"clients", "equipment"}) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(tableRows(*db, table), tableRows(*expected, table));
    }
    // New entries carry ids of their own; the waiting one keeps its id.
    EXPECT_EQ(tableRows(*db, "sync_outbox", {"id"}), tableRows(*expected, "sync_outbox", {"id"}));
    EXPECT_EQ(
        imported.count("SELECT COUNT(*) FROM sync_outbox WHERE id = 'entry-waits' AND entity_id = 'c-waits'"),
        1);
    EXPECT_EQ(imported.count("SELECT COUNT(DISTINCT id) FROM sync_outbox WHERE id LIKE 'id-%'"), 5);
    EXPECT_EQ(imported.count("SELECT COUNT(*) FROM import_logs"), 2);
    EXPECT_EQ(imported.count("SELECT COUNT(*) FROM sqlite_temp_master"), 0);
}

// A record written between two slices of the import's reads (a sync giving the file's INN to a client on a
// page already read, or storing a new one after the last page) is judged as one read at the end would judge
// it: the row is a duplicate, not a second record, and says it changed since the preview. Writes after
// every slice make the judgement start again until the writing transaction makes it itself.
TEST(ExcelImportInSlices, AWriteBetweenTwoSlicesIsJudgedAsOneReadWouldJudgeIt) {
    // Five stored clients in pages of two: the clients are read in slices 1 to 3.
    const struct {
        const char* label;
        std::function<void(test::ExcelEnv&, int slice)> write;
    } cases[] = {
        {"a client read in the first slice takes the INN",
         [](test::ExcelEnv& env, int slice) {
             if (slice == 1) {
                 env.connection()->execute("UPDATE clients SET inn = '7701000042' WHERE name = 'Stored 1'");
             }
         }},
        {"a client arrives after the last page",
         [](test::ExcelEnv& env, int slice) {
             if (slice == 3) {
                 env.insertClient(QStringLiteral("Arrived meanwhile"), QStringLiteral("7701000042"));
             }
         }},
        {"a write after every slice",
         [](test::ExcelEnv& env, int slice) {
             if (slice == 1) {
                 env.insertClient(QStringLiteral("Arrived meanwhile"), QStringLiteral("7701000042"));
             } else {
                 env.connection()->execute("UPDATE clients SET comment = ? WHERE name = 'Stored 2'",
                                           {QString::number(slice)});
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ExcelEnv env;
        for (int i = 1; i <= 5; ++i) {
            env.insertClient(QStringLiteral("Stored %1").arg(i), inn(55, i));
        }
        const ExcelImportPreview preview =
            env.previewOf(ExcelDataType::clients, DuplicateMode::skipDuplicates,
                          {row({{"name", "Arrives meanwhile"}, {"inn", "7701000042"}}),
                           row({{"name", "Plain new"}, {"inn", "7701000043"}})});
        EXPECT_EQ(preview.rows[0].status, ImportRowStatus::valid);
        int slices = 0;
        SlicedImport sliced(env, 2, [&] { c.write(env, ++slices); });
        const ImportApplyResult result = sliced.service.apply(preview);
        EXPECT_EQ((std::vector<int>{result.success, result.skipped, result.changed}),
                  (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '7701000042'"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = 'Plain new'"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), 1);
        EXPECT_EQ(env.excelFiles("errors").size(), 1);
        if (result.errorReportPath) {
            const XlsxSheetRows report =
                XlsxWorkbookService().readRows(*result.errorReportPath, QStringLiteral("errors"));
            EXPECT_EQ(report.rows.size(), 1U);
            for (const XlsxDataRow& reported : report.rows) {
                EXPECT_EQ(reported.values.text(u"status"), QStringLiteral("willSkip"));
                EXPECT_EQ(reported.values.text(u"reason"),
                          QStringLiteral("Duplicate found; Changed since the preview (was valid)"));
            }
        } else {
            ADD_FAILURE() << "no error report";
        }
    }
}

// A document can name a record before the record is here (received from another device first). New rows
// the import stores under such ids queue those documents and mark their PDFs out of date as the same rows
// written one by one do, by every key a PDF prints a client by.
TEST(ExcelImportInSlices, ADocumentNamingANewRowIsQueuedAsWhenTheRowIsWrittenOnItsOwn) {
    const auto storeDocuments = [](DatabaseConnection& db) {
        // A document prints its client only when it names no work-order customer.
        const char* roles[] = {"client_id, work_order_customer_id", "work_order_customer_id, client_id",
                               "work_order_owner_id, client_id", "client_id, work_order_owner_id"};
        for (int k = 1; k <= 16; ++k) {
            db.execute(QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, "
                                      "language, created_at, updated_at, pdf_path, %1) VALUES (?, 'work_order', "
                                      "?, 'draft', 'ru', 'a', 'a', ?, ?, ?)")
                           .arg(QLatin1String(roles[k % 4])),
                       {QStringLiteral("doc-%1").arg(k, 2, 10, QLatin1Char('0')), QString::number(k),
                        k % 5 == 0 ? QString() : QStringLiteral("x.pdf"),
                        QStringLiteral("id-%1").arg(k, 4, 10, QLatin1Char('0')),
                        QStringLiteral("elsewhere")});
        }
        db.execute("DELETE FROM pdf_currency_queue");
    };
    const auto documentsShown = [](DatabaseConnection& db) {
        QStringList shown;
        for (const SqlRow& row : db.query("SELECT d.id, d.is_pdf_outdated, q.document_id IS NOT NULL AS queued FROM "
                                          "documents d LEFT JOIN pdf_currency_queue q ON q.document_id = d.id "
                                          "ORDER BY d.id")) {
            shown << QStringLiteral("%1 %2 %3")
                         .arg(row.text("id"), row.text("is_pdf_outdated"), row.text("queued"));
        }
        return shown;
    };
    test::ExcelEnv imported;
    test::ExcelEnv reference;
    storeDocuments(*imported.connection());
    storeDocuments(*reference.connection());
    SlicedImport clients(imported, 2);
    std::vector<ExcelRowValues> rows;
    for (int i = 1; i <= 6; ++i) {
        rows.push_back(row({{"name", ""}, {"inn", ""}}));
        rows.back().set(QStringLiteral("name"), QStringLiteral("New %1").arg(i));
    }
    EXPECT_EQ(clients.service.apply(imported.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting, rows))
                  .success,
              6);
    for (const SqlRow& row : imported.connection()->query("SELECT id, name FROM clients ORDER BY rowid")) {
        reference.connection()->execute(
            "INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, 'a', 'a')",
            {row.text("id"), row.text("name")});
    }
    const QStringList shown = documentsShown(*imported.connection());
    EXPECT_EQ(shown, documentsShown(*reference.connection()));
    // Some of them print the new rows, some with a PDF and some without.
    EXPECT_GE(shown.filter(QRegularExpression(" 1 1$")).size(), 2) << shown.join(", ").toStdString();
    EXPECT_GE(shown.filter(QRegularExpression(" 0 1$")).size(), 1) << shown.join(", ").toStdString();
    EXPECT_GE(shown.filter(QRegularExpression(" 0 0$")).size(), 1) << shown.join(", ").toStdString();
}

// A failure inside the writing transaction, whichever statement fails, leaves nothing: no new or changed
// record, no outbox entry, no log entry, no error report, and no staging table.
TEST(ExcelImportInSlices, AFailureWhilePublishingLeavesNothing) {
    const struct {
        const char* label;
        const char* trigger;
    } cases[] = {
        {"a new row refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON clients WHEN NEW.name = 'Row 3' BEGIN SELECT RAISE(ABORT, "
         "'no'); END"},
        {"an update refused",
         "CREATE TRIGGER refuse BEFORE UPDATE ON clients WHEN NEW.name = 'Renamed' BEGIN SELECT RAISE(ABORT, "
         "'no'); "
         "END"},
        {"an outbox entry refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox WHEN (SELECT COUNT(*) FROM sync_outbox) >= 3 "
         "BEGIN SELECT RAISE(ABORT, 'no'); END"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ExcelEnv env;
        const QString stored = env.insertClient(QStringLiteral("Stored"), QStringLiteral("1111111111"));
        env.connection()->execute(c.trigger);
        std::vector<ExcelRowValues> rows;
        for (int i = 1; i <= 5; ++i) {
            rows.push_back(row({{"name", ""}, {"inn", ""}}));
            rows.back().set(QStringLiteral("name"), QStringLiteral("Row %1").arg(i));
        }
        rows.push_back(row({{"name", "Renamed"}, {"inn", "1111111111"}}));
        rows.push_back(
            row({{"name", "Bad"}, {"inn", ""}, {"client_type", "robot"}}));  // for the error report
        SlicedImport sliced(env, 2);
        EXPECT_THROW(
            sliced.service.apply(env.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting, rows)),
            DatabaseError);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 1);
        EXPECT_EQ(
            env.count("SELECT COUNT(*) FROM clients WHERE id = ? AND name = 'Stored' AND rev = 0", {stored}),
            1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), 0);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM import_logs"), 0);
        EXPECT_EQ(env.excelFiles("errors"), QStringList());
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sqlite_temp_master"), 0);
    }
}

// Stored records and file rows filling whole slices, or one more: every stored record is read (the one
// the file names on the last page is updated, not created again; of two with one INN on different pages
// the first stored is the match) and every row is written once.
TEST(ExcelImportInSlices, RowsAtASliceBoundaryAreEachWrittenOnce) {
    constexpr int kSlice = 3;
    const struct {
        int stored;
        int fresh;
    } cases[] = {{kSlice, kSlice}, {kSlice + 1, kSlice + 1}, {kSlice - 1, kSlice + 1}, {kSlice + 1, kSlice}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " stored, " << c.fresh << " new");
        test::ExcelEnv env;
        QStringList storedIds;
        for (int i = 1; i <= c.stored; ++i) {
            storedIds.append(env.insertClient(QStringLiteral("Stored %1").arg(i), inn(55, i)));
        }
        // A second record with the first one's INN, stored last.
        env.insertClient(QStringLiteral("Stored again"), inn(55, 1));
        std::vector<ExcelRowValues> rows;
        for (int i = 1; i <= c.stored; ++i) {
            rows.push_back(row({{"name", ""}, {"inn", ""}}));
            rows.back().set(QStringLiteral("name"), QStringLiteral("Renamed %1").arg(i));
            rows.back().set(QStringLiteral("inn"), inn(55, i));
        }
        for (int i = 1; i <= c.fresh; ++i) {
            rows.push_back(row({{"name", ""}, {"inn", ""}}));
            rows.back().set(QStringLiteral("name"), QStringLiteral("New %1").arg(i));
            rows.back().set(QStringLiteral("inn"), inn(77, i));
        }
        SlicedImport sliced(env, kSlice);
        const ImportApplyResult result =
            sliced.service.apply(env.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting, rows));
        EXPECT_EQ((std::vector<int>{result.success, result.updated, result.skipped}),
                  (std::vector<int>{c.fresh, c.stored, 0}));
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), c.stored + 1 + c.fresh);
        for (int i = 1; i <= c.stored; ++i) {
            EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE id = ? AND name = ? AND rev = 1",
                                {storedIds[i - 1], QStringLiteral("Renamed %1").arg(i)}),
                      1);
        }
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = 'Stored again' AND rev = 0"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name LIKE 'New %' AND rev = 1"), c.fresh);
        EXPECT_EQ(env.count("SELECT COUNT(DISTINCT entity_id) FROM sync_outbox"), c.stored + c.fresh);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), c.stored + c.fresh);
        // New records follow the file's order.
        QStringList order;
        for (const SqlRow& stored :
             env.connection()->query("SELECT name FROM clients WHERE name LIKE 'New %' ORDER BY rowid")) {
            order.append(stored.text("name"));
        }
        QStringList fileOrder;
        for (int i = 1; i <= c.fresh; ++i) {
            fileOrder.append(QStringLiteral("New %1").arg(i));
        }
        EXPECT_EQ(order, fileOrder);
    }
}

// A record written after the last slice of an attempt, when every row is staged and only the transaction
// is left, makes the transaction find the staged rows stale: the import judges again instead of publishing
// them, so the file's row is a duplicate of the record that arrived, not a second record. Written after the
// last slice of the first attempt only, and after the last slice of every attempt (then the transaction
// judges itself).
TEST(ExcelImportInSlices, AWriteAfterTheLastSliceIsJudgedBeforeTheStagedRowsArePublished) {
    const auto storeFive = [](test::ExcelEnv& env) {
        for (int i = 1; i <= 5; ++i) {
            env.insertClient(QStringLiteral("Stored %1").arg(i), inn(55, i));
        }
    };
    const std::vector<ExcelRowValues> rows = {row({{"name", "Arrives meanwhile"}, {"inn", "7701000042"}}),
                                              row({{"name", "Plain new"}, {"inn", "7701000043"}})};
    // How many slices one attempt takes here: the stored clients' pages and the staged rows.
    int perAttempt = 0;
    {
        test::ExcelEnv counted;
        storeFive(counted);
        SlicedImport sliced(counted, 2, [&] { ++perAttempt; });
        sliced.service.apply(counted.previewOf(ExcelDataType::clients, DuplicateMode::skipDuplicates, rows));
    }
    ASSERT_GT(perAttempt, 3);
    for (const bool everyAttempt : {false, true}) {
        SCOPED_TRACE(everyAttempt ? "after the last slice of every attempt" : "after the first attempt's");
        test::ExcelEnv env;
        storeFive(env);
        const ExcelImportPreview preview =
            env.previewOf(ExcelDataType::clients, DuplicateMode::skipDuplicates, rows);
        int slices = 0;
        int arrived = 0;
        SlicedImport sliced(env, 2, [&] {
            if (++slices % perAttempt == 0 && (everyAttempt || slices == perAttempt)) {
                ++arrived;
                env.insertClient(QStringLiteral("Arrived %1").arg(arrived),
                                 arrived == 1 ? QStringLiteral("7701000042") : inn(66, arrived));
            }
        });
        const ImportApplyResult result = sliced.service.apply(preview);
        EXPECT_EQ((std::vector<int>{result.success, result.skipped, result.changed}),
                  (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '7701000042'"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = 'Arrives meanwhile'"), 0);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = 'Plain new'"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM import_logs"), 1);
        EXPECT_EQ(env.excelFiles("errors").size(), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sqlite_temp_master"), 0);
    }
}

// An import stopped between two slices (the work fails there, or the process goes) has written nothing:
// no record, outbox entry, log entry, error report or staging table; the same import afterwards stores
// what one that was never stopped stores.
TEST(ExcelImportInSlices, AStopBetweenSlicesLosesNothing) {
    const auto fill = [](test::ExcelEnv& env) {
        storeSynchronisedRecords(*env.connection());
        for (int i = 1; i <= 4; ++i) {
            env.insertClient(QStringLiteral("Stored %1").arg(i), inn(55, i));
        }
    };
    const auto fileRows = [] {
        std::vector<ExcelRowValues> rows;
        for (int i = 1; i <= 5; ++i) {
            rows.push_back(row({{"name", ""}, {"inn", ""}}));
            rows.back().set(QStringLiteral("name"), QStringLiteral("New %1").arg(i));
            rows.back().set(QStringLiteral("inn"), inn(77, i));
        }
        rows.push_back(row({{"name", "Waits renamed"}, {"inn", "1111111111"}}));
        rows.push_back(row({{"name", "Renamed 2"}, {"inn", "5500000002"}}));
        rows.push_back(row({{"name", "Bad"}, {"inn", ""}, {"client_type", "robot"}}));
        return rows;
    };
    // The import never stopped, for comparison.
    test::ExcelEnv reference;
    fill(reference);
    int perAttempt = 0;
    {
        SlicedImport sliced(reference, 2, [&] { ++perAttempt; });
        sliced.service.apply(
            reference.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting, fileRows()));
    }
    ASSERT_GT(perAttempt, 2);
    for (int stopAfter = 1; stopAfter <= perAttempt; ++stopAfter) {
        SCOPED_TRACE(testing::Message() << "stopped after slice " << stopAfter << " of " << perAttempt);
        test::ExcelEnv env;
        fill(env);
        const std::vector<std::string> before = tableRows(*env.connection(), "clients");
        const std::vector<std::string> outboxBefore = tableRows(*env.connection(), "sync_outbox");
        int slices = 0;
        {
            SlicedImport stopped(env, 2, [&] {
                if (++slices == stopAfter) {
                    throw StateError("stopped");
                }
            });
            EXPECT_THROW(stopped.service.apply(
                             env.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting, fileRows())),
                         StateError);
        }
        EXPECT_EQ(tableRows(*env.connection(), "clients"), before);
        EXPECT_EQ(tableRows(*env.connection(), "sync_outbox"), outboxBefore);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM import_logs"), 0);
        EXPECT_EQ(env.excelFiles("errors"), QStringList());
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sqlite_temp_master"), 0);

        SlicedImport again(env, 2);
        const ImportApplyResult result =
            again.service.apply(env.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting, fileRows()));
        EXPECT_EQ((std::vector<int>{result.success, result.updated, result.failed}), (std::vector<int>{5, 2, 1}));
        EXPECT_EQ(tableRows(*env.connection(), "clients", {"id", "created_at", "updated_at"}),
                  tableRows(*reference.connection(), "clients", {"id", "created_at", "updated_at"}));
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), 7);
    }
}

// The import writes its rows with set statements (an UPDATE ... FROM the staged rows, an INSERT ... SELECT):
// the PDFs printing a record it changed read out of date and wait for the PDF pass, as after an edit; a
// PDF printing a record the file repeats unchanged, or changes only in what no PDF prints, stays current.
TEST(ExcelImportInSlices, APdfPrintingARecordTheImportChangedReadsOutOfDate) {
    test::ExcelEnv env;
    auto db = env.connection();
    storeSynchronisedRecords(*db);
    db->execute(
        "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
        "updated_at, "
        "client_id, equipment_id, pdf_path) VALUES "
        "('d-synced', 'defect_report', '1', 'completed', 'ru', 'x', 'x', 'c-synced', NULL, 'a.pdf'), "
        "('d-same', 'defect_report', '2', 'completed', 'ru', 'x', 'x', 'c-same', NULL, 'b.pdf'), "
        "('d-machine', 'defect_report', '3', 'completed', 'ru', 'x', 'x', 'c-same', 'eq-1', 'c.pdf')");
    db->execute("DELETE FROM pdf_currency_queue");

    SlicedImport import(env, 2);
    import.service.apply(env.previewOf(ExcelDataType::clients, DuplicateMode::updateExisting,
                                       {row({{"name", "Synced Plus"},
                                             {"inn", "2222222222"},
                                             {"phone", "+7 903"},
                                             { "address",
                                               "" }}),
                                        row({{"name", "Same"},
                                             {"inn", "3333333333"},
                                             {"phone", ""},
                                             { "address",
                                               "" }}),
                                        row({{"name", "Fresh"}, {"inn", "7701000009"}, {"phone", ""}, {
                                                 "address",
                                                 ""
                                             }})}));
    EXPECT_EQ(
        db->queryValue("SELECT group_concat(id) FROM (SELECT id FROM documents WHERE is_pdf_outdated = 1 "
                       "ORDER BY id)")
            .toText(),
        "d-synced");

    import.service.apply(env.previewOf(ExcelDataType::equipment, DuplicateMode::updateExisting,
                                       {row({{"client_inn", ""}, {"brand", "MAN"}, {"vin", "vin1"}, {
                                                 "comment",
                                                 ""
                                             }})}));
    EXPECT_EQ(
        db->queryValue("SELECT group_concat(id) FROM (SELECT id FROM documents WHERE is_pdf_outdated = 1 "
                       "ORDER BY id)")
            .toText(),
        "d-machine,d-synced");
    EXPECT_EQ(
        db->queryValue("SELECT group_concat(document_id) FROM (SELECT document_id FROM pdf_currency_queue "
                       "ORDER BY document_id)")
            .toText(),
        "d-machine,d-synced");
}
