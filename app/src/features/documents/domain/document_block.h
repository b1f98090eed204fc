#pragma once

#include <QList>
#include <QString>

#include "features/documents/domain/document_type.h"

namespace tobrin {

class AppLocalizations;

// Every block a document of any type can show. The storage text of a block is its name as written
// here; it is also the `block` parameter of the block-editor routes.
enum class DocumentBlock {
    company,
    client,
    responsiblePerson,
    employee,
    inspectionBasis,
    inspectionLocation,
    equipment,
    repairObject,
    photos,
    defects,
    stages,
    conclusion,
    agreement,
    workOrderMainInfo,
    workOrderCustomer,
    workOrderOwner,
    workOrderExecutor,
    workOrderMachine,
    workOrderClientInfo,
    workOrderOperations,
    workOrderCost,
    workOrderMaterials,
    workOrderPeriods,
    workOrderNote,
    signatures,
};

inline constexpr int kDocumentBlockCount = 25;

// The readiness of one block as the overview and the preview show it.
enum class BlockStatus { notStarted, partial, completed, warning };

QString storageText(DocumentBlock block);
// The block whose name equals `text` exactly; any other text gives inspectionBasis.
DocumentBlock documentBlockFromStorage(const QString& text);
// The blocks a document of `type` shows, in display order (a new list on every call).
QList<DocumentBlock> blocksForType(DocumentType type);

// "notStarted", "partial", "completed", "warning".
QString localizationKey(BlockStatus status);

class DocumentBlockLabels {
public:
    // The localisation key of the block's title in a document of `type`.
    static QString titleKey(DocumentBlock block, DocumentType type);
    // The localised title of the block in a document of `type`.
    static QString label(DocumentBlock block, const AppLocalizations& l10n, DocumentType type);
};

}  // namespace tobrin
