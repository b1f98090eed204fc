/*
 * Visits regular files by recursion, one listed folder at a time, passing each folder's relative
 * path down as the prefix for its children.
 */
#include "core/storage/file_tree.h"

#include <QDir>

#include "core/app_error.h"

namespace tobrin {

namespace {

void walkFolder(const QString& folder, const QString& prefix,
                const std::function<void(const QString&, const QFileInfo&)>& visit,
                const std::function<bool(const QString&)>& enter) {
    const QDir dir(folder);
    // An unreadable folder would list as empty, and its files would seem not to exist.
    if (!dir.isReadable()) {
        throw StateError(QStringLiteral("Cannot list the folder %1").arg(folder));
    }
    const QFileInfoList children =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& child : children) {
        // Must come before the checks below, since isDir() and isFile() answer for a link's
        // target.
        if (child.isSymLink()) {
            continue;
        }
        const QString relative =
            prefix.isEmpty() ? child.fileName() : prefix + QLatin1Char('/') + child.fileName();
        if (child.isDir()) {
            if (!enter || enter(relative)) {
                walkFolder(child.absoluteFilePath(), relative, visit, enter);
            }
        } else if (child.isFile()) {
            visit(relative, child);
        }
    }
}

}  // namespace

void walkRegularFiles(const QString& root, const std::function<void(const QString&, const QFileInfo&)>& visit,
                      const std::function<bool(const QString&)>& enter) {
    // This check follows links, so the root itself may be one.
    if (!QFileInfo(root).isDir()) {
        return;
    }
    walkFolder(root, {}, visit, enter);
}

}  // namespace tobrin
