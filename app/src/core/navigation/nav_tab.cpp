/*
 * Converts tabs to names and back. The reverse lookup compares against navTabName itself, so both
 * directions share one spelling, and an empty, unknown or differently cased name ends up as home.
 */
#include "core/navigation/nav_tab.h"

namespace tobrin {

QString navTabName(NavTab tab) {
    switch (tab) {
        case NavTab::history:
            return QStringLiteral("history");
        case NavTab::directories:
            return QStringLiteral("directories");
        case NavTab::home:
            return QStringLiteral("home");
        case NavTab::company:
            return QStringLiteral("company");
        case NavTab::settings:
            return QStringLiteral("settings");
    }
    return QStringLiteral("home");
}

NavTab navTabFromName(QStringView name) {
    for (NavTab tab : kNavTabs) {
        if (navTabName(tab) == name) {
            return tab;
        }
    }
    return NavTab::home;
}

}  // namespace tobrin
