#include "platform/widgets/drop_down_box.h"

#include <QAbstractItemView>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace tobrin {

DropDownBox::DropDownBox(QWidget* parent) : QComboBox(parent) {}

void DropDownBox::showPopup() {
    QComboBox::showPopup();
    QAbstractItemView* list = view();
    QWidget* popup = list->window();
    if (popup == this->window() || !popup->isVisible() || count() == 0) {
        return;
    }
    const int rowHeight = list->visualRect(model()->index(0, modelColumn(), rootModelIndex())).height();
    if (rowHeight <= 0 || list->verticalScrollBar()->maximum() == 0) {
        return;  // every row is shown
    }
    const QRect room = popup->screen()->availableGeometry();
    const QRect shown = popup->geometry();
    const bool above = shown.center().y() < mapToGlobal(rect().center()).y();
    // The rows the list should show at once, and the height that takes with the list's frame.
    const int wanted = std::min(count(), maxVisibleItems());
    const int frame = shown.height() - list->viewport()->height();
    // Where one side of the box has too little room, the list lies over the box, as tall as its rows need
    // or, for a list longer than the screen, as many whole rows as the screen holds (it scrolls then).
    const int rows = std::clamp((room.height() - frame) / rowHeight, 1, wanted);
    const int height = frame + rows * rowHeight;
    QRect next = shown;
    next.setHeight(height);
    next.moveTop(std::clamp(above ? shown.bottom() - height + 1 : shown.top(), room.top(),
                            std::max(room.top(), room.bottom() - height + 1)));
    if (next != shown) {
        popup->setGeometry(next);
    }
}

}  // namespace tobrin
