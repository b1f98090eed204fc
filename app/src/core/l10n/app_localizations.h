#pragma once

#include <QFuture>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace tobrin {

// The texts of the interface in Russian or English. One immutable instance per loaded locale; every
// screen under the application view shares the instance of the current locale.
//
// `text` looks a key up in the release table, the main text map of the language, the English main
// text map and the PDF table, in that order; a key found nowhere comes back unchanged. The release and
// PDF tables answer in English only for the language code "en", in Russian otherwise.
class AppLocalizations {
  public:
    explicit AppLocalizations(const QLocale& locale);

    const QLocale& locale() const { return locale_; }
    // The language subtag of the locale in its canonical form ("ru", "en", "he" for "iw").
    const QString& languageCode() const { return languageCode_; }

    QString text(const QString& key) const;
    // `text` bound to this instance, for turning lists of keys into lists of texts.
    std::function<QString(const QString&)> textFunction() const;

    // The instance in effect at `place`: the nearest one installed on the widget or its parents, else
    // the application-wide one. Asking where none is installed is a programming error (StateError).
    static std::shared_ptr<const AppLocalizations> of(const QWidget* place);
    // The same, or nullptr where none is installed: for widgets built before they are placed under the
    // application view, which take their texts once they are.
    static std::shared_ptr<const AppLocalizations> find(const QWidget* place);
    // Installs `localizations` for `root` and everything below it (nullptr removes it).
    static void installOn(QWidget* root, std::shared_ptr<const AppLocalizations> localizations);
    // The application-wide instance (the root view keeps it on the current locale).
    static void setCurrent(std::shared_ptr<const AppLocalizations> localizations);
    static std::shared_ptr<const AppLocalizations> current();
    // The application-wide instance, else Russian: for messages made away from any screen (errors of the
    // services, texts of dialogs without a parent), on any thread.
    static std::shared_ptr<const AppLocalizations> currentOrDefault();

    // Russian first, then English.
    static QList<QLocale> supportedLocales();

  private:
    QLocale locale_;
    QString languageCode_;
};

// Replaces every occurrence of `placeholder` ("{count}", "{number}", "%d") with the decimal form of
// `value`, without grouping or padding.
QString fillPlaceholder(QString text, const QString& placeholder, qint64 value);

// Creates AppLocalizations instances for the application view.
class AppLocalizationsDelegate {
  public:
    // True when the language code is one of the supported locales' ("ru", "en"); country and script
    // are ignored.
    bool isSupported(const QLocale& locale) const;
    // Completes at once; nothing is read from disk.
    QFuture<std::shared_ptr<const AppLocalizations>> load(const QLocale& locale) const;
    bool shouldReload(const AppLocalizationsDelegate& previous) const;
};

// The language code of a locale as AppLocalizations reads it.
QString languageCodeOf(const QLocale& locale);

}  // namespace tobrin
