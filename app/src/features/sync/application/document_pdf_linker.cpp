#include "features/sync/application/document_pdf_linker.h"

#include <QSet>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/local_date_time.h"
#include "features/documents/data/file_locator.h"

namespace tobrin {

int linkPdfsFor(AppDatabase& database, const AppPaths& paths) {
    auto connection = database.instance();
    const auto rows = connection->query(QStringLiteral(
        "SELECT d.id AS document_id, d.pdf_path AS current_path, g.file_path AS file_path, "
        "g.content_hash AS content_hash, g.is_actual AS is_actual, d.is_pdf_outdated AS outdated, "
        "d.updated_at AS document_updated_at, g.created_at AS made_at "
        "FROM documents d JOIN generated_files g ON "
        "g.document_id = d.id WHERE d.deleted_at IS NULL AND g.deleted_at IS NULL AND "
        "g.file_type = 'pdf' ORDER BY d.id, g.created_at DESC, g.id DESC"));
    const FileLocator locator(paths);
    QSet<QString> seen;
    int linked = 0;
    for (const SqlRow& row : rows) {
        const QString documentId = row.text(QStringLiteral("document_id"));
        if (seen.contains(documentId)) {
            continue;  // only the newest PDF of each document counts
        }
        seen.insert(documentId);
        const std::optional<QString> newest =
            locator.locate(documentId, row.optionalText(QStringLiteral("file_path")),
                           row.optionalText(QStringLiteral("content_hash")));
        if (!newest) {
            continue;
        }
        const QString stored = paths.store(*newest);
        const std::optional<QString> current = row.optionalText(QStringLiteral("current_path"));
        // A PDF its maker no longer counts as the document's current one (it printed a number the document
        // no longer has) is out of date here too.
        const bool stale = row.int64Or(QStringLiteral("is_actual"), 1) == 0;
        const bool markedStale = row.int64Or(QStringLiteral("outdated"), 0) == 1;
        if (current && AppPaths::normalize(paths.resolve(*current)) == AppPaths::normalize(*newest)) {
            if (stale && !markedStale) {
                linked += connection->execute(
                    QStringLiteral("UPDATE documents SET is_pdf_outdated = 1 WHERE id = ? AND pdf_path IS ?"),
                    {documentId, *current});
            }
            continue;
        }
        // Whether the document's PDF is out of date is now said of this PDF: it is when its maker no longer
        // counts it as current, or when the document was changed after it was made (here or on the device
        // the change came from). What was said of the PDF linked before does not carry over, so a PDF made
        // again elsewhere reads current here as it does there.
        const std::optional<LocalDateTime> changed =
            LocalDateTime::tryParse(row.textOr(QStringLiteral("document_updated_at"), QString()));
        const std::optional<LocalDateTime> made =
            LocalDateTime::tryParse(row.textOr(QStringLiteral("made_at"), QString()));
        const bool changedAfter = !changed || !made || *changed > *made;
        connection->execute(
            QStringLiteral("UPDATE documents SET pdf_path = ?, is_pdf_outdated = ? WHERE id = ? AND "
                           "pdf_path IS ?"),
            {stored, stale || changedAfter ? 1 : 0, documentId, current ? SqlValue(*current) : SqlValue()});
        ++linked;
    }
    return linked;
}

}  // namespace tobrin
