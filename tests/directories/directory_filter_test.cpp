/*
 * Holds the search and sort rules of DirectoryFilter and the behaviour of SelectionModel to fixed
 * examples, without a database or a widget. Rows are built in memory by a helper that fills both
 * the entity's fields and its column map, go through the filter, and come back as lists of ids to
 * compare. The selection tests chain calls and then look again at earlier models, because each
 * call must return a new model and leave the old one as it was.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>

#include "../documents/qstring_printer.h"
#include "features/directories/domain/directory_filter.h"
#include "features/directories/domain/selection_model.h"

using namespace tobrin;

namespace {

// The subtitle is kept out of the column map, so a match on it can only come from the subtitle
// field. Title and update time are stored twice, as fields and as the columns "name" and
// "updated_at".
DirectoryEntity row(const QString& id, const QString& title, std::optional<QString> subtitle = std::nullopt,
                    RowMap extra = {},
                    LocalDateTime updatedAt = LocalDateTime::fromParts(2026, 3, 1, 10, 0, 0)) {
    DirectoryEntity entity;
    entity.id = id;
    entity.title = title;
    entity.subtitle = std::move(subtitle);
    entity.updatedAt = updatedAt;
    entity.values.set(QStringLiteral("id"), id);
    entity.values.set(QStringLiteral("name"), title);
    for (const auto& [column, value] : extra) {
        entity.values.set(column, value);
    }
    entity.values.set(QStringLiteral("updated_at"), updatedAt.toIsoString());
    return entity;
}

QStringList ids(const QList<DirectoryEntity>& rows) {
    QStringList result;
    for (const DirectoryEntity& entity : rows) {
        result << entity.id;
    }
    return result;
}

TEST(DirectoryFilter, MatchesTitleSubtitleAndAnyColumnIgnoringCaseInEveryScript) {
    // Digits matter in these rows: "4" finds a through 7701234567 and b through its rating, while
    // c has no 4 in its texts or its date. Changing a number or a date here can change the
    // expected lists below.
    const QList<DirectoryEntity> rows = {
        row("a", "ООО Ромашка", QStringLiteral("Иванов Пётр"), {{"inn", QString("7701234567")}}),
        row("b", "Без названия", std::nullopt, {{"phone", QString("+7 900 111-22-33")}, {"rating", 4}}),
        row("c", "Komatsu PC200", QStringLiteral("A123BC"), {{"comment", SqlValue()}},
            LocalDateTime::fromParts(2025, 12, 31, 23, 59, 0)),
    };
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"", {"a", "b", "c"}},
        {"   \t ", {"a", "b", "c"}},  // spaces only match every row
        {"  ромашка ", {"a"}},        // trimmed, Cyrillic case ignored
        {"РОМАШКА", {"a"}},
        {"иванов", {"a"}},  // the subtitle
        {"7701", {"a"}},    // a column value
        {"komatsu", {"c"}},
        {"a123bc", {"c"}},
        {"2025-12-31T23:59", {"c"}},  // a bookkeeping column: the update time
        {"без назв", {"b"}},          // a blank title arrives as "Без названия"
        {"4", {"a", "b"}},            // an integer column as its text (and the taxpayer number)
        {"111-22", {"b"}},
        {"nothing like it", {}},
        {"ромашка\nиванов", {}},  // no match across two texts
    };
    for (const auto& c : cases) {
        const QString query = QString::fromUtf8(c.query);
        QStringList matched;
        for (const DirectoryEntity& entity : rows) {
            if (DirectoryFilter::matches(entity, query)) {
                matched << entity.id;
            }
        }
        // EXPECT lets the remaining queries run after a failure, and the printed query tells which
        // case it was.
        EXPECT_EQ(matched, c.expected) << c.query;
        // The prepared form decides alike.
        QStringList prepared;
        for (const DirectoryEntity& entity : rows) {
            // A key that merely joined title and subtitle with a line break would contain
            // "ромашка\nиванов" and match the last query, which matches() must refuse. Both forms
            // therefore face the same expected list.
            if (DirectoryFilter::matchesNeedle(DirectoryFilter::searchKey(entity),
                                               DirectoryFilter::needle(query))) {
                prepared << entity.id;
            }
        }
        EXPECT_EQ(prepared, c.expected) << c.query;
    }
}

TEST(DirectoryFilter, SortsByLowerCasedTitleOrUpdateTimeAndDescendingReverses) {
    // Only the day differs, so the days 1 to 5 give the order by update time directly: z, c, b, e,
    // A.
    const auto at = [](int day) { return LocalDateTime::fromParts(2026, 3, day, 9, 0, 0); };
    const QList<DirectoryEntity> rows = {
        row("b", "beta", std::nullopt, {}, at(3)), row("A", "Alpha", std::nullopt, {}, at(5)),
        row("z", "Яков", std::nullopt, {}, at(1)), row("c", "Charlie", std::nullopt, {}, at(2)),
        row("e", "ёлка", std::nullopt, {}, at(4)),
    };
    // Code-unit order of the lower-cased titles: Latin before Cyrillic, "ё" (U+0451) after "я" (U+044F).
    const QStringList byTitle = ids(DirectoryFilter::apply(rows, "", DirectorySort::title, false));
    // Without lower-casing, "Charlie" would come before "beta", since capital Latin letters have
    // smaller codes than small ones.
    EXPECT_EQ(byTitle, (QStringList{"A", "b", "c", "z", "e"}));
    // An exact mirror image can be expected only because no two of these titles are equal.
    QStringList reversed = byTitle;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(ids(DirectoryFilter::apply(rows, "  ", DirectorySort::title, true)), reversed);
    EXPECT_EQ(ids(DirectoryFilter::apply(rows, "", DirectorySort::recentlyUpdated, false)),
              (QStringList{"z", "c", "b", "e", "A"}));
    EXPECT_EQ(ids(DirectoryFilter::apply(rows, "", DirectorySort::recentlyUpdated, true)),
              (QStringList{"A", "e", "b", "c", "z"}));
    // Filtering keeps the order; the input is not changed.
    EXPECT_EQ(ids(DirectoryFilter::apply(rows, "A", DirectorySort::title, true)),
              (QStringList{"c", "b", "A"}));
    EXPECT_EQ(ids(rows), (QStringList{"b", "A", "z", "c", "e"}));
    EXPECT_EQ(directorySortName(DirectorySort::recentlyUpdated), "DirectorySort.recentlyUpdated");
}

TEST(DirectoryFilter, EqualTitlesAreTheOnlyRowsWhoseOrderIsNotReversed) {
    QList<DirectoryEntity> rows;
    // The fixed seed gives the same titles on each run. With 200 rows and only 40 possible
    // numbers, repeated titles are certain.
    QRandomGenerator random(7);
    for (int i = 0; i < 200; ++i) {
        rows.append(row(QString::number(i), QStringLiteral("Имя %1").arg(random.bounded(40))));
    }
    const QList<DirectoryEntity> up = DirectoryFilter::apply(rows, "", DirectorySort::title, false);
    const QList<DirectoryEntity> down = DirectoryFilter::apply(rows, "", DirectorySort::title, true);
    // The loop indexes down from its end, so a shorter list would be read out of range; the test
    // stops here instead.
    ASSERT_EQ(up.size(), down.size());
    for (qsizetype i = 0; i < up.size(); ++i) {
        // Titles are compared, not ids: up at 0 faces down at 199. The order of rows inside a
        // group of equal titles is left open.
        EXPECT_EQ(up.at(i).title, down.at(down.size() - 1 - i).title);
    }
}

TEST(SelectionModel, TogglesSelectsAndClearsOnlyWhatIsShown) {
    const SelectionModel empty = SelectionModel::empty();
    EXPECT_FALSE(empty.isNotEmpty());
    EXPECT_FALSE(empty.allSelected({}));

    const SelectionModel one = empty.toggle("a");
    EXPECT_TRUE(one.contains("a"));
    EXPECT_FALSE(empty.contains("a")) << "the old model is never changed";
    EXPECT_EQ(one.toggle("a"), empty);
    EXPECT_FALSE(one.allSelected({})) << "an empty list is never all selected";

    // Under one query "a" and "b" are shown; under another "c" and "d" (and "b" again).
    const SelectionModel first = one.selectAll({"a", "b"});
    EXPECT_TRUE(first.allSelected({"a", "b"}));
    const SelectionModel second = first.selectAll({"c", "b", "d"});
    // Ids keep the order in which they were selected: "b" is already there and keeps its place,
    // while "c" and "d" are appended.
    EXPECT_EQ(second.ids(), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(second.length(), 4);
    // Only the ids passed in are dropped, so "a", which the second query does not show, stays
    // selected.
    const SelectionModel cleared = second.clearVisible({"c", "b", "d"});
    EXPECT_EQ(cleared.ids(), QStringList{"a"});
    EXPECT_EQ(first.ids(), (QStringList{"a", "b"})) << "each step gave a new model";
    EXPECT_FALSE(second.allSelected({"a", "x"}));
    EXPECT_EQ(second.toggle("b").ids(), (QStringList{"a", "c", "d"}));
    // Toggling off and on again does not restore the old place: "b" returns at the end.
    EXPECT_EQ(second.toggle("b").toggle("b").ids(), (QStringList{"a", "c", "d", "b"}));
}

}  // namespace
