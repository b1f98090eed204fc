#pragma once

#include "core/routing/app_router.h"

namespace tobrin {

class AppRepositories;
class LocaleController;
class ThemeController;

// Makes the page of a route from its request. Screens that are not part of the application yet get a
// placeholder page naming the screen and its arguments.
class AppScreenFactory {
public:
    explicit AppScreenFactory(AppRepositories& repositories);

    QWidget* build(const ScreenRequest& request) const;
    // The root view's theme and language, which the settings screen changes.
    void setPreferenceControllers(ThemeController* theme, LocaleController* locale);

private:
    QWidget* homeShellTab(const QString& screen) const;

    AppRepositories& repositories_;
    ThemeController* theme_ = nullptr;
    LocaleController* locale_ = nullptr;
};

}  // namespace tobrin
