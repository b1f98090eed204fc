/*
 * Chooses how a reference table and its rows look to the user by comparing the table's name. An
 * unknown name gets neutral values, not an error: the folder icon and its own name as the title.
 * Titles come from the same lookup as the icons, while row texts treat clients specially and pass
 * the rows of other tables through unchanged. Apart from one constant list, nothing is kept
 * between calls.
 */
#include "features/directories/presentation/directory_presentation.h"

#include <QStringList>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

DirectoryPresentation directoryPresentation(const QString& table) {
    if (table == u"clients") {
        return {QStringLiteral("clients"), AppIcon::people, QStringLiteral("clients")};
    }
    if (table == u"equipment") {
        return {QStringLiteral("equipment"), AppIcon::precisionManufacturing, QStringLiteral("equipment")};
    }
    if (table == u"employees") {
        return {QStringLiteral("employees"), AppIcon::badge, std::nullopt};
    }
    if (table == u"defect_templates") {
        return {QStringLiteral("defectTemplates"), AppIcon::rule, QStringLiteral("defect_templates")};
    }
    // The title key can differ from the table name, as here, so it can't be derived from it.
    if (table == u"parts") {
        return {QStringLiteral("partsCatalog"), AppIcon::settings, std::nullopt};
    }
    // Companies have a title and icon here although directoryMenuTables leaves them out.
    if (table == u"companies") {
        return {QStringLiteral("companies"), AppIcon::business, std::nullopt};
    }
    return {std::nullopt, AppIcon::folder, std::nullopt};
}

QString directoryTitle(const AppLocalizations& l10n, const QString& table) {
    const DirectoryPresentation look = directoryPresentation(table);
    return look.titleKey ? l10n.text(*look.titleKey) : table;
}

AppAccent primaryAccent(const AppTheme& theme) {
    const ColorScheme& scheme = theme.scheme();
    return AppAccent{scheme.primary, scheme.primaryContainer, scheme.onPrimaryContainer};
}

const QStringList& directoryMenuTables() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const QStringList tables = {QStringLiteral("clients"), QStringLiteral("equipment"),
                                       QStringLiteral("employees"), QStringLiteral("defect_templates"),
                                       QStringLiteral("parts")};
    return tables;
}

QString directoryRowTitle(const QString& table, const DirectoryEntity& row) {
    if (table == u"clients") {
        // A missing name and one of only spaces both end up empty here and fall through to the
        // row's title.
        const QString name = row.text(QStringLiteral("name")).value_or(QString()).trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return row.title;
}

std::optional<QString> directoryRowSubtitle(const AppLocalizations& l10n, const QString& table,
                                            const DirectoryEntity& row) {
    if (table != u"clients") {
        return row.subtitle;
    }
    // A client without a type compares unequal, so it is shown as an organization.
    const bool privatePerson = row.text(QStringLiteral("client_type")) == QStringLiteral("private_person");
    QStringList parts;
    parts << l10n.text(privatePerson ? QStringLiteral("privateClient") : QStringLiteral("organization"));
    if (privatePerson) {
        const std::optional<QString> phone = row.text(QStringLiteral("phone"));
        if (hasText(phone)) {
            parts << *phone;
        }
    } else {
        const std::optional<QString> inn = row.text(QStringLiteral("inn"));
        if (hasText(inn)) {
            parts << l10n.text(QStringLiteral("taxId")) + QLatin1Char(' ') + *inn;
        }
        const std::optional<QString> contact = row.text(QStringLiteral("contact_person"));
        if (hasText(contact)) {
            parts << *contact;
        }
    }
    // An organization with neither tax id nor contact person gives just its kind, with no
    // separator; a client's subtitle is therefore never nullopt.
    return parts.join(QStringLiteral(" · "));
}

}  // namespace tobrin
