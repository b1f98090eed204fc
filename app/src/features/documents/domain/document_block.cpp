/*
 * Maps document blocks to their stored names, their title keys and the document types that show
 * them. One constant table, indexed by the enum value, holds the name and the general title key,
 * and both directions of the name conversion read it. A title request tries a key specific to the
 * document type first, then falls back to the table; label() passes the result to the localisation
 * object.
 */
#include "features/documents/domain/document_block.h"

#include <array>

#include "core/l10n/app_localizations.h"

namespace tobrin {

namespace {

struct BlockInfo {
    // Stored text: after a rename here, text saved under the old name no longer matches and reads
    // as inspectionBasis.
    const char* name;
    const char* titleKey;  // the title in every type where no type-specific title applies
};

// Row order must match the DocumentBlock enumerators, because the enum value is the index: photos
// has value 8, and row 8 holds "photos". The compiler does not check this; two swapped rows would
// exchange the names and titles of their blocks.
constexpr std::array<BlockInfo, kDocumentBlockCount> kBlocks = {{
    {"company", "companyExecutor"},
    {"client", "clientCustomer"},
    {"responsiblePerson", "blockResponsible"},
    {"employee", "blockEmployee"},
    {"inspectionBasis", "blockBasis"},
    {"inspectionLocation", "blockLocation"},
    {"equipment", "blockEquipment"},
    {"repairObject", "repair_object"},
    {"photos", "blockPhotos"},
    {"defects", "blockDefects"},
    {"stages", "blockStages"},
    {"conclusion", "blockConclusion"},
    {"agreement", "blockAgreement"},
    {"workOrderMainInfo", "work_order_main_info"},
    {"workOrderCustomer", "work_order_customer"},
    {"workOrderOwner", "machine_owner"},
    {"workOrderExecutor", "executor"},
    {"workOrderMachine", "machine_work_object"},
    {"workOrderClientInfo", "client_info"},
    {"workOrderOperations", "operations"},
    {"workOrderCost", "work_cost"},
    {"workOrderMaterials", "materials"},
    {"workOrderPeriods", "work_periods"},
    {"workOrderNote", "note"},
    {"signatures", "blockSignatures"},
}};

// Has no bounds check, so the value must be a real enumerator, 0 to 24.
const BlockInfo& info(DocumentBlock block) { return kBlocks[static_cast<std::size_t>(block)]; }

}  // namespace

QString storageText(DocumentBlock block) { return QString::fromLatin1(info(block).name); }

DocumentBlock documentBlockFromStorage(const QString& text) {
    for (std::size_t index = 0; index < kBlocks.size(); ++index) {
        if (text == QLatin1String(kBlocks[index].name)) {
            return static_cast<DocumentBlock>(index);
        }
    }
    // The fallback looks the same as a genuine match; a caller that must notice unknown text can
    // compare it with storageText() of the result.
    return DocumentBlock::inspectionBasis;
}

QList<DocumentBlock> blocksForType(DocumentType type) {
    using B = DocumentBlock;
    switch (type) {
        case DocumentType::defectReport:
            return {B::client, B::inspectionBasis, B::repairObject, B::photos, B::defects, B::conclusion,
                    B::signatures};
        case DocumentType::inspectionAct:
            return {B::client, B::inspectionBasis, B::inspectionLocation, B::equipment, B::stages, B::conclusion,
                    B::signatures};
        case DocumentType::workOrder:
        case DocumentType::workCompletionAct:
            return {B::workOrderMainInfo, B::workOrderMachine, B::workOrderClientInfo, B::workOrderOperations,
                    B::workOrderCost,     B::workOrderMaterials, B::workOrderPeriods,   B::photos,
                    B::workOrderNote,     B::signatures};
    }
    // Reached only by a value outside the enum. Leaving out a default case lets compilers warn
    // when a new type has no list.
    return {};
}

QString localizationKey(BlockStatus status) {
    switch (status) {
        case BlockStatus::notStarted:
            return QStringLiteral("notStarted");
        case BlockStatus::partial:
            return QStringLiteral("partial");
        case BlockStatus::completed:
            return QStringLiteral("completed");
        case BlockStatus::warning:
            return QStringLiteral("warning");
    }
    return QStringLiteral("notStarted");
}

QString DocumentBlockLabels::titleKey(DocumentBlock block, DocumentType type) {
    // Each break leads to the table's general key. For example, photos in a defectReport gives
    // "photosBeforeDefectInspection", while photos in a workOrder matches no condition and gives
    // "blockPhotos".
    switch (block) {
        case DocumentBlock::inspectionBasis:
            if (type == DocumentType::defectReport) {
                return QStringLiteral("blockBasisDefect");
            }
            if (type == DocumentType::workCompletionAct) {
                return QStringLiteral("blockBasisWork");
            }
            break;
        case DocumentBlock::photos:
            if (type == DocumentType::defectReport) {
                return QStringLiteral("photosBeforeDefectInspection");
            }
            break;
        case DocumentBlock::conclusion:
            if (type == DocumentType::inspectionAct) {
                return QStringLiteral("generalConclusion");
            }
            break;
        default:
            break;
    }
    return QString::fromLatin1(info(block).titleKey);
}

QString DocumentBlockLabels::label(DocumentBlock block, const AppLocalizations& l10n, DocumentType type) {
    return l10n.text(titleKey(block, type));
}

}  // namespace tobrin
