#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

namespace tobrin {

// Small pictures of photo files for tiles, decoded off the UI thread: a scaled decode with the EXIF turn
// applied (QImage only), kept in a bounded cache keyed by path, file time and size, and the requested
// side. A file that cannot be read is remembered as failed until it changes. Lives on the UI thread.
class PhotoThumbnailCache : public QObject {
    Q_OBJECT
  public:
    explicit PhotoThumbnailCache(QObject* parent = nullptr);

    // The application's one cache.
    static PhotoThumbnailCache& shared();

    enum class State { missing, pending, ready, failed };

    // The cached picture of `path` whose longer side is at least `side` pixels (or the whole picture when
    // smaller); starts a decode when there is none and reports `pending` until `ready` is emitted.
    State request(const QString& path, int side, QImage* image = nullptr);
    // Drops everything cached (tests and benchmarks).
    void clear();
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    QThreadPool& pool() { return pool_; }

    // Decodes `path` upright scaled so that its longer side is at most `side` pixels; a null image when
    // the file cannot be read. Thread-safe.
    static QImage decodeScaled(const QString& path, int side);

  signals:
    void ready(const QString& path);

  private:
    struct Entry {
        QImage image;
        bool failed = false;
    };
    static QString keyOf(const QString& path, int side);

    // Decodes run on a pool of their own at low priority and never on every core, so the UI thread
    // keeps its turn while a large group fills in.
    QThreadPool pool_;
    QCache<QString, Entry> cache_;
    QSet<QString> pending_;
};

}  // namespace tobrin
