#include <gtest/gtest.h>

#include "core/database/database_connection.h"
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

}  // namespace
}  // namespace tobrin::test
