#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "features/documents/domain/document_child_records.h"

namespace tobrin {

class PhotoThumbnailCache;

// True when the photo's annotated file is set and exists (checked at every call).
bool isAnnotatedPhoto(const DocumentPhoto& photo);
// The file a photo view shows: the annotated copy when it exists, else the original when set; the
// optimised copy never. None when neither is set.
std::optional<QString> shownPhotoPath(const DocumentPhoto& photo);

// The tiles of one photo group, painted in one widget: square tiles at most 160 pixels wide, 12 apart,
// the picture cropped to cover each tile (a placeholder until its thumbnail arrives, "Photo not found"
// when it cannot be read), and a round edit badge on annotated photos. It takes the height its tiles
// need for its width, so the page around it scrolls, not the grid.
class PhotoGrid : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxTile = 160;
    static constexpr int kGap = 12;

    explicit PhotoGrid(PhotoThumbnailCache& cache, QWidget* parent = nullptr);

    void setPhotos(const QList<DocumentPhoto>& photos);
    void setMissingText(const QString& text) { missingText_ = text; }
    void setOnOpen(std::function<void(const QString& photoId)> onOpen) { onOpen_ = std::move(onOpen); }

    int count() const { return static_cast<int>(tiles_.size()); }
    bool tileAnnotated(int index) const { return tiles_[index].annotated; }
    QString tileFile(int index) const { return tiles_[index].file.value_or(QString()); }
    // The tile's rectangle at the current width.
    QRect tileRect(int index) const;
    // Whether the tile's thumbnail is ready, still decoding or failed (missing: no file to show).
    int tileState(int index) const;
    // How many thumbnails are still being decoded for the tiles.
    int pendingThumbnails() const;
    // Opens the tile as a click would.
    void open(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Tile {
        QString id;
        std::optional<QString> file;
        bool annotated = false;
    };
    // Columns and tile side for a width.
    std::pair<int, int> geometry(int width) const;
    int thumbnailSide() const;

    PhotoThumbnailCache& cache_;
    QList<Tile> tiles_;
    QString missingText_;
    std::function<void(const QString&)> onOpen_;
};

}  // namespace tobrin
