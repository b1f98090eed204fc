#include "features/documents/data/signature_storage_service.h"

#include <QDebug>
#include <QFileInfo>

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/photo_storage_service.h"

namespace tobrin {

SignatureStorageService::SignatureStorageService(const AppPaths& paths) : paths_(paths) {}

QString SignatureStorageService::imagePath(const QString& documentId, const QString& signatureType,
                                           const QString& signatureId) const {
    const QString name = QStringLiteral("%1_%2_signature.png")
                             .arg(PhotoStorageService::safeSegment(signatureType),
                                  PhotoStorageService::safeSegment(signatureId));
    return paths_.pathIn({QStringLiteral("documents"), PhotoStorageService::safeSegment(documentId),
                          QStringLiteral("signatures"), name});
}

QString SignatureStorageService::savePng(const QByteArray& bytes, const QString& documentId,
                                         const QString& signatureType, const QString& signatureId) const {
    const QString path = imagePath(documentId, signatureType, signatureId);
    paths_.writeFile(path, bytes);
    return path;
}

void SignatureStorageService::deleteIfExists(const QString& documentId, const std::optional<QString>& path) const {
    if (!path || path->isEmpty()) {
        return;
    }
    if (!DocumentFolders(paths_, documentId).removeFile(*path)) {
        throw StateError(QStringLiteral("Could not remove the signature image %1").arg(*path));
    }
}

}  // namespace tobrin
