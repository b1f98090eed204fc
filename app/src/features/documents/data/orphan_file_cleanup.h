#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <chrono>

namespace tobrin {

class AppDatabase;
class AppPaths;

// Removes what a process that was killed half-way left in the documents directory: temporary PDFs
// (".pdf-*.tmp" in "generated/<id>"), and photo and signature files ("tobrin/documents/<id>/photos/...",
// "documents/<id>/signatures/...") that no row names, deleted rows included. Only files older than an
// hour go, so a file whose row is being written right now stays; never the database, never a file a row
// names, never a symbolic link or anything reached through one, never anything outside those folders.
// A photo or signature goes only when its document is one the database knows (deleted included): a
// file of a document without any row is evidence of rows the database lost (an emptied or older
// database), not an orphan, and stays. In the blob folder ("sync_blobs/<hash>", files that came by sync)
// a file goes when no live row has its content hash or names it, and so does a download's temporary
// file, at most kMaxBlobRemovals per run; nothing there goes while the database holds no document.
// A file that a copy of the database from before a restore names, by path or content hash, is no orphan
// either: the newest copy ("tobrin_v0_001.sqlite.before_restore"), every earlier one kept beside it under
// a time suffix, and the list of what pruned copies named count (RestoreService::keptFiles), so putting
// any copy back gives whole documents and the photos added since a restored backup was made stay on disk
// however often the user restores again. While any copy or that list cannot be read, nothing is removed.
class OrphanFileCleanup {
public:
    static constexpr std::chrono::minutes kMinimumAge{60};
    static constexpr int kMaxBlobRemovals = 2000;

    OrphanFileCleanup(AppDatabase& database, const AppPaths& paths);

    // Returns how many files were removed. Throws only when the database cannot be read (nothing is
    // removed then).
    int run(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

private:
  int removeUnusedBlobs(const QDateTime& cutoff, const QSet<QString>& keptPaths,
                        const QSet<QString>& keptHashes) const;

  AppDatabase& database_;
  const AppPaths& paths_;
};

}  // namespace tobrin
