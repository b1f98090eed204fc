#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace tobrin {

class FileHashes;

// The application documents directory (the root) and the mapping between absolute paths and the stored
// paths that the database keeps: relative below the root ("photos/p1.jpg"), or absolute for files outside
// it or under an earlier location of the documents directory. One instance per application core (the
// registry owns it); tests give each core its own temporary root.
//
// Path rules are textual (no disk access, no symbolic links followed): normalising drops "." components,
// cancels ".." against the component before it, collapses repeated separators and drops a trailing one.
//
// Writers use the helpers at the bottom: they refuse any path that is not inside the root, build paths
// only from safe segments (an id never becomes "..", "a/b" or ""), and replace files atomically.
class AppPaths {
public:
    // Root unset: store() and resolve() return their input, root() throws, until init() runs.
    AppPaths();
    // Root set to the normalised absolute form of `root` (tests, and cores with their own folder).
    explicit AppPaths(const QString& root);
    ~AppPaths();

    AppPaths(const AppPaths&) = delete;
    AppPaths& operator=(const AppPaths&) = delete;

    // Sets the root to the platform's application data folder (created when missing). Once set, the root
    // never changes; a second call does nothing. Throws StateError when no folder can be obtained.
    void init();

    bool hasRoot() const;
    // Throws StateError("AppPaths.init() has not run yet") while the root is unset.
    QString root() const;

    // Absolute path -> stored path: "" for the root itself, the relative path below it, otherwise the
    // normalised path unchanged.
    QString store(const QString& path) const;
    // Stored path -> absolute path. Relative: the root joined with it, whether or not a file exists; a
    // relative path that climbs out of the root gives "" (no file is ever found there). Absolute: unchanged
    // when something exists there, else re-rooted under the current root after the last component that
    // equals the root's own name when a file or folder exists at that candidate, else unchanged.
    QString resolve(const QString& stored) const;
    // None and "" are returned unchanged; anything else goes through resolve().
    std::optional<QString> resolveOrNull(const std::optional<QString>& stored) const;

    // --- helpers for code that writes or deletes files -----------------------------------------------
    //
    // Every path these helpers write or delete is checked on disk as well as by its text: it must lie
    // below the root, and no component between the root and it (the last one included) may be a
    // symbolic link, so a link planted in the documents directory never lets a write or a delete reach
    // a file outside it. Components that do not exist yet are fine (they are made as real folders).

    static QString normalize(const QString& path);
    // True when `path` lies strictly below `directory` (both normalised textually).
    static bool isInside(const QString& path, const QString& directory);
    // Textual check only (no disk access): below the root.
    bool isInsideRoot(const QString& absolutePath) const;
    // True when `absolutePath` lies strictly below `directory`, which lies inside the root, and no
    // existing component below the root (the root itself may be a link) is a symbolic link.
    bool isSafelyInside(const QString& absolutePath, const QString& directory) const;

    // isSafelyInside for many files at once (a sync step looking at every file of its rows): each folder
    // on the way is looked at once and remembered when it is a real folder; the file itself is looked at
    // every time. Gives isSafelyInside's answers while no folder below the root is replaced during its
    // short life. One thread; never kept beyond one pass over a list of files.
    class FolderCheck {
      public:
        explicit FolderCheck(const AppPaths& paths);
        bool isSafelyInside(const QString& absolutePath, const QString& directory);
        // True when `absolutePath` is a regular file (QFileInfo::isFile). Right after isSafelyInside found
        // that path inside, its one look at the file answers, so a pass looks at each file once.
        bool isFile(const QString& absolutePath) const;

      private:
        QString root_;
        QSet<QString> realFolders_;  // normalised folders below the root, each component a real folder
        QString lastPath_;           // the file the last isSafelyInside found inside, normalised
        bool lastIsFile_ = false;    // whether it was a regular file (not a link)
    };

    // A segment that may become one path component: not empty, at most 200 characters, only ASCII
    // letters, digits, '-', '_' and '.', and not starting with '.'.
    static bool isSafeSegment(const QString& segment);
    // Returns `segment`, or throws ArgumentError("Unsafe path segment: ...").
    static QString requireSafeSegment(const QString& segment);

    // The root joined with safe segments: pathIn({"documents", documentId, "photos"}).
    QString pathIn(const QStringList& segments) const;
    // The normalised `absolutePath` when it lies inside the root and no existing component below the
    // root is a symbolic link. ArgumentError outside the root; StateError("... symbolic link ...") when
    // a link stands in the way.
    QString requireInsideRoot(const QString& absolutePath) const;

    // Creates the folder (with parents) inside the root.
    void ensureDirectory(const QString& absolutePath) const;
    // Writes `bytes` to a temporary file beside the target and renames it over the target, creating the
    // parent folders. Throws ArgumentError outside the root, StateError when the write fails or a
    // symbolic link stands in the way (nothing is written then).
    void writeFile(const QString& absolutePath, const QByteArray& bytes) const;
    // Deletes a file inside the root; true when it is gone afterwards (also when it never existed). A
    // symbolic link at the path itself is removed as a link; one on the way there is refused.
    // Throws ArgumentError outside the root, StateError through a link.
    bool removeFile(const QString& absolutePath) const;
    // Deletes a folder inside the root with everything in it (never the root itself). Symbolic links
    // inside it are removed as links, never followed; a link at the folder's own place is removed as a
    // link. False when something could not be removed.
    bool removeDirectory(const QString& absolutePath) const;

    // The content hashes of the files below the root, each read once (see FileHashes).
    FileHashes& fileHashes() const { return *fileHashes_; }

private:
    mutable std::mutex mutex_;
    QString root_;
    std::unique_ptr<FileHashes> fileHashes_;
};

}  // namespace tobrin
