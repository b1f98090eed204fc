#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "core/widgets/app_icon.h"

class QAbstractButton;
class QButtonGroup;

namespace tobrin {

// One destination of a navigation bar or rail: the icon when not selected, the icon when selected, the
// label.
struct NavDestination {
    AppIcon icon;
    AppIcon selectedIcon;
    QString label;
};

// The row of destinations at the bottom of a compact window, or the column beside the content of a
// wider one (the rail, narrow with labels under the icons, or extended with labels beside them).
// Selecting a destination emits `selected` with its index.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    enum class Form { bottomBar, rail, extendedRail };

    NavigationBar(Form form, const QList<NavDestination>& destinations, int selectedIndex, QWidget* parent = nullptr);

    Form form() const { return form_; }
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    int count() const { return static_cast<int>(buttons_.size()); }
    QAbstractButton* button(int index) const { return buttons_.value(index); }

signals:
    void selected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    Form form_;
    QList<NavDestination> destinations_;
    QList<QAbstractButton*> buttons_;
    int selected_;
};

}  // namespace tobrin
