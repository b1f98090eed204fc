#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

#include "core/theme/app_colors.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_status.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/domain/row_map.h"

class QWidget;

namespace tobrin {

class AppLocalizations;
class AppTheme;

// The colours the document screens take from the theme: the application's accents and the scheme's
// error, outline and primary roles. A plain value, so the functions below stay free of widgets.
struct WorkflowPalette {
    AppColors accents;
    QRgb error = 0;
    QRgb outline = 0;
    QRgb primary = 0;

    static WorkflowPalette forTheme(const AppTheme& theme);
    // The palette of the theme in effect at `place`.
    static WorkflowPalette of(const QWidget* place);
};

// The fixed block status colours (the same in both themes).
inline constexpr QRgb kCompletedGreen = 0xFF388E3C;
inline constexpr QRgb kPartialAmber = 0xFFFF8F00;

// The counts of a document's list blocks that are not in its record.
struct BlockCounts {
    qint64 generalPhotoCount = 0;
    qint64 workOrderCostCount = 0;
    qint64 workOrderMaterialsCount = 0;
    qint64 workOrderOperationsCount = 0;
    qint64 workOrderPeriodsCount = 0;
};

QString documentTitle(const AppLocalizations& l10n, DocumentType type);
AppAccent documentTypeAccent(const WorkflowPalette& palette, DocumentType type);
QString statusLabel(const AppLocalizations& l10n, DocumentStatus status);
AppAccent documentStatusAccent(const WorkflowPalette& palette, DocumentStatus status);
AppAccent agreementStatusAccent(const WorkflowPalette& palette, const QString& storedStatus);

QString blockStatusLabel(const AppLocalizations& l10n, BlockStatus status);
// The colour of a block card's status: green and amber for completed and partial; for not started and
// warning the error colour on a block the type requires, the outline colour on any other.
QRgb compactBlockStatusColor(const WorkflowPalette& palette, BlockStatus status, DocumentBlock block,
                             DocumentType type);
// The colour of the preview's status dot: green, amber, else the error colour.
QRgb blockStatusColor(const WorkflowPalette& palette, BlockStatus status);

bool isRequiredDocumentBlock(DocumentBlock block, DocumentType type);
// The eleven blocks whose name begins with "workOrder".
bool isWorkOrderBlock(DocumentBlock block);

// A work order or a work completion act.
bool isWorkOrderType(DocumentType type);

// The readiness of one block of a document: the one rule of its type that the overview and the preview
// both ask (a work order's photos count without a comment; its signatures count by their pictures).
BlockStatus blockStatus(DocumentBlock block, const DocumentRecord& record, const QList<Defect>& defects,
                        const QList<InspectionStage>& stages, const QList<Signature>& signatures,
                        const BlockCounts& counts = {});

// The one-line summary of a block on the overview and the preview; a work order's line lists are
// counted from `counts`.
QString blockSummary(const AppLocalizations& l10n, DocumentBlock block, const DocumentRecord& record,
                     const QList<Defect>& defects, const QList<InspectionStage>& stages,
                     const QList<Signature>& signatures, qint64 generalPhotoCount,
                     const DocumentDisplayNames& names, const QHash<QString, qint64>& defectPhotoCounts = {},
                     const QHash<QString, qint64>& stagePhotoCounts = {}, const BlockCounts& counts = {});

// The route of a block's editor; with `fromPreview` it ends with "?from=preview".
QString documentBlockRoute(const QString& documentId, DocumentBlock block, bool fromPreview = false);
// "/documents/<id>/preview" when coming from the preview, else "/documents/<id>/edit".
QString documentOverviewRoute(const QString& documentId, bool fromPreview);
// The block before (forward false) or after (forward true) `block` in the type's order, or none.
std::optional<DocumentBlock> adjacentDocumentBlock(DocumentType type, DocumentBlock block, bool forward);

bool canSendDocumentForApproval(const DocumentRecord& record, bool syncReady);
// Why the document cannot be sent for approval, or "" when it can.
QString sendForApprovalBlockReason(const AppLocalizations& l10n, const DocumentRecord& record,
                                   bool syncReady);

// The four work-order machine columns filled from an equipment directory row.
RowMap workOrderMachineFieldsFromEquipment(const DirectoryEntity& equipment);

// One of the fields of a person that a document keeps under a prefix ("responsible_person_", "employee_"):
// the suffix of its document column, the column of the directory row it is copied from and saved into,
// its label key and its lines.
struct PersonField {
    const char* suffix;
    const char* column;
    const char* labelKey;
    int lines;
};
// Name, position, phone, email and comment, in the order of the form.
inline constexpr PersonField kPersonFields[] = {
    {"name", "full_name", "fullName", 1}, {"position", "position", "position", 1},
    {"phone", "phone", "phone", 1},       {"email", "email", "email", 1},
    {"comment", "comment", "comment", 3},
};
// The directory row of the person typed under `prefix` in `texts` (each text trimmed), belonging to
// `parentId` through `parentColumn`.
RowMap personDirectoryRow(const QHash<QString, QString>& texts, const QString& prefix,
                          const QString& parentColumn, const QString& parentId);

// What a newly chosen client offers the responsible person typed under "responsible_person_": its contact
// person's name and position. An empty field takes the client's text (`fill`); a field that holds other
// text keeps it, and the client's text is only offered (`offer`). Keys are the document's columns.
struct CustomerContact {
    QList<QPair<QString, QString>> fill;
    QList<QPair<QString, QString>> offer;
};
CustomerContact customerContactFor(const std::optional<DirectoryEntity>& client,
                                   const QHash<QString, QString>& texts);
// Shows what the client offers in a snack on `screen` with the action "use_customer_contact"; the action
// hands the offer to `take`, which the caller guards against its screen having gone.
void offerCustomerContact(QWidget* screen, const AppLocalizations& texts,
                          const QList<QPair<QString, QString>>& offer,
                          std::function<void(const QList<QPair<QString, QString>>&)> take);

}  // namespace tobrin
