#pragma once

#include <QIcon>
#include <QPixmap>

namespace tobrin {

// Line glyphs of the defect, stage, photo and signature screens, on a 24-unit grid.
enum class ContentIcon {
    camera,
    comment,  // speech bubble
    check,
    photoLibrary,
    addPhoto,
    brokenImage,
    edit,
    swap,
    deleteOutline,
    save,
    refresh,
    arrowOutward,
    square,
    draw,        // pen over a line (outlined)
    drawFilled,  // the same, filled
    add,
    remove,
    close,
};

QPixmap contentPixmap(ContentIcon icon, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon contentIcon(ContentIcon icon, const QColor& color, int size = 24);

}  // namespace tobrin
