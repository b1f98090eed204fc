/*
 * Fits a picture into a widget, draws arrow and rectangle marks over it and lets the mouse select
 * and change them. Marks are stored as fractions of the picture's sides, so drawing and input both
 * convert through the rectangle from imageRect(). A press runs annotationHitTest to pick a mark
 * and a drag mode, each drag step replaces that mark with the result of dragAnnotation, and the
 * release ends the drag. Marks, selection, anchor and mode live in an AnnotationEditorState that
 * the canvas only refers to.
 */
#include "features/documents/presentation/content/annotation_canvas.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

// Measured from the shaft's direction, 0.82 pi is 147.6 degrees, so each barb runs back from the
// tip at 32.4 degrees to the shaft.
constexpr double kBarbAngle = 0.82 * std::numbers::pi;
constexpr double kHandleRadius = 8;

// Works on fractions of the picture's sides, not pixels. On a 1000 by 500 picture 0.05 is 50
// pixels across but 25 down, so a round hit zone is an ellipse on screen.
double distance(AnnotationPoint a, AnnotationPoint b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

void drawHandle(QPainter& painter, QPointF centre) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, kHandleRadius, kHandleRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawEllipse(centre, kHandleRadius, kHandleRadius);
    painter.restore();
}

}  // namespace

double distanceToSegment(AnnotationPoint p, AnnotationPoint a, AnnotationPoint b) {
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double squared = dx * dx + dy * dy;
    if (squared == 0) {
        return distance(p, a);
    }
    // t is the foot of the perpendicular as a share of a-b, clamped so that points beyond an end
    // measure to that end. With a at (0, 0), b at (1, 0) and p at (1.5, 0), t is cut from 1.5 to 1
    // and the distance is 0.5.
    const double t = std::clamp(((p.x() - a.x()) * dx + (p.y() - a.y()) * dy) / squared, 0.0, 1.0);
    return distance(p, AnnotationPoint(a.x() + t * dx, a.y() + t * dy));
}

std::optional<AnnotationHit> annotationHitTest(const QList<PhotoAnnotationElement>& elements,
                                               AnnotationPoint p) {
    // Runs backwards because paintAnnotations draws in list order, so the last element lies on top
    // and must win where marks overlap.
    for (int i = static_cast<int>(elements.size()) - 1; i >= 0; --i) {
        const PhotoAnnotationElement& element = elements[i];
        if (element.tool() == PhotoAnnotationTool::rectangle) {
            const double x = element.x().value_or(0);
            const double y = element.y().value_or(0);
            const double w = element.width().value_or(0);
            const double h = element.height().value_or(0);
            // Tested before the body, since the corner zone reaches into the rectangle. With x 0.2
            // and width 0.3 the corner is at 0.5, so a press at 0.46 across, and as near in
            // height, resizes instead of moving.
            if (std::abs(p.x() - (x + w)) < kCornerZone && std::abs(p.y() - (y + h)) < kCornerZone) {
                return AnnotationHit{i, AnnotationDragMode::rectResize};
            }
            if (x <= p.x() && p.x() <= x + w && y <= p.y() && p.y() <= y + h) {
                return AnnotationHit{i, AnnotationDragMode::move};
            }
        } else {
            const AnnotationPoint start = element.start().value_or(AnnotationPoint());
            const AnnotationPoint end = element.end().value_or(AnnotationPoint());
            // The ends come before the line because their zones cover part of it. Where both end
            // zones overlap on a short arrow, the start wins.
            if (distance(p, start) < kArrowEndZone) {
                return AnnotationHit{i, AnnotationDragMode::arrowStart};
            }
            if (distance(p, end) < kArrowEndZone) {
                return AnnotationHit{i, AnnotationDragMode::arrowEnd};
            }
            if (distanceToSegment(p, start, end) < kArrowLineZone) {
                return AnnotationHit{i, AnnotationDragMode::move};
            }
        }
    }
    return std::nullopt;
}

// Returns a new element and leaves the given one alone. Only move uses the anchor; the arrow end
// and resize modes work from q.
PhotoAnnotationElement dragAnnotation(const PhotoAnnotationElement& element, AnnotationDragMode mode,
                                      AnnotationPoint anchor, AnnotationPoint q) {
    switch (mode) {
        case AnnotationDragMode::none:
            return element;
        case AnnotationDragMode::move:
            return element.moved(q.x() - anchor.x(), q.y() - anchor.y());
        case AnnotationDragMode::arrowStart:
            return element.copyWith(std::nullopt, q);
        case AnnotationDragMode::arrowEnd:
            return element.copyWith(std::nullopt, std::nullopt, q);
        case AnnotationDragMode::rectResize: {
            const double x = element.x().value_or(0);
            const double y = element.y().value_or(0);
            // A stored rectangle that starts past 0.97 has an empty range: it keeps its size there.
            const auto resized = [](double origin, double wanted, double current) {
                // The origin stays fixed and the far side follows the pointer. With origin 0.2, a
                // pointer at 0.9 gives 0.7, while one at 0.1 gives -0.1, which is raised to 0.03.
                const double upper = 1 - origin;
                // std::clamp is undefined when its lower bound exceeds the upper one, so this case
                // must leave first.
                if (upper < kMinimumRectSize) {
                    return current;
                }
                return std::clamp(wanted - origin, kMinimumRectSize, upper);
            };
            return element.copyWith(std::nullopt, std::nullopt, std::nullopt,
                                    resized(x, q.x(), element.width().value_or(0)),
                                    resized(y, q.y(), element.height().value_or(0)));
        }
    }
    return element;
}

double arrowBarbLength(double strokeWidth) {
    return std::max(16.0, 4.5 * strokeWidth);
}

QColor annotationColor(const QString& text) {
    QString hex = text;
    const qsizetype hash = hex.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        hex.remove(hash, 1);
    }
    bool ok = false;
    const qulonglong value = hex.toULongLong(&ok, 16);
    if (!ok) {
        return QColor(0xFF, 0, 0);
    }
    // Keeps the low 24 bits and forces full opacity, so 80FF0000 and FF0000 give the same red.
    return QColor::fromRgb(QRgb(0xFF000000u | (value & 0xFFFFFFu)));
}

void paintAnnotations(QPainter& painter, const QList<PhotoAnnotationElement>& elements,
                      std::optional<int> selected, const QRectF& imageRect) {
    // The comparisons are negated so that a NaN edge also stops the painting, not just an empty
    // rectangle.
    if (!(imageRect.left() < imageRect.right()) || !(imageRect.top() < imageRect.bottom())) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Barbs, thick strokes and handles can reach past the picture's edge; the clip cuts them
    // there.
    painter.setClipRect(imageRect);
    for (int i = 0; i < elements.size(); ++i) {
        const PhotoAnnotationElement& element = elements[i];
        QPen pen(annotationColor(element.color()), element.strokeWidth(), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const bool isSelected = selected == i;
        if (element.tool() == PhotoAnnotationTool::arrow) {
            const QPointF start =
                AnnotationCoordinateMapper::toScreen(element.start().value_or(AnnotationPoint()), imageRect);
            const QPointF end =
                AnnotationCoordinateMapper::toScreen(element.end().value_or(AnnotationPoint()), imageRect);
            painter.drawLine(start, end);
            // Taken from screen points, so the head keeps its shape whatever the picture's
            // proportions. For an arrow pointing right with length 16, the barbs end about 13.5
            // left of the tip and 8.6 below and above it.
            const double theta = std::atan2(end.y() - start.y(), end.x() - start.x());
            const double length = arrowBarbLength(element.strokeWidth());
            painter.drawLine(end, end + QPointF(length * std::cos(theta + kBarbAngle),
                                                length * std::sin(theta + kBarbAngle)));
            painter.drawLine(end, end + QPointF(length * std::cos(theta - kBarbAngle),
                                                length * std::sin(theta - kBarbAngle)));
            if (isSelected) {
                drawHandle(painter, start);
                drawHandle(painter, end);
            }
        } else {
            const QRectF box(imageRect.left() + element.x().value_or(0) * imageRect.width(),
                             imageRect.top() + element.y().value_or(0) * imageRect.height(),
                             element.width().value_or(0) * imageRect.width(),
                             element.height().value_or(0) * imageRect.height());
            painter.drawRect(box);
            if (isSelected) {
                drawHandle(painter, box.bottomRight());
            }
        }
    }
    painter.restore();
}

// The state is kept by reference, so it must outlive the canvas.
AnnotationCanvas::AnnotationCanvas(AnnotationEditorState& state, QSizeF rowImageSize, QWidget* parent)
    : QWidget(parent), state_(state), rowSize_(rowImageSize) {
    setObjectName(QStringLiteral("annotationCanvas"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(120, 120);
}

void AnnotationCanvas::setPicture(const QImage& picture) {
    picture_ = picture;
    // Stays false until the first call, so a canvas still waiting for its picture shows no failure
    // text.
    failed_ = picture.isNull();
    rescale();
    update();
}

QSizeF AnnotationCanvas::imageSize() const {
    if (picture_.isNull()) {
        return rowSize_;
    }
    const QSizeF decoded = picture_.size();
    const bool rowMissing = rowSize_.width() <= 1 && rowSize_.height() <= 1;
    const double rowAspect = rowSize_.height() > 0 ? rowSize_.width() / rowSize_.height() : 0;
    const double decodedAspect = decoded.width() / decoded.height();
    // The renderer marks the decoded upright picture: a row without a size, or with the sides of the
    // unturned file, must not skew the marks.
    if (rowMissing || std::abs(rowAspect - decodedAspect) > 0.01 * decodedAspect) {
        // A row of 4000 by 3000 has aspect 1.33 against 0.75 for a decoded 3000 by 4000, far over
        // the limit of 0.0075, so the decoded size is used. A row of 1500 by 2000 matches and is
        // kept.
        return decoded;
    }
    return rowSize_;
}

QRectF AnnotationCanvas::imageRect() const {
    return AnnotationCoordinateMapper::imageRect(QSizeF(size()), imageSize());
}

void AnnotationCanvas::rescale() {
    const QRectF box = imageRect();
    if (picture_.isNull() || box.isEmpty()) {
        scaled_ = QPixmap();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Counted in device pixels: a 400 by 300 box at ratio 2 needs an 800 by 600 pixmap, which the
    // ratio set below draws at 400 by 300 again.
    const QSize target = (box.size() * ratio).toSize();
    if (scaled_.size() == target) {
        return;
    }
    scaled_ = QPixmap::fromImage(picture_.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaled_.setDevicePixelRatio(ratio);
}

void AnnotationCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rescale();
}

void AnnotationCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box = imageRect();
    if (!scaled_.isNull()) {
        painter.drawPixmap(box.topLeft(), scaled_);
    } else if (failed_) {
        painter.setPen(QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant));
        painter.setFont(AppTheme::of(this).font(TextStyle::bodyMedium));
        painter.drawText(rect(), Qt::AlignCenter, missingText_);
    }
    if (state_.elements) {
        paintAnnotations(painter, *state_.elements, state_.selected, box);
    }
}

void AnnotationCanvas::pressAt(QPointF position) {
    const QRectF box = imageRect();
    // A press beside the picture keeps the selection and sends no changed(), but clears the mode
    // so that the following moves do nothing.
    if (!box.contains(position)) {
        state_.dragMode = AnnotationDragMode::none;
        return;
    }
    const AnnotationPoint p = AnnotationCoordinateMapper::toRelative(position, box);
    std::optional<AnnotationHit> hit;
    if (state_.elements) {
        hit = annotationHitTest(*state_.elements, p);
    }
    state_.selected = hit ? std::optional<int>(hit->index) : std::nullopt;
    state_.dragMode = hit ? hit->mode : AnnotationDragMode::none;
    state_.anchor = p;
    update();
    emit changed();
}

void AnnotationCanvas::dragTo(QPointF position) {
    if (!state_.selected || !state_.anchor || !state_.elements ||
        state_.dragMode == AnnotationDragMode::none) {
        return;
    }
    const int index = *state_.selected;
    if (index < 0 || index >= state_.elements->size()) {
        return;
    }
    const AnnotationPoint q = AnnotationCoordinateMapper::toRelative(position, imageRect());
    (*state_.elements)[index] = dragAnnotation((*state_.elements)[index], state_.dragMode, *state_.anchor, q);
    // dragAnnotation moves by the offset from the anchor, so the anchor must follow. From 0.40,
    // steps to 0.45 and 0.47 move by 0.05 and 0.02; with the anchor left behind, the second would
    // add 0.07.
    state_.anchor = q;
    state_.unsaved = true;
    update();
    emit changed();
}

// The selection stays, so the handles remain visible after the drag.
void AnnotationCanvas::release() {
    state_.anchor.reset();
    state_.dragMode = AnnotationDragMode::none;
}

void AnnotationCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressAt(event->position());
    }
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent* event) {
    // A move event carries no button() of its own, so the held buttons are tested instead.
    if (event->buttons() & Qt::LeftButton) {
        dragTo(event->position());
    }
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        release();
    }
}

}  // namespace tobrin
