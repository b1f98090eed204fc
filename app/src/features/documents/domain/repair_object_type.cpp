/*
 * Turns the stored type of a repair object into the enum and back, and builds the texts that show
 * a repair object to the user. The stored text doubles as the localisation key, so one table in
 * storageText serves both uses. Full records and summaries share the same rules through the
 * templates in the unnamed namespace; the public overloads only pick the record type.
 */
#include "features/documents/domain/repair_object_type.h"

#include "core/l10n/app_localizations.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_summary.h"

namespace tobrin {

QString storageText(RepairObjectType type) {
    switch (type) {
        case RepairObjectType::hydraulicCylinder:
            return QStringLiteral("hydraulic_cylinder");
        case RepairObjectType::hydraulicDistributor:
            return QStringLiteral("hydraulic_distributor");
        case RepairObjectType::hydraulicMotor:
            return QStringLiteral("hydraulic_motor");
        case RepairObjectType::hydraulicPump:
            return QStringLiteral("hydraulic_pump");
        case RepairObjectType::gearbox:
            return QStringLiteral("gearbox");
        case RepairObjectType::transferCase:
            return QStringLiteral("transfer_case");
        case RepairObjectType::custom:
            return QStringLiteral("custom");
    }
    return QStringLiteral("custom");
}

bool hasText(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// Trimming decides only whether the text is blank; the match itself uses the text as stored. So
// "gearbox" gives gearbox, while " gearbox " has text but gives none.
std::optional<RepairObjectType> repairObjectTypeFromStorage(const std::optional<QString>& text) {
    if (!hasText(text)) {
        return std::nullopt;
    }
    for (const RepairObjectType type : kAllRepairObjectTypes) {
        if (storageText(type) == *text) {
            return type;
        }
    }
    return std::nullopt;
}

QString repairObjectTypeLabel(const AppLocalizations& l10n, const std::optional<QString>& storage) {
    const std::optional<RepairObjectType> type = repairObjectTypeFromStorage(storage);
    // The key comes from the matched enum value, not from the raw text, so an unknown stored text
    // never reaches the localisation lookup.
    return l10n.text(type ? storageText(*type) : QStringLiteral("notSelected"));
}

namespace {

// Works for any record whose repairObjectType compares with a QString. An unset optional is
// unequal to "custom", so no check for a value is needed first.
template <typename Record>
bool isCustom(const Record& record) {
    return record.repairObjectType == QStringLiteral("custom");
}

template <typename Record>
bool hasRepairObjectOf(const Record& record) {
    if (!hasText(record.repairObjectType) || !hasText(record.repairObjectName)) {
        return false;
    }
    // "custom" alone does not say what the object is, so it needs its own type text; for the other
    // types that field is ignored.
    return !isCustom(record) || hasText(record.repairObjectCustomType);
}

template <typename Record>
QString repairObjectDisplayTypeOf(const AppLocalizations& l10n, const Record& record) {
    // A custom record without its own type text falls through to the localised title of "custom".
    if (isCustom(record) && hasText(record.repairObjectCustomType)) {
        return record.repairObjectCustomType->trimmed();
    }
    return repairObjectTypeLabel(l10n, record.repairObjectType);
}

template <typename Record>
QString repairObjectDisplayNameOf(const AppLocalizations& l10n, const Record& record) {
    if (!hasRepairObjectOf(record)) {
        return l10n.text(QStringLiteral("notSelected"));
    }
    // Both dereferences rely on the check above: hasRepairObjectOf has already proved that the
    // name is set and not blank.
    return repairObjectDisplayTypeOf(l10n, record) + QStringLiteral(" — ") + record.repairObjectName->trimmed();
}

}  // namespace

bool hasRepairObject(const DocumentRecord& record) { return hasRepairObjectOf(record); }

bool hasRepairObject(const DocumentSummary& record) { return hasRepairObjectOf(record); }

QString repairObjectDisplayType(const AppLocalizations& l10n, const DocumentRecord& record) {
    return repairObjectDisplayTypeOf(l10n, record);
}

QString repairObjectDisplayName(const AppLocalizations& l10n, const DocumentRecord& record) {
    return repairObjectDisplayNameOf(l10n, record);
}

QString repairObjectDisplayName(const AppLocalizations& l10n, const DocumentSummary& record) {
    return repairObjectDisplayNameOf(l10n, record);
}

}  // namespace tobrin
