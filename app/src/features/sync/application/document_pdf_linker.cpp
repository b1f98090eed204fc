#include "features/sync/application/document_pdf_linker.h"

#include <QFileInfo>
#include <QSet>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"

namespace tobrin {

namespace {

bool fileInside(const AppPaths& paths, const QString& stored) {
    if (stored.isEmpty()) {
        return false;
    }
    const QString absolute = paths.resolve(stored);
    return !absolute.isEmpty() && paths.isInsideRoot(absolute) && QFileInfo(absolute).isFile();
}

}  // namespace

int linkPdfsFor(AppDatabase& database, const AppPaths& paths) {
    auto connection = database.instance();
    const auto rows = connection->query(
        QStringLiteral("SELECT d.id AS document_id, d.pdf_path AS current_path, g.file_path AS file_path "
                       "FROM documents d JOIN generated_files g ON g.document_id = d.id "
                       "WHERE d.deleted_at IS NULL AND g.deleted_at IS NULL AND g.file_path IS NOT NULL AND "
                       "g.file_path != '' "
                       "AND g.file_type = 'pdf' ORDER BY g.updated_at DESC"));
    QSet<QString> seen;
    int linked = 0;
    for (const SqlRow& row : rows) {
        const QString documentId = row.text(QStringLiteral("document_id"));
        if (seen.contains(documentId)) {
            continue;
        }
        seen.insert(documentId);
        if (fileInside(paths, row.textOr(QStringLiteral("current_path"), QString()))) {
            continue;
        }
        const QString file = row.text(QStringLiteral("file_path"));
        if (!fileInside(paths, file)) {
            continue;
        }
        connection->execute(QStringLiteral("UPDATE documents SET pdf_path = ? WHERE id = ?"),
                            {paths.store(paths.resolve(file)), documentId});
        ++linked;
    }
    return linked;
}

}  // namespace tobrin
