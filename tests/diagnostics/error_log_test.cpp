/*
 * Checks the stored error log from writing to export: the limit on kept rows, the columns, the
 * JSON form, the export file and the treatment of rows that cannot be read. The fixture gives the
 * service a test clock and predictable ids, so rows, file names and JSON can be compared with
 * fixed texts. Entries go in through the service, apart from the damaged rows, which are inserted
 * by SQL because they are meant to be unreadable.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/json/json_text.h"
#include "features/pilot/error_log_service.h"
#include "support/test_database.h"

namespace tobrin::test {
namespace {

class ErrorLogTest : public ::testing::Test {
protected:
    // Moves the clock by 1 ms before each entry, the smallest step the stored time shows, so that
    // no two entries share a created_at and newest-first has one answer.
    ErrorLogEntry write(const QString& action) {
        t.clock.advanceMicros(1000);
        return log.log(action, "ui", "boom " + action);
    }

    TestDatabase t;
    int nextId = 0;
    // The counter is padded to four digits, so the first entry gets e0001 and the second e0002.
    ErrorLogService log{*t.database, t.clock, t.paths, [this] { return QStringLiteral("e%1").arg(++nextId, 4, 10, QChar('0')); }};
};

TEST_F(ErrorLogTest, KeepsOnlyTheNewest300) {
    for (int i = 1; i <= 305; ++i) {
        write(QString::number(i));
    }
    auto db = t.connection();
    EXPECT_EQ(db->queryValue("SELECT COUNT(*) FROM error_logs").toInt64(), 300);
    // The action is stored as text, and adding 0 makes SQLite compare numbers; as text, "10" would
    // sort before "6". Of 305 entries the oldest 5 are gone, which leaves 6 as the smallest.
    EXPECT_EQ(db->queryValue("SELECT MIN(action + 0) FROM error_logs").toInt64(), 6);
    const auto entries = log.list();
    // Without an argument the list stops at 200 entries, although 300 are stored.
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_EQ(entries.front().action, "305");
    EXPECT_EQ(log.list(20).size(), 20u);
    log.clear();
    EXPECT_TRUE(log.list().empty());
}

TEST_F(ErrorLogTest, WritesEveryColumnOfTheEntry) {
    ErrorLogService::Details details;
    details.level = "fatal";
    details.screen = "splash";
    details.userMessage = "Shown";
    const ErrorLogEntry written = log.log("open", "startup", "disk gone", QString("trace"), details);
    const auto row = t.connection()->queryOne("SELECT * FROM error_logs");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text("id"), "e0001");
    EXPECT_EQ(row->text("created_at"), t.clock.now().toIsoString());
    EXPECT_EQ(row->text("level"), "fatal");
    EXPECT_EQ(row->text("category"), "startup");
    EXPECT_EQ(row->text("screen"), "splash");
    EXPECT_EQ(row->text("action"), "open");
    EXPECT_EQ(row->text("user_message"), "Shown");
    EXPECT_EQ(row->text("technical_message"), "disk gone");
    EXPECT_EQ(row->text("stack_trace"), "trace");
    EXPECT_TRUE(row->isNull("document_id"));
    EXPECT_TRUE(row->isNull("extra_json"));
    // The entry returned by log() and the one read back from the table must give the same JSON, so
    // nothing may be lost or changed on the way through the columns.
    EXPECT_EQ(toJsonText(written.toJson()), toJsonText(log.list().at(0).toJson()));
}

// Absent optional fields leave out their key and do not appear as null. The comparison is on text,
// so a changed key order fails it as well.
TEST_F(ErrorLogTest, JsonHasOnlyThePresentKeysInTheirOrder) {
    ErrorLogEntry bare;
    bare.id = "x";
    bare.createdAt = LocalDateTime::fromParts(2026, 1, 2, 3, 4, 5);
    bare.level = "error";
    bare.category = "ui";
    EXPECT_EQ(toJsonText(bare.toJson()),
              R"({"id":"x","created_at":"2026-01-02T03:04:05.000","level":"error","category":"ui"})");

    ErrorLogEntry full = bare;
    full.screen = "s";
    full.action = "a";
    full.userMessage = "u";
    full.technicalMessage = "t";
    full.stackTrace = "st";
    full.documentId = "d";
    full.extra = Json::parse(R"({"k":1})");
    EXPECT_EQ(toJsonText(full.toJson()),
              R"({"id":"x","created_at":"2026-01-02T03:04:05.000","level":"error","category":"ui","screen":"s",)"
              R"("action":"a","user_message":"u","technical_message":"t","stack_trace":"st","document_id":"d",)"
              R"("extra":{"k":1}})");
    // The argument false leaves out the stack trace even though the entry has one.
    EXPECT_FALSE(full.toJson(false).contains("stack_trace"));
}

TEST_F(ErrorLogTest, ExportWritesTheNewestEntriesOncePerMinute) {
    write("first");
    write("second");
    // The file name carries only the minute, while created_at inside the file keeps the second.
    t.clock.set(LocalDateTime::fromParts(2026, 3, 1, 10, 7, 1));
    const QString path = log.exportLog();
    EXPECT_EQ(path, t.dir.filePath("diagnostics/Tobrin_error_log_2026-03-01_10-07.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("{\n  \"app\": \"Tobrin\",\n  \"created_at\": \"2026-03-01T10:07:01.000\",\n"
                                "  \"entries_count\": 2,\n  \"entries\": [\n    {\n      \"id\": \"e0002\""))
        << text.left(200).toStdString();
    const Json json = parseJsonText(text.toStdString());
    EXPECT_EQ(json["entries"][1]["action"], "first");

    // From 10:07:01 this leads to 10:07:31, still the same minute, so the second export gets the
    // same name and replaces the first file. The folder then holds one file with 3 entries.
    t.clock.advanceSeconds(30);
    write("third");
    EXPECT_EQ(log.exportLog(), path);
    // An open QFile cannot be opened again, so it is closed before the new content is read.
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(parseJsonText(file.readAll().toStdString())["entries_count"], 3);
    EXPECT_EQ(QDir(t.dir.filePath("diagnostics")).entryList(QDir::Files).size(), 1);
}

TEST_F(ErrorLogTest, UnreadableStoredRowsFailTheListAndLoseNothing) {
    write("good");
    // Three kinds of damage: a date that is no date, extra data that is valid JSON but an array,
    // and extra data that is no JSON at all.
    const struct {
        const char* createdAt;
        const char* extra;
    } cases[] = {
        {"yesterday", nullptr},
        {"2026-03-01T10:00:00.000", "[1, 2]"},
        {"2026-03-01T10:00:00.000", "{not json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.createdAt + std::string(" ") + (c.extra ? c.extra : ""));
        t.connection()->execute("INSERT INTO error_logs (id, created_at, level, category, extra_json) "
                                "VALUES ('bad', ?, 'error', 'ui', ?)",
                                {QString(c.createdAt), c.extra ? SqlValue(c.extra) : SqlValue()});
        // One bad row makes the whole list and the whole export fail, so the damage is not hidden
        // by a shorter result. The count of 2 below shows that reading removed neither the bad row
        // nor the good one.
        EXPECT_THROW(log.list(), FormatError);
        EXPECT_THROW(log.exportLog(), FormatError);
        EXPECT_EQ(t.connection()->queryValue("SELECT COUNT(*) FROM error_logs").toInt64(), 2);
        // Removes the bad row so that the next case can use the same id and again expects exactly
        // 2 rows.
        t.connection()->execute("DELETE FROM error_logs WHERE id = 'bad'");
    }
    EXPECT_EQ(log.list().size(), 1u);
    // An empty extra_json reads as no extra data.
    t.connection()->execute("UPDATE error_logs SET extra_json = ''");
    EXPECT_FALSE(log.list().at(0).extra.has_value());
}

}  // namespace
}  // namespace tobrin::test
