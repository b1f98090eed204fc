// The open checks a file's whole schema once per change of the schema or of the schema code, and only
// repairs rows otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include "core/database/database_schema.h"
#include "core/database/schema_migrator.h"
#include "legacy_files.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

const QString kNow = QStringLiteral("2026-12-18T10:00:00.000");

// The check an open runs, on `db`; true when the structural checks ran.
bool checkSchema(DatabaseConnection& db) {
    return db.withLease([](SqlSession& session) { return SchemaMigrator(session, kNow).verifySchema(); });
}

// Every table, index and trigger with its stored text: the schema as SQLite keeps it.
QString schemaText(DatabaseConnection& db) {
    QString text;
    for (const SqlRow& row : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
        text += row.text("type") + " " + row.text("name") + " " + row.textOr("sql", QString()) + "\n";
    }
    return text;
}

qint64 schemaCookie(DatabaseConnection& db) { return db.queryValue("PRAGMA schema_version").toInt64(); }

// What the structural checks restore: one index of the schema and one trigger of the PDF pass's queue.
struct Damage {
    QString index;
    QString trigger;
};

Damage damageOf(DatabaseConnection& db) {
    return {DatabaseSchema::indexes().front().name,
            db.queryValue("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name LIMIT 1").toText()};
}

QString dropSql(const Damage& damage) {
    return QStringLiteral("DROP INDEX \"%1\"; DROP TRIGGER \"%2\";").arg(damage.index, damage.trigger);
}

bool holds(DatabaseConnection& db, const QString& type, const QString& name) {
    return db.queryOne("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?", {type, name}).has_value();
}

TEST(SchemaCheckMark, AFileCheckedByThisBuildIsNotCheckedAgainAndItsOpenWritesNothing) {
    TestDatabase t;
    auto db = t.connection();  // a new file: created, checked whole, marked
    const auto mark = db->queryOne("SELECT source_hash, schema_version FROM schema_check_mark WHERE id = 1");
    ASSERT_TRUE(mark.has_value());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(mark->text("source_hash")).hasMatch())
        << mark->text("source_hash").toStdString();
    EXPECT_EQ(mark->int64("schema_version"), schemaCookie(*db));

    const QString schema = schemaText(*db);
    const qint64 changesBefore = db->queryValue("SELECT total_changes()").toInt64();
    EXPECT_FALSE(checkSchema(*db)) << "the structural checks ran again on an unchanged file";
    EXPECT_FALSE(checkSchema(*db));
    EXPECT_EQ(db->queryValue("SELECT total_changes()").toInt64(), changesBefore) << "an open wrote rows";
    EXPECT_EQ(schemaText(*db), schema);

    // The same through the application's own open of the file, closed and opened again.
    t.database->close();
    db = t.connection();
    EXPECT_EQ(schemaText(*db), schema);
    EXPECT_FALSE(checkSchema(*db));
}

// Each case leaves the file with an index and a trigger missing, and a mark that must not let the open
// skip the checks; the open through the application must put both back and mark the file again.
TEST(SchemaCheckMark, AFileWhoseSchemaThisBuildDidNotCheckAsItIsNowIsCheckedWhole) {
    struct Case {
        const char* name;
        // Damages the closed file at `path` (the live database file) as the case says.
        std::function<void(const QString& path, const Damage& damage, TempDocumentsDir& dir)> make;
    };
    const Case cases[] = {
        {"changed by hand (the schema cookie moved, the build's hash is the same)",
         [](const QString& path, const Damage& damage, TempDocumentsDir&) { executeOnFile(path, dropSql(damage)); }},
        {"checked by a build with other schema code (the cookie is the file's, the hash another build's)",
         [](const QString& path, const Damage& damage, TempDocumentsDir&) {
             executeOnFile(path, dropSql(damage) +
                                     "UPDATE schema_check_mark SET source_hash = 'another build', schema_version = "
                                     "(SELECT schema_version FROM pragma_schema_version);");
         }},
        {"left by an older build that kept no mark",
         [](const QString& path, const Damage& damage, TempDocumentsDir&) {
             executeOnFile(path, dropSql(damage) + "DROP TABLE schema_check_mark;");
         }},
        {"a backup copy put in place (the copy has a schema cookie of its own; the mark is the original's)",
         [](const QString& path, const Damage& damage, TempDocumentsDir& dir) {
             // The original was changed after its check (its mark is older than its schema), then copied the
             // way every backup is made, and the copy replaces the file.
             executeOnFile(path, dropSql(damage));
             const QString copy = dir.filePath("backup.sqlite");
             {
                 auto original = DatabaseConnection::open(path);
                 original->copyTo(copy);
                 original->close();
             }
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 QFile::remove(path + suffix);
             }
             ASSERT_TRUE(QFile::rename(copy, path));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase t;
        Damage damage;
        {
            auto db = t.connection();
            damage = damageOf(*db);
            ASSERT_FALSE(damage.trigger.isEmpty());
            ASSERT_TRUE(holds(*db, "index", damage.index));
        }
        t.database->close();
        c.make(t.databasePath(), damage, t.dir);
        {
            auto raw = DatabaseConnection::open(t.databasePath());
            ASSERT_FALSE(holds(*raw, "index", damage.index));
            ASSERT_FALSE(holds(*raw, "trigger", damage.trigger));
            raw->close();
        }

        auto db = t.connection();
        EXPECT_TRUE(holds(*db, "index", damage.index));
        EXPECT_TRUE(holds(*db, "trigger", damage.trigger));
        // Marked again: the next open skips.
        EXPECT_EQ(db->queryValue("SELECT schema_version FROM schema_check_mark").toInt64(), schemaCookie(*db));
        EXPECT_FALSE(checkSchema(*db));
    }
}

// Rows an older build wrote into a file whose schema it left alone: the open repairs them also when it skips
// the structural checks.
TEST(SchemaCheckMark, RowsThatNeedARepairAreRepairedWhenTheStructuralChecksAreSkipped) {
    struct Case {
        const char* name;
        const char* write;  // as an older build wrote it
        const char* read;   // what the repair leaves
        QString expected;
    };
    const Case cases[] = {
        {"a synchronised row without an organisation",
         "INSERT INTO clients (id, client_type, name, created_at, updated_at) VALUES ('c9', 'company', 'Client', "
         "'2026-01-01', '2026-01-01')",
         "SELECT org_id FROM clients WHERE id = 'c9'", "local-default"},
        {"a company without its INN and brand colours",
         "INSERT INTO companies (id, name, registration_number, primary_color, created_at, updated_at) VALUES "
         "('k9', 'Company', '7701', '#112233', '2026-01-01', '2026-01-01')",
         "SELECT inn || ' ' || brand_primary_color || ' ' || brand_accent_color FROM companies WHERE id = 'k9'",
         "7701 #112233 #1E88E5"},
        {"a row's base kept as a setting",
         "INSERT INTO app_settings (key, value, updated_at) VALUES ('sync_base:clients|c8', "
         "'{\"server_rev\": 4, \"data\": {\"name\": \"X\"}}', '2026-01-01')",
         "SELECT server_rev || ' ' || (SELECT COUNT(*) FROM app_settings WHERE key LIKE 'sync_base:%') FROM "
         "sync_row_bases WHERE table_name = 'clients' AND row_id = 'c8'",
         "4 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase t;
        t.connection();
        t.database->close();
        executeOnFile(t.databasePath(), QString::fromUtf8(c.write));
        auto db = t.connection();
        EXPECT_EQ(db->queryValue(QString::fromUtf8(c.read)).toText(), c.expected);
        // And the structural checks were indeed skipped in that open: the mark is unchanged and holds.
        EXPECT_FALSE(checkSchema(*db));
    }
}

// The look for synchronised rows without an organisation, made at every open, reads an index of those rows
// (empty in nearly every file), not the whole table: on a device with 200,000 rows the scans took about
// 40 ms of every start.
TEST(SchemaCheckMark, TheLookForRowsWithoutAnOrganisationReadsNoWholeTable) {
    TestDatabase t;
    auto db = t.connection();
    for (const QString& table : DatabaseSchema::synchronisedTables()) {
        QString plan;
        for (const SqlRow& row :
             db->query(QStringLiteral("EXPLAIN QUERY PLAN SELECT 1 FROM %1 WHERE org_id IS NULL LIMIT 1")
                           .arg(DatabaseSchema::quoted(table)))) {
            plan += row.text("detail") + "; ";
        }
        EXPECT_TRUE(plan.contains("USING COVERING INDEX idx_" + table + "_without_org")) << plan.toStdString();
    }
}

// The hash of the schema code follows every text the check is made of (headers reached through other
// headers, and the source behind each), and nothing else.
TEST(SchemaSourceHash, FollowsTheSourcesAndEveryProjectHeaderTheyInclude) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&](const QString& relative, const QByteArray& text) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    write("src/schema.cpp", "#include \"schema.h\"\n#include <QString>\nconst char* t = \"CREATE TABLE a (x)\";\n");
    write("src/schema.h", "#pragma once\n#include <shared/tables.h>\n#include \"triggers.h\"\n");
    write("src/triggers.h", "#pragma once\nvoid installTriggers();\n");
    write("src/triggers.cpp", "#include \"triggers.h\"\nconst char* k = \"CREATE TRIGGER t AFTER UPDATE ON a\";\n");
    write("include/shared/tables.h", "#pragma once\n// tables\nconstexpr int kColumns = 3;\n");
    write("src/unrelated.h", "#pragma once\nconstexpr int kOther = 1;\n");
    const QString output = dir.filePath("out/schema_source_hash.h");
    const auto hash = [&]() -> QString {
        QProcess cmake;
        cmake.start(QStringLiteral(TOBRIN_CMAKE_COMMAND),
                    {"-DROOTS=" + dir.filePath("src/schema.cpp"),
                     "-DINCLUDE_DIRS=" + dir.filePath("src") + "|" + dir.filePath("include"),
                     "-DSOURCE_DIR=" + dir.path(), "-DOUTPUT=" + output, "-P",
                     QStringLiteral(TOBRIN_TEST_SOURCE_DIR "/../scripts/schema-source-hash.cmake")});
        if (!cmake.waitForFinished(60'000) || cmake.exitCode() != 0) {
            ADD_FAILURE() << cmake.readAllStandardError().toStdString();
            return {};
        }
        QFile file(output);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const auto match = QRegularExpression("kSchemaSourceHash\\[\\] = \"([0-9a-f]{64})\"").match(file.readAll());
        return match.hasMatch() ? match.captured(1) : QString();
    };

    const QString first = hash();
    ASSERT_FALSE(first.isEmpty());
    const QDateTime written = QFileInfo(output).lastModified();
    EXPECT_EQ(hash(), first);
    EXPECT_EQ(QFileInfo(output).lastModified(), written) << "an unchanged hash rewrote the header";

    write("src/unrelated.h", "#pragma once\nconstexpr int kOther = 2;\n");
    EXPECT_EQ(hash(), first) << "a header the schema code does not include changed the hash";

    write("include/shared/tables.h", "#pragma once\n// tables\nconstexpr int kColumns = 4;\n");
    const QString second = hash();
    EXPECT_NE(second, first) << "a header included through another header did not count";

    write("src/triggers.cpp", "#include \"triggers.h\"\nconst char* k = \"CREATE TRIGGER t AFTER INSERT ON a\";\n");
    const QString third = hash();
    EXPECT_NE(third, second) << "the source behind an included header did not count";

    write("src/schema.cpp", "#include \"schema.h\"\n#include <QString>\nconst char* t = \"CREATE TABLE a (y)\";\n");
    EXPECT_NE(hash(), third) << "the source itself did not count";
}

}  // namespace
}  // namespace tobrin::test
