/*
 * Turns mouse, keyboard and context-menu input on a list into row signals. A left press records
 * the row and starts the hold timer; a drag cancels both, a timeout reports a long press, and the
 * release decides between a tap, a trailing tap and nothing. These paths end in tapRow,
 * tapTrailing or longPressRow, which drop rows outside the model and emit inside
 * engine::guardedCall. The hold timer, pressed_ and held_ carry the state from press to release,
 * so they must be reset together.
 */
#include "platform/widgets/card_list_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>

#include "tobrin/engine/error_hooks.h"

namespace tobrin {

CardListView::CardListView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    holdTimer_.setSingleShot(true);
    holdTimer_.setInterval(kLongPressMs);
    connect(&holdTimer_, &QTimer::timeout, this, [this] {
        // The persistent index turns invalid if its row is removed during the hold, and then
        // nothing is reported.
        if (pressed_.isValid()) {
            held_ = true;
            longPressRow(pressed_.row());
        }
    });
}

void CardListView::tapRow(int row) {
    if (model() != nullptr && row >= 0 && row < model()->rowCount(rootIndex())) {
        engine::guardedCall(engine::ErrorSource::Zone, [&] { emit tapped(row); });
    }
}

void CardListView::setTrailingAction(int width, const QString& toolTip) {
    trailingWidth_ = std::max(0, width);
    trailingToolTip_ = toolTip;
}

void CardListView::tapTrailing(int row) {
    if (model() != nullptr && row >= 0 && row < model()->rowCount(rootIndex())) {
        engine::guardedCall(engine::ErrorSource::Zone, [&] { emit trailingTapped(row); });
    }
}

bool CardListView::onTrailing(const QModelIndex& index, const QPoint& point) const {
    // right() is the last pixel inside the row, so the comparison is strict: with right() 299 and
    // a width of 40, x from 260 to 299 counts, exactly 40 pixels.
    return trailingWidth_ > 0 && index.isValid() && point.x() > visualRect(index).right() - trailingWidth_;
}

bool CardListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && trailingWidth_ > 0) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (onTrailing(indexAt(help->pos()), help->pos())) {
            QToolTip::showText(help->globalPos(), trailingToolTip_, viewport());
        } else {
            QToolTip::hideText();
        }
        // Handled even off the trailing area, so while a trailing action is set the base view
        // shows no item tooltips.
        return true;
    }
    return QListView::viewportEvent(event);
}

void CardListView::longPressRow(int row) {
    if (model() != nullptr && row >= 0 && row < model()->rowCount(rootIndex())) {
        engine::guardedCall(engine::ErrorSource::Zone, [&] { emit longPressed(row); });
    }
}

void CardListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        held_ = false;
        pressPos_ = event->position().toPoint();
        pressed_ = indexAt(pressPos_);
        if (pressed_.isValid()) {
            // The base class does not see left presses, so the current row is set here; Enter and
            // the menu key then act on the row last pressed.
            setCurrentIndex(pressed_);
            holdTimer_.start();
        }
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void CardListView::mouseMoveEvent(QMouseEvent* event) {
    // A drag (a scroll by hand) is no press.
    if (holdTimer_.isActive() &&
        (event->position().toPoint() - pressPos_).manhattanLength() > QApplication::startDragDistance()) {
        holdTimer_.stop();
        // Without a pressed row the release cannot be a tap, even if the pointer comes back to the
        // same card.
        pressed_ = QPersistentModelIndex();
    }
    QListView::mouseMoveEvent(event);
}

void CardListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        holdTimer_.stop();
        const QModelIndex released = indexAt(event->position().toPoint());
        // A tap needs press and release on the same valid row, and no long press reported in
        // between.
        const bool tap = !held_ && pressed_.isValid() && released == pressed_;
        const bool trailing = tap && onTrailing(released, event->position().toPoint());
        // The row is copied and the press state cleared before any signal goes out, since a slot
        // may change the model or open a dialog that handles further mouse events.
        const int row = pressed_.row();
        pressed_ = QPersistentModelIndex();
        held_ = false;
        if (trailing) {
            tapTrailing(row);
        } else if (tap) {
            tapRow(row);
        }
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void CardListView::contextMenuEvent(QContextMenuEvent* event) {
    // A request from the keyboard is not aimed with the pointer, so it takes the current row.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    // Ends a press still under way, so the hold timer does not report the same row a second time
    // and the release taps nothing.
    holdTimer_.stop();
    pressed_ = QPersistentModelIndex();
    if (index.isValid()) {
        longPressRow(index.row());
        event->accept();
        return;
    }
    QListView::contextMenuEvent(event);
}

void CardListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        tapRow(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace tobrin
