/*
 * Holds the theme mode on screen; loaded and chosen modes share setState(), so modeChanged fires
 * only on a real change.
 */
#include "core/settings/theme_controller.h"

#include "core/settings/app_preferences_repository.h"

namespace tobrin {

ThemeController::ThemeController(AppPreferencesRepository* repository, QObject* parent)
    : PreferenceController(repository, parent) {
    reload();
}

void ThemeController::reload() {
    startLoad<std::optional<ThemeMode>>([](AppPreferencesRepository& r) { return r.themeMode(); },
                                        [this](std::optional<ThemeMode> stored) {
                                            // A missing or unknown stored mode sets light again,
                                            // so a reload from a database without the row also
                                            // drops the mode shown before.
                                            setState(stored.value_or(kDefaultMode));
                                        });
}

void ThemeController::setMode(ThemeMode mode) {
    setState(mode);
    startPersist([mode](AppPreferencesRepository& r) { r.setThemeMode(mode); });
}

void ThemeController::setState(ThemeMode mode) {
    if (mode == mode_) {
        return;
    }
    mode_ = mode;
    emit modeChanged(mode);
}

}  // namespace tobrin
