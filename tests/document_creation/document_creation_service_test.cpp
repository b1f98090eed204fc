/*
 * Creates reports, acts and work orders through the service against a test database and checks the
 * stored rows: whether a draft is reused, where the company, employee and customer come from, what
 * a derived document copies and what remains after a failure. The fixture joins the repositories
 * and the service over one database and one test clock. Its helpers move the clock on after each
 * write, so that rows made one after another have different times and "newest" is well defined.
 * Most checks read the tables by SQL, not through the service.
 */
#include "features/documents/application/document_creation_service.h"

#include <gtest/gtest.h>

#include <QSet>

#include "core/database/database_schema.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/pilot/demo_data_service.h"
#include "features/work_order/data/work_order_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

// Members are initialised in the order of their declaration and are built from the ones above
// them, so the order matters: the work order repository needs the document repository, and the
// service needs all four. GoogleTest makes a new fixture object for each test, so no rows carry
// over between tests.
class DocumentCreationServiceTest : public ::testing::Test {
protected:
    test::TestDatabase t;
    DocumentRepository documents{*t.database, t.paths, t.clock};
    CompanyProfileRepository companies{*t.database, t.paths, t.clock};
    WorkOrderRepository workOrders{*t.database, documents, t.clock};
    DirectoryRepository directories{*t.database, t.clock};
    DocumentCreationService service{documents, companies, workOrders, directories};

    std::shared_ptr<DatabaseConnection> db() { return t.connection(); }

    // makeActive is passed on with the draft. Without it a company can still turn out to be the
    // active one, as the demo test shows for the only company of the device.
    QString company(const QString& name, bool makeActive) {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.makeActive = makeActive;
        const QString id = companies.save(draft);
        t.clock.advanceSeconds(1);
        return id;
    }

    // The row is inserted by SQL so that the test chooses the id and can make an inactive
    // employee. The texts are built from the id, "e-new" giving "Name e-new", so a copied value
    // tells whose it is.
    void employee(const QString& id, const QString& companyId, bool primary, bool active = true) {
        const QString now = t.clock.now().toIsoString();
        db()->execute("INSERT INTO employees (id, company_id, full_name, position, phone, email, is_primary, "
                      "is_active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {id, companyId, "Name " + id, "Position " + id, "Phone " + id, "Mail " + id, primary, active,
                       now, now});
        t.clock.advanceSeconds(1);
    }

    // Leaving the source out asks for an ordinary new document, which for a report may be an
    // existing untouched draft. A source, even one that does not exist, rules that reuse out.
    QString create(DocumentType type, const std::optional<QString>& source = std::nullopt) {
        const QString id = service.create(type, source);
        t.clock.advanceSeconds(1);
        return id;
    }

    // The id has to belong to a stored document, since the query result is dereferenced at once.
    SqlRow row(const QString& id) { return *db()->queryOne("SELECT * FROM documents WHERE id = ?", {id}); }
    qint64 count(const char* sql) { return db()->queryValue(sql).toInt64(); }
};

// The columns that describe the employee and the service mechanic, listed once so that the tests
// can check that a whole group is empty.
const QStringList kEmployeeColumns = {"employee_id", "employee_name", "employee_position", "employee_phone",
                                      "employee_email"};
const QStringList kMechanicColumns = {"work_order_service_mechanic_id", "work_order_service_mechanic_name",
                                      "work_order_service_mechanic_position", "work_order_service_mechanic_phone"};

TEST_F(DocumentCreationServiceTest, UntouchedReportDraftIsReused) {
    for (const DocumentType type : {DocumentType::defectReport, DocumentType::inspectionAct}) {
        const QString first = create(type);
        EXPECT_EQ(create(type), first);
        // Counting the rows of the type shows that the second call stored nothing, which the equal
        // ids alone would not prove.
        EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM documents WHERE document_type = ?", {storageText(type)})
                      .toInt64(),
                  1);
        EXPECT_EQ(workOrders.costLines(first).size(), 0u);

        // after its first edit the draft is no longer offered
        documents.touch(first);
        // create() had already moved the clock on, so the touch happened later than the creation;
        // this further second keeps the next document apart from the touch.
        t.clock.advanceSeconds(1);
        EXPECT_NE(create(type), first);
    }
}

// The demo set is stored first, so a search for a reusable draft that did not tell demo rows from
// the user's own could hand one of them back.
TEST_F(DocumentCreationServiceTest, ANewDocumentIsNeverADemoDraft) {
    DemoDataService demo{*t.database, t.paths, t.clock};
    ASSERT_TRUE(demo.createDemoData().created);
    t.clock.advanceSeconds(1);
    for (const DocumentType type : {DocumentType::defectReport, DocumentType::inspectionAct}) {
        const QString created = create(type);
        EXPECT_FALSE(created.startsWith(QStringLiteral("demo-"))) << created.toStdString();
        // The fallback of -1 keeps a missing value from passing as 0.
        EXPECT_EQ(row(created).int64Or("is_demo", -1), 0);
        // The user's own untouched draft is still the one offered next.
        EXPECT_EQ(create(type), created);
    }
    // Deleting the demo data leaves the new documents.
    demo.deleteDemoData();
    // One report and one act remain: the second create() of each type returned the first one's id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 2);
}

// Runs through the life of a device that starts with demo data: documents made before it has a
// company, the company added later, then the demo data deleted. At no step may a real document
// refer to a demo row, or deleting the demo set would leave it pointing at nothing.
TEST_F(DocumentCreationServiceTest, DemoDataOnADeviceWithoutACompanyNeverBecomesTheCompanyOfRealDocuments) {
    DemoDataService demo{*t.database, t.paths, t.clock};
    ASSERT_TRUE(demo.createDemoData().created);
    t.clock.advanceSeconds(1);
    // No company of the device's own: the demo company is not the active one.
    EXPECT_FALSE(companies.active().has_value());
    EXPECT_FALSE(companies.chosen().has_value());
    const QString act = create(DocumentType::workCompletionAct);
    const QString report = create(DocumentType::defectReport);
    for (const QString& id : {act, report}) {
        EXPECT_TRUE(row(id).isNull("company_id")) << id.toStdString();
    }
    // The device's own company, made later, is the active one, and the next document names it.
    const QString own = company(QStringLiteral("ООО Своё"), false);
    EXPECT_EQ(companies.active()->id, own);
    const QString order = create(DocumentType::workOrder);
    EXPECT_EQ(row(order).text("company_id"), own);

    demo.deleteDemoData();
    EXPECT_EQ(companies.active()->id, own);
    // The act, the report and the work order are the three documents left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 3);
    // No real row names a row of the demo set, and none is left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE company_id LIKE 'demo-%' OR client_id LIKE 'demo-%' OR "
                    "equipment_id LIKE 'demo-%'"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM companies WHERE is_demo = 1 OR id LIKE 'demo-%'"), 0);
}

TEST_F(DocumentCreationServiceTest, WorkOrdersAreNeverReusedAndGetFourCostLines) {
    for (const DocumentType type : {DocumentType::workOrder, DocumentType::workCompletionAct}) {
        const QString a = create(type);
        const QString b = create(type);
        EXPECT_NE(a, b);
        const QString numberA = row(a).text("document_number");
        const QString numberB = row(b).text("document_number");
        // The last six characters are the running number: 000001 has to be followed by 000002.
        // Text that is not a number converts to 0, and 0 + 1 = 0 would fail, so a changed number
        // format is noticed too.
        EXPECT_EQ(numberA.right(6).toInt() + 1, numberB.right(6).toInt()) << numberA.toStdString();
        for (const QString& id : {a, b}) {
            const auto lines = workOrders.costLines(id);
            // The size is asserted before the lines are indexed, so a shorter list ends the test
            // instead of reading past its end.
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[0].name, "Время в пути");
            EXPECT_EQ(lines[3].name, "Прочие расходы");
            EXPECT_EQ(row(id).text("status"), "draft");
        }
    }
}

// Each of the other employees is ruled out by one property: e-old is primary but earlier, e-plain
// is not primary, and e-inactive is the latest primary one but not active. That leaves e-new,
// whose data goes into both the employee and the mechanic columns.
TEST_F(DocumentCreationServiceTest, HeaderComesFromTheActiveCompanyAndItsPrimaryEmployee) {
    const QString active = company("Active", true);
    employee("e-old", active, true);
    employee("e-plain", active, false);
    employee("e-new", active, true);
    employee("e-inactive", active, true, false);

    const SqlRow order = row(create(DocumentType::workOrder));
    EXPECT_EQ(order.text("company_id"), active);
    EXPECT_EQ(order.text("employee_id"), "e-new");
    EXPECT_EQ(order.text("employee_name"), "Name e-new");
    EXPECT_EQ(order.text("employee_position"), "Position e-new");
    EXPECT_EQ(order.text("employee_phone"), "Phone e-new");
    EXPECT_EQ(order.text("employee_email"), "Mail e-new");
    EXPECT_EQ(order.text("work_order_service_mechanic_id"), "e-new");
    EXPECT_EQ(order.text("work_order_service_mechanic_name"), "Name e-new");
    EXPECT_EQ(order.text("work_order_service_mechanic_position"), "Position e-new");
    EXPECT_EQ(order.text("work_order_service_mechanic_phone"), "Phone e-new");
    EXPECT_TRUE(order.isNull("parent_document_id"));

    // reports get the employee but no service mechanic
    const SqlRow report = row(create(DocumentType::defectReport));
    EXPECT_EQ(report.text("employee_id"), "e-new");
    for (const QString& column : kMechanicColumns) {
        EXPECT_TRUE(report.isNull(column)) << column.toStdString();
    }
}

// Two different gaps are checked: no company at all, and a company whose staff has nobody both
// primary and active. In the second the company is still written and only the personal columns
// stay null.
TEST_F(DocumentCreationServiceTest, WithoutCompanyOrPrimaryEmployeeTheColumnsStayEmpty) {
    const SqlRow none = row(create(DocumentType::workOrder));
    EXPECT_TRUE(none.isNull("company_id"));
    for (const QString& column : kEmployeeColumns + kMechanicColumns) {
        EXPECT_TRUE(none.isNull(column)) << column.toStdString();
    }

    const QString active = company("No staff", true);
    employee("e-1", active, false);
    employee("e-2", active, true, false);
    const SqlRow noPrimary = row(create(DocumentType::workOrder));
    EXPECT_EQ(noPrimary.text("company_id"), active);
    for (const QString& column : kEmployeeColumns + kMechanicColumns) {
        EXPECT_TRUE(noPrimary.isNull(column)) << column.toStdString();
    }
}

// A work completion act derived from a work order takes the parent link, client, equipment, responsible
// person and company, and nothing else: every other column equals that of an act created without a source.
TEST_F(DocumentCreationServiceTest, DerivedDocumentCopiesExactlyTheListedColumns) {
    const QString active = company("Active", true);
    employee("mechanic", active, true);
    const QString source = create(DocumentType::workOrder);
    // fill every text column of the source's header that a user or the sync could have filled
    const QSet<QString> fixedColumns = {"id", "document_type", "document_number", "company_id", "status", "language",
                                        "created_at", "updated_at", "org_id", "server_rev", "deleted_at",
                                        "last_synced_at", "created_by_user_id", "pdf_path", "pdf_generated_at",
                                        "server_document_number"};
    QStringList filled;
    for (const QString& column : row(source).columnNames()) {
        const SqlValue value = row(source).value(column);
        // Columns that hold numbers are skipped, since the marker written below is a text.
        if (!fixedColumns.contains(column) && (value.isNull() || value.isText())) {
            // Each column gets its own name as a marker, client_id becoming "src client_id", so a
            // value that reaches the derived act can be traced to its column. A column name cannot
            // be bound as a parameter, so it is quoted into the statement.
            db()->execute(QString("UPDATE documents SET %1 = ? WHERE id = ?").arg(DatabaseSchema::quoted(column)),
                          {"src " + column, source});
            filled << column;
        }
    }
    // Guards the test itself: if the loop filled few columns, the comparison below would pass
    // without proving much.
    ASSERT_GT(filled.size(), 50);

    const QString derived = create(DocumentType::workCompletionAct, source);
    // The act without a source is the yardstick: whatever the derived one does not take from its
    // source has to equal this one.
    const QString plain = create(DocumentType::workCompletionAct);
    const SqlRow d = row(derived);
    const SqlRow p = row(plain);
    const SqlRow s = row(source);

    const QStringList copied = {"client_id",
                                "equipment_id",
                                "responsible_id",
                                "responsible_person_name",
                                "responsible_person_position",
                                "responsible_person_phone",
                                "responsible_person_email",
                                "responsible_person_comment"};
    for (const QString& column : copied) {
        EXPECT_EQ(d.value(column), s.value(column)) << column.toStdString();
    }
    EXPECT_EQ(d.text("parent_document_id"), source);
    EXPECT_EQ(d.text("company_id"), active);
    // The row's knowledge notes which change gave each field its value, so it follows the copied values.
    const QSet<QString> differ = {"id",         "document_number",    "created_at",
                                  "updated_at", "parent_document_id", "change_knowledge"};
    // Going through all columns of the row, not a fixed list, brings a column added to the table
    // later into the check as well. One copied by mistake would read "src ..." here and differ
    // from the plain act.
    for (const QString& column : d.columnNames()) {
        if (copied.contains(column) || differ.contains(column)) {
            continue;
        }
        EXPECT_EQ(d.value(column), p.value(column)) << column.toStdString();
    }
    // the service mechanic is the active company's primary employee, not the source's
    EXPECT_EQ(d.text("work_order_service_mechanic_id"), "mechanic");
    // In the source this column now reads "src employee_name", so the name can only have come from
    // the company's employee.
    EXPECT_EQ(d.text("employee_name"), "Name mechanic");
    EXPECT_EQ(workOrders.costLines(derived).size(), 4u);
    EXPECT_EQ(workOrders.operations(derived).size(), 0u);
}

// Both companies have an active primary employee, so the result depends only on which company the
// derived act uses. Taking the company from the source but the employee from the active company
// would mix the two.
TEST_F(DocumentCreationServiceTest, DerivedDocumentTakesItsExecutorFromTheCompanyItUses) {
    const QString other = company("Other", false);
    employee("other-primary", other, true);
    const QString source = create(DocumentType::workOrder);
    // The company is set by SQL, so the source names this one whatever create() chose for it.
    db()->execute("UPDATE documents SET company_id = ? WHERE id = ?", {other, source});

    // This company is made active only after the source exists, so the source's company and the
    // active one differ when the act is derived.
    const QString active = company("Active", true);
    employee("active-primary", active, true);

    const SqlRow derived = row(create(DocumentType::workCompletionAct, source));
    EXPECT_EQ(derived.text("company_id"), other);
    EXPECT_EQ(derived.text("employee_id"), "other-primary");
    EXPECT_EQ(derived.text("work_order_service_mechanic_id"), "other-primary");
    EXPECT_EQ(derived.text("work_order_service_mechanic_name"), "Name other-primary");

    // a source without a company uses the active one, and its employee
    db()->execute("UPDATE documents SET company_id = NULL WHERE id = ?", {source});
    const SqlRow fallback = row(create(DocumentType::workCompletionAct, source));
    EXPECT_EQ(fallback.text("company_id"), active);
    EXPECT_EQ(fallback.text("employee_id"), "active-primary");
}

// A source that cannot be found is no error: the document is made without a parent. An id that
// never existed and a document that was removed are treated alike.
TEST_F(DocumentCreationServiceTest, MissingSourceCreatesAPlainNewDocument) {
    const QString draft = create(DocumentType::defectReport);
    const QString created = create(DocumentType::defectReport, QString("no-such-document"));
    EXPECT_NE(created, draft);  // a source was asked for, so no draft is reused
    EXPECT_TRUE(row(created).isNull("parent_document_id"));

    const QString deleted = create(DocumentType::workOrder);
    documents.remove(deleted);
    const QString fromDeleted = create(DocumentType::workCompletionAct, deleted);
    EXPECT_TRUE(row(fromDeleted).isNull("parent_document_id"));
    EXPECT_TRUE(row(fromDeleted).isNull("client_id"));
}

// Every way of making a document gives it exactly one executor and one customer row, named as the document
// starts; reusing an untouched draft makes none.
TEST_F(DocumentCreationServiceTest, ANewDocumentGetsOneExecutorAndOneCustomerNamedAsItStarts) {
    // The source's responsible person is to become the customer of the documents derived from it.
    // The changed updated_at also takes the source out of reuse: if the first case, a report
    // without a source, got it back, its customer would read "Сидоров С." and not be empty.
    const QString active = company("Active", true);
    employee("e-1", active, true);
    const QString source = create(DocumentType::defectReport);
    db()->execute("UPDATE documents SET responsible_person_name = 'Сидоров С.', responsible_person_position = "
                  "'Главный механик', updated_at = '2030-01-01T00:00:00.000' WHERE id = ?",
                  {source});
    struct Case {
        DocumentType type;
        bool fromSource;
    };
    // The cases mix all four types with and without a source, so the signers are shown to depend
    // on neither the type nor the way of creation.
    for (const Case& c : {Case{DocumentType::defectReport, false}, Case{DocumentType::inspectionAct, true},
                          Case{DocumentType::workOrder, true}, Case{DocumentType::workCompletionAct, false}}) {
        SCOPED_TRACE(storageText(c.type).toStdString() + (c.fromSource ? " from a source" : ""));
        const QString id = c.fromSource ? create(c.type, source) : create(c.type);
        // The inner query counts the outbox entries of each signature. Both rows are made within
        // one create() while the test clock stands still, so created_at may be equal and rowid
        // then keeps the order of insertion, the executor first.
        const auto rows = db()->query(
            "SELECT s.signature_type, s.person_name, s.person_position, s.dirty, "
            "(SELECT COUNT(*) FROM sync_outbox o WHERE o.entity_table = 'signatures' AND o.entity_id = s.id) "
            "AS queued FROM signatures s WHERE s.document_id = ? AND s.deleted_at IS NULL "
            "ORDER BY s.created_at, s.rowid",
            {id});
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text("signature_type"), "executor");
        EXPECT_EQ(rows[0].text("person_name"), "Name e-1");
        EXPECT_EQ(rows[0].text("person_position"), "Position e-1");
        EXPECT_EQ(rows[1].text("signature_type"), "customer");
        EXPECT_EQ(rows[1].text("person_name"), c.fromSource ? "Сидоров С." : "");
        // The position is compared as a value and not as a text, so that null is told apart from
        // an empty text when there is no source.
        EXPECT_EQ(rows[1].value("person_position"),
                  c.fromSource ? SqlValue(QString("Главный механик")) : SqlValue());
        for (const SqlRow& signer : rows) {
            EXPECT_EQ(signer.value("dirty"), SqlValue(1));
            // Exactly one entry per signer: 0 would leave the row out of the sync queue, 2 would
            // queue it twice.
            EXPECT_EQ(signer.value("queued"), SqlValue(1));
        }
    }

    const QString draft = create(DocumentType::defectReport);
    ASSERT_EQ(create(DocumentType::defectReport), draft);  // the untouched draft comes back
    // Still 2 after repeated calls; a reuse that added signers again would give 4 or more.
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM signatures WHERE document_id = ?", {draft}).toInt64(), 2);
}

// The trigger makes each insert into signatures fail. ABORT undoes only the failing statement, so
// the tables can be empty afterwards only if the whole creation runs in one transaction that is
// rolled back.
TEST_F(DocumentCreationServiceTest, ADocumentWhoseSignersCannotBeWrittenIsNotMadeAtAll) {
    db()->execute("CREATE TRIGGER refuse_signers BEFORE INSERT ON signatures BEGIN SELECT RAISE(ABORT, 'full'); END");
    // The service is called directly, as no id comes back for the fixture's helper to return.
    EXPECT_ANY_THROW(service.create(DocumentType::defectReport));
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    // The counter is rolled back too, so the failed attempt uses up no document number.
    EXPECT_EQ(count("SELECT COUNT(*) FROM document_counters"), 0);
}

}  // namespace
}  // namespace tobrin
