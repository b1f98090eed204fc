#pragma once

#include "core/settings/preference_controller.h"
#include "core/theme/app_theme.h"

namespace tobrin {

// The theme mode the views show: light at first, then the stored mode once loaded; setMode shows the
// new mode at once and stores it in the background.
class ThemeController : public PreferenceController {
    Q_OBJECT
  public:
    explicit ThemeController(AppPreferencesRepository* repository, QObject* parent = nullptr);

    ThemeMode mode() const { return mode_; }
    void setMode(ThemeMode mode);
    // Reads the stored mode again (the database was replaced); it shows once read.
    void reload();

  signals:
    void modeChanged(tobrin::ThemeMode mode);

  private:
    void setState(ThemeMode mode);

    static constexpr ThemeMode kDefaultMode = ThemeMode::light;
    ThemeMode mode_ = kDefaultMode;
};

}  // namespace tobrin
