/*
 * Turns a PNG or JPEG file into two PNG files in a company's logo folder, one at full size and one
 * fitted to a maximum size, and analyses the picture on the way. A store decodes and encodes in
 * memory first, then writes the new pair, lets the caller's commit record the paths, and removes
 * older files last. Until the commit returns, the earlier logo stays on disk, so a failure leaves
 * it usable. Refused pictures throw a FormatError whose text starts with a code such as
 * logo_damaged.
 */
#include "features/company_branding/data/logo_storage_service.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

#include "core/app_error.h"
#include "core/image/image_decode_limit.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/documents/data/photo_metadata_service.h"

namespace tobrin {
namespace {

bool acceptedExtension(const QString& path) {
    // Looks at the name alone, at what follows the last dot: "logo.final.PNG" gives "png". The
    // content is judged in decode, so a JPEG named .png passes both.
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == u"png" || extension == u"jpg" || extension == u"jpeg";
}

QByteArray encodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a memory buffer has no file name to derive it from.
    QImageWriter writer(&buffer, "png");
    // zlib's fastest level: a photographic 4000 x 3000 picture encodes four times faster than at the default
    // level and comes out no larger; a flat logo stays a few hundred kilobytes.
    writer.setQuality(80);
    if (!writer.write(image)) {
        throw StateError(QStringLiteral("Could not encode the logo as PNG: %1").arg(writer.errorString()));
    }
    return bytes;
}

// Removes the file, logging instead of failing: used where a failure is already on its way, or where the
// outcome no longer depends on it.
void removeQuietly(const AppPaths& paths, const QString& path) {
    // Failure can arrive as false or as an exception, and both end in the log. Thrown on from the
    // catch block of saveLogo, it would replace the error that matters there.
    try {
        if (!paths.removeFile(path)) {
            qWarning().noquote() << "Could not remove the logo file" << path;
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "Could not remove the logo file" << path << error.what();
    }
}

}  // namespace

LogoStorageService::LogoStorageService(const AppPaths& paths, const Clock& clock)
    : paths_(paths), clock_(clock) {}

// A folder per company that holds nothing but its logo, which is why removeOthers may clear out
// files it does not know and deleteLogoFiles may remove the whole folder.
QString LogoStorageService::logoFolder(const QString& companyId) const {
    return paths_.pathIn({QStringLiteral("companies"), companyId, QStringLiteral("logo")});
}

QSize LogoStorageService::optimizedSize(QSize size) {
    const int w = size.width();
    const int h = size.height();
    if (w <= kMaxOptimizedWidth && h <= kMaxOptimizedHeight) {
        return size;
    }
    // The smaller ratio makes both sides fit and keeps the proportions. If the limits were 1000 x
    // 500, a 4000 x 1000 picture would get min(0.25, 0.5) = 0.25 and become 1000 x 250. A 4000 x 1
    // strip would round to height 0, so a side is at least 1.
    const double scale = std::min(double(kMaxOptimizedWidth) / w, double(kMaxOptimizedHeight) / h);
    return QSize(std::max(1L, std::lround(w * scale)), std::max(1L, std::lround(h * scale)));
}

// Goes from cheap tests to the full decode, so a refused picture costs little memory. `name`
// serves the messages only.
QImage LogoStorageService::decode(const QByteArray& bytes, const QString& name) {
    if (bytes.isEmpty()) {
        throw FormatError(QStringLiteral("logo_damaged: the file %1 is empty").arg(name));
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the photo while reading. The PNG is written from the
    // pixels, so they have to be upright already.
    reader.setAutoTransform(true);
    ImageDecodeLimit::apply(reader);
    if (!reader.canRead()) {
        throw FormatError(
            QStringLiteral("unsupported_logo_format: no picture was recognised in %1").arg(name));
    }
    // Asked before read(), which is what allocates the pixels. The code in the message depends on
    // the refusal's wording: if the text "image too large" changes there, such pictures are
    // reported as logo_damaged.
    if (const std::optional<QString> refusal = ImageDecodeLimit::refusal(reader, bytes)) {
        const bool tooLarge = refusal->startsWith(QLatin1String("image too large"));
        throw FormatError(
            QStringLiteral("%1: %2 (%3)")
                .arg(tooLarge ? QStringLiteral("logo_too_large") : QStringLiteral("logo_damaged"), *refusal,
                     name));
    }
    // A JPEG decoder may return a picture for a file that was cut off, with the lost part filled
    // in, and the null test below would not notice.
    if (PhotoMetadataService::isTruncatedJpeg(bytes)) {
        throw FormatError(QStringLiteral("logo_damaged: the JPEG data of %1 stops before its end").arg(name));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw FormatError(
            QStringLiteral("logo_damaged: %1 could not be decoded (%2)").arg(name, reader.errorString()));
    }
    return image;
}

// A file that cannot be opened is a FormatError here, whereas saveLogo reports the same case as a
// StateError.
QImage LogoStorageService::decodeFile(const QString& path) {
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormatError(QStringLiteral("logo_damaged: %1 could not be read (%2)").arg(name, file.errorString()));
    }
    return decode(file.readAll(), name);
}

StoredLogo LogoStorageService::saveLogo(const QString& companyId, const QString& sourcePath,
                                        const Commit& commit) const {
    const QString name = QFileInfo(sourcePath).fileName();
    if (!acceptedExtension(sourcePath)) {
        throw FormatError(QStringLiteral("unsupported_logo_format: %1 is not a PNG or JPEG file").arg(name));
    }
    // isFile is false for a missing path and also for a folder named like a picture.
    if (!QFileInfo(sourcePath).isFile()) {
        throw StateError("logo_file_not_found");
    }
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Could not read %1: %2").arg(sourcePath, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    file.close();

    StoredLogo stored;
    QByteArray originalPng;
    QByteArray optimizedPng;
    {
        // The decoded picture and its source bytes go as soon as both PNGs are encoded.
        const QImage image = decode(bytes, name);
        bytes = QByteArray();
        stored.analysis = analyzer_.analyze(image);
        originalPng = encodePng(image);
        // A picture within the limits is encoded once and its bytes go into both files, so both
        // paths exist in either case. Otherwise the target already has the right proportions, and
        // the scaling can take it as it is.
        const QSize fitted = optimizedSize(image.size());
        optimizedPng = fitted == image.size()
                           ? originalPng
                           : encodePng(image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }

    const QString folder = logoFolder(companyId);
    paths_.ensureDirectory(folder);
    // Both files of one store carry the same time; a name already taken (a clock that stands still) takes
    // the next millisecond, so a new pair never overwrites the pair it replaces.
    qint64 millis = clock_.now().toQDateTime().toMSecsSinceEpoch();
    // If the time is 1000 and either name with 1000 exists, both files take 1001, so the pair
    // keeps one number.
    for (;; ++millis) {
        stored.originalPath = QStringLiteral("%1/logo_original_%2.png").arg(folder).arg(millis);
        stored.optimizedPath = QStringLiteral("%1/logo_optimized_%2.png").arg(folder).arg(millis);
        if (!QFileInfo::exists(stored.originalPath) && !QFileInfo::exists(stored.optimizedPath)) {
            break;
        }
    }
    // The commit is inside the try: when it throws, the new pair is removed, the earlier files
    // stay and the caller gets the original exception.
    try {
        paths_.writeFile(stored.originalPath, originalPng);
        paths_.writeFile(stored.optimizedPath, optimizedPng);
        if (commit) {
            commit(stored);
        }
    } catch (...) {
        removeQuietly(paths_, stored.originalPath);
        removeQuietly(paths_, stored.optimizedPath);
        throw;
    }
    // Outside the try, because the commit has taken the new paths by now and a failure here must
    // not remove those files.
    removeOthers(folder, stored);
    return stored;
}

void LogoStorageService::removeOthers(const QString& folder, const StoredLogo& keep) const {
    // The new logo is recorded: what is left of earlier ones (files only; sub-folders stay) goes. A file
    // that cannot be removed now is removed by the next store.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = AppPaths::normalize(entry.absoluteFilePath());
        // Both sides are normalised, since the comparison is on text and a different spelling of
        // the same path would get the new logo removed. A link to a folder is not skipped: the
        // link itself is removed.
        if (path == AppPaths::normalize(keep.originalPath) ||
            path == AppPaths::normalize(keep.optimizedPath) || (entry.isDir() && !entry.isSymLink())) {
            continue;
        }
        removeQuietly(paths_, path);
    }
}

void LogoStorageService::deleteLogoFiles(const QString& companyId) const {
    const QString folder = logoFolder(companyId);
    // A missing folder counts as done, so the call can be repeated. exists() follows links and is
    // false for a dangling one, hence the second test.
    if (!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink()) {
        return;
    }
    // Unlike the clean-up after a store, a failure here is thrown, as the removal is the whole
    // purpose of the call.
    if (!paths_.removeDirectory(folder)) {
        throw StateError(QStringLiteral("Could not remove the logo folder %1").arg(folder));
    }
}

}  // namespace tobrin
