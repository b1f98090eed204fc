#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

#include "features/documents/domain/annotation_coordinate_mapper.h"
#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {

// What a drag started at a point does.
enum class AnnotationDragMode { none, move, arrowStart, arrowEnd, rectResize };

// The element a point hits and the drag it would start.
struct AnnotationHit {
    int index = -1;
    AnnotationDragMode mode = AnnotationDragMode::none;
    bool operator==(const AnnotationHit&) const = default;
};

// Tolerances in relative coordinates.
inline constexpr double kCornerZone = 0.05;
inline constexpr double kArrowEndZone = 0.05;
inline constexpr double kArrowLineZone = 0.035;
inline constexpr double kMinimumRectSize = 0.03;

// The distance from `p` to the segment a-b (to `a` when the segment is a point).
double distanceToSegment(AnnotationPoint p, AnnotationPoint a, AnnotationPoint b);
// The topmost element at `p` (later elements first) and the drag it starts; none on empty space.
std::optional<AnnotationHit> annotationHitTest(const QList<PhotoAnnotationElement>& elements,
                                               AnnotationPoint p);
// The element after one drag step from `anchor` to `q` (both relative, `q` inside the picture).
PhotoAnnotationElement dragAnnotation(const PhotoAnnotationElement& element, AnnotationDragMode mode,
                                      AnnotationPoint anchor, AnnotationPoint q);
// The barb length of an arrow head in logical pixels: the larger of 16 and 4.5 times the stroke width.
double arrowBarbLength(double strokeWidth);
// The screen colour of an element's colour text (red when it does not parse).
QColor annotationColor(const QString& text);

// Paints the elements over the picture rectangle, the selected one with its handles.
void paintAnnotations(QPainter& painter, const QList<PhotoAnnotationElement>& elements,
                      std::optional<int> selected, const QRectF& imageRect);

// The editor's working state that the canvas reads and changes.
struct AnnotationEditorState {
    std::optional<QList<PhotoAnnotationElement>> elements;
    std::optional<int> selected;
    QString color = PhotoAnnotationElement::kDefaultColor;
    bool unsaved = false;
    bool saving = false;
    std::optional<AnnotationPoint> anchor;
    AnnotationDragMode dragMode = AnnotationDragMode::none;
};

// The drawing area of the annotation editor: the original picture fitted whole and centred, the marks
// over it, and the mouse turned into selection, moving, moving an arrow's end and resizing a rectangle.
// Marks live in coordinates relative to the picture, so a window resize keeps them in place.
class AnnotationCanvas : public QWidget {
    Q_OBJECT
  public:
    AnnotationCanvas(AnnotationEditorState& state, QSizeF rowImageSize, QWidget* parent = nullptr);

    // The decoded upright picture (a null image: it could not be decoded).
    void setPicture(const QImage& picture);
    bool pictureFailed() const { return failed_; }
    bool hasPicture() const { return !picture_.isNull(); }
    void setMissingText(const QString& text) { missingText_ = text; }
    // The picture size the canvas fits: the decoded upright size when the row has none or another shape.
    QSizeF imageSize() const;
    QRectF imageRect() const;

    // Input in canvas coordinates (the mouse handlers call these).
    void pressAt(QPointF position);
    void dragTo(QPointF position);
    void release();

  signals:
    void changed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rescale();

    AnnotationEditorState& state_;
    QSizeF rowSize_;
    QImage picture_;
    QPixmap scaled_;
    bool failed_ = false;
    QString missingText_;
};

}  // namespace tobrin
