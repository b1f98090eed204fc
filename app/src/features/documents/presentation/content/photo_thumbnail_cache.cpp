/*
 * Decodes photo files into small tiles on low-priority threads and keeps them in a cache limited
 * by cost. request() answers at once with a state. A miss starts one decode per key, and when it
 * finishes the tile is cached and ready(path) tells callers to ask again. The decode itself
 * touches neither cache_ nor pending_.
 */
#include "features/documents/presentation/content/photo_thumbnail_cache.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tobrin {

namespace {

// About 64 MB of 320-pixel tiles.
constexpr int kCacheCost = 64 * 1024;

}  // namespace

PhotoThumbnailCache::PhotoThumbnailCache(QObject* parent) : QObject(parent), cache_(kCacheCost) {
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
    pool_.setThreadPriority(QThread::LowPriority);
}

PhotoThumbnailCache& PhotoThumbnailCache::shared() {
    static PhotoThumbnailCache* cache = new PhotoThumbnailCache();
    return *cache;
}

// Time and size are part of the key, so a file replaced under the same path is decoded anew. A
// missing file has -1 for both.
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
        // A 4000 x 3000 photo at side 320 has factor 0.08 and becomes 320 x 240. The minimum of 1
        // keeps a very narrow picture from rounding to 0.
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
        // Failures are cached too, so an unreadable file is not decoded again at every request.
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
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, path] {
        watcher->deleteLater();
        QImage decoded;
        try {
            decoded = watcher->result();
        } catch (...) {
            decoded = QImage();
        }
        pending_.remove(key);
        // Counted in units of 1024 bytes: a 320 x 240 tile with 4 bytes per pixel costs 300. A
        // failed decode has no bytes and costs 1.
        const int cost = std::max<qsizetype>(1, decoded.sizeInBytes() / 1024);
        cache_.insert(key, new Entry{decoded, decoded.isNull()}, cost);
        emit ready(path);
    });
    watcher->setFuture(QtConcurrent::run(&pool_, [path, side] {
        try {
            return decodeScaled(path, side);
        } catch (...) {
            return QImage();
        }
    }));
    return State::pending;
}

void PhotoThumbnailCache::clear() {
    cache_.clear();
}

}  // namespace tobrin
