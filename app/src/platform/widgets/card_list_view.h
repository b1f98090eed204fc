#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QTimer>

namespace tobrin {

// A list of painted cards (one delegate, no widget per row) that tells a tap from a long press, as a
// card widget does: a click on a row is a tap; holding the left button on a row for 500 ms, or asking
// for the context menu (right button, menu key), is a long press, and the release that ends a hold taps
// nothing. Enter and Return tap the current row. Scrolls by pixels, draws no frame or background.
class CardListView : public QListView {
    Q_OBJECT
  public:
    explicit CardListView(QWidget* parent = nullptr);

    static constexpr int kLongPressMs = 500;

    // Empty room under the last card (for a floating button over the list).
    void setTrailingSpace(int pixels) { setViewportMargins(0, 0, 0, pixels); }

    // A button drawn at the trailing end of every card, `width` pixels wide (0: none): a tap there is
    // `trailingTapped` instead of `tapped`, and hovering it shows `toolTip`.
    void setTrailingAction(int width, const QString& toolTip);

    // Presses the row as a user would (tests and keyboard users).
    void tapRow(int row);
    void longPressRow(int row);
    void tapTrailing(int row);

  signals:
    void tapped(int row);
    void longPressed(int row);
    void trailingTapped(int row);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    bool onTrailing(const QModelIndex& index, const QPoint& point) const;

    QTimer holdTimer_;
    QPersistentModelIndex pressed_;
    QPoint pressPos_;
    bool held_ = false;
    int trailingWidth_ = 0;
    QString trailingToolTip_;
};

}  // namespace tobrin
