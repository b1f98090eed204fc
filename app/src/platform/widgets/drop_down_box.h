#pragma once

#include <QComboBox>

namespace tobrin {

// The program's drop-down box: a QComboBox whose open list shows only whole rows. Where the screen has
// room for part of the list only (the list then scrolls), the list is cut back to the last whole row on
// the side away from the box, so no row is painted in part.
class DropDownBox : public QComboBox {
    Q_OBJECT

  public:
    explicit DropDownBox(QWidget* parent = nullptr);

    void showPopup() override;
};

}  // namespace tobrin
