// The order of the synchronised tables and the conversion of server rows into local columns.

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/database/database_schema.h"
#include "features/sync/data/row_codec.h"
#include "features/sync/data/wire_json.h"
#include "features/sync/domain/synced_tables.h"

namespace tobrin {
namespace {

// The tag tells items of the same table apart, so a changed order among them becomes visible.
struct Item {
    QString table;
    int tag;
};

// Flattens each item to one text, so {"defects", 3} becomes "defects3" and a single comparison
// covers both table and order.
std::vector<QString> tablesOf(const std::vector<Item>& items) {
    std::vector<QString> tables;
    for (const Item& item : items) {
        tables.push_back(item.table + QString::number(item.tag));
    }
    return tables;
}

TEST(SyncedTables, TwentyTablesParentsFirstAndTheSameSetAsTheSchema) {
    // Stops the test on a wrong count, before front() and back() could be called on an empty list.
    ASSERT_EQ(syncedTables().size(), 20);
    EXPECT_EQ(syncedTables().front(), "companies");
    EXPECT_EQ(syncedTables().back(), "photo_annotations");
    EXPECT_LT(syncedTables().indexOf("documents"), syncedTables().indexOf("defects"));
    EXPECT_LT(syncedTables().indexOf("document_photos"), syncedTables().indexOf("photo_annotations"));
    EXPECT_LT(syncedTables().indexOf("signatures"), syncedTables().indexOf("generated_files"));
    // A table added to the schema's list fails here until syncedTables() has it too, and adding it
    // there changes the count of 20 above.
    for (const QString& table : DatabaseSchema::synchronisedTables()) {
        EXPECT_TRUE(isSyncedTable(table)) << table.toStdString();
    }
    // Names must match exactly: local tables, the empty name and "Companies" with a capital are
    // all refused.
    for (const char* table : {"app_settings", "sync_outbox", "error_logs", "", "Companies"}) {
        EXPECT_FALSE(isSyncedTable(QString::fromUtf8(table))) << table;
    }
}

TEST(SyncedTables, OrderedByDependencyIsStableAndPutsUnknownTablesLast) {
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<QString> expected;
    };
    // Items are grouped by the rank of their table and keep their input order within it: defects
    // 1, 3 and 6 stay in that order although clients and documents move ahead of them. Unknown
    // tables share the last place, so "zz" stays before "aa" and is not sorted by name.
    const Case cases[] = {
        {"parents before children",
         {{"photo_annotations", 1}, {"documents", 2}, {"outside", 3}, {"companies", 4}},
         {"companies4", "documents2", "photo_annotations1", "outside3"}},
        {"defects keep their order",
         {{"defects", 1},
          {"clients", 2},
          {"defects", 3},
          {"documents", 4},
          {"app_settings", 5},
          {"defects", 6}},
         {"clients2", "documents4", "defects1", "defects3", "defects6", "app_settings5"}},
        {"empty", {}, {}},
        {"two unknown tables keep their order", {{"zz", 1}, {"aa", 2}}, {"zz1", "aa2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tablesOf(orderedByDependency(c.items, [](const Item& item) { return item.table; })),
                  c.expected);
    }
}

// Includes is_active, pdf_path and blob_status on purpose: the table has them, so when they vanish
// from a result the codec dropped them by rule and not because the column was missing.
QSet<QString> clientColumns() {
    return {"id", "name", "is_demo", "is_active", "pdf_path", "blob_status", "rating"};
}

TEST(RowCodec, KeepsLocalColumnsDropsDeviceColumnsAndTurnsBooleansIntoIntegers) {
    struct Case {
        const char* name;
        const char* row;
        std::vector<std::pair<QString, SqlValue>> expected;
    };
    // Expected pairs stand in the order of the server's row, since the loop compares by index.
    // Conversion follows the JSON type, not the column name: is_demo turns true into 1 but keeps
    // 2.5. The value 2^63-1 would be rounded to 2^63 if it passed through a double.
    const Case cases[] = {
        {"id, is_active, bool and missing column",
         R"({"id":"c1","is_active":true,"is_demo":true,"missing_column":"x"})",
         {{"id", QStringLiteral("c1")}, {"is_demo", 1}}},
        {"false becomes 0", R"({"is_demo":false})", {{"is_demo", 0}}},
        {"pdf_path and blob_status dropped",
         R"({"id":"c1","pdf_path":"a.pdf","blob_status":"uploaded"})",
         {{"id", QStringLiteral("c1")}}},
        {"null, integer, real, empty text pass",
         R"({"name":null,"rating":42,"is_demo":2.5,"id":""})",
         {{"name", SqlValue()}, {"rating", 42}, {"is_demo", 2.5}, {"id", QStringLiteral("")}}},
        {"2^63-1 stays exact",
         R"({"rating":9223372036854775807})",
         {{"rating", std::numeric_limits<qint64>::max()}}},
        {"empty row", "{}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalRowValues row = serverRowToLocal(parseWireJson(QByteArray(c.row)), clientColumns());
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(row.size(), c.expected.size());
        for (size_t i = 0; i < row.size(); ++i) {
            EXPECT_EQ(row[i].first, c.expected[i].first);
            EXPECT_EQ(row[i].second.storage(), c.expected[i].second.storage()) << row[i].first.toStdString();
        }
    }
    // An empty text stays a text, not NULL.
    const LocalRowValues empty = serverRowToLocal(parseWireJson(R"({"name":""})"), clientColumns());
    EXPECT_TRUE(empty[0].second.isText());
}

TEST(RowCodec, EveryLocalOnlyColumnIsDroppedEvenWhenTheTableHasIt) {
    Json row = Json::object();
    QSet<QString> columns;
    // Each local-only column is put in both the row and the table's columns, so nothing but the
    // local-only rule can remove it.
    for (const QString& column : serverLocalOnlyColumns()) {
        row[column.toStdString()] = "server value";
        columns.insert(column);
    }
    // An ordinary column as a control: it must survive, which shows that the row was converted and
    // not discarded whole.
    row["id"] = "x";
    columns.insert("id");
    const LocalRowValues local = serverRowToLocal(row, columns);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].first, "id");
}

TEST(RowCodec, NestedValuesAreFormatErrors) {
    // The first two nest a value in a column the table has; the last two are valid JSON, but the
    // row itself is not an object.
    for (const char* text : {R"({"name":{"a":1}})", R"({"name":[1,2]})", "[]", R"("row")"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(serverRowToLocal(parseWireJson(QByteArray(text)), clientColumns()), FormatError);
    }
    // A nested value in a column the table lacks is dropped before it is looked at.
    EXPECT_NO_THROW(serverRowToLocal(parseWireJson(R"({"other":{"a":1}})"), clientColumns()));
}

}  // namespace
}  // namespace tobrin
