#pragma once

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/widgets/app_icon.h"

class QAbstractButton;

namespace tobrin {

// One destination of a navigation bar or rail: the icon when not selected, the icon when selected, the
// label.
struct NavDestination {
    AppIcon icon;
    AppIcon selectedIcon;
    QString label;
};

// The row of destinations at the bottom of a compact window (64 high), or the column beside the content
// of a wider one: the rail, narrow with the labels under the icons (as wide as its longest word needs,
// a label wrapping to centred lines at its spaces) or extended with the labels beside them. Labels are
// always shown whole, never cut. Colours: surface background, a primaryContainer indicator behind the
// selected icon, icon and label in primary when selected and in the variant text colour otherwise.
// Each destination is a button for the mouse and the keyboard (Tab reaches it, Enter or Space selects
// it, a focus ring in primary follows the indicator's shape). Selecting one emits `selected`.
class NavigationBar : public QWidget {
    Q_OBJECT
  public:
    enum class Form { bottomBar, rail, extendedRail };

    static constexpr int kBottomBarHeight = 64;

    NavigationBar(Form form, const QList<NavDestination>& destinations, int selectedIndex,
                  QWidget* parent = nullptr);

    Form form() const { return form_; }
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    // New labels or icons (after a change of language); the selection stays.
    void setDestinations(const QList<NavDestination>& destinations);
    int count() const { return static_cast<int>(buttons_.size()); }
    QAbstractButton* button(int index) const { return buttons_.value(index); }

    // What is painted of a destination's label: its lines, the box they fill, and the font.
    QStringList shownLabelLines(int index) const;
    QRect labelRect(int index) const;
    QRect indicatorRect(int index) const;
    QFont labelFont() const { return labelFont_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void selected(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Item {
        QRect hit;        // the destination's button
        QRect indicator;  // the pill behind the icon (the whole row in the extended rail)
        QRect icon;
        QRect label;
        QStringList lines;
    };

    void rebuildButtons();
    void relayout();
    void layoutBottomBar();
    void layoutRail();
    void layoutExtendedRail();
    int railWidth() const;

    Form form_;
    QList<NavDestination> destinations_;
    QList<QAbstractButton*> buttons_;
    QList<Item> items_;
    QFont labelFont_;
    int selected_;
    // The rail's width for the labels measured in `railWidthForm_` and `railWidthFont_` (-1: not measured).
    mutable Form railWidthForm_ = Form::rail;
    mutable QFont railWidthFont_;
    mutable int railWidth_ = -1;
};

}  // namespace tobrin
