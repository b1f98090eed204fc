#pragma once

#include <QString>

#include <optional>

#include "core/storage/app_paths.h"
#include "features/documents/domain/document_child_records.h"

namespace tobrin {

// Where the file of a row may live on this device. Paths are device-local (they never travel); what
// travels is the SHA-256 of a file's content. A row's file lies either in its document's own folders
// (DocumentFolders) or, when it came by sync, in the blob folder as "sync_blobs/<hash>". Every reader and
// writer of document files asks here: the PDF's photo and signature readers, the annotation editor, the
// photo grid and viewer, the marks renderer, orphan cleanup, document deletion and the sync engine.
// Nothing outside the documents directory is ever named, and nothing reached through a symbolic link.
//
// A file "is there" for a row with a content hash only when its content has that hash: the stored path
// first, then the blob of the hash. Hashes come from the documents directory's FileHashes: taken when a
// file was written, else read once and kept while the file's size, modification time and inode stay the
// same. A screen that only shows a file asks with Check::Known and never reads one to hash it.
class FileLocator {
  public:
    explicit FileLocator(const AppPaths& paths);

    // The blob folder ("sync_blobs" in the documents directory); "" before the root is set.
    QString blobFolder() const;
    // The blob file of a content hash; "" when the text is not a content hash.
    QString blobFile(const QString& hash) const;
    // True for a file directly in the blob folder, named by a content hash, reached without a link.
    // `check` (here and below, when given) looks at each folder on the way once for a pass over many
    // files; the file itself is always looked at.
    bool isBlobFile(const QString& absolutePath, AppPaths::FolderCheck* check = nullptr) const;

    // True when `absolutePath` is a place for a file of `documentId`: one of its folders or a blob file.
    bool isFilePlace(const QString& documentId, const QString& absolutePath,
                     AppPaths::FolderCheck* check = nullptr) const;

    // The file of a row that carries a content hash: the stored path (absolute, or as stored) when it is
    // a file place whose content has `contentHash`, else the blob file of the hash when it is there with
    // that content; none otherwise. Without a hash (a row made before hashes): the stored path when it is
    // a file place and a file.
    //
    // Check::Known (for showing a file, never for sending, embedding or deleting one) reads no file: a
    // file whose hash is known counts only when it is the row's; one whose hash is not known yet counts.
    enum class Check { Content, Known };
    std::optional<QString> locate(const QString& documentId, const std::optional<QString>& stored,
                                  const std::optional<QString>& contentHash, Check check = Check::Content) const;
    // A file made from a row's file on this device (a photo's optimized or marked copy): the path when
    // it is a file place and a file.
    std::optional<QString> locateDerived(const QString& documentId, const std::optional<QString>& stored,
                                         AppPaths::FolderCheck* check = nullptr) const;

    // The photo with each path replaced by the file found for it here (none when there is none): the
    // original by its content hash, the optimized and marked copies as derived files.
    DocumentPhoto located(const DocumentPhoto& photo, Check check = Check::Content) const;

    // A file of `documentId`'s own folders (not below them) whose content has `contentHash`: the one
    // file a row of the document keeps, whatever name it was stored under here (a PDF made before its
    // document's number changed, one that came by sync). Files whose size differs from `size` (when
    // given) are not read; none when there is no such file.
    std::optional<QString> findInDocumentFolders(const QString& documentId, const QString& contentHash,
                                                 std::optional<qint64> size = std::nullopt) const;

    // True when the file at `absolutePath` has content hash `hash` (false when it cannot be read).
    bool contentMatches(const QString& absolutePath, const QString& hash) const;

    // The photo folder of a document ("tobrin/documents/<id>"); "" for an id that is not a safe segment.
    QString photoFolder(const QString& documentId) const;

  private:
    QString absolute(const std::optional<QString>& stored) const;
    bool holds(const QString& absolutePath, const QString& hash, Check check) const;

    const AppPaths& paths_;
};

}  // namespace tobrin
