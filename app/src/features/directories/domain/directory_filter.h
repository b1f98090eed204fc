#pragma once

#include <QList>
#include <QString>

#include "features/documents/domain/directory_entity.h"

namespace tobrin {

// The two orders of a directory list: by the row's title, or by its update time.
enum class DirectorySort { title, recentlyUpdated };

// "DirectorySort.title", "DirectorySort.recentlyUpdated".
QString directorySortName(DirectorySort sort);

// A row made ready for searching and sorting: its lower-cased title, and its lower-cased searchable texts
// (the title, the subtitle, then every column value that is not NULL) joined by line feeds.
struct DirectorySearchKey {
    QString title;
    QString haystack;
    LocalDateTime updatedAt;
};

// Narrows the rows of one reference table to those that match a search text and orders them. A row
// matches when the trimmed, lower-cased text is empty or is a substring of its lower-cased title,
// subtitle or any column value's text (bookkeeping columns included); there is no ranking. Lower-casing
// is Unicode's, independent of the locale, so Cyrillic and Latin letters match in any case.
class DirectoryFilter {
  public:
    // The matching rows, sorted: by the lower-cased title in code-unit order, or by the update time,
    // earlier first; descending reverses the comparison. Rows that compare equal keep no defined order.
    // The input is not changed.
    static QList<DirectoryEntity> apply(const QList<DirectoryEntity>& rows, const QString& query,
                                        DirectorySort sort, bool descending);
    static bool matches(const DirectoryEntity& row, const QString& query);

    // The same decisions over prepared rows, so a long list lower-cases its texts once, not on every
    // keystroke.
    static DirectorySearchKey searchKey(const DirectoryEntity& row);
    // The needle of a query: trimmed and lower-cased.
    static QString needle(const QString& query);
    static bool matchesNeedle(const DirectorySearchKey& key, const QString& needle);
    // Negative, zero or positive as `a` sorts before, with or after `b`.
    static int compare(const DirectorySearchKey& a, const DirectorySearchKey& b, DirectorySort sort,
                       bool descending);
};

}  // namespace tobrin
