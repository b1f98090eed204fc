/*
 * Checks how mergeRowColumns joins a device's row with an incoming one, using the last common row,
 * if known, as the base. The inputs are built in memory, so no server or database takes part. Each
 * test reads the merged values through one lookup helper and also looks at which columns kept the
 * local value and which conflicted. The cases go from a single ordinary column to columns with
 * rules of their own, then to deletions, where one version stands whole, and to a total worked out
 * from other columns.
 */
#include <gtest/gtest.h>

#include "features/sync/domain/row_merge.h"

namespace tobrin {
namespace {

// A null and a missing column give different markers, so a test can tell a cleared value from one
// the merge left out. Other values are compared as text.
QString valueOf(const LocalRowValues& row, const QString& column) {
    for (const auto& [name, value] : row) {
        if (name == column) {
            return value.isNull() ? QStringLiteral("<null>") : value.toText();
        }
    }
    return QStringLiteral("<absent>");
}

// Each case merges one column. keptLocal means the merged value is the device's own and differs
// from the incoming one; conflicting means both sides hold different changes, whichever wins.
TEST(RowMerge, EachColumnTakesTheSideThatChangedItAndBothChangedFollowsTheRule) {
    struct Case {
        const char* name;
        std::optional<SqlValue> base;  // none: no base known
        SqlValue local;
        SqlValue incoming;
        bool incomingWinsBoth;
        const char* merged;
        bool keptLocal;
        bool conflicting;
    };
    // With base "old", local "mine" and incoming "old", only the device changed the column, so
    // "mine" stays without a conflict. If incoming is "theirs", both changed it and the flag picks
    // the winner. Without a base, a null or empty side counts as not filled and gives way to the
    // filled one. With a base, clearing is a real change, so the null is kept.
    const Case cases[] = {
        {"only incoming changed", SqlValue("old"), SqlValue("old"), SqlValue("new"), true, "new", false, false},
        {"only local changed", SqlValue("old"), SqlValue("mine"), SqlValue("old"), true, "mine", true, false},
        {"both alike", SqlValue("old"), SqlValue("same"), SqlValue("same"), true, "same", false, false},
        {"both differ, incoming wins", SqlValue("old"), SqlValue("mine"), SqlValue("theirs"), true, "theirs",
         false, true},
        {"both differ, local wins", SqlValue("old"), SqlValue("mine"), SqlValue("theirs"), false, "mine", true,
         true},
        {"no base, both filled and differing", std::nullopt, SqlValue("mine"), SqlValue("theirs"), true, "theirs",
         false, true},
        {"no base, only local filled", std::nullopt, SqlValue("mine"), SqlValue(), true, "mine", true, false},
        {"no base, incoming blank", std::nullopt, SqlValue("mine"), SqlValue(""), true, "mine", true, false},
        {"no base, only incoming filled", std::nullopt, SqlValue(), SqlValue("theirs"), true, "theirs", false,
         false},
        {"local cleared", SqlValue("old"), SqlValue(), SqlValue("old"), true, "<null>", true, false},
        {"integer and real alike", SqlValue(1), SqlValue(1.0), SqlValue(1), true, "1", false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Left unset when the case has no base, which is not the same as a base whose column is
        // null.
        std::optional<RowImage> base;
        if (item.base) {
            base = RowImage{{QStringLiteral("conclusion"), *item.base}};
        }
        const RowImage local{{QStringLiteral("conclusion"), item.local}};
        const LocalRowValues incoming{{QStringLiteral("conclusion"), item.incoming}};
        const ColumnMerge merge = mergeRowColumns(QStringLiteral("documents"), base, local, incoming, item.incomingWinsBoth);
        EXPECT_EQ(valueOf(merge.merged, "conclusion"), QString::fromUtf8(item.merged));
        EXPECT_EQ(merge.keptLocal.contains("conclusion"), item.keptLocal);
        EXPECT_EQ(merge.conflicting.contains("conclusion"), item.conflicting);
    }
}

// updated_at and rev differ from the base on both sides, which in an ordinary column would be a
// conflict. dirty and server_rev are not in the base at all, and they must not conflict either.
TEST(RowMerge, BookkeepingColumnsNeverConflictAndTakeTheIncomingValue) {
    const RowImage base{{"updated_at", SqlValue("t0")}, {"rev", SqlValue(1)}, {"conclusion", SqlValue("x")}};
    const RowImage local{{"updated_at", SqlValue("t1")},
                         {"rev", SqlValue(2)},
                         {"dirty", SqlValue(1)},
                         {"server_rev", SqlValue(5)},
                         {"conclusion", SqlValue("x")}};
    const LocalRowValues incoming{{"updated_at", SqlValue("t2")},
                                  {"rev", SqlValue(7)},
                                  {"dirty", SqlValue(0)},
                                  {"server_rev", SqlValue(6)},
                                  {"conclusion", SqlValue("x")}};
    const ColumnMerge merge = mergeRowColumns(QStringLiteral("documents"), base, local, incoming, true);
    EXPECT_TRUE(merge.conflicting.isEmpty());
    EXPECT_TRUE(merge.keptLocal.isEmpty());
    EXPECT_EQ(valueOf(merge.merged, "updated_at"), "t2");
    EXPECT_EQ(valueOf(merge.merged, "server_rev"), "6");
}

// The local number differs from the incoming one, yet the server's replaces it without a conflict
// or a kept local value.
TEST(RowMerge, ColumnsTheServerWritesFollowItSilently) {
    const RowImage local{{"document_number", SqlValue("DV-2026-000001")},
                         {"server_document_number", SqlValue()},
                         {"conclusion", SqlValue("x")}};
    const LocalRowValues incoming{{"document_number", SqlValue("DV-2026-000007")},
                                  {"server_document_number", SqlValue("DV-2026-000007")},
                                  {"conclusion", SqlValue("x")}};
    // Runs once without a base and once with a base that matches neither side. Under the ordinary
    // rule the second would make document_number a conflict, since both sides differ from "A".
    for (const std::optional<RowImage>& base :
         {std::optional<RowImage>(), std::optional<RowImage>(RowImage{{"document_number", SqlValue("A")},
                                                                      {"server_document_number", SqlValue("B")}})}) {
        const ColumnMerge merge = mergeRowColumns(QStringLiteral("documents"), base, local, incoming, true);
        EXPECT_TRUE(merge.conflicting.isEmpty());
        EXPECT_TRUE(merge.keptLocal.isEmpty());
        EXPECT_EQ(valueOf(merge.merged, "document_number"), "DV-2026-000007");
    }
}

// The deletion is stamped 10:00. The edit of 09:00 loses to it and the edit of 11:00 undoes it.
TEST(RowMerge, ADeletionAgainstAChangeLetsTheWinningVersionStandWhole) {
    const RowImage base{{"deleted_at", SqlValue()}, {"conclusion", SqlValue("old")}, {"basis", SqlValue("b")}};
    // Neither version carries knowledge: the stamps decide, as the server decides (an edit made before the
    // deletion gives way to it, one made after it undoes it), whichever version is taken first.
    const RowImage edited{{"deleted_at", SqlValue()},
                          {"updated_at", SqlValue("2026-01-02T09:00:00")},
                          {"conclusion", SqlValue("typed")},
                          {"basis", SqlValue("b")}};
    RowImage editedLater = edited;
    editedLater.insert("updated_at", SqlValue("2026-01-02T11:00:00"));
    // This version has no updated_at, so deleted_at is the only time it offers for the comparison.
    const RowImage deleted{{"deleted_at", SqlValue("2026-01-02T10:00:00")}, {"conclusion", SqlValue("old")},
                           {"basis", SqlValue("b")}};
    // Turns a row image into the list of column and value pairs that the incoming side is passed
    // as.
    const auto values = [](const RowImage& row) {
        LocalRowValues out;
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            out.emplace_back(it.key(), it.value());
        }
        return out;
    };
    {
        // The last argument is false, which in an ordinary conflict favours the local side, yet
        // the incoming deletion stands because it is later.
        const ColumnMerge merge = mergeRowColumns("documents", base, edited, values(deleted), false);
        EXPECT_EQ(merge.fate, RowFate::deletedElsewhere);
        EXPECT_EQ(valueOf(merge.merged, "deleted_at"), "2026-01-02T10:00:00");
        // The typed text is dropped with the losing version; columns of the two are not mixed.
        EXPECT_EQ(valueOf(merge.merged, "conclusion"), "old");
        EXPECT_TRUE(merge.keptLocal.isEmpty());
    }
    {
        // Sides swapped: the device holds the deletion and the later edit arrives. The row comes
        // back with deleted_at null and the edited text.
        const ColumnMerge merge = mergeRowColumns("documents", base, deleted, values(editedLater), false);
        EXPECT_EQ(merge.fate, RowFate::deleteCancelled);
        EXPECT_EQ(valueOf(merge.merged, "deleted_at"), "<null>");
        EXPECT_EQ(valueOf(merge.merged, "conclusion"), "typed");
        EXPECT_TRUE(merge.keptLocal.isEmpty());
    }
    {
        // A deletion of a row the other side left as it was is an ordinary change.
        const ColumnMerge merge = mergeRowColumns("documents", base, base, values(deleted), true);
        // The local row equals the base, so there is no edit to weigh against the deletion and the
        // ordinary column rule takes deleted_at.
        EXPECT_EQ(merge.fate, RowFate::merged);
        EXPECT_TRUE(merge.conflicting.isEmpty());
        EXPECT_EQ(valueOf(merge.merged, "deleted_at"), "2026-01-02T10:00:00");
    }
}

// The device raised the quantity from 2 to 3 and the other side raised the price from 100 to 120,
// so each input has one changed side.
TEST(RowMerge, ALinesTotalFollowsItsMergedInputs) {
    const RowImage base{{"quantity", SqlValue("2")}, {"unit_price", SqlValue("100")}, {"total_price", SqlValue("200,00")}};
    const RowImage local{{"quantity", SqlValue("3")}, {"unit_price", SqlValue("100")}, {"total_price", SqlValue("300,00")}};
    const LocalRowValues incoming{
        {"quantity", SqlValue("2")}, {"unit_price", SqlValue("120")}, {"total_price", SqlValue("240,00")}};
    const ColumnMerge merge = mergeRowColumns("work_order_cost_lines", base, local, incoming, true);
    // Both totals moved away from 200,00, to 300,00 and 240,00, but a derived column must not
    // count as a conflict.
    EXPECT_TRUE(merge.conflicting.isEmpty());
    EXPECT_EQ(valueOf(merge.merged, "quantity"), "3");
    EXPECT_EQ(valueOf(merge.merged, "unit_price"), "120");
    // 3 × 120 gives 360,00, a total neither side held; taking either side's total would contradict
    // the merged inputs.
    EXPECT_EQ(valueOf(merge.merged, "total_price"), "360,00");
    EXPECT_TRUE(merge.keptLocal.contains("total_price"));  // the server holds another total: sent again
}

}  // namespace
}  // namespace tobrin
