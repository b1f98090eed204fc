#include <gtest/gtest.h>

#include "features/sync/domain/row_merge.h"

namespace tobrin {
namespace {

QString valueOf(const LocalRowValues& row, const QString& column) {
    for (const auto& [name, value] : row) {
        if (name == column) {
            return value.isNull() ? QStringLiteral("<null>") : value.toText();
        }
    }
    return QStringLiteral("<absent>");
}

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
    const Case cases[] = {
        {"only incoming changed", SqlValue("old"), SqlValue("old"), SqlValue("new"), true, "new", false, false},
        {"only local changed", SqlValue("old"), SqlValue("mine"), SqlValue("old"), true, "mine", true, false},
        {"both alike", SqlValue("old"), SqlValue("same"), SqlValue("same"), true, "same", false, false},
        {"both differ, incoming wins", SqlValue("old"), SqlValue("mine"), SqlValue("theirs"), true, "theirs",
         false, true},
        {"both differ, local wins", SqlValue("old"), SqlValue("mine"), SqlValue("theirs"), false, "mine", true,
         true},
        {"no base, differing", std::nullopt, SqlValue("mine"), SqlValue("theirs"), true, "theirs", false, true},
        {"local cleared", SqlValue("old"), SqlValue(), SqlValue("old"), true, "<null>", true, false},
        {"integer and real alike", SqlValue(1), SqlValue(1.0), SqlValue(1), true, "1", false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::optional<RowImage> base;
        if (item.base) {
            base = RowImage{{QStringLiteral("conclusion"), *item.base}};
        }
        const RowImage local{{QStringLiteral("conclusion"), item.local}};
        const LocalRowValues incoming{{QStringLiteral("conclusion"), item.incoming}};
        const ColumnMerge merge = mergeRowColumns(base, local, incoming, item.incomingWinsBoth);
        EXPECT_EQ(valueOf(merge.merged, "conclusion"), QString::fromUtf8(item.merged));
        EXPECT_EQ(merge.keptLocal.contains("conclusion"), item.keptLocal);
        EXPECT_EQ(merge.conflicting.contains("conclusion"), item.conflicting);
    }
}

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
    const ColumnMerge merge = mergeRowColumns(base, local, incoming, true);
    EXPECT_TRUE(merge.conflicting.isEmpty());
    EXPECT_TRUE(merge.keptLocal.isEmpty());
    EXPECT_EQ(valueOf(merge.merged, "updated_at"), "t2");
    EXPECT_EQ(valueOf(merge.merged, "server_rev"), "6");
}

}  // namespace
}  // namespace tobrin
