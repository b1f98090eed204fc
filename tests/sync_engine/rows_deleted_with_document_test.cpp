// Which deleted rows of a document went with its deletion: the rows a deletion takes carry its time, and a
// deletion records itself as the row's last change. Rows deleted by an older version carry neither mark and
// count when deleted in the second before the document.

#include <gtest/gtest.h>

#include "features/sync/application/rows_deleted_with_document.h"

namespace tobrin {
namespace {

TEST(RowsDeletedWithDocument, TheMarkDecidesAndOnlyUnmarkedRowsGetTheWindow) {
    const QString document = QStringLiteral("2026-03-01T10:00:05.000");
    const struct {
        const char* name;
        const char* rowDeletedAt;
        const char* rowUpdatedAt;
        bool with;
    } cases[] = {
        {"taken with the document (its time)", "2026-03-01T10:00:05.000", "2026-03-01T10:00:05.000", true},
        {"taken with the document, edited before", "2026-03-01T10:00:05.000", "2026-03-01T09:00:00.000", true},
        {"deleted on its own 40 ms before", "2026-03-01T10:00:04.960", "2026-03-01T10:00:04.960", false},
        {"deleted on its own 1.5 s before", "2026-03-01T10:00:03.500", "2026-03-01T10:00:03.500", false},
        {"deleted on its own after", "2026-03-01T10:00:05.040", "2026-03-01T10:00:05.040", false},
        {"older version, 40 ms before", "2026-03-01T10:00:04.960", "2026-03-01T09:00:00.000", true},
        {"older version, 1 s before", "2026-03-01T10:00:04.000", "2026-03-01T09:00:00.000", true},
        {"older version, 1.001 s before", "2026-03-01T10:00:03.999", "2026-03-01T09:00:00.000", false},
        {"older version, 1.5 s before", "2026-03-01T10:00:03.500", "2026-03-01T09:00:00.000", false},
        {"not a time", "soon", "soon", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(deletedWithDocument(SqlValue(QString::fromLatin1(item.rowDeletedAt)),
                                      SqlValue(QString::fromLatin1(item.rowUpdatedAt)), SqlValue(document)),
                  item.with);
    }
    EXPECT_FALSE(deletedWithDocument(SqlValue(), SqlValue(), SqlValue(document))) << "a live row";
    EXPECT_TRUE(deletedWithDocument(SqlValue(document), SqlValue(), SqlValue(document))) << "no updated_at";
}

}  // namespace
}  // namespace tobrin
