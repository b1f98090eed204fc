/*
 * Turns the document screens' icon names into drawn pixmaps and icons. A document type is first
 * mapped to a `WorkflowIcon`, which `appIconOf` translates into a glyph of the shared table;
 * `workflowPixmap` paints that glyph in the wanted colour, and `workflowIcon` wraps the result.
 * Nothing is cached here, so each call paints afresh.
 */
#include "features/documents/presentation/workflow_icons.h"

#include <QPainter>

#include "core/widgets/app_icon.h"

namespace tobrin {

// The switch has no default, so a compiler can warn when a new type lacks a case. The return after
// it covers a value outside the enum.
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

// The document screens' icons are glyphs of the one icon table (core/widgets/app_icon).
AppIcon appIconOf(WorkflowIcon icon) {
    switch (icon) {
        case WorkflowIcon::defectReport:
            return AppIcon::document;
        case WorkflowIcon::inspectionAct:
        // Two uses share one glyph, so the mapping cannot be reversed.
        case WorkflowIcon::factCheck:
            return AppIcon::factCheck;
        case WorkflowIcon::workOrder:
            return AppIcon::assignment;
        case WorkflowIcon::checkCircle:
            return AppIcon::checkCircle;
        case WorkflowIcon::radioUnchecked:
            return AppIcon::radioButtonUnchecked;
        case WorkflowIcon::errorOutline:
            return AppIcon::errorOutline;
        case WorkflowIcon::cancelCircle:
            return AppIcon::cancel;
        case WorkflowIcon::chevronRight:
            return AppIcon::chevronRight;
        case WorkflowIcon::arrowBack:
            return AppIcon::arrowBack;
        case WorkflowIcon::arrowForward:
            return AppIcon::arrowForward;
        case WorkflowIcon::photoLibrary:
            return AppIcon::photoLibrary;
        case WorkflowIcon::edit:
            return AppIcon::edit;
        case WorkflowIcon::add:
            return AppIcon::add;
        case WorkflowIcon::remove:
            return AppIcon::remove;
        case WorkflowIcon::close:
            return AppIcon::close;
        case WorkflowIcon::contacts:
            return AppIcon::contacts;
        case WorkflowIcon::check:
            return AppIcon::check;
        case WorkflowIcon::moreVert:
            return AppIcon::moreVert;
        case WorkflowIcon::arrowUpward:
            return AppIcon::arrowUpward;
        case WorkflowIcon::arrowDownward:
            return AppIcon::arrowDownward;
        case WorkflowIcon::deleteOutline:
            return AppIcon::deleteOutline;
        case WorkflowIcon::tag:
            return AppIcon::tag;
        case WorkflowIcon::camera:
            return AppIcon::camera;
        case WorkflowIcon::comment:
            return AppIcon::comment;
    }
    // Reached only by a value outside the enum; a new `WorkflowIcon` needs its own case above.
    return AppIcon::document;
}

}  // namespace

QPixmap workflowPixmap(WorkflowIcon icon, const QColor& color, int size, qreal devicePixelRatio) {
    // `size` is in logical pixels. Size 20 at the default ratio of 2.0 allocates 40 by 40 real
    // pixels, and as the ratio is set before the painter opens, the glyph is still drawn in a 20
    // by 20 rectangle.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it has to be cleared before the glyph is painted
    // over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintAppIcon(painter, appIconOf(icon), QRectF(0, 0, size, size), color);
    return pixmap;
}

// Holds a single pixmap at the default ratio: 48 by 48 real pixels for the default size of 24.
QIcon workflowIcon(WorkflowIcon icon, const QColor& color, int size) {
    return QIcon(workflowPixmap(icon, color, size));
}

}  // namespace tobrin
