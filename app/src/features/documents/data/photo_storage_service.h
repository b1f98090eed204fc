#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "features/documents/data/photo_metadata_service.h"

namespace tobrin {

class AppPaths;
class Clock;

// A photo file copied into the documents directory.
struct StoredPhotoFile {
    QString path;  // absolute path of the stored copy
    PhotoMetadata metadata;
    QString contentHash;  // SHA-256 of the stored bytes
};

// Copies picked photo files into a document's photo folders below the documents directory:
//   tobrin/documents/<document>/photos/general
//   tobrin/documents/<document>/photos/defects/<defect>
//   tobrin/documents/<document>/photos/stages/<stage>
// under unique names "photo_<epoch ms>_<8 hex>.<ext>". Thread-safe; decoding runs on the caller's thread
// (a worker thread in the application).
class PhotoStorageService {
  public:
    PhotoStorageService(const AppPaths& paths, const Clock& clock);

    // Reads the source file, checks that it decodes as a complete image, and writes its bytes into the
    // group's folder (a defect id wins over a stage id), creating the folders. The stored copy, its
    // metadata and its hash come from the same bytes. Throws ArgumentError when the source is not a file,
    // FormatError when it is not a complete image (nothing is written then), StateError on a file error.
    StoredPhotoFile saveOriginal(const std::optional<QString>& defectId, const QString& documentId,
                                 const std::optional<QString>& inspectionStageId,
                                 const QString& sourcePath) const;

    // Removes a file of the document when it exists. Only files inside the document's own folders are
    // touched (DocumentFolders): a path elsewhere (the database, another document's files, anything
    // outside the documents directory) is left alone and logged once. A file that cannot be removed is
    // left in place.
    void deleteIfExists(const QString& documentId, const std::optional<QString>& path) const;

    // The group's folder (absolute, not created).
    QString folder(const std::optional<QString>& defectId, const QString& documentId,
                   const std::optional<QString>& inspectionStageId) const;
    // A new file path in the group's folder for a source file name (not created).
    QString targetFile(const std::optional<QString>& defectId, const QString& documentId,
                       const std::optional<QString>& inspectionStageId, const QString& sourceName) const;

    // Every character other than ASCII letters, digits, '_', '.' and '-' becomes '_'; leading dots become
    // '_' too (so "." and ".." never name a folder) and an empty id gives "_".
    static QString safeSegment(const QString& id);
    // The lower-cased extension of a file name, dot included (a dot that begins the name does not count);
    // ".jpg" when there is none or it is shorter than 2 or longer than 8 characters.
    static QString safeExtension(const QString& fileName);

  private:
    const AppPaths& paths_;
    const Clock& clock_;
};

}  // namespace tobrin
