#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tobrin {

class AppPaths;

// Writes and removes signature images: PNG files in "documents/<document>/signatures" below the documents
// directory, one per signature, named "<party>_<signature id>_signature.png", so two signatures of the
// same party never share a picture. Document id, party and signature id are made safe before they
// become path segments. Thread-safe.
class SignatureStorageService {
  public:
    explicit SignatureStorageService(const AppPaths& paths);

    // Writes the bytes under a temporary name, flushes them to disk and renames the file into place
    // (creating the folder with its parents). Returns the absolute path. Throws StateError on a file error.
    QString savePng(const QByteArray& bytes, const QString& documentId, const QString& signatureType,
                    const QString& signatureId) const;
    // Removes the file when the path is set and a file exists there. Only files inside the document's
    // own folders are touched (DocumentFolders); a path elsewhere is left alone and logged once. A file
    // that cannot be removed throws StateError.
    void deleteIfExists(const QString& documentId, const std::optional<QString>& path) const;

    // The image path of a signature (not created).
    QString imagePath(const QString& documentId, const QString& signatureType,
                      const QString& signatureId) const;

  private:
    const AppPaths& paths_;
};

}  // namespace tobrin
