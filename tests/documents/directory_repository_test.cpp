/*
 * Runs the shared repository for directory tables against a test database: table definitions,
 * refusal of unsupported names, listing, saving, removal and the choice of a primary employee per
 * company. The fixture ties the repository to a clock that tests move forward by hand, because
 * timestamps, list order and the choice between two primaries depend on it. Several checks read
 * the tables directly, since the values the repository returns can differ from the stored ones.
 * Others count sync_outbox rows to see which changes were queued for sync.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/app_error.h"
#include "document_test_support.h"
#include "features/documents/data/directory_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::countRows;
using test::insertRow;
using test::outboxCount;

class DirectoryRepositoryTest : public ::testing::Test {
protected:
    DirectoryRepositoryTest() : repo(*t.database, t.clock) {}

    DatabaseConnection& db() { return *t.connection(); }
    // Moves the clock first, so each save gets a later updated_at than the one before. Without an
    // id a new employee is inserted; with one, that employee is updated.
    QString saveEmployee(const QString& name, const std::optional<QString>& company, const SqlValue& primary,
                         const std::optional<QString>& id = std::nullopt) {
        t.clock.advanceSeconds(1);
        return repo.save("employees", {{"full_name", name}, {"company_id", company}, {"is_primary", primary}}, id);
    }
    // Reads the column directly, so the checks see the stored 0 or 1 and not a value the
    // repository may have converted.
    qint64 isPrimary(const QString& id) {
        return db().queryValue("SELECT is_primary FROM employees WHERE id = ?", {id}).toInt64();
    }

    // Must be declared before repo: members are initialized in declaration order, and repo is
    // built from this object's database and clock.
    test::TestDatabase t;
    DirectoryRepository repo;
};

TEST_F(DirectoryRepositoryTest, DefinitionsNameNineDirectoriesWithTheirColumns) {
    const auto db_columns = [this](const QString& table) {
        QStringList names;
        for (const SqlRow& row : db().query(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
            names.append(row.text("name"));
        }
        return names;
    };
    QStringList tables;
    for (const DirectoryDefinition& definition : DirectoryDefinitions::all()) {
        tables.append(definition.table);
    }
    EXPECT_EQ(tables, QStringList({"companies", "clients", "equipment", "employees", "responsibles",
                                   "defect_categories", "repair_object_types", "defect_templates", "parts"}));
    // Here fields is the expected number of fields, and required lists the required columns in
    // definition order.
    struct Case {
        QString table;
        QString title;
        std::optional<QString> subtitle;
        int fields;
        QStringList required;
    };
    const Case cases[] = {
        {"companies", "name", QString("address"), 11, {"name"}},
        {"clients", "name", QString("contact_person"), 9, {"name"}},
        {"equipment", "model", QString("state_number"), 11, {"model"}},
        {"employees", "full_name", QString("position"), 8, {"full_name"}},
        {"responsibles", "full_name", QString("position"), 6, {"full_name"}},
        {"defect_categories", "name", std::nullopt, 1, {"name"}},
        {"repair_object_types", "name", std::nullopt, 1, {"name"}},
        {"defect_templates", "defect_name", QString("category"), 7, {"defect_name"}},
        {"parts", "name", QString("article_number"), 7, {"article_number", "name"}},
    };
    for (const Case& c : cases) {
        const DirectoryDefinition& definition = DirectoryDefinitions::get(c.table);
        EXPECT_EQ(definition.titleColumn, c.title);
        EXPECT_EQ(definition.subtitleColumn, c.subtitle);
        EXPECT_EQ(definition.fields.size(), c.fields) << c.table.toStdString();
        QStringList required;
        for (const DirectoryField& field : definition.fields) {
            if (field.required) {
                required.append(field.column);
            }
            // Every field is a column of the real table.
            EXPECT_TRUE(db_columns(c.table).contains(field.column)) << field.column.toStdString();
        }
        // The order counts too: for parts, article_number comes before name, although name is the
        // title column.
        EXPECT_EQ(required, c.required);
    }
    const DirectoryDefinition& clients = DirectoryDefinitions::get("clients");
    // Fields are looked up by position, so reordering a definition fails here even if its contents
    // stay the same.
    EXPECT_EQ(clients.fields[8], (DirectoryField{"comment", "comment", false, 3}));
    EXPECT_EQ(DirectoryDefinitions::get("companies").fields[1],
              (DirectoryField{"registration_number", "ИНН / рег. номер", false, 1}));
    EXPECT_EQ(DirectoryDefinitions::get("employees").fields[6], (DirectoryField{"is_primary", "primary_executor", false, 1}));
    EXPECT_EQ(DirectoryDefinitions::get("defect_templates").fields[2].lines, 3);
    // For a name that is not a directory, find returns null instead of throwing.
    EXPECT_EQ(DirectoryDefinitions::find("documents"), nullptr);
}

TEST_F(DirectoryRepositoryTest, UnsupportedTablesAreRefusedBeforeAnyStatement) {
    // The names include sync_outbox, a table that does exist: being in the database is not enough
    // to be accepted as a directory.
    for (const QString& table : {QString("documents"), QString("sync_outbox"), QString("clients; DROP TABLE x"),
                                 QString("")}) {
        // A try block rather than EXPECT_THROW, because the message is checked as well.
        // ADD_FAILURE is reached only when list throws nothing.
        try {
            repo.list(table);
            ADD_FAILURE() << "accepted " << table.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_TRUE(error.message().startsWith("Unsupported directory")) << error.message().toStdString();
        }
        EXPECT_THROW(repo.remove(table, "x"), ArgumentError);
        EXPECT_THROW(repo.save(table, {{"name", QString("x")}}), ArgumentError);
    }
    // The table is valid here, but the parent column is an SQL expression instead of a column
    // name, so column names must be checked too.
    EXPECT_THROW(repo.listForParent("employees", "full_name = full_name OR 1", "x"), ArgumentError);
    // The refused saves and removals left nothing queued for sync.
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox"), 0);
}

// None of the first four clients gives a type, so one is derived on reading: an inn or a contact
// person makes an organization, neither makes a private person. The last client states
// private_person and keeps it despite its inn.
TEST_F(DirectoryRepositoryTest, ClientTitlesAndNormalisedTypes) {
    const QString noName = repo.save("clients", {{"name", QString("  ")}});
    // A second between saves gives every client its own updated_at, which makes the list order
    // predictable.
    t.clock.advanceSeconds(1);
    const QString withInn = repo.save("clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701")}});
    t.clock.advanceSeconds(1);
    const QString plain = repo.save("clients", {{"name", QString("Иванов")}});
    t.clock.advanceSeconds(1);
    const QString contact = repo.save("clients", {{"name", QString("Карьер")}, {"contact_person", QString("Пётр")}});
    t.clock.advanceSeconds(1);
    const QString typed =
        repo.save("clients", {{"name", QString("ИП")}, {"client_type", QString("private_person")}, {"inn", QString("1")}});

    const QList<DirectoryEntity> clients = repo.list("clients");
    ASSERT_EQ(clients.size(), 5);
    EXPECT_EQ(clients[0].id, typed);  // most recently updated first
    EXPECT_EQ(clients[4].id, noName);
    // A name of only spaces is shown as a placeholder title.
    EXPECT_EQ(clients[4].title, "Без названия");
    EXPECT_EQ(repo.byId("clients", withInn)->text("client_type"), QString("organization"));
    EXPECT_EQ(repo.byId("clients", plain)->text("client_type"), QString("private_person"));
    EXPECT_EQ(repo.byId("clients", contact)->text("client_type"), QString("organization"));
    EXPECT_EQ(repo.byId("clients", contact)->subtitle, QString("Пётр"));
    EXPECT_EQ(repo.byId("clients", typed)->text("client_type"), QString("private_person"));
    // The stored row keeps its own value.
    EXPECT_TRUE(db().queryValue("SELECT client_type FROM clients WHERE id = ?", {plain}).isNull());
    EXPECT_EQ(repo.byId("clients", plain)->values.value("rev"), SqlValue(1));
}

TEST_F(DirectoryRepositoryTest, SaveInsertsOrUpdatesAndKeepsSyncColumns) {
    // A value whose name is not a field of the directory is dropped without an error.
    const QString id = repo.save("equipment", {{"model", QString("PC200")}, {"brand", QString("Komatsu")},
                                               {"unknown_column", QString("ignored")}});
    const DirectoryEntity created = *repo.byId("equipment", id);
    // An insert stamps both times with the same moment; the later update moves only updated_at.
    EXPECT_EQ(created.values.value("created_at"), created.values.value("updated_at"));
    EXPECT_EQ(outboxCount(db(), "equipment", id), 1);

    // Written past the repository, to show that a later save leaves columns outside the
    // directory's fields alone.
    db().execute("UPDATE equipment SET org_id = 'org-2', server_rev = 4 WHERE id = ?", {id});
    t.clock.advanceSeconds(60);
    repo.save("equipment", {{"model", QString("PC210")}}, id);
    const DirectoryEntity edited = *repo.byId("equipment", id);
    EXPECT_EQ(edited.title, "PC210");
    EXPECT_EQ(edited.text("brand"), std::nullopt);  // every field is written: a missing one is cleared
    EXPECT_EQ(edited.values.value("created_at"), created.values.value("created_at"));
    EXPECT_EQ(edited.updatedAt, t.clock.now());
    EXPECT_EQ(edited.text("org_id"), QString("org-2"));
    EXPECT_EQ(edited.values.value("server_rev"), SqlValue(4));
    // Still one row after two saves: a second change to the same record does not add another
    // outbox entry.
    EXPECT_EQ(outboxCount(db(), "equipment", id), 1);

    // A required column left out fails and leaves nothing behind.
    EXPECT_ANY_THROW(repo.save("clients", {{"inn", QString("7701")}}));
    // The failed save left neither a client nor an outbox row. The one remaining entry belongs to
    // the equipment saved earlier.
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM clients"), 0);
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox"), 1);

    // A new template is active although no is_active value was given.
    const QString templateId = repo.save("defect_templates", {{"defect_name", QString("Трещина")}});
    EXPECT_EQ(repo.byId("defect_templates", templateId)->values.value("is_active"), SqlValue(1));

    // The built-in type already exists in a new database. Saving it under its own id changes the
    // row in place and clears builtin_key.
    const QString builtin = DatabaseSchema::builtinRepairObjectTypeId("gearbox");
    ASSERT_TRUE(repo.byId("repair_object_types", builtin).has_value());
    repo.save("repair_object_types", {{"name", QString("Редуктор хода")}}, builtin);
    EXPECT_TRUE(repo.byId("repair_object_types", builtin)->values.value("builtin_key").isNull());
}

TEST_F(DirectoryRepositoryTest, OnePrimaryEmployeePerCompany) {
    // The first two share a company, and the third belongs to another one to show that demotion
    // stays within a company.
    const QString a = saveEmployee("А", QString("co-1"), 1);
    const QString b = saveEmployee("Б", QString("co-1"), 0);
    const QString other = saveEmployee("В", QString("co-2"), 1);
    EXPECT_EQ(isPrimary(a), 1);

    struct Case {
        SqlValue given;
        qint64 stored;
    };
    // Text is compared without regard to case or surrounding spaces, so "TRUE" and " 1 " store 1,
    // while "yes" stores 0. Numbers other than zero store 1, as 2.5 does, and null stores 0.
    const Case cases[] = {{QString("TRUE"), 1}, {1, 1}, {true, 1}, {QString(" 1 "), 1}, {2.5, 1},
                          {QString("yes"), 0},  {0, 0}, {SqlValue(), 0}, {QString("false"), 0}};
    for (const Case& c : cases) {
        saveEmployee("Б", QString("co-1"), c.given, b);
        EXPECT_EQ(isPrimary(b), c.stored) << c.given.toText().toStdString();
        // Saving b as primary demotes a; saving a as primary then demotes b. Each case therefore
        // starts with a as the primary employee.
        if (c.stored == 1) {
            EXPECT_EQ(isPrimary(a), 0);
            EXPECT_EQ(repo.primaryEmployee("co-1")->id, b);
            saveEmployee("А", QString("co-1"), 1, a);  // back to the first for the next case
            EXPECT_EQ(isPrimary(b), 0);
        }
    }
    EXPECT_EQ(isPrimary(other), 1);
    // The repeated saves passed existing ids, so the company still has two employees and no
    // duplicates.
    EXPECT_EQ(repo.listForParent("employees", "company_id", "co-1").size(), 2);

    // Without a company nobody is demoted.
    const QString loose = saveEmployee("Г", std::nullopt, 1);
    // A company id of only spaces counts as no company, so this primary does not demote the
    // previous one without a company.
    saveEmployee("Д", QString("  "), 1);
    EXPECT_EQ(isPrimary(loose), 1);
    EXPECT_EQ(isPrimary(a), 1);
    EXPECT_EQ(isPrimary(other), 1);
}

TEST_F(DirectoryRepositoryTest, PrimaryEmployeeSkipsInactiveAndDeleted) {
    const QString a = saveEmployee("А", QString("co"), 1);
    EXPECT_EQ(repo.primaryEmployee("co")->id, a);
    // Two primaries can arrive from another device: the most recently updated wins.
    t.clock.advanceSeconds(5);
    // Inserted past the repository, so nothing is demoted and the company really has two rows
    // marked primary.
    insertRow(db(), "employees",
              {{"id", QString("synced")}, {"company_id", QString("co")}, {"full_name", QString("Б")},
               {"is_primary", 1}, {"created_at", t.clock.now().toIsoString()},
               {"updated_at", t.clock.now().toIsoString()}});
    EXPECT_EQ(repo.primaryEmployee("co")->id, "synced");
    db().execute("UPDATE employees SET is_active = 0 WHERE id = 'synced'");
    // The insert left the first employee marked as primary, so it is chosen again once the newer
    // one is inactive.
    EXPECT_EQ(repo.primaryEmployee("co")->id, a);
    repo.remove("employees", a);
    // The inactive employee is still in the table and marked primary, but is not used as a
    // fallback.
    EXPECT_EQ(repo.primaryEmployee("co"), std::nullopt);
    EXPECT_EQ(test::outboxOperation(db(), "employees", a), "delete");
}

TEST_F(DirectoryRepositoryTest, UnreadableRowsAreSkippedInListsAndFailById) {
    const QString good = repo.save("parts", {{"article_number", QString("A-1")}, {"name", QString("Фильтр")}});
    // Inserted directly because the repository stamps its own times. Only created_at is
    // unreadable; updated_at is valid.
    insertRow(db(), "parts",
              {{"id", QString("bad")}, {"article_number", QString("B")}, {"name", QString("Сальник")},
               {"created_at", QString("yesterday")}, {"updated_at", QString("2026-03-01T10:00:00")}});
    // One unreadable row does not stop the list from returning the others.
    const QList<DirectoryEntity> parts = repo.list("parts");
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(parts[0].id, good);
    EXPECT_EQ(parts[0].subtitle, QString("A-1"));
    // Asking for that row by id raises the error instead, so the caller can tell an unreadable row
    // from a missing one.
    EXPECT_THROW(repo.byId("parts", "bad"), FormatError);
}

}  // namespace
}  // namespace tobrin
