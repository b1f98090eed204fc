/*
 * Checks what a newly created database holds and what opening it again does to its rows. The
 * FreshDatabase tests each build their own TestDatabase and take a connection from it, so no rows
 * pass from one test to another. The earlier ones compare schema, seeds and constraints straight
 * after the first open. The later ones change rows, close the database and connect again, so that
 * the work done on opening runs over the changed data. The last test needs no database and checks
 * the names allowed into built SQL.
 */
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/database/database_schema.h"
#include "schema_expectations.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

// Tables, columns and indexes are compared as whole lists, so an extra entry fails just as a
// missing one does. QMap gives its keys in ascending order, so tableNames() has to list the tables
// in that order too.
TEST(FreshDatabase, HoldsTheWholeSchemaAtVersion30) {
    TestDatabase t;
    auto db = t.connection();

    const QMap<QString, QStringList> expected = expectedFreshColumns();
    EXPECT_EQ(tableNames(*db), QStringList(expected.keys()));
    // The fixed count guards the expectation itself: a table lost from both the schema and the
    // expected map would still pass the comparison above.
    EXPECT_EQ(expected.size(), 38);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(columnNames(*db, it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(indexes(*db), expectedIndexes());
    EXPECT_EQ(indexes(*db).size(), 76);
    EXPECT_EQ(db->queryValue("PRAGMA user_version").toInt64(), 30);
    // SQLite keeps this setting per connection and not in the file, unlike user_version. The
    // cascades tested further down depend on it being on.
    EXPECT_EQ(db->queryValue("PRAGMA foreign_keys").toInt64(), 1);
}

TEST(FreshDatabase, SeedsCategoriesAndBuiltinsAndGivesEverySyncedRowAnOrganisation) {
    TestDatabase t;
    auto db = t.connection();

    const auto categories = db->query("SELECT id, name, created_at, rev, dirty FROM defect_categories ORDER BY rowid");
    // An assertion that ends the test, because the lines below index up to 11 and must not run on
    // a shorter result.
    ASSERT_EQ(categories.size(), 12u);
    EXPECT_EQ(categories[0].text("id"), "seed_defect_category_0");
    EXPECT_EQ(categories[0].text("name"), QStringLiteral("Механические повреждения"));
    EXPECT_EQ(categories[11].text("id"), "seed_defect_category_11");
    EXPECT_EQ(categories[11].text("name"), QStringLiteral("Крепёж и соединения"));
    EXPECT_EQ(categories[3].text("created_at"), "2020-01-01T00:00:00.000Z") << "the same on every device";
    EXPECT_EQ(categories[3].int64("rev"), 0);
    EXPECT_EQ(categories[3].int64("dirty"), 0) << "a built-in row counts as changed only after an edit";

    const auto builtins =
        db->query("SELECT id, name, builtin_key, created_at, updated_at FROM repair_object_types ORDER BY rowid");
    ASSERT_EQ(builtins.size(), 6u);
    EXPECT_EQ(builtins[0].text("id"), "builtin_repair_object_hydraulic_cylinder");
    EXPECT_EQ(builtins[0].text("builtin_key"), "hydraulic_cylinder");
    EXPECT_EQ(builtins[5].text("name"), QStringLiteral("Раздаточная коробка"));
    EXPECT_EQ(builtins[5].text("updated_at"), "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM repair_object_types WHERE dirty = 0").toInt64(), 6);

    // The table name is put into the text because SQL cannot bind an identifier as a parameter. A
    // table without rows passes with 0, so the seeded tables carry the check, and the count below
    // pins the actual value for the 12 categories.
    for (const QString& table : DatabaseSchema::synchronisedTables()) {
        EXPECT_EQ(db->queryValue(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE org_id IS NULL").arg(table)).toInt64(), 0)
            << table.toStdString();
    }
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM defect_categories WHERE org_id = 'local-default'").toInt64(), 12);
}

TEST(FreshDatabase, ConstraintsCascadeAndRefuseWhatTheSchemaRefuses) {
    TestDatabase t;
    auto db = t.connection();
    const QString now = "2026-03-01T10:00:00.000";
    // The rows form a tree under d1: the defect, photo, material and generated file name the
    // document, while annotation a1 names only photo p1. Deleting d1 must therefore reach a1 in
    // two steps, through p1.
    db->execute("INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at) "
                "VALUES ('d1', 'defectReport', 'N-1', 'draft', 'ru', ?, ?)",
                {now, now});
    db->execute("INSERT INTO defects (id, document_id, number, description, created_at, updated_at) "
                "VALUES ('f1', 'd1', 1, 'x', ?, ?)", {now, now});
    db->execute("INSERT INTO document_photos (id, document_id, created_at, updated_at) VALUES ('p1', 'd1', ?, ?)",
                {now, now});
    db->execute("INSERT INTO photo_annotations (id, photo_id, created_at, updated_at) VALUES ('a1', 'p1', ?, ?)",
                {now, now});
    db->execute("INSERT INTO parts (id, article_number, name, created_at, updated_at) VALUES ('pt', 'A', 'B', ?, ?)",
                {now, now});
    db->execute("INSERT INTO work_order_materials (id, document_id, article_or_name, part_id, created_at, updated_at) "
                "VALUES ('m1', 'd1', 'A', 'pt', ?, ?)", {now, now});
    // generated_files alone may leave updated_at out.
    db->execute("INSERT INTO generated_files (id, document_id, file_type, file_path, created_at) "
                "VALUES ('g1', 'd1', 'pdf', 'generated/d1/x.pdf', ?)", {now});
    EXPECT_THROW(db->execute("INSERT INTO clients (id, name, created_at) VALUES ('c', 'n', ?)", {now}), DatabaseError);

    // The outbox refuses a second entry for one row.
    db->execute("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) "
                "VALUES ('o1', 'defects', 'f1', 'upsert', ?)", {now});
    // Both the id and the operation differ from the first entry, so the refusal can only come from
    // the repeated pair of entity_table and entity_id.
    EXPECT_THROW(db->execute("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) "
                             "VALUES ('o2', 'defects', 'f1', 'delete', ?)", {now}),
                 DatabaseError);

    // Deleting a part neither fails nor clears the material's part_id, which keeps 'pt'. This has
    // to be checked before the document goes, since that removes the material as well.
    db->execute("DELETE FROM parts WHERE id = 'pt'");
    EXPECT_EQ(db->queryValue("SELECT part_id FROM work_order_materials").toText(), "pt");
    db->execute("DELETE FROM documents WHERE id = 'd1'");
    for (const char* table : {"defects", "document_photos", "photo_annotations", "work_order_materials",
                              "generated_files"}) {
        EXPECT_EQ(db->queryValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt64(), 0) << table;
    }
}

TEST(FreshDatabase, ReopeningKeepsUserChangesToSeedsAndBringsBackRemovedBuiltins) {
    TestDatabase t;
    {
        auto db = t.connection();
        db->execute("UPDATE repair_object_types SET name = 'Mine' WHERE builtin_key = 'gearbox'");
        db->execute("DELETE FROM repair_object_types WHERE builtin_key = 'hydraulic_pump'");
        db->execute("DELETE FROM defect_categories");
    }
    t.database->close();
    auto db = t.connection();
    EXPECT_EQ(db->queryValue("SELECT name FROM repair_object_types WHERE builtin_key = 'gearbox'").toText(), "Mine");
    // One of the six was deleted, leaving five, and the second open adds it back without touching
    // the renamed one.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM repair_object_types").toInt64(), 6);
    // Seeded categories follow another rule than the built-in types: once the user has deleted
    // them, opening does not bring them back.
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM defect_categories").toInt64(), 0);
    EXPECT_EQ(t.database->opensStarted(), 2);
}

TEST(FreshDatabase, BuiltInRowsLeftChangedWithNothingQueuedAreCleanAgainAfterTheNextOpenEditedOnesStay) {
    TestDatabase t;
    {
        // What earlier versions left: every built-in row changed, one of them edited and queued.
        auto db = t.connection();
        // All 12 categories become changed and lose the built-in time. After the next open, 11 of
        // them are clean and 10 have that time back: row 2 keeps both its mark and its time, row 5
        // only its time.
        db->execute(
            "UPDATE defect_categories SET dirty = 1, created_at = '2026-03-01T10:00:00', "
            "updated_at = '2026-03-01T10:00:00'");
        db->execute("UPDATE repair_object_types SET dirty = 1");
        db->execute(
            "UPDATE defect_categories SET name = 'Сколы', rev = 1, updated_at = '2026-03-02T10:00:00' "
            "WHERE id = 'seed_defect_category_2'");
        db->execute("UPDATE defect_categories SET server_rev = 7 WHERE id = 'seed_defect_category_5'");
        // A user's own row with no outbox entry. It must stay changed, so an empty queue alone is
        // not enough to clear the mark.
        db->execute("INSERT INTO defect_categories (id, name, created_at, updated_at, dirty) "
                    "VALUES ('own', 'Своя', 'now', 'now', 1)");
        db->execute("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) "
                    "VALUES ('o1', 'defect_categories', 'seed_defect_category_2', 'upsert', 'now')");
    }
    t.database->close();
    auto db = t.connection();
    EXPECT_EQ(db->queryValue("SELECT GROUP_CONCAT(id) FROM defect_categories WHERE dirty = 1").toText(),
              "seed_defect_category_2,own");
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM repair_object_types WHERE dirty = 1").toInt64(), 0);
    // Rows seeded with the time of seeding carry the built-in time again; the edited and the received one
    // keep theirs.
    EXPECT_EQ(
        db->queryValue("SELECT GROUP_CONCAT(id || ' ' || updated_at) FROM defect_categories WHERE created_at "
                       "IS NOT '2020-01-01T00:00:00.000Z' OR updated_at IS NOT '2020-01-01T00:00:00.000Z'")
            .toText(),
        "seed_defect_category_2 2026-03-02T10:00:00,seed_defect_category_5 2026-03-01T10:00:00,own now");
}

// Names built into SQL go through quoted(): only plain ASCII identifiers pass, anything that could end the
// quotes or carry another statement is refused.
TEST(QuotedIdentifier, OnlyPlainNamesPass) {
    for (const char* plain : {"documents", "_x1", "A", "content_hash", "z9_"}) {
        EXPECT_EQ(DatabaseSchema::quoted(QString::fromLatin1(plain)), QStringLiteral("\"%1\"").arg(plain));
    }
    // The less obvious cases: "abc\n" catches a pattern ending in $, which also matches before a
    // final newline. The last two hold a non-ASCII letter, which a test for letters in general
    // would accept; the final one is Cyrillic and looks like a Latin c.
    for (const QString& refused :
         {QString(), QStringLiteral("1abc"), QStringLiteral("a-b"), QStringLiteral("a\"b"),
          QStringLiteral("a b"), QStringLiteral("abc\n"), QStringLiteral("id;DROP"),
          QStringLiteral("\u00e4bc"), QStringLiteral("ab\u0441")}) {
        EXPECT_THROW(DatabaseSchema::quoted(refused), ArgumentError) << refused.toStdString();
    }
}

}  // namespace
}  // namespace tobrin::test
