#include "features/documents/domain/annotation_coordinate_mapper.h"

#include <algorithm>

namespace tobrin {

QRectF AnnotationCoordinateMapper::imageRect(QSizeF canvasSize, QSizeF imageSize) {
    const double canvasWidth = canvasSize.width();
    const double canvasHeight = canvasSize.height();
    const double width = imageSize.width();
    const double height = imageSize.height();
    // Written as !(v > 0) so that NaN sizes also give the empty rectangle.
    if (!(canvasWidth > 0) || !(canvasHeight > 0) || !(width > 0) || !(height > 0)) {
        return QRectF(0, 0, 0, 0);
    }
    const double scale =
        canvasWidth / canvasHeight > width / height ? canvasHeight / height : canvasWidth / width;
    const double left = (canvasWidth - width * scale) / 2;
    const double top = (canvasHeight - height * scale) / 2;
    return QRectF(QPointF(left, top), QPointF(left + width * scale, top + height * scale));
}

QPointF AnnotationCoordinateMapper::toScreen(AnnotationPoint point, const QRectF& imageRect) {
    return {imageRect.left() + point.x() * (imageRect.right() - imageRect.left()),
            imageRect.top() + point.y() * (imageRect.bottom() - imageRect.top())};
}

AnnotationPoint AnnotationCoordinateMapper::toRelative(QPointF position, const QRectF& imageRect) {
    if (imageRect.left() >= imageRect.right() || imageRect.top() >= imageRect.bottom()) {
        return {0, 0};
    }
    const double x = (position.x() - imageRect.left()) / (imageRect.right() - imageRect.left());
    const double y = (position.y() - imageRect.top()) / (imageRect.bottom() - imageRect.top());
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

}  // namespace tobrin
