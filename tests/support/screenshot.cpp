/*
 * Brings a widget into a drawable state and saves its picture as a PNG in the screens folder.
 */
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tobrin::test {

QString saveScreenshot(QWidget* widget, const QString& name) {
    if (widget == nullptr) {
        return {};
    }
    widget->ensurePolished();
    // An empty size would leave nothing to grab.
    if (!widget->isVisible() && widget->size().isEmpty()) {
        widget->resize(widget->sizeHint());
    }
    // Lets pending layout and style events take effect before the grab.
    QCoreApplication::processEvents();
    const QDir dir(QStringLiteral(TOBRIN_SCREENS_DIR));
    if (!dir.mkpath(QStringLiteral("."))) {
        return {};
    }
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace tobrin::test
