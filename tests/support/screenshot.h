#pragma once

#include <QString>

class QWidget;

namespace tobrin::test {

// Writes a PNG of `widget` as build/screens/<name>.png for a person to look at; returns the path, or an
// empty string when the image could not be written. The widget is laid out first; a widget that is not
// shown is rendered at its current (or suggested) size.
QString saveScreenshot(QWidget* widget, const QString& name);

}  // namespace tobrin::test
