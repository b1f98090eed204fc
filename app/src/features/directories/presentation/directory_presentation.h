#pragma once

#include <QString>

#include <optional>

#include "core/theme/app_colors.h"
#include "core/widgets/app_icon.h"
#include "features/documents/domain/directory_entity.h"

namespace tobrin {

class AppLocalizations;
class AppTheme;

// How one reference table shows in the menu and its list: the title's localisation key (none for a table
// without its own entry, which shows its name untranslated), the icon, and the spreadsheet type of the
// import and export links (none for tables without them).
struct DirectoryPresentation {
    std::optional<QString> titleKey;
    AppIcon icon = AppIcon::folder;
    std::optional<QString> spreadsheetType;
};

DirectoryPresentation directoryPresentation(const QString& table);
// The list title of the table in the interface language.
QString directoryTitle(const AppLocalizations& l10n, const QString& table);

// The accent of directory cards: the theme's primary colour over its primary container.
AppAccent primaryAccent(const AppTheme& theme);

// The five directories the menu offers, in menu order.
const QStringList& directoryMenuTables();

// A row's card texts. Clients: the trimmed name (else the row's title) over the kind, the tax id or phone
// and the contact person, joined by " · ". Every other table: the row's title and subtitle.
QString directoryRowTitle(const QString& table, const DirectoryEntity& row);
std::optional<QString> directoryRowSubtitle(const AppLocalizations& l10n, const QString& table,
                                            const DirectoryEntity& row);

}  // namespace tobrin
