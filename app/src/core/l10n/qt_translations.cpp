/*
 * Keeps at most one Qt translator installed and swaps it when the language changes.
 */
#include "core/l10n/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "core/l10n/app_localizations.h"

namespace tobrin {

namespace {

// Returns a reference to the pointer, so `install` can replace the translator in place.
QTranslator*& installed() {
    static QTranslator* translator = nullptr;
    return translator;
}

}  // namespace

QString QtTranslations::directory() {
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool QtTranslations::install(const QLocale& locale) {
    QTranslator*& current = installed();
    // The old translator goes first, so both English and a failed load end with Qt's built-in
    // texts.
    if (current != nullptr) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    if (languageCodeOf(locale) == QLatin1String("en")) {
        return false;
    }
    auto translator = std::make_unique<QTranslator>();
    // Every language but English reads Russian, as the interface texts do.
    if (!translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                          directory())) {
        return false;
    }
    // Ownership is given up only after a successful load. QCoreApplication does not take it, hence
    // the explicit delete on the next call.
    current = translator.release();
    QCoreApplication::installTranslator(current);
    return true;
}

}  // namespace tobrin
