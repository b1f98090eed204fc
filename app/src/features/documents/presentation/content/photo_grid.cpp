/*
 * Lays out and paints a group of photos as square tiles inside a single widget and reports clicks
 * by photo id. setPhotos() settles which file each tile shows and requests the thumbnails.
 * Painting asks the cache again for each visible tile, and the cache's ready signal triggers a
 * repaint. Layout, painting and hit testing all derive from geometry(), so they agree on where a
 * tile is.
 */
#include "features/documents/presentation/content/photo_grid.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/documents/presentation/content/photo_thumbnail_cache.h"

namespace tobrin {

// The path is tested before the disk is asked, and a directory of that name does not count.
bool isAnnotatedPhoto(const DocumentPhoto& photo) {
    return photo.annotatedPath && !photo.annotatedPath->isEmpty() && QFileInfo(*photo.annotatedPath).isFile();
}

// The original's path is returned without looking at the disk, so a lost original still yields a
// path and shows up later as a thumbnail that cannot be read.
std::optional<QString> shownPhotoPath(const DocumentPhoto& photo) {
    if (isAnnotatedPhoto(photo)) {
        return photo.annotatedPath;
    }
    if (photo.originalPath && !photo.originalPath->isEmpty()) {
        return photo.originalPath;
    }
    return std::nullopt;
}

PhotoGrid::PhotoGrid(PhotoThumbnailCache& cache, QWidget* parent) : QWidget(parent), cache_(cache) {
    setObjectName(QStringLiteral("photoGrid"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    connect(&cache_, &PhotoThumbnailCache::ready, this, [this](const QString& path) {
        // One matching tile is enough, since update() repaints the whole widget and so covers
        // other tiles with the same file.
        for (const Tile& tile : tiles_) {
            if (tile.file == path) {
                update();
                return;
            }
        }
    });
}

// The file and the badge are fixed here for each tile. An annotated copy written later appears
// only after the photos are set again.
void PhotoGrid::setPhotos(const QList<DocumentPhoto>& photos) {
    tiles_.clear();
    for (const DocumentPhoto& photo : photos) {
        tiles_.append(Tile{photo.id, shownPhotoPath(photo), isAnnotatedPhoto(photo)});
    }
    updateGeometry();
    update();
    // Start every decode now: the tiles fill in as they arrive.
    const int side = thumbnailSide();
    for (const Tile& tile : tiles_) {
        if (tile.file) {
            cache_.request(*tile.file, side);
        }
    }
}

// Sized for the largest tile in real pixels, at least 160: a ratio of 1.5 gives 240. It does not
// depend on the grid's width, so resizing does not ask for new sizes.
int PhotoGrid::thumbnailSide() const {
    return int(std::ceil(kMaxTile * std::max<qreal>(1.0, devicePixelRatioF())));
}

// Rounding the column count up keeps tiles at 160 or less. A width of 600 gives ceil(612 / 172) =
// 4 columns and a side of (600 - 36) / 4 = 141; a width of 504 gives exactly 3 columns of 160.
std::pair<int, int> PhotoGrid::geometry(int width) const {
    const int w = std::max(1, width);
    const int columns = std::max(1, int(std::ceil(double(w + kGap) / double(kMaxTile + kGap))));
    const int side = std::max(1, (w - (columns - 1) * kGap) / columns);
    return {columns, side};
}

int PhotoGrid::heightForWidth(int width) const {
    if (tiles_.isEmpty()) {
        return 0;
    }
    const auto [columns, side] = geometry(width);
    // Rounds up so that a partly filled last row counts: 5 tiles in 4 columns make 2 rows, which
    // at a side of 141 is 2 * 141 + 12 = 294 high.
    const int rows = (count() + columns - 1) / columns;
    return rows * side + (rows - 1) * kGap;
}

QSize PhotoGrid::sizeHint() const {
    const int w = width() > 0 ? width() : 3 * kMaxTile + 2 * kGap;
    return {w, heightForWidth(w)};
}

QRect PhotoGrid::tileRect(int index) const {
    const auto [columns, side] = geometry(width());
    const int row = index / columns;
    const int column = index % columns;
    return {column * (side + kGap), row * (side + kGap), side, side};
}

// The index is not checked and must lie between 0 and count() - 1.
int PhotoGrid::tileState(int index) const {
    const Tile& tile = tiles_[index];
    return static_cast<int>(tile.file ? cache_.request(*tile.file, thumbnailSide())
                                      : PhotoThumbnailCache::State::missing);
}

int PhotoGrid::pendingThumbnails() const {
    int pending = 0;
    const int side = thumbnailSide();
    for (const Tile& tile : tiles_) {
        if (tile.file && cache_.request(*tile.file, side) == PhotoThumbnailCache::State::pending) {
            ++pending;
        }
    }
    return pending;
}

void PhotoGrid::open(int index) {
    if (index >= 0 && index < count() && onOpen_) {
        onOpen_(tiles_[index].id);
    }
}

void PhotoGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The minimum height follows the width, so a surrounding layout cannot squeeze the rows. The
    // comparison avoids setting the same height again on each resize.
    if (minimumHeight() != heightForWidth(width())) {
        setMinimumHeight(heightForWidth(width()));
    }
}

void PhotoGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // A click in the gap between tiles matches none and goes on to the base class.
        for (int i = 0; i < count(); ++i) {
            if (tileRect(i).contains(event->position().toPoint())) {
                open(i);
                return;
            }
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void PhotoGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& scheme = theme.scheme();
    const QColor placeholder = QColor::fromRgba(
        scheme.surfaceContainerHighest != 0 ? scheme.surfaceContainerHighest : scheme.surface);
    const QColor muted = QColor::fromRgba(scheme.onSurfaceVariant);
    const int side = thumbnailSide();
    for (int i = 0; i < count(); ++i) {
        const QRect box = tileRect(i);
        if (!box.intersects(event->rect())) {
            continue;
        }
        QPainterPath shape;
        shape.addRoundedRect(QRectF(box), 12, 12);
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(box, placeholder);
        const Tile& tile = tiles_[i];
        QImage image;
        const PhotoThumbnailCache::State state =
            tile.file ? cache_.request(*tile.file, side, &image) : PhotoThumbnailCache::State::missing;
        if (state == PhotoThumbnailCache::State::ready) {
            // Cover: scale to fill the tile and crop what overflows.
            const QSizeF source = image.size();
            // The larger ratio fills the tile on both sides. For a 320 by 240 image in a 160 tile
            // the scale is 0.667, the crop 240 by 240, and 40 pixels are left out on the left and
            // on the right.
            const double scale = std::max(box.width() / source.width(), box.height() / source.height());
            const QSizeF crop(box.width() / scale, box.height() / scale);
            const QRectF from((source.width() - crop.width()) / 2, (source.height() - crop.height()) / 2,
                              crop.width(), crop.height());
            painter.drawImage(QRectF(box), image, from);
        } else if (state != PhotoThumbnailCache::State::pending) {
            const QRect glyph(box.center().x() - 24, box.center().y() - 34, 48, 48);
            paintAppIcon(painter, AppIcon::brokenImage, QRectF(glyph), muted);
            painter.setPen(muted);
            painter.setFont(theme.font(TextStyle::bodySmall));
            painter.drawText(QRect(box.left() + 4, glyph.bottom() + 4, box.width() - 8, 20),
                             Qt::AlignHCenter | Qt::AlignTop,
                             painter.fontMetrics().elidedText(missingText_, Qt::ElideRight, box.width() - 8));
        }
        // Drops the rounded clip and the muted pen and font, so the badge is drawn with a fresh
        // state.
        painter.restore();
        if (tile.annotated) {
            const QRectF badge(box.right() - 8 - 26, box.top() + 8, 26, 26);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(scheme.primary));
            painter.drawEllipse(badge);
            paintAppIcon(painter, AppIcon::edit, badge.adjusted(5, 5, -5, -5), QColor::fromRgba(scheme.onPrimary));
        }
    }
}

}  // namespace tobrin
