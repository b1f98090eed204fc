#pragma once

#include <QLocale>
#include <QString>

namespace tobrin {

// Qt's own texts of its standard controls (dialog buttons, context menus of text fields) in the
// interface language. Russian comes from the "qtbase" catalogue of the system's Qt translations; for
// English the built-in texts stay. Returns whether a catalogue is in effect after the call.
class QtTranslations {
  public:
    static bool install(const QLocale& locale);
    // The folder the catalogues are read from.
    static QString directory();
};

}  // namespace tobrin
