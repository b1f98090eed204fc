/*
 * Reads and writes preference rows of app_settings as text and turns them into theme, language and
 * photo quality values. The typed getters and setters go through read() and write() under a fixed
 * key, so the stored form of a preference is decided here. Nothing is cached: each call goes to
 * the database, and its errors reach the caller.
 */
#include "core/settings/app_preferences_repository.h"

#include "core/database/app_database.h"
#include "core/time/clock.h"

namespace tobrin {

AppPreferencesRepository::AppPreferencesRepository(AppDatabase& database, const Clock& clock)
    : database_(database), clock_(clock) {}

std::optional<QString> AppPreferencesRepository::read(const QString& key) const {
    const auto row = database_.instance()->queryOne(
        QStringLiteral("SELECT value FROM app_settings WHERE key = ? LIMIT 1"), {key});
    if (!row.has_value()) {
        return std::nullopt;
    }
    return row->text(QStringLiteral("value"));
}

void AppPreferencesRepository::write(const QString& key, const QString& value) const {
    // app_settings is local, so the whole row of the key is replaced.
    database_.instance()->execute(
        QStringLiteral(
            "INSERT INTO app_settings(key, value, updated_at) VALUES (?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"),
        {key, value, clock_.now().toIsoString()});
}

void AppPreferencesRepository::remove(const QString& key) const {
    database_.instance()->execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
}

void AppPreferencesRepository::removeAll(const QStringList& keys) const {
    database_.instance()->transaction([&keys](Transaction& tx) {
        for (const QString& key : keys) {
            tx.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {key});
        }
    });
}

// Takes the optional text straight from read(), so a missing row and an unknown text both give
// none and the caller applies one default for both. The match is exact: "dark" gives dark, "Dark"
// gives none.
std::optional<ThemeMode> AppPreferencesRepository::themeModeFromStored(const std::optional<QString>& stored) {
    if (!stored.has_value()) {
        return std::nullopt;
    }
    if (*stored == u"dark") {
        return ThemeMode::dark;
    }
    if (*stored == u"light" || *stored == u"system") {
        return ThemeMode::light;  // the application shows system as light
    }
    return std::nullopt;
}

std::optional<ThemeMode> AppPreferencesRepository::themeMode() const {
    return themeModeFromStored(read(QString::fromLatin1(kThemeModeKey)));
}

void AppPreferencesRepository::setThemeMode(ThemeMode mode) {
    write(QString::fromLatin1(kThemeModeKey), themeModeName(mode));
}

// Returns the text as stored, so an empty value arrives here as an empty text, not as none;
// LocaleController sorts that case out.
std::optional<QString> AppPreferencesRepository::localeCode() const {
    return read(QString::fromLatin1(kLocaleKey));
}

void AppPreferencesRepository::setLocaleCode(const QString& code) {
    write(QString::fromLatin1(kLocaleKey), code);
}

// The optional goes on unopened, so a missing row and an unknown text are both settled by the
// conversion, and callers get a usable profile either way.
PhotoQualityProfile AppPreferencesRepository::photoQuality() const {
    return photoQualityProfileFromStorage(read(QString::fromLatin1(kPhotoQualityKey)));
}

void AppPreferencesRepository::setPhotoQuality(PhotoQualityProfile profile) {
    write(QString::fromLatin1(kPhotoQualityKey), storageText(profile));
}

}  // namespace tobrin
