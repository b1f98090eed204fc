#include "features/documents/presentation/workflow_icons.h"

#include <QPainter>

#include "core/widgets/app_icon.h"

namespace tobrin {

WorkflowIcon documentTypeIcon(DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return WorkflowIcon::defectReport;
        case DocumentType::inspectionAct:
            return WorkflowIcon::inspectionAct;
        case DocumentType::workOrder:
            return WorkflowIcon::workOrder;
        case DocumentType::workCompletionAct:
            return WorkflowIcon::checkCircle;
    }
    return WorkflowIcon::defectReport;
}

namespace {

void paintGlyph(QPainter& p, WorkflowIcon icon, const QColor& color) {
    const auto pts = [](std::initializer_list<QPointF> list) { return QPolygonF(QList<QPointF>(list)); };
    switch (icon) {
        case WorkflowIcon::defectReport:
            paintAppIcon(p, AppIcon::document, QRectF(0, 0, 24, 24), color);
            break;
        case WorkflowIcon::inspectionAct:
        case WorkflowIcon::factCheck:
            p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
            p.drawPolyline(pts({{6, 12}, {8, 14}, {11, 10}}));
            p.drawLine(QPointF(13, 10), QPointF(18, 10));
            p.drawLine(QPointF(13, 14), QPointF(18, 14));
            break;
        case WorkflowIcon::workOrder:
            p.drawRoundedRect(QRectF(5, 4, 14, 17), 2, 2);
            p.drawRoundedRect(QRectF(9, 2.5, 6, 3.5), 1, 1);
            p.drawLine(QPointF(8.5, 11), QPointF(15.5, 11));
            p.drawLine(QPointF(8.5, 15), QPointF(13.5, 15));
            break;
        case WorkflowIcon::checkCircle:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawPolyline(pts({{8, 12.5}, {11, 15.5}, {16.5, 9.5}}));
            break;
        case WorkflowIcon::radioUnchecked:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            break;
        case WorkflowIcon::errorOutline:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(QPointF(12, 7), QPointF(12, 13));
            p.drawPoint(QPointF(12, 16.5));
            break;
        case WorkflowIcon::cancelCircle:
            p.drawEllipse(QPointF(12, 12), 9, 9);
            p.drawLine(QPointF(9, 9), QPointF(15, 15));
            p.drawLine(QPointF(15, 9), QPointF(9, 15));
            break;
        case WorkflowIcon::chevronRight:
            p.drawPolyline(pts({{9.5, 6}, {15.5, 12}, {9.5, 18}}));
            break;
        case WorkflowIcon::arrowBack:
            paintAppIcon(p, AppIcon::arrowBack, QRectF(0, 0, 24, 24), color);
            break;
        case WorkflowIcon::arrowForward:
            p.drawLine(QPointF(4, 12), QPointF(19.5, 12));
            p.drawPolyline(pts({{13, 5}, {20, 12}, {13, 19}}));
            break;
        case WorkflowIcon::photoLibrary:
            p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
            p.drawPolyline(pts({{3, 7}, {3, 21}, {17, 21}}));
            p.drawPolyline(pts({{9, 14}, {12, 10.5}, {14, 12.5}, {16, 10}, {19, 14}}));
            break;
        case WorkflowIcon::edit:
            p.drawPolygon(pts({{4, 20}, {4.5, 16}, {15, 5.5}, {18.5, 9}, {8, 19.5}}));
            p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
            break;
        case WorkflowIcon::add:
            paintAppIcon(p, AppIcon::add, QRectF(0, 0, 24, 24), color);
            break;
        case WorkflowIcon::remove:
            p.drawLine(QPointF(5, 12), QPointF(19, 12));
            break;
        case WorkflowIcon::close:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case WorkflowIcon::contacts:
            paintAppIcon(p, AppIcon::contacts, QRectF(0, 0, 24, 24), color);
            break;
        case WorkflowIcon::check:
            p.drawPolyline(pts({{5, 12.5}, {10, 17.5}, {19.5, 7}}));
            break;
        case WorkflowIcon::moreVert:
            p.setBrush(color);
            for (double y : {5.5, 12.0, 18.5}) {
                p.drawEllipse(QPointF(12, y), 1.2, 1.2);
            }
            break;
        case WorkflowIcon::arrowUpward:
            p.drawLine(QPointF(12, 20), QPointF(12, 4.5));
            p.drawPolyline(pts({{5, 11}, {12, 4}, {19, 11}}));
            break;
        case WorkflowIcon::arrowDownward:
            p.drawLine(QPointF(12, 4), QPointF(12, 19.5));
            p.drawPolyline(pts({{5, 13}, {12, 20}, {19, 13}}));
            break;
        case WorkflowIcon::deleteOutline:
            p.drawPolyline(pts({{6, 7}, {7, 21}, {17, 21}, {18, 7}}));
            p.drawLine(QPointF(4, 7), QPointF(20, 7));
            p.drawPolyline(pts({{9, 7}, {9, 4}, {15, 4}, {15, 7}}));
            break;
        case WorkflowIcon::tag:
            paintAppIcon(p, AppIcon::tag, QRectF(0, 0, 24, 24), color);
            break;
    }
}

}  // namespace

QPixmap workflowPixmap(WorkflowIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    paintGlyph(painter, icon, color);
    return pixmap;
}

QIcon workflowIcon(WorkflowIcon icon, const QColor& color, int size) {
    return QIcon(workflowPixmap(icon, color, size));
}

}  // namespace tobrin
