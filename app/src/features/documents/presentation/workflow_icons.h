#pragma once

#include <QIcon>
#include <QPixmap>

#include "features/documents/domain/document_type.h"

namespace tobrin {

// The icons of the document screens, by their use; each is a glyph of the shared icon table (AppIcon).
enum class WorkflowIcon {
    defectReport,    // document sheet
    inspectionAct,   // checklist with a tick
    workOrder,       // clipboard
    checkCircle,     // tick in a circle (work completion act, completed block, saved)
    radioUnchecked,  // empty circle
    errorOutline,    // exclamation in a circle
    cancelCircle,    // cross in a circle
    chevronRight,
    arrowBack,
    arrowForward,
    photoLibrary,
    edit,
    add,
    remove,
    close,
    contacts,
    factCheck,  // checklist with a tick, for "Review and save"
    check,
    moreVert,
    arrowUpward,
    arrowDownward,
    deleteOutline,
    tag,
    camera,
    comment,  // speech bubble
};

WorkflowIcon documentTypeIcon(DocumentType type);

QPixmap workflowPixmap(WorkflowIcon icon, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon workflowIcon(WorkflowIcon icon, const QColor& color, int size = 24);

}  // namespace tobrin
