#pragma once

#include <QLocale>
#include <QString>

#include "core/settings/preference_controller.h"

namespace tobrin {

// The interface locale, identified by its language code: "ru" at first, then the stored code once
// loaded (when present and not empty); setLocale shows the new locale at once and stores its code in
// the background.
class LocaleController : public PreferenceController {
    Q_OBJECT
  public:
    explicit LocaleController(AppPreferencesRepository* repository, QObject* parent = nullptr);

    QString languageCode() const { return code_; }
    QLocale locale() const { return QLocale(code_); }
    void setLocale(const QLocale& locale);
    void setLanguageCode(const QString& code);
    // Reads the stored language again (the database was replaced); it shows once read.
    void reload();

  signals:
    void localeChanged(const QString& languageCode);

  private:
    void setState(const QString& code);

    static constexpr const char* kDefaultCode = "ru";
    QString code_ = QString::fromLatin1(kDefaultCode);
};

}  // namespace tobrin
