#include "core/settings/theme_controller.h"

#include "core/settings/app_preferences_repository.h"

namespace tobrin {

ThemeController::ThemeController(AppPreferencesRepository* repository, QObject* parent)
    : PreferenceController(repository, parent) {
    startLoad<std::optional<ThemeMode>>([](AppPreferencesRepository& r) { return r.themeMode(); },
                                        [this](std::optional<ThemeMode> stored) {
                                            if (stored.has_value()) {
                                                setState(*stored);
                                            }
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
