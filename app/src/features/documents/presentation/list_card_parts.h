#pragma once

#include <QList>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "features/documents/presentation/workflow_icons.h"

class QLabel;
class QMenu;

namespace tobrin {

class AppLocalizations;

// The choices of a list card's menu, in menu order.
enum class ListCardAction { edit, photos, moveUp, moveDown, remove };

// One row of a list card's menu: the icon at 20, a gap of 12 and the label; a destructive row takes the
// error colour for both.
class ListCardMenuRow : public QWidget {
    Q_OBJECT
  public:
    ListCardMenuRow(WorkflowIcon icon, const QString& label, bool destructive, QWidget* parent = nullptr);

    QString label() const;
    bool isDestructive() const { return destructive_; }
    QRgb labelColor() const { return color_; }

  private:
    QLabel* label_;
    bool destructive_;
    QRgb color_;
};

// The three-dots menu of a defect or stage card: Edit, the card's photos entry, Move up and Move down
// (each only when allowed) and Delete, always last and destructive. It asks nothing itself.
class ListCardActionsMenu : public QToolButton {
    Q_OBJECT
  public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> photos;
        std::function<void()> moveUp;
        std::function<void()> moveDown;
        std::function<void()> remove;
    };

    ListCardActionsMenu(const AppLocalizations& l10n, bool canMoveUp, bool canMoveDown,
                        const QString& photosLabel, Actions actions, QWidget* parent = nullptr);

    QList<ListCardAction> entries() const { return entries_; }
    QList<ListCardMenuRow*> rows() const { return rows_; }
    QMenu* actionsMenu() const { return menu_; }
    // Runs the entry's action as a choice in the menu would.
    void choose(ListCardAction action);

  private:
    QMenu* menu_;
    Actions actions_;
    QList<ListCardAction> entries_;
    QList<ListCardMenuRow*> rows_;
};

// A small fully rounded label with an icon on a list card (at most 180 pixels wide, cut with an
// ellipsis): muted in the highest surface container and variant text colours, else in the primary
// container at 55 % with its own text colour.
class ListCardPill : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 180;

    ListCardPill(const QString& label, WorkflowIcon icon, bool muted, QWidget* parent = nullptr);

    QString label() const { return label_; }
    // The label as drawn at the pill's width.
    QString shownLabel() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRgb background() const;
    QRgb foreground() const;

    QString label_;
    WorkflowIcon icon_;
    bool muted_;
};

}  // namespace tobrin
