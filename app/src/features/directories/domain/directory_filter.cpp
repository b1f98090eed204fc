/*
 * Filters and sorts directory rows in memory over lower-cased keys. apply() makes a key for each
 * row, keeps the indexes of the rows whose key holds the needle, sorts those indexes and copies
 * the rows out at the end, so no row is moved while sorting. matches() answers for a single row
 * straight from its texts, without a key.
 */
#include "features/directories/domain/directory_filter.h"

#include <algorithm>
#include <numeric>

namespace tobrin {

namespace {

// Keeps neighbouring texts apart in the haystack: title "Pump" and subtitle "North" give "pump", a
// line feed, "north", so the needle "pn" finds nothing.
constexpr QChar kSeparator = QLatin1Char('\n');

}  // namespace

QString directorySortName(DirectorySort sort) {
    return sort == DirectorySort::title ? QStringLiteral("DirectorySort.title")
                                        : QStringLiteral("DirectorySort.recentlyUpdated");
}

DirectorySearchKey DirectoryFilter::searchKey(const DirectoryEntity& row) {
    DirectorySearchKey key;
    key.title = row.title.toLower();
    key.updatedAt = row.updatedAt;
    QString haystack = key.title;
    if (row.subtitle) {
        haystack += kSeparator;
        haystack += row.subtitle->toLower();
    }
    for (const auto& [column, value] : row.values) {
        if (!value.isNull()) {
            haystack += kSeparator;
            haystack += value.toText().toLower();
        }
    }
    key.haystack = std::move(haystack);
    return key;
}

QString DirectoryFilter::needle(const QString& query) {
    return query.trimmed().toLower();
}

bool DirectoryFilter::matchesNeedle(const DirectorySearchKey& key, const QString& needle) {
    if (needle.isEmpty()) {
        return true;
    }
    if (!needle.contains(kSeparator)) {
        return key.haystack.contains(needle);
    }
    // A needle that holds the separator must not match across two texts: test them one by one.
    for (const QStringView part : QStringView(key.haystack).split(kSeparator)) {
        if (part.contains(needle)) {
            return true;
        }
    }
    return false;
}

bool DirectoryFilter::matches(const DirectoryEntity& row, const QString& query) {
    const QString lowered = needle(query);
    if (lowered.isEmpty()) {
        return true;
    }
    if (row.title.toLower().contains(lowered)) {
        return true;
    }
    if (row.subtitle && row.subtitle->toLower().contains(lowered)) {
        return true;
    }
    for (const auto& [column, value] : row.values) {
        if (!value.isNull() && value.toText().toLower().contains(lowered)) {
            return true;
        }
    }
    return false;
}

int DirectoryFilter::compare(const DirectorySearchKey& a, const DirectorySearchKey& b, DirectorySort sort,
                             bool descending) {
    int result = 0;
    if (sort == DirectorySort::title) {
        result = QString::compare(a.title, b.title, Qt::CaseSensitive);
    } else {
        // Uses only the less-than operator; two times of which neither is less count as equal.
        result = a.updatedAt < b.updatedAt ? -1 : (b.updatedAt < a.updatedAt ? 1 : 0);
    }
    // Negating leaves 0 as 0, so ties are ties in both directions.
    return descending ? -result : result;
}

QList<DirectoryEntity> DirectoryFilter::apply(const QList<DirectoryEntity>& rows, const QString& query,
                                              DirectorySort sort, bool descending) {
    const QString lowered = needle(query);
    QList<DirectorySearchKey> keys;
    QList<qsizetype> kept;
    keys.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // A key is appended for each row, matching or not, because the sort below looks keys up by
        // row index. If rows 0 and 2 of three match, kept is [0, 2] while keys still has three
        // entries.
        keys.append(searchKey(rows.at(i)));
        if (matchesNeedle(keys.last(), lowered)) {
            kept.append(i);
        }
    }
    // The sort is stable, so rows that compare equal stay in input order, descending too.
    std::stable_sort(kept.begin(), kept.end(), [&](qsizetype a, qsizetype b) {
        return compare(keys.at(a), keys.at(b), sort, descending) < 0;
    });
    QList<DirectoryEntity> result;
    result.reserve(kept.size());
    for (const qsizetype index : kept) {
        result.append(rows.at(index));
    }
    return result;
}

}  // namespace tobrin
