#include "features/documents/data/photo_storage_service.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "core/app_error.h"
#include "core/image/image_decode_limit.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "core/time/clock.h"
#include "features/documents/data/document_folders.h"

namespace tobrin {

namespace {

bool hasText(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

QString randomPart() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(8).toLower();
}

}  // namespace

PhotoStorageService::PhotoStorageService(const AppPaths& paths, const Clock& clock)
    : paths_(paths), clock_(clock) {}

QString PhotoStorageService::safeSegment(const QString& id) {
    QString segment = id;
    for (QChar& ch : segment) {
        const char16_t c = ch.unicode();
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                          c == u'_' || c == u'.' || c == u'-';
        if (!keep) {
            ch = QLatin1Char('_');
        }
    }
    for (QChar& ch : segment) {
        if (ch != QLatin1Char('.')) {
            break;
        }
        ch = QLatin1Char('_');
    }
    return segment.isEmpty() ? QStringLiteral("_") : segment;
}

QString PhotoStorageService::safeExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return QStringLiteral(".jpg");
    }
    const QString extension = fileName.mid(dot).toLower();
    if (extension.size() < 2 || extension.size() > 8) {
        return QStringLiteral(".jpg");
    }
    return extension;
}

QString PhotoStorageService::folder(const std::optional<QString>& defectId, const QString& documentId,
                                    const std::optional<QString>& inspectionStageId) const {
    QStringList segments = {QStringLiteral("tobrin"), QStringLiteral("documents"), safeSegment(documentId),
                            QStringLiteral("photos")};
    if (hasText(defectId)) {
        segments << QStringLiteral("defects") << safeSegment(*defectId);
    } else if (hasText(inspectionStageId)) {
        segments << QStringLiteral("stages") << safeSegment(*inspectionStageId);
    } else {
        segments << QStringLiteral("general");
    }
    return paths_.pathIn(segments);
}

QString PhotoStorageService::targetFile(const std::optional<QString>& defectId, const QString& documentId,
                                        const std::optional<QString>& inspectionStageId,
                                        const QString& sourceName) const {
    const QString directory = folder(defectId, documentId, inspectionStageId);
    const QString extension = safeExtension(sourceName);
    const qint64 millis = clock_.now().toQDateTime().toMSecsSinceEpoch();
    QString path;
    // Time and random part make the name unique; a clash (a clock that stands still in a test) draws again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = QStringLiteral("%1/photo_%2_%3%4").arg(directory).arg(millis).arg(randomPart(), extension);
        if (!QFileInfo::exists(path)) {
            break;
        }
    }
    return path;
}

StoredPhotoFile PhotoStorageService::saveOriginal(const std::optional<QString>& defectId,
                                                  const QString& documentId,
                                                  const std::optional<QString>& inspectionStageId,
                                                  const QString& sourcePath) const {
    const QFileInfo source(sourcePath);
    if (!source.isFile()) {
        throw ArgumentError(QStringLiteral("sourcePath: File not found: %1").arg(sourcePath));
    }
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Could not read %1: %2").arg(sourcePath, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    file.close();

    if (bytes.isEmpty()) {
        throw FormatError(QStringLiteral("The file is empty: %1").arg(source.fileName()));
    }
    // "image too large" or "damaged image" before anything is decoded.
    ImageDecodeLimit::require(bytes);
    StoredPhotoFile stored;
    stored.metadata = PhotoMetadataService::fromBytes(bytes);
    if (!stored.metadata.isImage()) {
        throw FormatError(QStringLiteral("The file is not a complete image: %1").arg(source.fileName()));
    }
    stored.path = targetFile(defectId, documentId, inspectionStageId, source.fileName());
    paths_.writeFile(stored.path, bytes);  // temporary name, then renamed: never a half-written photo
    stored.contentHash = sha256OfBytes(bytes);
    paths_.fileHashes().remember(stored.path, stored.contentHash);
    return stored;
}

void PhotoStorageService::deleteIfExists(const QString& documentId, const std::optional<QString>& path) const {
    if (!hasText(path)) {
        return;
    }
    if (!DocumentFolders(paths_, documentId).removeFile(*path)) {
        qWarning().noquote() << "Could not remove the photo file" << *path;
    }
}

}  // namespace tobrin
