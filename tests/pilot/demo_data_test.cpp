/*
 * Checks the life of the demo data set: it is created once under fixed ids, and deletion either
 * removes its rows or hands them over to the user. Creation writes no outbox entries, so an entry
 * for a demo row is a sign that the user changed it. Such rows, and demo rows that live user rows
 * still name, are kept: they lose the demo mark, get new ids, and references and file paths follow
 * them. The fixture writes user rows together with their outbox entries, and its counting helpers
 * then look for leftover marks, leftover fixed ids and wrongly queued rows.
 */
#include <gtest/gtest.h>

#include "core/database/database_error.h"
#include "core/sync/change_recorder.h"
#include "features/pilot/demo_data_service.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// The nine tables that the demo set fills. Tests that add rows elsewhere, such as responsibles,
// document_photos or sync_outbox, have to append those tables when they clear the database between
// cases.
const QStringList kAllTables = {"companies", "clients", "equipment",         "employees", "defect_templates",
                                "documents", "defects", "inspection_stages", "signatures"};

class DemoDataTest : public ::testing::Test {
  protected:
    // The default condition "1" is true for each row, so soft-deleted rows count as well. The
    // table text goes into the statement as it is, which lets a caller pass a whole join. Both
    // parts are filled in by one arg call, so a percent sign in a LIKE pattern is not taken for a
    // placeholder.
    qint64 count(const QString& table, const QString& where = "1") {
        return t.connection()
            ->queryValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where))
            .toInt64();
    }
    qint64 total() {
        qint64 sum = 0;
        for (const QString& table : kAllTables) {
            sum += count(table);
        }
        return sum;
    }
    QString text(const QString& sql, const SqlParams& params = {}) {
        return t.connection()->queryValue(sql, params).toText();
    }
    // A user's own row, written as a repository would: with its outbox entry.
    void userRow(const QString& table, const QString& columns, const SqlParams& values) {
        auto db = t.connection();
        // The row and its outbox entry share one transaction, so neither can exist without the
        // other.
        db->transaction([&](Transaction& tx) {
            QStringList marks;
            // Builds one placeholder per value: three values give "?,?,?". The column list must
            // name the same number of columns and must leave out created_at and updated_at, which
            // the statement adds itself.
            for (size_t i = 0; i < values.size(); ++i) {
                marks << "?";
            }
            tx.execute(QStringLiteral("INSERT INTO %1 (%2, created_at, updated_at) VALUES (%3, 'T', 'T')")
                           .arg(table, columns, marks.join(",")),
                       values);
            // The first value is taken as the row's id, so the column list of each caller has to
            // begin with id.
            recorder.markUpsert(tx, table, values.front().toText());
        });
    }
    // Adds a draft with one extra column, chosen by the caller, that names a demo row. This gives
    // the reference cases a live user document that differs only in what it points to.
    void userDocument(const QString& id, const QString& column, const QString& value) {
        userRow("documents", "id, document_type, document_number, status, language, " + column,
                {id, "defect_report", "DV-2026-000001", "draft", "ru", value});
    }

    QString idWhere(const QString& table, const QString& where) {
        // Kept rows get ids the tests cannot know beforehand, so they are looked up by content
        // such as the document number. The condition should match a single row, because only one
        // value is read.
        return text(QStringLiteral("SELECT id FROM %1 WHERE %2").arg(table, where));
    }
    // How many rows still carry the mark, and how many columns anywhere name one of the set's fixed ids.
    qint64 demoLeft() {
        qint64 left = 0;
        // Soft-deleted rows are included in this count, since a mark on one of them would still
        // block the creation of a new set.
        for (const char* table : {"documents", "employees", "equipment", "clients", "companies", "defect_templates"}) {
            left += count(QString::fromLatin1(table), "is_demo = 1");
        }
        return left;
    }
    qint64 fixedIdsNamed() {
        const QStringList columns = {"documents.id",          "documents.company_id",     "documents.client_id",
                                     "documents.equipment_id", "documents.parent_document_id",
                                     "documents.work_order_owner_id", "documents.work_order_customer_id",
                                     "employees.company_id",  "equipment.client_id",     "responsibles.client_id",
                                     "clients.id",            "equipment.id",            "companies.id",
                                     "employees.id",          "defects.id",              "defects.document_id",
                                     "signatures.id",         "signatures.document_id",  "inspection_stages.id",
                                     "document_photos.document_id"};
        qint64 named = 0;
        // Each entry is split at the dot: "documents.client_id" becomes a count on documents where
        // client_id begins with "demo-". A row that names two fixed ids is counted twice, which
        // does no harm because the expected sum is 0.
        for (const QString& column : columns) {
            // A row deleted before may still name what went with the demo data; live rows never do.
            named += count(column.section('.', 0, 0),
                           "deleted_at IS NULL AND " + column.section('.', 1) + " LIKE 'demo-%'");
        }
        return named;
    }

    // Declared first because the recorder and the service below are built from its clock, database
    // and paths, and members are initialised in this order.
    TestDatabase t;
    ChangeRecorder recorder{t.clock};
    DemoDataService demo{*t.database, t.paths, t.clock};
};

TEST_F(DemoDataTest, CreateWritesTheEighteenRowsOnceWithoutChangeRecords) {
    EXPECT_FALSE(demo.exists());
    // The set contains no row before this call, and the whole result is compared, not only its
    // created flag.
    EXPECT_EQ(demo.createDemoData(), (DemoDataResult{true, 2, 6}));
    EXPECT_TRUE(demo.exists());

    const std::vector<std::pair<QString, int>> expected = {
        {"companies", 1}, {"clients", 2}, {"equipment", 1},         {"employees", 2}, {"defect_templates", 2},
        {"documents", 2}, {"defects", 2}, {"inspection_stages", 2}, {"signatures", 4}};
    for (const auto& [table, rows] : expected) {
        EXPECT_EQ(count(table), rows) << table.toStdString();
    }
    EXPECT_EQ(total(), 18);
    // These six tables carry the demo mark. They hold 10 of the 18 rows, and 10 is also the number
    // that deleting an untouched set reports; defects, stages and signatures go with their
    // documents and are not counted.
    for (const char* table :
         {"companies", "clients", "equipment", "employees", "defect_templates", "documents"}) {
        EXPECT_EQ(count(table, "is_demo = 1"), count(table)) << table;
    }
    // An empty outbox keeps the sample rows from being sent, and it lets a later entry be read as
    // a change made by the user.
    EXPECT_EQ(count("sync_outbox"), 0);

    // Roles: one value wherever the set names it.
    EXPECT_EQ(text("SELECT COUNT(DISTINCT created_at) FROM documents"), "1");
    EXPECT_EQ(text("SELECT created_at FROM companies"), t.clock.now().toIsoString());
    // Both documents must repeat the contact person, the phones and the specialist's name exactly
    // as the client, company and employee rows hold them. The subquery on companies needs no
    // condition because the set has a single company.
    EXPECT_EQ(count("documents",
                    "responsible_person_name = (SELECT contact_person FROM clients WHERE id = "
                    "'demo-client-organization') AND responsible_person_phone = (SELECT phone FROM "
                    "clients WHERE id = 'demo-client-organization') AND employee_phone = (SELECT phone "
                    "FROM companies) AND employee_name = (SELECT full_name FROM employees WHERE id = "
                    "'demo-employee-specialist') AND status = 'draft' AND is_pdf_outdated = 0"),
              2);
    EXPECT_EQ(text("SELECT phone FROM employees WHERE id = 'demo-employee-specialist'"),
              text("SELECT phone FROM companies"));
    EXPECT_EQ(text("SELECT is_primary FROM employees WHERE id = 'demo-employee-mechanic'"), "1");
    // Each defect carries its template's texts.
    EXPECT_EQ(
        count("defects d JOIN defect_templates t ON d.id = replace(t.id, 'template', 'defect')",
              "d.category = t.category AND d.description = t.defect_description AND d.severity = t.severity "
              "AND d.comment = t.comment AND d.recommendation = t.default_recommendation"),
        2);
    // The inner query supplies the signatures ordered by id, which puts the contractor before the
    // customer in the joined text.
    EXPECT_EQ(text("SELECT group_concat(id || ':' || signature_type || ':' || person_position, '|') FROM "
                   "(SELECT * FROM signatures WHERE document_id = 'demo-doc-inspection-act' ORDER BY id)"),
              "demo-doc-inspection-act-demo-contractor-signature:contractor:Сервисный инженер|"
              "demo-doc-inspection-act-demo-customer-signature:customer:Главный инженер");
    EXPECT_EQ(count("signatures", "signature_image_path IS NULL AND signed_at IS NULL"), 4);
    EXPECT_EQ(text("SELECT repair_object_type FROM documents WHERE id = 'demo-doc-defect-report'"),
              "hydraulic_cylinder");
    // The act has no repair object type, and the column must be NULL, not an empty text.
    EXPECT_TRUE(
        t.connection()
            ->queryValue("SELECT repair_object_type FROM documents WHERE id = 'demo-doc-inspection-act'")
            .isNull());

    // A second creation writes nothing.
    t.clock.advanceSeconds(5);
    EXPECT_EQ(demo.createDemoData(), DemoDataResult{});
    EXPECT_EQ(total(), 18);
}

TEST_F(DemoDataTest, AnyDemoRowEvenSoftDeletedBlocksCreation) {
    // The row has an id of its own and is already deleted, so only the demo mark can be what
    // blocks creation. It is still the only client afterwards.
    userRow("clients", "id, name, is_demo, deleted_at", {"c1", "Old demo", 1, "2026-01-01T00:00:00.000"});
    EXPECT_TRUE(demo.exists());
    EXPECT_EQ(demo.createDemoData(), DemoDataResult{});
    EXPECT_EQ(count("clients"), 1);
    EXPECT_EQ(count("documents"), 0);
}

TEST_F(DemoDataTest, ARowWithOneOfTheFixedIdsRollsTheWholeSetBack) {
    // This row takes an id of the set but is not marked as demo, so exists() does not stop the
    // creation beforehand. The conflict appears only during the inserts, and the one row left over
    // is the user's.
    userRow("defect_templates", "id, defect_name", {"demo-template-leak", "Mine"});
    EXPECT_THROW(demo.createDemoData(), DatabaseError);
    EXPECT_EQ(total(), 1);
    EXPECT_FALSE(demo.exists());
}

TEST_F(DemoDataTest, DeleteRemovesTheUntouchedSetWithItsFilesAndKeepsWhatTheTesterMade) {
    ASSERT_TRUE(demo.createDemoData().created);
    // A PDF was made for the defect report, and the tester added a defect and a photo with a mark to it
    // (each with its outbox entry): the report is the tester's work now. The act was only looked at; its
    // folders hold files no row names.
    const QString pdf = t.dir.writeFile("generated/demo-doc-defect-report/Tobrin_DEMO.pdf", "%PDF-1.4");
    // Written directly, without an outbox entry of its own. The entry comes from the
    // generated_files row added next, which names the same path, so both columns have to follow
    // when the folder moves.
    t.connection()->execute(
        "UPDATE documents SET pdf_path = 'generated/demo-doc-defect-report/Tobrin_DEMO.pdf' "
        "WHERE id = 'demo-doc-defect-report'");
    userRow("generated_files", "id, document_id, file_path, file_type",
            {"g1", "demo-doc-defect-report", "generated/demo-doc-defect-report/Tobrin_DEMO.pdf", "pdf"});
    t.dir.writeFile("documents/demo-doc-inspection-act/signature.png", "png");
    t.dir.writeFile("generated/demo-doc-inspection-act/old.pdf", "%PDF-1.4");
    const QString photo = t.dir.writeFile("tobrin/documents/demo-doc-defect-report/photo.jpg", "jpg");
    userRow("defects", "id, document_id, number, description",
            {"user-defect", "demo-doc-defect-report", 3, "Crack"});
    userRow("document_photos", "id, document_id, original_path",
            {"p1", "demo-doc-defect-report", "tobrin/documents/demo-doc-defect-report/photo.jpg"});
    userRow("photo_annotations", "id, photo_id", {"a1", "p1"});
    // The client row itself is not altered. The outbox entry alone is enough for this client to
    // count as changed by the user, although the report does not name it.
    t.connection()->transaction(
        [&](Transaction& tx) { recorder.markUpsert(tx, "clients", "demo-client-private"); });
    // Rows of the user's own stay, with their outbox entries.
    userRow("clients", "id, name", {"user-client", "Client of mine"});
    const QString otherPdf = t.dir.writeFile("generated/user-doc/Tobrin_mine.pdf", "%PDF-1.4");

    // Gone: the act, the two employees and the two templates.
    EXPECT_EQ(demo.deleteDemoData(), 5);

    // The act and its rows and folders are gone.
    EXPECT_EQ(count("documents", "id = 'demo-doc-inspection-act'"), 0);
    EXPECT_EQ(count("inspection_stages"), 0);
    EXPECT_EQ(count("signatures", "document_id = 'demo-doc-inspection-act'"), 0);
    EXPECT_EQ(count("employees") + count("defect_templates"), 0);
    EXPECT_FALSE(t.dir.exists("documents/demo-doc-inspection-act"));
    EXPECT_FALSE(t.dir.exists("generated/demo-doc-inspection-act"));
    // The report is the tester's, whole, under an id of its own: its defects, photo, mark, PDF and their
    // files (moved to its folders); the client they changed, and the client, machine and company the
    // report names, are the user's too, each under an id of its own. Nothing is demo any more, and no row
    // names one of the set's ids.
    const QString report = idWhere("documents", "document_number = 'DEMO-DV-2026-001' AND is_demo = 0");
    ASSERT_FALSE(report.isEmpty());
    EXPECT_FALSE(report.startsWith("demo-"));
    // The two defects from the set and the one the tester added. A lower number would mean that a
    // child row was lost or still pointed to the old document id.
    EXPECT_EQ(count("defects", QStringLiteral("document_id = '%1'").arg(report)), 3);
    EXPECT_EQ(count("signatures", QStringLiteral("document_id = '%1'").arg(report)), 2);
    EXPECT_EQ(count("document_photos") + count("photo_annotations") + count("generated_files"), 3);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_FALSE(QFile::exists(photo));
    const QString movedPdf = QStringLiteral("generated/%1/Tobrin_DEMO.pdf").arg(report);
    // Only the id part of the path changes, and the folder layout and file name stay. The rows
    // must be rewritten together with the move, or they would name files that are no longer there.
    const QString movedPhoto = QStringLiteral("tobrin/documents/%1/photo.jpg").arg(report);
    EXPECT_TRUE(t.dir.exists(movedPdf));
    EXPECT_TRUE(t.dir.exists(movedPhoto));
    EXPECT_EQ(text("SELECT pdf_path FROM documents WHERE id = ?", {report}), movedPdf);
    EXPECT_EQ(text("SELECT file_path FROM generated_files WHERE id = 'g1'"), movedPdf);
    EXPECT_EQ(text("SELECT original_path FROM document_photos WHERE id = 'p1'"), movedPhoto);
    EXPECT_EQ(count("clients", "name = 'Мария Кузнецова' AND is_demo = 0"), 1);
    EXPECT_EQ(count("clients", "name = 'ООО «Демо Сервис»' AND is_demo = 0"), 1);
    EXPECT_EQ(count("companies", "is_demo = 0") + count("equipment", "is_demo = 0"), 2);
    EXPECT_EQ(demoLeft(), 0);
    EXPECT_EQ(fixedIdsNamed(), 0);
    EXPECT_EQ(text("SELECT c.name FROM documents d JOIN clients c ON c.id = d.client_id WHERE d.id = ?", {report}),
              QStringLiteral("ООО «Демо Сервис»"));
    EXPECT_EQ(text("SELECT c.name FROM documents d JOIN companies c ON c.id = d.company_id WHERE d.id = ?", {report}),
              QStringLiteral("Tobrin Demo Contractor"));
    EXPECT_TRUE(t.connection()->query("PRAGMA foreign_key_check").empty());
    EXPECT_TRUE(QFile::exists(otherPdf));
    // Everything handed to the user waits to be sent; the user's own entry is as it was.
    EXPECT_EQ(count("sync_outbox", "entity_table = 'clients'"), 3);
    EXPECT_EQ(count("sync_outbox", QStringLiteral("entity_table = 'documents' AND entity_id = '%1'").arg(report)), 1);
    // The company stays on this device, never the device's own, until the user edits or chooses it.
    EXPECT_EQ(count("sync_outbox", "entity_table = 'equipment'"), 1);
    EXPECT_EQ(count("sync_outbox", "entity_table = 'companies'"), 0);
    EXPECT_EQ(count("app_settings", "key LIKE 'company_kept_from_demo:%'"), 1);
    EXPECT_EQ(count("sync_outbox", "entity_table = 'defects'"), 3);
    EXPECT_EQ(count("sync_outbox", "entity_table IN ('document_photos', 'generated_files', 'photo_annotations')"),
              3);
    // An entry under a fixed id would name a row that no longer exists, and a later demo set would
    // reuse that id and look changed from the start.
    EXPECT_EQ(count("sync_outbox", "entity_id LIKE 'demo-%'"), 0);

    // Nothing is left to delete; a new demo set can be made beside the kept report.
    EXPECT_EQ(demo.deleteDemoData(), 0);
    EXPECT_TRUE(t.dir.exists(movedPdf));
    // Creation works again because the kept rows have lost the demo mark and have given up the
    // fixed ids that the new set inserts.
    EXPECT_TRUE(demo.createDemoData().created);
}

TEST_F(DemoDataTest, DemoRowsThatRowsStayingBehindNameAreKept) {
    // Each case adds live user rows that refer to demo rows and lists the marked rows that must
    // then survive. An outcome follows from the length of the list: with n kept rows, 10 - n are
    // removed and n more rows belong to the user.
    struct Case {
        const char* name;
        std::function<void()> userRows;
        QStringList kept;  // "table/id"
    };
    const std::vector<Case> cases = {
        {"a document naming the demo client",
         [&] { userDocument("u1", "client_id", "demo-client-organization"); },
         {"clients/demo-client-organization"}},
        {"a work order naming the demo client as owner",
         [&] { userDocument("u1", "work_order_owner_id", "demo-client-private"); },
         {"clients/demo-client-private"}},
        {"an employee of the demo company",
         [&] {
             userRow("employees", "id, company_id, full_name", {"e1", "demo-company", "Me"});
         },
         {"companies/demo-company"}},
        {"a document naming the demo machine keeps the machine's client too",
         [&] { userDocument("u1", "equipment_id", "demo-equipment"); },
         {"equipment/demo-equipment", "clients/demo-client-organization"}},
        {"a document derived from a demo document keeps that document and what it names",
         [&] { userDocument("u1", "parent_document_id", "demo-doc-defect-report"); },
         {"documents/demo-doc-defect-report", "companies/demo-company", "clients/demo-client-organization",
          "equipment/demo-equipment"}},
        {"a deleted document of the user keeps nothing",
         [&] {
             userDocument("u1", "client_id", "demo-client-organization");
             // The reference is still in the row, but a deleted document no longer holds on to the
             // client, so the whole set goes.
             t.connection()->execute("UPDATE documents SET deleted_at = 'T' WHERE id = 'u1'");
         },
         {}},
        {"a responsible person of the demo client",
         [&] {
             userRow("responsibles", "id, client_id, full_name", {"r1", "demo-client-private", "Me"});
         },
         {"clients/demo-client-private"}},
    };
    for (const Case& c : cases) {
        // Each case starts from empty tables.
        for (const QString& table : kAllTables + QStringList{"responsibles", "sync_outbox"}) {
            t.connection()->execute("DELETE FROM " + table);
        }
        DemoDataService& service = demo;
        ASSERT_TRUE(service.createDemoData().created) << c.name;
        c.userRows();
        const qint64 userOutbox = count("sync_outbox");

        // Counted before the deletion because the user's rows already carry no demo mark. Only the
        // growth shows how many rows were handed over. Templates are left out, as no case keeps
        // one.
        qint64 before = 0;
        for (const char* table : {"documents", "employees", "equipment", "clients", "companies"}) {
            before += count(QString::fromLatin1(table), "is_demo = 0");
        }

        EXPECT_EQ(service.deleteDemoData(), 10 - c.kept.size()) << c.name;

        // The kept rows are the user's now, under ids of their own, and every row naming them follows.
        EXPECT_EQ(demoLeft(), 0) << c.name;
        EXPECT_EQ(fixedIdsNamed(), 0) << c.name;
        qint64 after = 0;
        for (const char* table : {"documents", "employees", "equipment", "clients", "companies"}) {
            after += count(QString::fromLatin1(table), "is_demo = 0");
        }
        EXPECT_EQ(after, before + c.kept.size()) << c.name;
        EXPECT_TRUE(t.connection()->query("PRAGMA foreign_key_check").empty()) << c.name;
        const bool documentKept = c.kept.contains("documents/demo-doc-defect-report");
        // Queued: each kept row but the company, with the rows of a kept document (two defects, two
        // signatures).
        const qint64 companyKept = c.kept.contains("companies/demo-company") ? 1 : 0;
        // For the derived document this is 1 + 4 - 1 + 4 = 8: the user's own entry, four kept
        // rows, less the company, plus the two defects and two signatures of the report.
        EXPECT_EQ(count("sync_outbox"), userOutbox + c.kept.size() - companyKept + (documentKept ? 4 : 0))
            << c.name;
        EXPECT_EQ(count("sync_outbox", "entity_table = 'companies'"), 0) << c.name;
        if (documentKept) {
            const QString kept = idWhere("documents", "document_number = 'DEMO-DV-2026-001'");
            EXPECT_EQ(count("defects", QStringLiteral("document_id = '%1'").arg(kept)), 2) << c.name;
            EXPECT_EQ(count("signatures", QStringLiteral("document_id = '%1'").arg(kept)), 2) << c.name;
            EXPECT_EQ(idWhere("documents", "id = 'u1'").isEmpty(), false);
            // The user's document must follow its parent to the new id, or the link would be lost
            // when the fixed id disappears.
            EXPECT_EQ(text("SELECT parent_document_id FROM documents WHERE id = 'u1'"), kept) << c.name;
        }
        EXPECT_EQ(count("signatures"), documentKept ? 2 : 0) << c.name;
    }
}

TEST_F(DemoDataTest, DemoRowsTheUserChangedBecomeTheirsAndAreKeptAndQueued) {
    // A change as a repository writes it: the row, then its change record.
    const auto edit = [&](const QString& table, const QString& id, const QString& assignment) {
        t.connection()->transaction([&](Transaction& tx) {
            tx.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, assignment), {id});
            recorder.markUpsert(tx, table, id);
        });
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        QString adopted;  // "table/condition"
    };
    const std::vector<Case> cases = {
        {"text typed into the demo act",
         [&] { edit("documents", "demo-doc-inspection-act", "conclusion = 'Мой вывод'"); },
         "documents/document_number = 'DEMO-IA-2026-001'"},
        {"a demo defect edited", [&] { edit("defects", "demo-defect-hose", "description = 'Мой дефект'"); },
         "documents/document_number = 'DEMO-DV-2026-001'"},
        {"a demo defect deleted",
         [&] {
             // Only the delete record is written and the row itself is left alone. Even a queued
             // deletion counts as the user's work on the report.
             t.connection()->transaction(
                 [&](Transaction& tx) { recorder.markDelete(tx, "defects", "demo-defect-leak"); });
         },
         "documents/document_number = 'DEMO-DV-2026-001'"},
        {"a photo added to a demo document",
         [&] {
             // The file named here is never written, so this case also covers handing over a
             // document whose photo is missing on disk.
             userRow("document_photos", "id, document_id, original_path",
                     {"ph1", "demo-doc-inspection-act", "documents/demo-doc-inspection-act/ph1.jpg"});
         },
         "documents/document_number = 'DEMO-IA-2026-001'"},
        {"a PDF made of a demo document",
         [&] { edit("documents", "demo-doc-defect-report", "pdf_path = 'generated/demo-doc-defect-report/a.pdf'"); },
         "documents/document_number = 'DEMO-DV-2026-001'"},
        {"a demo client edited", [&] { edit("clients", "demo-client-private", "phone = '+7 999 000-00-00'"); },
         "clients/name = 'Мария Кузнецова'"},
    };
    for (const Case& c : cases) {
        for (const QString& table : kAllTables + QStringList{"document_photos", "sync_outbox"}) {
            t.connection()->execute("DELETE FROM " + table);
        }
        ASSERT_TRUE(demo.createDemoData().created) << c.name;
        c.change();
        demo.deleteDemoData();

        // Splits at the first slash: the table stands before it and the rest is the condition. The
        // condition identifies the row by content, because its id changes.
        const QString table = c.adopted.section('/', 0, 0);
        const QString where = c.adopted.section('/', 1);
        // The changed row stays, as the user's own, under an id of its own.
        const QString id = idWhere(table, where + " AND is_demo = 0");
        ASSERT_FALSE(id.isEmpty()) << c.name;
        EXPECT_FALSE(id.startsWith("demo-")) << c.name;
        // Exactly one row of this table is handed over. In the client case the other demo client,
        // which was not changed, has to be gone.
        EXPECT_EQ(count(table, "is_demo = 0"), 1) << c.name;
        EXPECT_EQ(demoLeft(), 0) << c.name;
        EXPECT_EQ(fixedIdsNamed(), 0) << c.name;
        // Queued for synchronisation now that it is the user's, with every row of an adopted document.
        EXPECT_EQ(count("sync_outbox", QStringLiteral("entity_table = '%1' AND entity_id = '%2'").arg(table, id)),
                  1)
            << c.name;
        if (table == "documents") {
            // The outbox entries for each child table must match the rows of the adopted document
            // one for one. An entry left over from the removed document would raise the first
            // number, and a child row not queued would lower it.
            for (const char* child : {"defects", "inspection_stages", "signatures", "document_photos"}) {
                EXPECT_EQ(count("sync_outbox", QStringLiteral("entity_table = '%1'").arg(QLatin1String(child))),
                          count(child, QStringLiteral("document_id = '%1'").arg(id)))
                    << c.name << " " << child;
            }
            EXPECT_EQ(count("signatures", QStringLiteral("document_id = '%1'").arg(id)), 2) << c.name;
            // The other, untouched demo document is gone with its rows.
            EXPECT_EQ(count("documents"), 1) << c.name;
        } else {
            // A changed client does not hold on to documents, so both demo documents are removed
            // in this case.
            EXPECT_EQ(count("documents"), 0) << c.name;
        }
    }
    // Nothing changed: everything goes, as before.
    for (const QString& table : kAllTables + QStringList{"document_photos", "sync_outbox"}) {
        t.connection()->execute("DELETE FROM " + table);
    }
    ASSERT_TRUE(demo.createDemoData().created);
    EXPECT_EQ(demo.deleteDemoData(), 10);
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(count("sync_outbox"), 0);
}

}  // namespace
}  // namespace tobrin::test
