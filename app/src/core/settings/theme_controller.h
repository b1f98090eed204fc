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

  signals:
    void modeChanged(tobrin::ThemeMode mode);

  private:
    void setState(ThemeMode mode);

    ThemeMode mode_ = ThemeMode::light;
};

}  // namespace tobrin
