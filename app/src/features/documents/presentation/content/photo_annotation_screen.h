#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/presentation/content/annotation_canvas.h"

class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class TobrinAppBar;

// The palette of the annotation editor, in menu order (red first, the default).
inline const QStringList kAnnotationPalette = {QStringLiteral("#FF0000"), QStringLiteral("#FFFF00"),
                                               QStringLiteral("#00AA00"), QStringLiteral("#0066FF"),
                                               QStringLiteral("#000000"), QStringLiteral("#FFFFFF")};
// The localisation key of a palette colour's label (any other text: "red").
QString annotationColorKey(const QString& color);

// Marks one photo with arrows and rectangles over its original file and saves them, which renders the
// annotated copy on a worker. Leaves for the photo viewer; unsaved changes are asked about first.
class PhotoAnnotationScreen : public QWidget {
    Q_OBJECT
  public:
    PhotoAnnotationScreen(AppRepositories& repositories, QString documentId, QString photoId,
                          std::optional<QString> defectId, std::optional<QString> stageId, bool fromPreview,
                          QWidget* parent = nullptr);

    bool isLoaded() const { return state_.elements.has_value(); }
    bool isNotFound() const { return notFound_; }
    const AnnotationEditorState& state() const { return state_; }
    AnnotationCanvas* canvas() const { return canvas_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* deleteSelectedButton() const { return deleteSelected_; }
    QPushButton* colorButton() const { return colorButton_; }
    QProgressBar* savingBar() const { return savingBar_; }
    QWidget* toolbar() const { return toolbar_; }
    QString viewerRoute() const;

    void addArrow();
    void addRectangle();
    void setColor(const QString& color);
    void deleteSelected();
    void reset();
    void save();
    void handleBack();

  private:
    struct Loaded {
        QString originalPath;
        QSizeF imageSize;
        QList<PhotoAnnotationElement> elements;
    };
    void show(const std::optional<Loaded>& loaded);
    void refresh();

    AppRepositories& repositories_;
    QString documentId_;
    QString photoId_;
    std::optional<QString> defectId_;
    std::optional<QString> stageId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    AnnotationEditorState state_;
    bool notFound_ = false;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    TobrinAppBar* appBar_ = nullptr;
    QPushButton* save_ = nullptr;
    AnnotationCanvas* canvas_ = nullptr;
    QProgressBar* savingBar_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QPushButton* colorButton_ = nullptr;
    QPushButton* deleteSelected_ = nullptr;
};

}  // namespace tobrin
