#include <gtest/gtest.h>

#include "core/database/database_connection.h"
#include "core/database/pdf_currency_queue.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// The queue is filled by triggers, so every statement that writes a printed row runs them, whatever its
// own conflict clause: a document already queued must neither fail that statement nor be queued twice.
TEST(PdfCurrencyQueue, AWriteOfWhatADocumentPrintsQueuesItOnceWhateverItsConflictClause) {
    TestDatabase t;
    auto db = t.connection();
    db->execute(
        "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'Printed', 'a', 'a'), "
        "('c2', 'Not printed', 'a', 'a')");
    db->execute(
        "INSERT INTO equipment (id, client_id, created_at, updated_at) VALUES ('e1', 'c1', 'a', 'a')");
    // d1 prints c1 as its client, d2 as its work-order owner (its customer is c2, which d1 does not print).
    db->execute(
        "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
        "updated_at, "
        "client_id, equipment_id, work_order_customer_id, work_order_owner_id, pdf_path) VALUES "
        "('d1', 'defect_report', '1', 'draft', 'ru', 'a', 'a', 'c1', 'e1', NULL, NULL, 'd1.pdf'), "
        "('d2', 'work_order', '2', 'draft', 'ru', 'a', 'a', 'c1', NULL, 'c2', 'c1', 'd2.pdf')");

    struct Write {
        const char* what;
        QString sql;         // %1: the conflict clause
        QStringList queued;  // the documents it queues, in id order
    };
    const std::vector<Write> writes = {
        {"a client's name", "UPDATE %1 clients SET name = name || '+' WHERE id = 'c1'", {"d1", "d2"}},
        {"a customer's name", "UPDATE %1 clients SET name = name || '+' WHERE id = 'c2'", {"d2"}},
        {"a machine", "UPDATE %1 equipment SET brand = coalesce(brand, '') || '+' WHERE id = 'e1'", {"d1"}},
        {"a client deleted", "DELETE FROM clients WHERE id = 'c2'", {"d2"}},
        {"a new defect",
         "INSERT %1 INTO defects (id, document_id, number, description, created_at, updated_at) VALUES "
         "(lower(hex(randomblob(8))), 'd1', 1, 'Crack', 'a', 'a')",
         {"d1"}},
        {"a client no document prints",
         "INSERT %1 INTO clients (id, name, created_at, updated_at) VALUES (lower(hex(randomblob(8))), "
         "'New', "
         "'a', 'a')",
         {}},
    };
    const QStringList clauses = {"", "OR ABORT", "OR FAIL", "OR ROLLBACK", "OR IGNORE", "OR REPLACE"};
    const auto queued = [&] {
        QStringList ids;
        for (const SqlRow& row :
             db->query("SELECT document_id FROM pdf_currency_queue ORDER BY document_id")) {
            ids << row.text("document_id");
        }
        return ids;
    };
    for (const Write& write : writes) {
        for (const QString& clause : clauses) {
            SCOPED_TRACE(std::string(write.what) + " " + clause.toStdString());
            db->execute("DELETE FROM pdf_currency_queue");
            db->execute("UPDATE documents SET is_pdf_outdated = 0");
            // Written once into an empty queue, then again with every document already queued.
            for (int round = 0; round < 2; ++round) {
                db->transaction([&](Transaction& tx) {
                    tx.execute(write.sql.contains("%1") ? write.sql.arg(clause) : write.sql);
                });
                EXPECT_EQ(queued(), write.queued);
            }
            if (write.sql.startsWith("DELETE")) {
                db->execute(
                    "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c2', 'Back', 'a', "
                    "'a')");
            }
        }
    }
    // The directory writes marked the PDFs of the documents printing them out of date (the defect is the
    // document's own row: the PDF pass judges that one).
    db->execute("DELETE FROM pdf_currency_queue");
    db->execute("UPDATE documents SET is_pdf_outdated = 0");
    db->execute("UPDATE clients SET name = 'Renamed' WHERE id = 'c2'");
    EXPECT_EQ(db->queryValue("SELECT group_concat(id) FROM documents WHERE is_pdf_outdated = 1").toText(),
              "d2");
}

// What the documents printing a directory row show once it is written: the queue and the PDFs marked out of
// date.
QString queuedAndOutdated(DatabaseConnection& db) {
    return db.queryValue("SELECT coalesce((SELECT group_concat(document_id, ',') FROM (SELECT document_id FROM "
                         "pdf_currency_queue ORDER BY document_id)), '') || ' / ' || coalesce((SELECT "
                         "group_concat(id, ',') FROM (SELECT id FROM documents WHERE is_pdf_outdated = 1 ORDER "
                         "BY id)), '')")
        .toText();
}

// Documents that name rows not here yet (received before their records), by every key by which a PDF
// prints a client or a machine, with and without a PDF, one already out of date.
void storeDocumentsNaming(DatabaseConnection& db) {
    db.execute(
        "INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at, "
        "client_id, equipment_id, work_order_customer_id, work_order_owner_id, pdf_path, is_pdf_outdated) VALUES "
        "('d-client', 'defect_report', '1', 'draft', 'ru', 'a', 'a', 'n1', NULL, NULL, NULL, 'a.pdf', 0), "
        "('d-client-no-pdf', 'defect_report', '2', 'draft', 'ru', 'a', 'a', 'n1', NULL, NULL, NULL, '', 0), "
        "('d-customer', 'work_order', '3', 'draft', 'ru', 'a', 'a', 'n1', NULL, 'n2', NULL, 'b.pdf', 0), "
        "('d-blank-customer', 'work_order', '4', 'draft', 'ru', 'a', 'a', 'n3', NULL, '', NULL, 'c.pdf', 0), "
        "('d-owner', 'work_order', '5', 'draft', 'ru', 'a', 'a', 'stored', NULL, NULL, 'n3', 'd.pdf', 1), "
        "('d-machine', 'defect_report', '6', 'draft', 'ru', 'a', 'a', 'stored', 'n4', NULL, NULL, 'e.pdf', 0), "
        "('d-other', 'defect_report', '7', 'draft', 'ru', 'a', 'a', 'stored', 'stored', NULL, NULL, 'f.pdf', 0)");
    db.execute("DELETE FROM pdf_currency_queue");
}

// Rows inserted in bulk leave the documents as the same rows inserted one by one with the triggers do:
// the same documents queued, the same PDFs out of date; and the triggers are on again afterwards.
TEST(PdfCurrencyQueue, RowsInsertedInBulkQueueWhatTheTriggersQueueRowByRow) {
    struct Case {
        const char* what;
        const char* table;
        QStringList ids;
        const char* expected;  // queued / out of date
    };
    const std::vector<Case> cases = {
        {"no document names them", "clients", {"x1", "x2"}, " / d-owner"},
        {"a client and a customer", "clients", {"n1", "n2", "x1"}, "d-client,d-client-no-pdf,d-customer / d-client,d-customer,d-owner"},
        {"a blank customer, an owner", "clients", {"n3"}, "d-owner / d-owner"},
        {"a machine", "equipment", {"x1", "n4"}, "d-machine / d-machine,d-owner"},
        {"a client's id as a machine's", "equipment", {"n1"}, " / d-owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString table = QString::fromLatin1(c.table);
        QString results[2];
        for (int bulk = 0; bulk < 2; ++bulk) {
            TestDatabase t;
            auto db = t.connection();
            db->execute("CREATE TEMP TABLE new_rows (id TEXT)");
            for (const QString& id : c.ids) {
                db->execute("INSERT INTO temp.new_rows (id) VALUES (?)", {id});
            }
            storeDocumentsNaming(*db);
            const QString insert =
                QStringLiteral("INSERT INTO %1 (id, %2 created_at, updated_at) SELECT id, %3 'a', 'a' FROM "
                               "temp.new_rows")
                    .arg(table, table == "clients" ? QStringLiteral("name, ") : QString(),
                         table == "clients" ? QStringLiteral("'N', ") : QString());
            db->transaction([&](Transaction& tx) {
                if (bulk == 1) {
                    PdfCurrencyQueue::insertInBulk(tx, table, "SELECT id FROM temp.new_rows",
                                                   [&] { tx.execute(insert); });
                } else {
                    tx.execute(insert);
                }
            });
            results[bulk] = queuedAndOutdated(*db);
            // The triggers fire again: a stored client's printed name queues its documents.
            db->execute("DELETE FROM pdf_currency_queue");
            db->execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('stored', 'S', 'a', 'a')");
            db->execute("DELETE FROM pdf_currency_queue");
            db->execute("UPDATE clients SET name = 'Renamed' WHERE id = 'stored'");
            EXPECT_EQ(db->queryValue("SELECT group_concat(document_id, ',') FROM (SELECT document_id FROM "
                                     "pdf_currency_queue ORDER BY document_id)")
                          .toText(),
                      "d-machine,d-other,d-owner");
        }
        EXPECT_EQ(results[0].toStdString(), c.expected);
        EXPECT_EQ(results[1].toStdString(), c.expected);
    }
}

// Another trigger on the table (of this connection or the file) must fire for every row: then the rows go
// in with every trigger, the queue's included. A failing insert leaves the triggers on.
TEST(PdfCurrencyQueue, ABulkInsertKeepsTheTriggersWhenTheTableHasOthersOrTheInsertFails) {
    for (const char* other :
         {"CREATE TEMP TRIGGER seen AFTER INSERT ON main.clients BEGIN INSERT INTO seen VALUES (NEW.id); END",
          "CREATE TRIGGER seen AFTER INSERT ON clients BEGIN INSERT INTO pdf_currency_queue (document_id) VALUES "
          "('seen ' || NEW.id); END"}) {
        SCOPED_TRACE(other);
        TestDatabase t;
        auto db = t.connection();
        db->execute("CREATE TEMP TABLE seen (id TEXT)");
        storeDocumentsNaming(*db);
        db->execute(other);
        db->transaction([&](Transaction& tx) {
            PdfCurrencyQueue::insertInBulk(tx, "clients", "SELECT 'n1' AS id", [&] {
                tx.execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('n1', 'N', 'a', 'a')");
            });
        });
        EXPECT_EQ(db->queryValue("SELECT (SELECT count(*) FROM temp.seen) + (SELECT count(*) FROM "
                                 "pdf_currency_queue WHERE document_id = 'seen n1')")
                      .toInt64(),
                  1);
        EXPECT_EQ(db->queryValue("SELECT group_concat(document_id, ',') FROM (SELECT document_id FROM "
                                 "pdf_currency_queue WHERE document_id LIKE 'd-%' ORDER BY document_id)")
                      .toText(),
                  "d-client,d-client-no-pdf");
    }
    TestDatabase t;
    auto db = t.connection();
    storeDocumentsNaming(*db);
    EXPECT_THROW(db->transaction([&](Transaction& tx) {
        PdfCurrencyQueue::insertInBulk(tx, "clients", "SELECT 'n1' AS id", [&] {
            tx.execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('n1', 'N', 'a', 'a')");
            tx.execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('n1', 'N', 'a', 'a')");
        });
    }),
                 DatabaseError);
    EXPECT_EQ(db->queryValue("SELECT count(*) FROM clients").toInt64(), 0);
    db->execute("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('n1', 'N', 'a', 'a')");
    EXPECT_EQ(db->queryValue("SELECT group_concat(document_id, ',') FROM (SELECT document_id FROM "
                             "pdf_currency_queue ORDER BY document_id)")
                  .toText(),
              "d-client,d-client-no-pdf");
}

}  // namespace
}  // namespace tobrin::test
