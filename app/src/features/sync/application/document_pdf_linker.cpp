#include "features/sync/application/document_pdf_linker.h"

#include "core/database/app_database.h"
#include "core/database/pdf_currency_queue.h"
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

// The live document with its newest PDF row: the newest by generation time, equal times by the row id.
std::optional<SqlRow> newestPdfOf(SqlSession& session, const QString& documentId) {
    return session.queryOne(
        QStringLiteral("SELECT d.id AS document_id, d.pdf_path AS current_path, d.is_pdf_outdated AS marked, "
                       "d.updated_at AS document_updated_at, g.id AS file_id, g.file_path AS file_path, "
                       "g.content_hash AS content_hash, g.is_actual AS is_actual, g.printed_state AS printed_state, "
                       "g.created_at AS made_at "
                       "FROM documents d JOIN generated_files g ON g.document_id = d.id "
                       "WHERE d.id = ? AND d.deleted_at IS NULL AND g.deleted_at IS NULL AND g.file_type = 'pdf' "
                       "ORDER BY g.created_at DESC, g.id DESC LIMIT 1"),
        {documentId});
}

bool sameRow(const std::optional<SqlRow>& left, const std::optional<SqlRow>& right) {
    if (!left || !right) {
        return !left && !right;
    }
    const QStringList columns = left->columnNames();
    if (columns != right->columnNames()) {
        return false;
    }
    for (const QString& column : columns) {
        const SqlValue a = left->value(column);
        const SqlValue b = right->value(column);
        if (a.isNull() != b.isNull() || a.toText() != b.toText()) {
            return false;
        }
    }
    return true;
}

// Judges one queued document: links its newest PDF whose file is here and says whether that PDF is out
// of date, in one transaction that also takes the document out of the queue. None when the document or
// its PDF rows changed between the look at its file and the transaction: it is judged again.
std::optional<int> judge(DatabaseConnection& connection, const FileLocator& locator, const AppPaths& paths,
                         const QString& documentId) {
    const std::optional<SqlRow> row = connection.withLease(
        [&](SqlSession& session) { return newestPdfOf(session, documentId); });
    // The file is looked for outside the transaction (it may be read to check its content).
    const std::optional<QString> newest =
        row ? locator.locate(documentId, row->optionalText(QStringLiteral("file_path")),
                             row->optionalText(QStringLiteral("content_hash")))
            : std::nullopt;
    return connection.transaction([&](Transaction& tx) -> std::optional<int> {
        if (!sameRow(row, newestPdfOf(tx, documentId))) {
            return std::nullopt;
        }
        if (!row || !newest) {
            PdfCurrencyQueue::markJudged(tx, documentId);
            // No PDF, or the newest one's file is not here yet: the link stays as it is. The file's arrival
            // points its row at it, which queues the document again.
            return 0;
        }
        const QString stored = paths.store(*newest);
        const std::optional<QString> current = row->optionalText(QStringLiteral("current_path"));
        const bool relink =
            !current || AppPaths::normalize(paths.resolve(*current)) != AppPaths::normalize(*newest);
        const bool actual = row->int64Or(QStringLiteral("is_actual"), 1) != 0;
        const bool markedOutdated = row->int64Or(QStringLiteral("marked"), 0) == 1;
        // What the PDF was made from decides, the same way on every device. What was said of the PDF
        // linked before does not carry over.
        bool outdated = !actual;
        switch (comparePrintedState(tx, documentId, row->optionalText(QStringLiteral("printed_state")))) {
            case PrintedStateMatch::same:
                break;
            case PrintedStateMatch::differs:
                outdated = true;
                break;
            case PrintedStateMatch::sameContent:
                // A directory row it printed may have changed since: only that mark of it stays.
                outdated = outdated || (!relink && markedOutdated);
                break;
            case PrintedStateMatch::unknown:
                outdated = relink ? outdated || madeBeforeLastChange(*row) : outdated || markedOutdated;
                break;
        }
        int changed = 0;
        if (relink) {
            changed = tx.execute(QStringLiteral("UPDATE documents SET pdf_path = ?, is_pdf_outdated = ? WHERE id = ?"),
                                 {stored, outdated ? 1 : 0, documentId});
        } else if (outdated != markedOutdated) {
            changed = tx.execute(QStringLiteral("UPDATE documents SET is_pdf_outdated = ? WHERE id = ?"),
                                 {outdated ? 1 : 0, documentId});
        }
        // Last: the link written above queued the document again.
        PdfCurrencyQueue::markJudged(tx, documentId);
        return changed;
    });
}

}  // namespace

int linkPdfsFor(AppDatabase& database, const AppPaths& paths) {
    auto connection = database.instance();
    const FileLocator locator(paths);
    const std::vector<QString> pending =
        connection->withLease([](SqlSession& session) { return PdfCurrencyQueue::pending(session); });
    int linked = 0;
    for (const QString& documentId : pending) {
        // A document changed between the look at its file and the transaction is looked at again; one
        // that keeps changing stays queued for the next pass.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (const std::optional<int> changed = judge(*connection, locator, paths, documentId)) {
                linked += *changed;
                break;
            }
        }
    }
    return linked;
}

}  // namespace tobrin
