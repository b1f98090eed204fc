#include "features/sync/application/document_pdf_linker.h"

#include <QSet>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/time/local_date_time.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/pdf_printed_state.h"

namespace tobrin {

namespace {

// Whether a PDF made by an older version (its row says nothing of what it was made from) is out of date
// once linked: when its maker no longer counts it as current, or when the document was changed after it
// was made (here or on the device the change came from).
bool madeBeforeLastChange(const SqlRow& row) {
    const std::optional<LocalDateTime> changed =
        LocalDateTime::tryParse(row.textOr(QStringLiteral("document_updated_at"), QString()));
    const std::optional<LocalDateTime> made =
        LocalDateTime::tryParse(row.textOr(QStringLiteral("made_at"), QString()));
    return !changed || !made || *changed > *made;
}

}  // namespace

int linkPdfsFor(AppDatabase& database, const AppPaths& paths) {
    auto connection = database.instance();
    const auto rows = connection->query(QStringLiteral(
        "SELECT d.id AS document_id, d.pdf_path AS current_path, g.file_path AS file_path, "
        "g.content_hash AS content_hash, g.is_actual AS is_actual, g.printed_state AS printed_state, "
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
        const bool relink =
            !current || AppPaths::normalize(paths.resolve(*current)) != AppPaths::normalize(*newest);
        const bool actual = row.int64Or(QStringLiteral("is_actual"), 1) != 0;
        const std::optional<QString> printedState = row.optionalText(QStringLiteral("printed_state"));
        // Decided and written in one transaction, so an edit made meanwhile is not declared current.
        linked += connection->transaction([&](Transaction& tx) {
            const SqlValue link = current ? SqlValue(*current) : SqlValue();
            const std::optional<SqlRow> document = tx.queryOne(
                QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = ? AND pdf_path IS ? AND "
                               "deleted_at IS NULL"),
                {documentId, link});
            if (!document) {
                return 0;  // changed since it was read: decided at the next pass
            }
            const bool markedOutdated = document->int64Or(QStringLiteral("is_pdf_outdated"), 0) == 1;
            // What the PDF was made from decides, the same way on every device. What was said of the PDF
            // linked before does not carry over.
            const std::optional<bool> decided = pdfOutdatedNow(tx, documentId, printedState, actual);
            if (!relink) {
                const bool outdated = decided.value_or(markedOutdated || !actual);
                return outdated == markedOutdated
                           ? 0
                           : tx.execute(
                                 QStringLiteral("UPDATE documents SET is_pdf_outdated = ? WHERE id = ?"),
                                 {outdated ? 1 : 0, documentId});
            }
            const bool outdated = decided.value_or(!actual || madeBeforeLastChange(row));
            tx.execute(QStringLiteral("UPDATE documents SET pdf_path = ?, is_pdf_outdated = ? WHERE id = ?"),
                       {stored, outdated ? 1 : 0, documentId});
            return 1;
        });
    }
    return linked;
}

}  // namespace tobrin
