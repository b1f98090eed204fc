#pragma once

#include <QPointer>
#include <QWidget>

#include "support/test_wait.h"

namespace tobrin::test {

// Until `widget` is shown. A part that a page adds to a layout while the page is already on screen is
// shown by a queued call; a click sent to it before that call ran is dropped.
inline bool waitUntilShown(QWidget* widget, int timeoutMs = 10000) {
    const QPointer<QWidget> guard(widget);
    return waitUntil([&] { return !guard.isNull() && widget->isVisible(); }, timeoutMs);
}

}  // namespace tobrin::test
