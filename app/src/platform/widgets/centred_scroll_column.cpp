/*
 * Builds a scroll area holding a page, whose row layout sets the column between two stretches.
 * Ownership runs down from owner through the scroll area and page to the column, including one
 * passed in by the caller.
 */
#include "platform/widgets/centred_scroll_column.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>

namespace tobrin {

CentredScrollColumn centredScrollColumn(QWidget* owner, const CentredColumnOptions& options) {
    auto* scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (!options.scrollTakesFocus) {
        scroll->setFocusPolicy(Qt::NoFocus);
    }
    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(options.margins);
    QWidget* column = options.column != nullptr ? options.column : new QWidget(page);
    column->setMaximumWidth(options.maxWidth);
    centring->addStretch(1);
    // The 100 to 1 stretch gives the column nearly all the width until it reaches its maximum:
    // with no margins or alignment, a 1000 pixel page and a maximum of 600 leave 200 on each side.
    centring->addWidget(column, 100, options.alignment);
    centring->addStretch(1);
    scroll->setWidget(page);
    return {scroll, column};
}

}  // namespace tobrin
