/*
 * Holds the language code shown by the interface and ties it to the stored preference. Loaded and
 * chosen codes both pass through setState(), which announces a code only when it differs from the
 * current one.
 */
#include "core/settings/locale_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/settings/app_preferences_repository.h"

namespace tobrin {

LocaleController::LocaleController(AppPreferencesRepository* repository, QObject* parent)
    : PreferenceController(repository, parent) {
    reload();
}

void LocaleController::reload() {
    startLoad<std::optional<QString>>([](AppPreferencesRepository& r) { return r.localeCode(); },
                                      [this](std::optional<QString> stored) {
                                          // No row and an empty text both fall back to "ru". On a
                                          // reload this replaces the current code too: "de" on
                                          // screen becomes "ru" when the new database has none.
                                          setState(stored.has_value() && !stored->isEmpty()
                                                       ? *stored
                                                       : QString::fromLatin1(kDefaultCode));
                                      });
}

void LocaleController::setLocale(const QLocale& locale) {
    setLanguageCode(languageCodeOf(locale));
}

void LocaleController::setLanguageCode(const QString& code) {
    setState(code);
    startPersist([code](AppPreferencesRepository& r) { r.setLocaleCode(code); });
}

void LocaleController::setState(const QString& code) {
    if (code == code_) {
        return;
    }
    code_ = code;
    emit localeChanged(code);
}

}  // namespace tobrin
