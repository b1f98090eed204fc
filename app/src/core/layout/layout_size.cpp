/*
 * Sorts a window's width into one of three layout sizes and tells a listener when that size
 * changes. The watcher keeps the last size it computed. A new parent for the watched widget makes
 * it look up the window again, and a resize or show of the window makes it measure again; a signal
 * follows only if the result differs from the stored size.
 */
#include "core/layout/layout_size.h"

#include <QEvent>

#include <QWidget>

namespace tobrin {

LayoutSize layoutSizeForWidth(double width) {
    if (width < 700.0) {
        return LayoutSize::compact;
    }
    if (width < 1200.0) {
        return LayoutSize::medium;
    }
    return LayoutSize::expanded;
}

LayoutSize layoutSizeOf(const QWidget* place) {
    if (place == nullptr) {
        return LayoutSize::compact;
    }
    const QWidget* window = place->window();
    return layoutSizeForWidth(static_cast<double>(window != nullptr ? window->width() : place->width()));
}

bool useSideNavigation(LayoutSize size) {
    return size != LayoutSize::compact;
}

bool useSideNavigation(const QWidget* place) {
    return useSideNavigation(layoutSizeOf(place));
}

}  // namespace tobrin

namespace tobrin {

LayoutSizeWatcher::LayoutSizeWatcher(QWidget* place)
    : QObject(place), place_(place), size_(layoutSizeOf(place)) {
    place->installEventFilter(this);
    watchWindow();
}

void LayoutSizeWatcher::watchWindow() {
    QWidget* window = place_ != nullptr ? place_->window() : nullptr;
    if (window == window_) {
        return;
    }
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
    window_ = window;
    // A place that is its own window already has the filter from the constructor.
    if (window_ != nullptr && window_ != place_) {
        window_->installEventFilter(this);
    }
}

bool LayoutSizeWatcher::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
            if (watched == place_) {
                watchWindow();
                update();
            }
            break;
        case QEvent::Resize:
        case QEvent::Show:
            if (watched == window_) {
                update();
            }
            break;
        default:
            break;
    }
    // The base filter returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

void LayoutSizeWatcher::update() {
    const LayoutSize now = layoutSizeOf(place_);
    if (now != size_) {
        // Stored before the signal, so a slot that calls size() reads the new value.
        size_ = now;
        emit changed(now);
    }
}

}  // namespace tobrin
