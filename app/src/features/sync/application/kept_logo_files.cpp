/*
 * Finds logo files that no log entry or company row names any more and deletes them from disk.
 * There are two ways in: unnamedAfter narrows the entries that just ended to files left without a
 * name, for the caller to hand to remove after its commit, while sweep lists the folders on disk
 * and calls remove itself. Both look files up in the set from namedFiles, which matches by exact
 * text, so each path goes through AppPaths::normalize first.
 */
#include "features/sync/application/kept_logo_files.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/storage/app_paths.h"

namespace tobrin {

namespace {

// Both the table name fileOf compares with and the folder name under the root.
const QString kCompanies = QStringLiteral("companies");
const QString kKeptFolder = QStringLiteral("kept_logo");

// The queries in namedFiles spell out the same three columns. A column added only here would make
// its files candidates for deletion while other rows naming them go unnoticed.
bool isLogoColumn(const QString& column) {
    return column == QLatin1String("logo_original_path") || column == QLatin1String("logo_optimized_path") ||
           column == QLatin1String("logo_path");
}

// The kept folder of `companyId`, empty for an id that is no safe path segment.
QString keptFolderOf(const AppPaths& paths, const QString& companyId) {
    if (!AppPaths::isSafeSegment(companyId)) {
        return QString();
    }
    return paths.pathIn({kCompanies, companyId, kKeptFolder});
}

// `file` lies directly in `folder` (a kept folder), with no symbolic link from the root to it.
bool isKeptFileOf(const AppPaths& paths, const QString& file, const QString& folder) {
    // The parent must equal the folder exactly: "kept_logo/a.png" passes, "kept_logo/sub/a.png"
    // does not. The comparison is textual, so `file` has to be normalised already.
    return !folder.isEmpty() && QFileInfo(file).path() == folder && paths.isSafelyInside(file, folder);
}

// The files every unseen entry and every company row names, as normalised absolute paths.
QSet<QString> namedFiles(SqlSession& session, const AppPaths& paths) {
    QSet<QString> named;
    const auto add = [&](const QString& stored) {
        if (!stored.isEmpty()) {
            if (const QString path = paths.resolve(stored); QDir::isAbsolutePath(path)) {
                named.insert(AppPaths::normalize(path));
            }
        }
    };
    // Neither query checks that a path lies in a kept folder: an extra name in the set can only
    // keep a file, never delete one.
    for (const SqlRow& row : session.query(QStringLiteral(
             "SELECT lost_value FROM sync_lost_fields WHERE seen = 0 AND table_name = 'companies' AND "
             "column_name IN ('logo_original_path', 'logo_optimized_path', 'logo_path') AND lost_value IS "
             "NOT "
             "NULL"))) {
        add(row.textOr(QStringLiteral("lost_value"), QString()));
    }
    for (const SqlRow& row : session.query(
             QStringLiteral("SELECT logo_original_path, logo_optimized_path, logo_path FROM companies"))) {
        for (const QString column : {QStringLiteral("logo_original_path"),
                                     QStringLiteral("logo_optimized_path"), QStringLiteral("logo_path")}) {
            add(row.has(column) ? row.textOr(column, QString()) : QString());
        }
    }
    return named;
}

}  // namespace

QString KeptLogoFiles::folder(const AppPaths& paths, const QString& companyId) {
    return paths.pathIn({kCompanies, AppPaths::requireSafeSegment(companyId), kKeptFolder});
}

QString KeptLogoFiles::fileOf(const AppPaths& paths, const SyncLostField& field) {
    if (field.table != kCompanies || !isLogoColumn(field.column) || field.lostValue.isNull()) {
        return QString();
    }
    const QString stored = field.lostValue.toText();
    if (stored.isEmpty()) {
        return QString();
    }
    const QString resolved = paths.resolve(stored);
    if (!QDir::isAbsolutePath(resolved)) {
        return QString();
    }
    const QString path = AppPaths::normalize(resolved);
    // The folder comes from the entry's own row id, so an entry of company A that names a file in
    // company B's folder yields nothing.
    return isKeptFileOf(paths, path, keptFolderOf(paths, field.id)) ? path : QString();
}

QStringList KeptLogoFiles::unnamedAfter(SqlSession& session, const AppPaths& paths,
                                        const std::vector<SyncLostField>& ended) {
    QStringList candidates;
    for (const SyncLostField& field : ended) {
        if (const QString file = fileOf(paths, field); !file.isEmpty() && !candidates.contains(file)) {
            candidates << file;
        }
    }
    if (candidates.isEmpty()) {
        return {};
    }
    // Read after the entries ended, in the same session: an entry still unseen at this point would
    // name its own file and keep it.
    const QSet<QString> named = namedFiles(session, paths);
    QStringList unnamed;
    for (const QString& file : candidates) {
        if (!named.contains(file)) {
            unnamed << file;
        }
    }
    return unnamed;
}

void KeptLogoFiles::remove(const AppPaths& paths, const QStringList& files) {
    QStringList folders;
    for (const QString& file : files) {
        const QString path = AppPaths::normalize(file);
        const QFileInfo info(path);
        // Only a file directly in the kept folder of a company whose id is a safe folder name.
        const QString folder = info.path();
        // The id is taken back out of the path: for "<root>/companies/c1/kept_logo/a.png" the
        // company folder is "<root>/companies/c1" and the id "c1". The last condition ties that
        // folder to this root.
        const QString company = QFileInfo(folder).path();
        if (QFileInfo(folder).fileName() != kKeptFolder ||
            !isKeptFileOf(paths, path, keptFolderOf(paths, QFileInfo(company).fileName())) ||
            QFileInfo(company).path() != paths.root() + QLatin1Char('/') + kCompanies) {
            qWarning().noquote() << "A kept logo outside its company's kept folder was left alone:" << path;
            continue;
        }
        // Caught for each file, so one failure does not stop the rest.
        try {
            if (!paths.removeFile(path)) {
                qWarning().noquote() << "A kept logo could not be removed:" << path;
            }
        } catch (const std::exception& error) {
            qWarning().noquote() << "A kept logo could not be removed:" << error.what();
        }
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    for (const QString& folder : folders) {
        // rmdir refuses a folder that still holds something, so one with other kept logos
        // survives.
        QDir().rmdir(folder);  // once empty
    }
}

int KeptLogoFiles::sweep(AppDatabase& database, const AppPaths& paths) {
    const QString companies = paths.root() + QLatin1Char('/') + kCompanies;
    QStringList files;
    for (const QFileInfo& company :
         QDir(companies).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
        const QString folder = keptFolderOf(paths, company.fileName());
        if (folder.isEmpty() || !QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink()) {
            continue;
        }
        // Hidden files are listed too, since a leftover one would keep the folder from being
        // removed.
        for (const QFileInfo& file :
             QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System)) {
            const QString path = AppPaths::normalize(file.absoluteFilePath());
            if (isKeptFileOf(paths, path, folder)) {
                files << path;
            }
        }
    }
    if (files.isEmpty()) {
        return 0;
    }
    // Names are read after the listing, so a file that gains its name between the two steps still
    // counts as named.
    const QSet<QString> named =
        database.instance()->withLease([&](SqlSession& session) { return namedFiles(session, paths); });
    QStringList unnamed;
    for (const QString& file : files) {
        if (!named.contains(file)) {
            unnamed << file;
        }
    }
    remove(paths, unnamed);
    return static_cast<int>(unnamed.size());
}

}  // namespace tobrin
