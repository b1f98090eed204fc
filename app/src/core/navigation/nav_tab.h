#pragma once

#include <QString>
#include <QStringView>

#include <array>

namespace tobrin {

// The home shell's five sections, in display order (the order is the index the bars use).
enum class NavTab { history, directories, home, company, settings };

inline constexpr std::array<NavTab, 5> kNavTabs{NavTab::history, NavTab::directories, NavTab::home, NavTab::company,
                                                NavTab::settings};

// The value's name, as the "tab" query parameter carries it.
QString navTabName(NavTab tab);
// The tab whose name equals `name` exactly; `home` for anything else.
NavTab navTabFromName(QStringView name);
inline int navTabIndex(NavTab tab) { return static_cast<int>(tab); }

}  // namespace tobrin
