#include "features/documents/presentation/content/photo_thumbnail_cache.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "platform/background_task.h"

namespace tobrin {

namespace {

// About 64 MB of 320-pixel tiles.
constexpr int kCacheCost = 64 * 1024;

}  // namespace

PhotoThumbnailCache::PhotoThumbnailCache(QObject* parent) : QObject(parent), cache_(kCacheCost) {}

PhotoThumbnailCache& PhotoThumbnailCache::shared() {
    static PhotoThumbnailCache* cache = new PhotoThumbnailCache();
    return *cache;
}

QString PhotoThumbnailCache::keyOf(const QString& path, int side) {
    const QFileInfo info(path);
    return QStringLiteral("%1|%2|%3|%4")
        .arg(path)
        .arg(info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1)
        .arg(info.exists() ? info.size() : -1)
        .arg(side);
}

QImage PhotoThumbnailCache::decodeScaled(const QString& path, int side) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    const QSize raw = reader.size();
    if (raw.isValid() && side > 0 && std::max(raw.width(), raw.height()) > side) {
        // One factor for both sides, so the EXIF turn applied after the decode keeps the shape.
        const double factor = double(side) / std::max(raw.width(), raw.height());
        reader.setScaledSize(QSize(std::max(1, int(std::lround(raw.width() * factor))),
                                   std::max(1, int(std::lround(raw.height() * factor)))));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

PhotoThumbnailCache::State PhotoThumbnailCache::request(const QString& path, int side, QImage* image) {
    if (path.isEmpty()) {
        return State::missing;
    }
    const QString key = keyOf(path, side);
    if (const Entry* entry = cache_.object(key)) {
        if (entry->failed) {
            return State::failed;
        }
        if (image != nullptr) {
            *image = entry->image;
        }
        return State::ready;
    }
    if (pending_.contains(key)) {
        return State::pending;
    }
    pending_.insert(key);
    QPointer<PhotoThumbnailCache> self(this);
    std::function<QImage()> work = [path, side] { return decodeScaled(path, side); };
    BackgroundTask::run<QImage>(
        this, work,
        [self, key, path](QImage decoded) {
            if (!self) {
                return;
            }
            self->pending_.remove(key);
            auto* entry = new Entry{decoded, decoded.isNull()};
            const int cost = std::max<qsizetype>(1, decoded.sizeInBytes() / 1024);
            self->cache_.insert(key, entry, cost);
            emit self->ready(path);
        },
        [self, key, path](std::exception_ptr) {
            if (!self) {
                return;
            }
            self->pending_.remove(key);
            self->cache_.insert(key, new Entry{QImage(), true}, 1);
            emit self->ready(path);
        });
    return State::pending;
}

void PhotoThumbnailCache::clear() {
    cache_.clear();
}

}  // namespace tobrin
