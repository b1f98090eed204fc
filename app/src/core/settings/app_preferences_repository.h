#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/theme/app_theme.h"
#include "features/documents/domain/photo_quality_profile.h"

namespace tobrin {

class AppDatabase;
class Clock;

// Typed access to the user preferences kept in table app_settings (local rows: no sync columns, no
// change records). Every call opens the database first when needed and passes its errors on.
//
//   "ui_theme_mode"  "light" / "dark" (also "system"); "system" reads as light, other texts as none
//   "ui_locale"      the language code; an empty value counts as missing
//   "photo_quality_profile"  "economy" / "standard" / "original"; anything else reads as standard
class AppPreferencesRepository {
  public:
    AppPreferencesRepository(AppDatabase& database, const Clock& clock);

    static constexpr const char* kThemeModeKey = "ui_theme_mode";
    static constexpr const char* kLocaleKey = "ui_locale";
    static constexpr const char* kPhotoQualityKey = "photo_quality_profile";

    std::optional<ThemeMode> themeMode() const;
    void setThemeMode(ThemeMode mode);

    std::optional<QString> localeCode() const;
    void setLocaleCode(const QString& code);

    PhotoQualityProfile photoQuality() const;
    void setPhotoQuality(PhotoQualityProfile profile);

    // The stored value of `key`, or none when there is no row.
    std::optional<QString> read(const QString& key) const;
    // Writes the row (key, value, updated_at = now), replacing the row of that key.
    void write(const QString& key, const QString& value) const;
    // Deletes the row of `key` (nothing when there is none).
    void remove(const QString& key) const;
    // Deletes the rows of all `keys` in one transaction: all of them or, on a failure, none.
    void removeAll(const QStringList& keys) const;

    // The stored text read as a theme mode, exactly as written (case-sensitive).
    static std::optional<ThemeMode> themeModeFromStored(const std::optional<QString>& stored);

  private:
    AppDatabase& database_;
    const Clock& clock_;
};

}  // namespace tobrin
