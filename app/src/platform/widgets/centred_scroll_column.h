#pragma once

#include <QMargins>
#include <QWidget>

class QScrollArea;

namespace tobrin {

// What to build a centred scrolling column with.
struct CentredColumnOptions {
    int maxWidth = QWIDGETSIZE_MAX;  // the column's widest
    QMargins margins;                // around the column, inside the scrolled page
    QWidget* column = nullptr;       // the widget to centre (a card, say); a plain widget when null
    Qt::Alignment alignment = {};    // the column's alignment in its row
    bool scrollTakesFocus = false;   // the area itself a tab stop (arrow keys scroll it)
};

struct CentredScrollColumn {
    QScrollArea* scroll = nullptr;
    QWidget* column = nullptr;
};

// A frameless, resizable scroll area in owner whose page centres one column, at most options.maxWidth
// wide: stretches on both sides take what the column cannot. The caller lays the scroll area out and
// fills the column.
CentredScrollColumn centredScrollColumn(QWidget* owner, const CentredColumnOptions& options);

}  // namespace tobrin
