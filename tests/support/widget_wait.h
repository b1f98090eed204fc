#pragma once

#include <QPointer>
#include <QWidget>

#include "support/test_wait.h"

namespace tobrin::test {

// Until `widget` is shown and laid out. A part that a page adds to a layout while the page is already on
// screen is shown by a queued call and sized by a later layout pass; a click sent to it before that call
// ran is dropped, and one sent before the layout falls outside its empty rectangle.
inline bool waitUntilShown(QWidget* widget, int timeoutMs = 10000) {
    const QPointer<QWidget> guard(widget);
    return waitUntil([&] { return !guard.isNull() && widget->isVisible() && !widget->rect().isEmpty(); },
                     timeoutMs);
}

}  // namespace tobrin::test
