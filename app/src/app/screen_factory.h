#pragma once

#include "core/routing/app_router.h"

namespace tobrin {

class AppRepositories;

// Makes the page of a route from its request. Screens that are not part of the application yet get a
// placeholder page naming the screen and its arguments.
class AppScreenFactory {
public:
    explicit AppScreenFactory(AppRepositories& repositories);

    QWidget* build(const ScreenRequest& request) const;

private:
    QWidget* homeShellTab(const QString& screen) const;

    AppRepositories& repositories_;
};

}  // namespace tobrin
