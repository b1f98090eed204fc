#include "app/screen_factory.h"

#include "app/placeholder_page.h"
#include "core/navigation/home_shell.h"
#include "features/documents/data/app_repositories.h"
#include "features/security/splash_screen.h"
#include "features/security/startup_error_screen.h"

namespace tobrin {

AppScreenFactory::AppScreenFactory(AppRepositories& repositories) : repositories_(repositories) {}

QWidget* AppScreenFactory::homeShellTab(const QString& screen) const {
    // Every section of the shell shows without a back control.
    return new PlaceholderPage(ScreenRequest{screen, {{QStringLiteral("embedded"), true}}});
}

QWidget* AppScreenFactory::build(const ScreenRequest& request) const {
    if (request.screen == QLatin1String("SplashScreen")) {
        const StartupService* service = &repositories_.startupService();
        // The background sync readiness of a signed-in start belongs to the sync controller, which
        // this build does not have yet.
        return new SplashScreen([service] { return service->run(); }, {});
    }
    if (request.screen == QLatin1String("StartupErrorScreen")) {
        const QVariant code = request.argument(QStringLiteral("code"));
        return new StartupErrorScreen(repositories_.database(),
                                      code.isNull() ? std::nullopt : std::optional<QString>(code.toString()));
    }
    if (request.screen == QLatin1String("HomeShell")) {
        const NavTab tab = navTabFromName(request.argument(QStringLiteral("initialTab")).toString());
        return new HomeShell(tab, [this](NavTab content) -> QWidget* {
            switch (content) {
                case NavTab::history:
                    return homeShellTab(QStringLiteral("DocumentsHistoryScreen"));
                case NavTab::directories:
                    return homeShellTab(QStringLiteral("DirectoriesMenuScreen"));
                case NavTab::home:
                    return homeShellTab(QStringLiteral("DashboardScreen"));
                case NavTab::company:
                    return homeShellTab(QStringLiteral("CompaniesScreen"));
                case NavTab::settings:
                    return homeShellTab(QStringLiteral("SettingsScreen"));
            }
            return nullptr;
        });
    }
    return new PlaceholderPage(request);
}

}  // namespace tobrin
