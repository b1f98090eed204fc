/*
 * Deletes files in the documents directory that nothing names any more and that have reached a
 * minimum age. run() first gathers what has to stay, from the rows and from the copies kept from
 * before a restore, then walks three areas of document folders and finally hands the blob folder
 * to removeUnusedBlobs(). The two parts use different sets: a soft-deleted row still keeps files
 * in the document folders, but not in the blob folder. A removal that throws an AppError is logged
 * and the pass goes on.
 */
#include "features/documents/data/orphan_file_cleanup.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/photo_storage_service.h"
#include "features/pilot/restore_service.h"

namespace tobrin {
namespace {

// Every file path a row names, absolute and normalised.
QSet<QString> namedFiles(AppDatabase& database, const AppPaths& paths) {
    // There is no filter on deleted_at here, so a soft-deleted row still protects its files. The
    // columns hold nothing but paths, which lets the loop below treat them all alike.
    const QStringList queries = {
        QStringLiteral("SELECT original_path, optimized_path, annotated_path FROM document_photos"),
        QStringLiteral("SELECT signature_image_path FROM signatures"),
        QStringLiteral("SELECT file_path FROM generated_files"),
        QStringLiteral("SELECT pdf_path FROM documents"),
    };
    QSet<QString> named;
    auto db = database.instance();
    db->withLease([&](SqlSession& session) {
        for (const QString& sql : queries) {
            SqlStatement statement = session.prepare(sql);
            while (statement.step()) {
                for (int column = 0; column < statement.columnCount(); ++column) {
                    const QString stored = statement.text(column);
                    if (!stored.isEmpty()) {
                        // run() compares paths as text, so both sides have to go through the same
                        // normalisation; otherwise a file in use could look unnamed.
                        named.insert(AppPaths::normalize(paths.resolve(stored)));
                    }
                }
            }
        }
    });
    return named;
}

// What keeps a file of the blob folder: the content hash of a live file row, or a live row's path.
struct LiveBlobNames {
    // Compared with the bare file name, because a blob is named by its content hash.
    QSet<QString> hashes;
    QSet<QString> paths;  // absolute, normalised
};

LiveBlobNames liveBlobNames(AppDatabase& database, const AppPaths& paths) {
    // Column 0 is the hash and the columns after it are paths. The query on documents selects NULL
    // first to keep that layout, so pdf_path is read as a path and not as a hash.
    const QStringList queries = {
        QStringLiteral(
            "SELECT content_hash, original_path, optimized_path, annotated_path FROM document_photos "
            "WHERE deleted_at IS NULL"),
        QStringLiteral("SELECT content_hash, signature_image_path FROM signatures WHERE deleted_at IS NULL"),
        QStringLiteral("SELECT content_hash, file_path FROM generated_files WHERE deleted_at IS NULL"),
        QStringLiteral("SELECT NULL, pdf_path FROM documents WHERE deleted_at IS NULL"),
    };
    LiveBlobNames live;
    database.instance()->withLease([&](SqlSession& session) {
        for (const QString& sql : queries) {
            SqlStatement statement = session.prepare(sql);
            while (statement.step()) {
                const QString hash = statement.text(0);
                if (!hash.isEmpty()) {
                    live.hashes.insert(hash);
                }
                for (int column = 1; column < statement.columnCount(); ++column) {
                    const QString stored = statement.text(column);
                    if (!stored.isEmpty()) {
                        live.paths.insert(AppPaths::normalize(paths.resolve(stored)));
                    }
                }
            }
        }
    });
    return live;
}

// The folder names of every document the database knows, deleted ones included.
QSet<QString> knownDocumentFolders(AppDatabase& database) {
    QSet<QString> known;
    database.instance()->withLease([&](SqlSession& session) {
        SqlStatement statement = session.prepare(QStringLiteral("SELECT id FROM documents"));
        while (statement.step()) {
            // Ids are mapped to the form that is compared with folder names on disk. A folder
            // whose name matches no mapped id counts as unknown, and run() leaves its photos and
            // signatures alone.
            known.insert(PhotoStorageService::safeSegment(statement.text(0)));
        }
    });
    return known;
}

}  // namespace

OrphanFileCleanup::OrphanFileCleanup(AppDatabase& database, const AppPaths& paths)
    : database_(database), paths_(paths) {}

int OrphanFileCleanup::run(const QDateTime& now) const {
    if (!paths_.hasRoot()) {
        return 0;
    }
    // This has to come before any deletion: files needed only by such a copy are named by no
    // current row and would be taken for orphans.
    const RestoreService::KeptFiles safety = RestoreService::keptFiles(paths_);
    if (!safety.readable) {
        qWarning().noquote() << "No document file is removed as an orphan while a copy from before a restore "
                                "cannot be read";
        return 0;
    }
    QSet<QString> named = namedFiles(database_, paths_);
    named.unite(safety.paths);
    const QSet<QString> known = knownDocumentFolders(database_);
    // A file modified after this moment stays, whatever its name.
    const QDateTime cutoff = now.addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kMinimumAge).count());
    // Matches ".pdf-7.tmp" but not "7.pdf" or "pdf-7.tmp", so a finished PDF in the generated
    // folder is never taken, even when no row names it.
    static const QRegularExpression temporaryPdf(QStringLiteral("^\\.pdf-.*\\.tmp$"));
    const QString root = paths_.root();

    struct Area {
        QString folder;     // below the root
        QString inside;     // the sub-folder of each document folder whose files count ("" = the folder)
        bool temporaryPdfsOnly;
    };
    // In "generated", files directly in a document's folder count, and only temporary PDFs. In the
    // other two areas any unnamed file counts, but only below the given sub-folder, for example
    // "documents/<id>/signatures".
    const Area areas[] = {
        {QStringLiteral("generated"), QString(), true},
        {QStringLiteral("tobrin/documents"), QStringLiteral("photos"), false},
        {QStringLiteral("documents"), QStringLiteral("signatures"), false},
    };
    int removed = 0;
    for (const Area& area : areas) {
        const QString base = root + QLatin1Char('/') + area.folder;
        if (!paths_.isSafelyInside(base, root) || !QFileInfo(base).isDir()) {
            continue;
        }
        // Links are neither listed nor entered.
        const QStringList documents = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QString& document : documents) {
            // Folders of unknown documents are still entered in the generated area, where only
            // temporary names can be removed.
            if (!area.temporaryPdfsOnly && !known.contains(document)) {
                continue;  // files of a document this database does not know are not its orphans
            }
            const QString folder =
                base + QLatin1Char('/') + document + (area.inside.isEmpty() ? QString() : QLatin1Char('/') + area.inside);
            if (!paths_.isSafelyInside(folder, root) || !QFileInfo(folder).isDir()) {
                continue;
            }
            // The Hidden flag is needed because temporary PDFs start with a dot and would not be
            // listed otherwise. Sub-folders are searched for photos and signatures, not for
            // temporary PDFs.
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            area.temporaryPdfsOnly ? QDirIterator::NoIteratorFlags : QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = AppPaths::normalize(it.next());
                const QFileInfo info(path);
                if (info.isSymLink() || !info.isFile() || named.contains(path)) {
                    continue;
                }
                if (area.temporaryPdfsOnly && !temporaryPdf.match(info.fileName()).hasMatch()) {
                    continue;
                }
                if (info.lastModified().toUTC() > cutoff) {
                    continue;  // may belong to work that is still running
                }
                // The catch sits inside the loop so that one file that cannot be removed does not
                // keep the others. Only a removal that reports success is counted.
                try {
                    if (paths_.isSafelyInside(path, folder) && paths_.removeFile(path)) {
                        ++removed;
                    }
                } catch (const AppError& error) {
                    qWarning().noquote() << error.message();
                }
            }
        }
    }
    // A database without a single document (emptied, or not the one these files came with) says nothing
    // about which received files are still wanted.
    return removed + (known.isEmpty() ? 0 : removeUnusedBlobs(cutoff, safety.paths, safety.hashes));
}

int OrphanFileCleanup::removeUnusedBlobs(const QDateTime& cutoff, const QSet<QString>& keptPaths,
                                         const QSet<QString>& keptHashes) const {
    const FileLocator locator(paths_);
    const QString folder = locator.blobFolder();
    if (folder.isEmpty() || !paths_.isSafelyInside(folder, paths_.root()) || !QFileInfo(folder).isDir()) {
        return 0;
    }
    // Unlike the set used for the document folders, this one leaves out deleted rows: a blob named
    // only by soft-deleted rows may go.
    LiveBlobNames live = liveBlobNames(database_, paths_);
    // What a copy from before a restore needs is added by path and by hash, so its blobs stay even
    // when no live row names them.
    live.paths.unite(keptPaths);
    live.hashes.unite(keptHashes);
    static const QRegularExpression temporaryBlob(QStringLiteral("^\\.tmp-"));
    int removed = 0;
    // The folder itself only (no sub-folder, no link); files a live row names by hash or path stay.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    // The limit counts successful removals, not files looked at. With more unused blobs than
    // kMaxBlobRemovals, the rest stay for a later run.
    while (it.hasNext() && removed < kMaxBlobRemovals) {
        const QString path = AppPaths::normalize(it.next());
        const QFileInfo info(path);
        const QString name = info.fileName();
        // Either a path or a hash is enough to keep a file. A name that is neither a content hash
        // nor starts with ".tmp-" is left alone, since nothing marks it as a received file.
        if (info.isSymLink() || !info.isFile() || live.paths.contains(path) || live.hashes.contains(name) ||
            !(isContentHash(name) || temporaryBlob.match(name).hasMatch())) {
            continue;
        }
        // A fresh blob stays even when no row names it yet, which leaves time for its row to be
        // written.
        if (info.lastModified().toUTC() > cutoff) {
            continue;
        }
        try {
            if (paths_.isSafelyInside(path, folder) && paths_.removeFile(path)) {
                ++removed;
            }
        } catch (const AppError& error) {
            qWarning().noquote() << error.message();
        }
    }
    return removed;
}

}  // namespace tobrin
