/*
 * Places items in rows from their size hints and works out the height the rows need. arrange
 * serves both heightForWidth, which only measures, and setGeometry, which also moves the items, so
 * both wrap at the same points. The layout owns its items: addItem takes them over, takeAt hands
 * one back to the caller, and the destructor deletes the rest.
 */
#include "platform/widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace tobrin {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), hSpacing_(horizontalSpacing), vSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        // The widest and the tallest item set the minimum, as the layout can shrink to one item
        // per row.
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int y = area.y();
    // One row at a time: its items are centred on the row's height once the row is known.
    QList<std::pair<QLayoutItem*, QSize>> row;
    int rowWidth = 0;
    int rowHeight = 0;
    const auto placeRow = [&] {
        if (apply) {
            int x = area.x();
            for (const auto& [item, hint] : row) {
                item->setGeometry(
                    QRect(QPoint(x, y + (rowHeight - hint.height()) / 2),
                          QSize(std::min(hint.width(), std::max(area.width(), 0)), hint.height())));
                x += hint.width() + hSpacing_;
            }
        }
    };
    for (QLayoutItem* item : items_) {
        // Items of hidden widgets count as empty and take neither room nor spacing.
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        // rowWidth already holds the spacing after each item. In a width of 100 with spacing 8,
        // two items of 46 fit, as 54 + 46 is 100; a second one of 47 wraps. The first item of a
        // row is always accepted, so no row stays empty.
        if (!row.isEmpty() && area.x() + rowWidth + hint.width() > area.right() + 1) {
            placeRow();
            y += rowHeight + vSpacing_;
            row.clear();
            rowWidth = 0;
            rowHeight = 0;
        }
        row.append({item, hint});
        rowWidth += hint.width() + hSpacing_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The loop places a row only when the next one begins, so the last is placed here.
    placeRow();
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace tobrin
