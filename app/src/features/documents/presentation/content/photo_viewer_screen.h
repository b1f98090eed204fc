#pragma once

#include <QGraphicsView>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "features/documents/domain/document_child_records.h"

class QGraphicsPixmapItem;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class TobrinAppBar;

// A picture fitted into the view, zoomed with the wheel and dragged by hand.
class PhotoZoomView : public QGraphicsView {
    Q_OBJECT
  public:
    explicit PhotoZoomView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void showMissing(const QString& text);
    bool hasImage() const { return item_ != nullptr; }
    QSize imageSize() const { return imageSize_; }
    double zoom() const { return zoom_; }
    void zoomBy(double factor);

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();

    QGraphicsPixmapItem* item_ = nullptr;
    QSize imageSize_;
    double zoom_ = 1.0;
};

// One photo at full size with its annotated chip, its own comment (general photos) and the actions
// annotate, replace and delete.
class PhotoViewerScreen : public QWidget {
    Q_OBJECT
  public:
    PhotoViewerScreen(AppRepositories& repositories, QString documentId, QString photoId,
                      std::optional<QString> defectId, std::optional<QString> stageId, bool fromPreview,
                      QWidget* parent = nullptr);

    bool isLoaded() const { return photo_.has_value(); }
    bool isNotFound() const { return notFound_; }
    bool isAnnotated() const { return annotated_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QLabel* annotatedChip() const { return chip_; }
    QLabel* commentLabel() const { return comment_; }
    PhotoZoomView* view() const { return view_; }
    QPushButton* annotateButton() const { return annotate_; }
    QPushButton* replaceButton() const { return replace_; }
    QPushButton* deleteButton() const { return delete_; }
    QString shownFile() const { return shownFile_; }

    QString groupRoute() const;
    QString annotationRoute() const;

    void annotate();
    void replacePhoto();
    void deletePhoto();

  private:
    void show(const std::optional<DocumentPhoto>& photo);
    void replaceWith(const QString& path);
    // Runs `change` off the UI thread with the actions disabled, then returns to the photo's group; a failure
    // is reported as `action` with `fallbackKey` and the actions come back.
    void changeThenReturn(std::function<void()> change, const QString& action, const QString& fallbackKey);

    AppRepositories& repositories_;
    QString documentId_;
    QString photoId_;
    std::optional<QString> defectId_;
    std::optional<QString> stageId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::optional<DocumentPhoto> photo_;
    bool notFound_ = false;
    bool annotated_ = false;
    bool busy_ = false;
    QString shownFile_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    TobrinAppBar* appBar_ = nullptr;
    QLabel* chip_ = nullptr;
    QLabel* comment_ = nullptr;
    PhotoZoomView* view_ = nullptr;
    QPushButton* annotate_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* delete_ = nullptr;
};

}  // namespace tobrin
