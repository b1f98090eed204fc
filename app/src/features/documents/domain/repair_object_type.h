#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tobrin {

class AppLocalizations;
struct DocumentRecord;
struct DocumentSummary;

// The kind of object a defect report is about; stored in documents.repair_object_type. The storage
// text is also the localisation key of its title and, for the six built-ins, the builtin_key of the
// built-in rows of the repair object types directory.
enum class RepairObjectType {
    hydraulicCylinder,
    hydraulicDistributor,
    hydraulicMotor,
    hydraulicPump,
    gearbox,
    transferCase,
    custom,
};

inline constexpr std::array<RepairObjectType, 7> kAllRepairObjectTypes = {
    RepairObjectType::hydraulicCylinder, RepairObjectType::hydraulicDistributor,
    RepairObjectType::hydraulicMotor,    RepairObjectType::hydraulicPump,
    RepairObjectType::gearbox,           RepairObjectType::transferCase,
    RepairObjectType::custom};

QString storageText(RepairObjectType type);
// None for none or a blank text; otherwise the type whose storage text equals the untrimmed text, or none.
std::optional<RepairObjectType> repairObjectTypeFromStorage(const std::optional<QString>& text);

// The localised title of the stored type, or "notSelected" for none, blank or unknown texts.
QString repairObjectTypeLabel(const AppLocalizations& l10n, const std::optional<QString>& storage);
// True when the type and the name have text, and for "custom" the custom type too.
bool hasRepairObject(const DocumentRecord& record);
bool hasRepairObject(const DocumentSummary& record);
// The trimmed custom type for "custom" with a custom type, else the type's label.
QString repairObjectDisplayType(const AppLocalizations& l10n, const DocumentRecord& record);
// "notSelected" without a repair object, else "<type> — <trimmed name>".
QString repairObjectDisplayName(const AppLocalizations& l10n, const DocumentRecord& record);
QString repairObjectDisplayName(const AppLocalizations& l10n, const DocumentSummary& record);

// True when `text` is set and not empty after trimming white space at both ends.
bool hasText(const std::optional<QString>& text);

}  // namespace tobrin
