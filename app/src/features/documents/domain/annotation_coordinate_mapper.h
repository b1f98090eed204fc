#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {

// Converts between canvas positions and points relative to a picture drawn fitted whole into the canvas.
class AnnotationCoordinateMapper {
  public:
    // Where the picture is drawn when fitted whole and centred into the canvas; the empty rectangle at the
    // origin when either size is not above 0 in both directions.
    static QRectF imageRect(QSizeF canvasSize, QSizeF imageSize);
    // The canvas position of a relative point.
    static QPointF toScreen(AnnotationPoint point, const QRectF& imageRect);
    // The relative point of a canvas position, clamped to the picture; (0, 0) on an empty rectangle.
    static AnnotationPoint toRelative(QPointF position, const QRectF& imageRect);
};

}  // namespace tobrin
