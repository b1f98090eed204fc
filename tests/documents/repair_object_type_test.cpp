/*
 * Pins down how a stored repair object type becomes an enum value, a localized label and a display
 * name. The last part reuses one record and changes it step by step, so each expectation depends
 * on the assignments before it.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/l10n/app_localizations.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/repair_object_type.h"

namespace tobrin {
namespace {

TEST(RepairObject, FromStorageLabelsAndDisplayName) {
    // Matching is exact, with no trimming or case folding: " gearbox" and "Gearbox" both give
    // nullopt, just like absent text.
    const std::pair<std::optional<QString>, std::optional<RepairObjectType>> cases[] = {
        {QString("gearbox"), RepairObjectType::gearbox},
        {QString(" gearbox"), std::nullopt},
        {QString("   "), std::nullopt},
        {QString(""), std::nullopt},
        {std::nullopt, std::nullopt},
        {QString("Gearbox"), std::nullopt},
        {QString("custom"), RepairObjectType::custom},
        {QString("transfer_case"), RepairObjectType::transferCase},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(repairObjectTypeFromStorage(text), expected) << text.value_or("<none>").toStdString();
    }

    const AppLocalizations en(QLocale("en"));
    const AppLocalizations ru(QLocale("ru"));
    EXPECT_EQ(repairObjectTypeLabel(en, QString("hydraulic_pump")), "Hydraulic pump");
    EXPECT_EQ(repairObjectTypeLabel(ru, QString("hydraulic_pump")), "Гидронасос");
    EXPECT_EQ(repairObjectTypeLabel(en, QString("unknown")), "Not selected");
    EXPECT_EQ(repairObjectTypeLabel(ru, std::nullopt), "Не выбрано");

    // A type without a name counts as nothing selected. Once the name "  R-100 " is set, it is
    // trimmed and joined to the label.
    DocumentRecord record;
    record.repairObjectType = "gearbox";
    EXPECT_EQ(repairObjectDisplayName(en, record), "Not selected");
    record.repairObjectName = "  R-100 ";
    EXPECT_EQ(repairObjectDisplayName(en, record), "Gearbox — R-100");
    EXPECT_EQ(repairObjectDisplayName(ru, record), "Редуктор — R-100");

    // For "custom" the typed text replaces the label. While it is empty the record has no repair
    // object, even though the name R-100 is still set.
    record.repairObjectType = "custom";
    record.repairObjectCustomType = "";
    EXPECT_FALSE(hasRepairObject(record));
    EXPECT_EQ(repairObjectDisplayName(en, record), "Not selected");
    record.repairObjectCustomType = "  Насосная станция  ";
    EXPECT_TRUE(hasRepairObject(record));
    EXPECT_EQ(repairObjectDisplayName(en, record), "Насосная станция — R-100");
}

}  // namespace
}  // namespace tobrin
