/*
 * Turns a document record and its related lists into what a block-based editor shows: titles,
 * colours, block statuses, one-line summaries, routes and contact suggestions. The central pair is
 * the status switch and the summary switch, which take the same block and record but decide
 * separately, so a change to what counts as filled in usually concerns both. Colours then follow
 * from the status, with the compact variant also asking whether the block is required for the
 * document type. The functions keep no state between calls; apart from showing a snack bar, they
 * only compute values from their arguments.
 */
#include "features/documents/presentation/document_block_presentation.h"

#include <QSet>

#include <cmath>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/status_chips.h"
#include "features/documents/application/document_history_filter.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/work_order/domain/work_order_date.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

using Text = std::optional<QString>;

// An absent value and a blank one both come out as an empty string, so callers need only one
// isEmpty() test.
QString trimmed(const Text& text) {
    return text.value_or(QString()).trimmed();
}

// The key is read as Latin-1, so keys passed here have to stay within that character set.
QString tr(const AppLocalizations& l10n, const char* key) {
    return l10n.text(QString::fromLatin1(key));
}

QString textSummary(const AppLocalizations& l10n, const Text& value) {
    return hasText(value) ? trimmed(value) : tr(l10n, "notSelected");
}

// Joins whichever parts have text: a name "A" with a position "B" gives "A, B", and a position
// alone gives "B" with no leading comma. The "notSelected" text appears when both are without
// text.
QString personSummary(const AppLocalizations& l10n, const Text& name, const Text& position) {
    QStringList parts;
    if (hasText(name)) {
        parts << trimmed(name);
    }
    if (hasText(position)) {
        parts << trimmed(position);
    }
    return parts.isEmpty() ? tr(l10n, "notSelected") : parts.join(QStringLiteral(", "));
}

// The id decides first: without one the result is "notSelected", even if a display name was
// passed. With an id, the missing flag wins over the display name, so a stale name is not shown
// for a record that was not found. An id with neither flag nor name also falls back to
// "notSelected".
QString directorySummary(const AppLocalizations& l10n, const Text& id, const Text& display, bool missing) {
    if (hasText(id)) {
        if (missing) {
            return tr(l10n, "recordNotFound");
        }
        if (hasText(display)) {
            return *display;
        }
    }
    return tr(l10n, "notSelected");
}

// Builds name, identifying detail and kind, in that order. For a private person the detail is the
// phone and the kind is "privateClient"; for any other type the detail is the registration number.
// The "organization" label needs that exact type, so a client of unknown type with number 123 ends
// after the number. A blank name gives no value at all, which lets directorySummary choose the
// fallback text.
Text clientSummary(const AppLocalizations& l10n, const DocumentDisplayNames& names) {
    const QString name = trimmed(names.clientName);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    QStringList parts{name};
    const QString type = names.clientType.value_or(QString());
    const bool privatePerson = type == u"private_person";
    if (!privatePerson) {
        if (const QString inn = trimmed(names.clientInn); !inn.isEmpty()) {
            parts << tr(l10n, "registrationNumberShort") + u' ' + inn;
        }
    } else if (const QString phone = trimmed(names.clientPhone); !phone.isEmpty()) {
        parts << phone;
    }
    if (privatePerson) {
        parts << tr(l10n, "privateClient");
    } else if (type == u"organization") {
        parts << tr(l10n, "organization");
    }
    return parts.join(QStringLiteral(", "));
}

QString photoCountText(const AppLocalizations& l10n, qint64 count) {
    return fillPlaceholder(tr(l10n, "photoCount"), QStringLiteral("{count}"), count);
}

// A zero count is left out here, so a document with a comment and no photos shows the comment
// alone. The lists of defects and stages call photoCountText directly and do print zero.
QString photoSummary(const AppLocalizations& l10n, const DocumentRecord& record, qint64 count) {
    QStringList parts;
    if (count > 0) {
        parts << photoCountText(l10n, count);
    }
    if (hasText(record.generalPhotoComment)) {
        parts << *record.generalPhotoComment;
    }
    return parts.isEmpty() ? tr(l10n, "notSelected") : parts.join(QStringLiteral(" · "));
}

// With head "H" and items "#1 a" and "#2 b" the result is "H · #1 a; #2 b"; without items the
// separator is dropped too.
QString itemsSummary(const QString& head, const QStringList& items) {
    return items.isEmpty() ? head : head + QStringLiteral(" · ") + items.join(QStringLiteral("; "));
}

// Used when a record has no repair object but may still refer to equipment. The label prefix is
// added only when there is an id, so it can precede the equipment title or the "recordNotFound"
// text.
QString legacyEquipmentSummary(const AppLocalizations& l10n, const DocumentRecord& record,
                               const DocumentDisplayNames& names) {
    if (!hasText(record.equipmentId)) {
        return tr(l10n, "notSelected");
    }
    return tr(l10n, "legacy_equipment_data") + QStringLiteral(": ") +
           directorySummary(l10n, record.equipmentId, names.equipmentTitle, names.equipmentMissing);
}

// The values that have text, as stored, joined by `separator`.
QString joinFilled(std::initializer_list<Text> values, const QString& separator) {
    QStringList parts;
    for (const Text& value : values) {
        if (hasText(value)) {
            parts << *value;
        }
    }
    return parts.join(separator);
}

// The second argument is what an unfilled block reports, so each caller chooses between warning
// and notStarted. Both colour functions below treat these two alike; the difference shows in the
// status itself and in whatever is derived from it, such as the label key.
BlockStatus doneOr(bool done, BlockStatus otherwise) {
    return done ? BlockStatus::completed : otherwise;
}

}  // namespace

WorkflowPalette WorkflowPalette::forTheme(const AppTheme& theme) {
    const ColorScheme& scheme = theme.scheme();
    // The initialisers are positional and must follow the order in which WorkflowPalette takes
    // them. An outline of 0 is taken as not set, since as a QRgb it is fully transparent and would
    // draw nothing; onSurface then stands in for it.
    return {theme.palette(), scheme.error, scheme.outline != 0 ? scheme.outline : scheme.onSurface,
            scheme.primary};
}

WorkflowPalette WorkflowPalette::of(const QWidget* place) {
    return forTheme(AppTheme::of(place));
}

// The switch has no default, so a compiler with switch warnings enabled can point out a newly
// added type. A value outside the listed types gives an empty title.
QString documentTitle(const AppLocalizations& l10n, DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return tr(l10n, "newDefectReport");
        case DocumentType::inspectionAct:
            return tr(l10n, "newInspectionAct");
        case DocumentType::workOrder:
            return tr(l10n, "newWorkOrder");
        case DocumentType::workCompletionAct:
            return tr(l10n, "newWorkCompletionAct");
    }
    return {};
}

AppAccent documentTypeAccent(const WorkflowPalette& palette, DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return palette.accents.orange;
        case DocumentType::inspectionAct:
            return palette.accents.teal;
        case DocumentType::workOrder:
            return palette.accents.blue;
        case DocumentType::workCompletionAct:
            return palette.accents.green;
    }
    return palette.accents.slate;
}

QString statusLabel(const AppLocalizations& l10n, DocumentStatus status) {
    return DocumentHistoryFilter::statusLabel(l10n, status);
}

// Passing palette.accents selects the overload that works on the accents alone. Passing the
// palette itself would call this same function again without end. The agreement variant below
// relies on the same distinction.
AppAccent documentStatusAccent(const WorkflowPalette& palette, DocumentStatus status) {
    return documentStatusAccent(palette.accents, status);
}

AppAccent agreementStatusAccent(const WorkflowPalette& palette, const QString& storedStatus) {
    return agreementStatusAccent(palette.accents, storedStatus);
}

QString blockStatusLabel(const AppLocalizations& l10n, BlockStatus status) {
    return l10n.text(localizationKey(status));
}

// Completed and partial blocks keep fixed colours that ignore the theme. For the other two states
// the colour depends on whether the block is required, not on which state it is: a company block
// in warning gets the outline colour, because company is not required for any type, while a client
// block in warning gets the error colour.
QRgb compactBlockStatusColor(const WorkflowPalette& palette, BlockStatus status, DocumentBlock block,
                             DocumentType type) {
    switch (status) {
        case BlockStatus::completed:
            return kCompletedGreen;
        case BlockStatus::partial:
            return kPartialAmber;
        case BlockStatus::notStarted:
        case BlockStatus::warning:
            break;
    }
    return isRequiredDocumentBlock(block, type) ? palette.error : palette.outline;
}

// Takes no block or type, so an unfilled optional block gets the error colour here, where
// compactBlockStatusColor would give it the outline colour.
QRgb blockStatusColor(const WorkflowPalette& palette, BlockStatus status) {
    switch (status) {
        case BlockStatus::completed:
            return kCompletedGreen;
        case BlockStatus::partial:
            return kPartialAmber;
        case BlockStatus::notStarted:
        case BlockStatus::warning:
            break;
    }
    return palette.error;
}

// Client and conclusion are required for every type; the other listed blocks are required only for
// the types they return true for. A block not listed is optional, so a new block that must be
// filled in has to be added here. The answer is separate from blockStatus, which can report
// warning for a block that is optional here.
bool isRequiredDocumentBlock(DocumentBlock block, DocumentType type) {
    const bool workOrderType = type == DocumentType::workOrder || type == DocumentType::workCompletionAct;
    switch (block) {
        case DocumentBlock::client:
        case DocumentBlock::conclusion:
            return true;
        case DocumentBlock::equipment:
        case DocumentBlock::stages:
            return type == DocumentType::inspectionAct;
        case DocumentBlock::repairObject:
        case DocumentBlock::defects:
            return type == DocumentType::defectReport;
        case DocumentBlock::workOrderCustomer:
        case DocumentBlock::workOrderMachine:
        case DocumentBlock::workOrderOperations:
        case DocumentBlock::workOrderPeriods:
            return workOrderType;
        default:
            return false;
    }
}

bool isWorkOrderType(DocumentType type) {
    return type == DocumentType::workOrder || type == DocumentType::workCompletionAct;
}

// Membership is read from the stored text, not from a list. A block whose stored text starts with
// "workOrder" counts as a work order block, and documentBlockRoute picks its path by this, so
// changing a stored text can also change its route.
bool isWorkOrderBlock(DocumentBlock block) {
    return storageText(block).startsWith(QStringLiteral("workOrder"));
}

// The lists and counts are taken as belonging to this record; nothing here checks that. Work order
// rows are judged by their counts alone, defects and stages by whether their lists are empty. Only
// photos and signatures can be partial, and only outside the work order types. The switch has no
// default, and a block that matches no case ends as notStarted.
BlockStatus blockStatus(DocumentBlock block, const DocumentRecord& r, const QList<Defect>& defects,
                        const QList<InspectionStage>& stages, const QList<Signature>& signatures,
                        const BlockCounts& counts) {
    using S = BlockStatus;
    switch (block) {
        case DocumentBlock::company:
            return doneOr(hasText(r.companyId), S::warning);
        case DocumentBlock::client:
            return doneOr(hasText(r.clientId), S::warning);
        case DocumentBlock::responsiblePerson:
            return doneOr(hasText(r.responsiblePersonName), S::notStarted);
        case DocumentBlock::employee:
            return doneOr(hasText(r.employeeName), S::warning);
        case DocumentBlock::inspectionBasis:
            return doneOr(hasText(r.inspectionBasis), S::notStarted);
        case DocumentBlock::inspectionLocation:
            return doneOr(hasText(r.inspectionLocation), S::notStarted);
        case DocumentBlock::equipment:
            return doneOr(hasText(r.equipmentId), S::warning);
        case DocumentBlock::repairObject:
            // An equipment id is enough by itself, which matches blockSummary: without a repair
            // object it shows the equipment under the legacy label.
            return doneOr(hasRepairObject(r) || hasText(r.equipmentId), S::warning);
        case DocumentBlock::photos: {
            if (isWorkOrderType(r.documentType)) {
                // A work order's forms print its photos without a comment: the photos alone count.
                return doneOr(counts.generalPhotoCount >= 1, S::notStarted);
            }
            // Outside work orders the block has two halves. Three photos without a comment give
            // partial, a comment without photos gives partial, and only both together give
            // completed.
            const bool comment = hasText(r.generalPhotoComment);
            const bool photos = counts.generalPhotoCount > 0;
            if (comment && photos) {
                return S::completed;
            }
            return comment || photos ? S::partial : S::notStarted;
        }
        case DocumentBlock::defects:
            return doneOr(!defects.isEmpty(), S::warning);
        case DocumentBlock::stages:
            return doneOr(!stages.isEmpty(), S::warning);
        case DocumentBlock::conclusion:
            return doneOr(hasText(r.conclusion), S::warning);
        case DocumentBlock::agreement:
            return doneOr(hasText(r.agreementStatus), S::notStarted);
        case DocumentBlock::workOrderMainInfo:
            // The customer is chosen here too: without one the block is not complete.
            return doneOr(!r.documentNumber.trimmed().isEmpty() && hasText(r.workOrderRequestDate) &&
                              (hasText(r.workOrderCustomerId) || hasText(r.clientId)),
                          S::warning);
        case DocumentBlock::workOrderCustomer:
            return doneOr(hasText(r.workOrderCustomerId) || hasText(r.clientId), S::warning);
        case DocumentBlock::workOrderOwner:
            return doneOr(hasText(r.workOrderOwnerId), S::notStarted);
        case DocumentBlock::workOrderExecutor:
            return doneOr(hasText(r.companyId), S::notStarted);
        case DocumentBlock::workOrderMachine:
            return doneOr(hasText(r.workOrderMachineTypeModelArticle), S::warning);
        case DocumentBlock::workOrderClientInfo:
            return doneOr(hasText(r.workOrderClientReportedIssue), S::notStarted);
        case DocumentBlock::workOrderOperations:
            return doneOr(counts.workOrderOperationsCount >= 1, S::warning);
        case DocumentBlock::workOrderCost:
            return doneOr(counts.workOrderCostCount >= 1, S::notStarted);
        case DocumentBlock::workOrderMaterials:
            return doneOr(counts.workOrderMaterialsCount >= 1, S::notStarted);
        case DocumentBlock::workOrderPeriods:
            return doneOr(counts.workOrderPeriodsCount >= 1, S::warning);
        case DocumentBlock::workOrderNote:
            return doneOr(hasText(r.workOrderNote), S::notStarted);
        case DocumentBlock::signatures: {
            if (isWorkOrderType(r.documentType)) {
                // Signed means a picture: the executor's and the customer's rows exist from the start.
                const auto signedCount = std::count_if(
                    signatures.begin(), signatures.end(),
                    [](const Signature& s) { return s.signatureImagePath && !s.signatureImagePath->isEmpty(); });
                // There is no partial state here: one signature with a picture still gives
                // warning, and two complete the block. The count looks at pictures only and does
                // not check which party each signature belongs to.
                return doneOr(signedCount >= 2, S::warning);
            }
            // A set counts each party once, so two executor signatures give size 1 and partial,
            // and one from each side gives size 2 and completed. Types that normalise to something
            // else, or to nothing, are ignored; if they entered the set, the size comparison below
            // would no longer mean both sides.
            QSet<QString> parties;
            for (const Signature& signature : signatures) {
                const Text party = normalizeSignatureParty(signature.signatureType);
                if (party == u"executor" || party == u"customer") {
                    parties.insert(*party);
                }
            }
            return parties.size() == 2 ? S::completed : parties.size() == 1 ? S::partial : S::notStarted;
        }
    }
    return S::notStarted;
}

// The general photo count arrives as its own argument, while blockStatus reads it from
// BlockCounts. A caller has to give both functions the same number, or the status and the summary
// of the photos block will disagree.
QString blockSummary(const AppLocalizations& l10n, DocumentBlock block, const DocumentRecord& r,
                     const QList<Defect>& defects, const QList<InspectionStage>& stages,
                     const QList<Signature>& signatures, qint64 generalPhotoCount,
                     const DocumentDisplayNames& names, const QHash<QString, qint64>& defectPhotoCounts,
                     const QHash<QString, qint64>& stagePhotoCounts, const BlockCounts& counts) {
    switch (block) {
        case DocumentBlock::company:
            return directorySummary(l10n, r.companyId, names.companyName, names.companyMissing);
        case DocumentBlock::client:
            // clientSummary runs before the id is looked at, but its text is used only when the
            // record has a client id and that client is not marked missing.
            return directorySummary(l10n, r.clientId, clientSummary(l10n, names), names.clientMissing);
        case DocumentBlock::responsiblePerson:
            return personSummary(l10n, r.responsiblePersonName, r.responsiblePersonPosition);
        case DocumentBlock::employee:
            return personSummary(l10n, r.employeeName, r.employeePosition);
        case DocumentBlock::inspectionBasis:
            return textSummary(l10n, r.inspectionBasis);
        case DocumentBlock::inspectionLocation:
            return textSummary(l10n, r.inspectionLocation);
        case DocumentBlock::equipment:
            return directorySummary(l10n, r.equipmentId, names.equipmentTitle, names.equipmentMissing);
        case DocumentBlock::repairObject:
            return hasRepairObject(r) ? repairObjectDisplayName(l10n, r)
                                      : legacyEquipmentSummary(l10n, r, names);
        case DocumentBlock::photos:
            return photoSummary(l10n, r, generalPhotoCount);
        case DocumentBlock::defects: {
            if (defects.isEmpty()) {
                return tr(l10n, "notSelected");
            }
            QStringList items;
            for (const Defect& defect : defects) {
                // A defect with no entry in the map counts as having 0 photos, so it still gets an
                // item. Defects numbered 1 and 3 with counts of 2 and none list "#1" with 2 and
                // "#3" with 0, under a head that gives 2 defects. Stages below work the same way
                // with their own map.
                items << QStringLiteral("#%1 ").arg(defect.number) +
                             photoCountText(l10n, defectPhotoCounts.value(defect.id, 0));
            }
            return itemsSummary(
                fillPlaceholder(tr(l10n, "defectsCount"), QStringLiteral("{count}"), defects.size()), items);
        }
        case DocumentBlock::stages: {
            if (stages.isEmpty()) {
                return tr(l10n, "notSelected");
            }
            QStringList items;
            for (const InspectionStage& stage : stages) {
                items << QStringLiteral("#%1 ").arg(stage.number) +
                             photoCountText(l10n, stagePhotoCounts.value(stage.id, 0));
            }
            return itemsSummary(
                fillPlaceholder(tr(l10n, "stagesCount"), QStringLiteral("{count}"), stages.size()), items);
        }
        case DocumentBlock::conclusion:
            return textSummary(l10n, r.conclusion);
        case DocumentBlock::agreement: {
            // The agreement block stores "agreed" or "disagreed": shown with the block's own labels.
            const QString stored = trimmed(r.agreementStatus);
            if (stored == u"agreed" || stored == u"disagreed") {
                // The stored word itself serves as the localization key, so the texts need entries
                // named "agreed" and "disagreed". Any other stored value is shown as trimmed text
                // through textSummary.
                return l10n.text(stored);
            }
            return textSummary(l10n, r.agreementStatus);
        }
        case DocumentBlock::workOrderMainInfo:
            return joinFilled({r.documentNumber, shownWorkOrderDate(r.workOrderRequestDate)},
                              QStringLiteral(" · "));
        case DocumentBlock::workOrderCustomer:
            return directorySummary(l10n, r.workOrderCustomerId ? r.workOrderCustomerId : r.clientId,
                                    names.clientName, names.clientMissing);
        case DocumentBlock::workOrderOwner:
            return textSummary(l10n, r.workOrderOwnerId);
        case DocumentBlock::workOrderExecutor:
            return textSummary(l10n, r.workOrderServiceMechanicName);
        case DocumentBlock::workOrderMachine:
            // Parts without text are dropped before joining: brand "B", no model and serial "9"
            // give "B / 9". The joined string then goes through textSummary, so the machine block
            // has the same fallback as a plain text field.
            return textSummary(l10n, joinFilled({r.workOrderBrand, r.workOrderMachineTypeModelArticle,
                                                 r.workOrderChassisOrSerialNumber},
                                                QStringLiteral(" / ")));
        case DocumentBlock::workOrderClientInfo:
            return textSummary(l10n, r.workOrderClientReportedIssue);
        // The lists of a work order say how many lines they hold, as its overview does.
        case DocumentBlock::workOrderOperations:
            // A count of 0 is printed as a count, unlike defects and stages, which show
            // "notSelected" when their lists are empty.
            return fillPlaceholder(tr(l10n, "operations_count"), QStringLiteral("{count}"),
                                   counts.workOrderOperationsCount);
        case DocumentBlock::workOrderCost:
            return fillPlaceholder(tr(l10n, "rows_count"), QStringLiteral("{count}"),
                                   counts.workOrderCostCount);
        case DocumentBlock::workOrderMaterials:
            return fillPlaceholder(tr(l10n, "rows_count"), QStringLiteral("{count}"),
                                   counts.workOrderMaterialsCount);
        case DocumentBlock::workOrderPeriods:
            return fillPlaceholder(tr(l10n, "periods_count"), QStringLiteral("{count}"),
                                   counts.workOrderPeriodsCount);
        case DocumentBlock::workOrderNote:
            return textSummary(l10n, r.workOrderNote);
        case DocumentBlock::signatures:
            return signatures.isEmpty() ? tr(l10n, "notSelected")
                                        : fillPlaceholder(tr(l10n, "signaturesCount"),
                                                          QStringLiteral("{count}"), signatures.size());
    }
    return {};
}

// Works in two steps: the first switch may replace the block, the second builds the path from the
// result. The order matters, since a customer block left unreplaced would reach the default branch
// and get a path made from its own stored text. For document "7", photos opened from the preview
// give "/documents/7/photos?from=preview".
QString documentBlockRoute(const QString& documentId, DocumentBlock block, bool fromPreview) {
    // Blocks that name a value entered on another block's screen lead to that screen: the work order's
    // customer and machine owner are chosen in its main info, its executor is the document's company.
    switch (block) {
        case DocumentBlock::workOrderCustomer:
        case DocumentBlock::workOrderOwner:
            block = DocumentBlock::workOrderMainInfo;
            break;
        case DocumentBlock::workOrderExecutor:
            block = DocumentBlock::company;
            break;
        default:
            break;
    }
    QString rest;
    switch (block) {
        case DocumentBlock::photos:
            rest = QStringLiteral("/photos");
            break;
        case DocumentBlock::defects:
            rest = QStringLiteral("/defects");
            break;
        case DocumentBlock::stages:
            rest = QStringLiteral("/stages");
            break;
        case DocumentBlock::signatures:
            rest = QStringLiteral("/signatures");
            break;
        case DocumentBlock::workOrderOperations:
            rest = QStringLiteral("/work-order/items/operations");
            break;
        case DocumentBlock::workOrderCost:
            rest = QStringLiteral("/work-order/items/cost");
            break;
        case DocumentBlock::workOrderMaterials:
            rest = QStringLiteral("/work-order/items/materials");
            break;
        case DocumentBlock::workOrderPeriods:
            rest = QStringLiteral("/work-order/items/periods");
            break;
        default:
            // The last path segment is the block's stored text, so whatever resolves these routes
            // has to recognise the same text.
            rest =
                (isWorkOrderBlock(block) ? QStringLiteral("/work-order/block/") : QStringLiteral("/block/")) +
                storageText(block);
            break;
    }
    return QStringLiteral("/documents/") + documentId + rest +
           (fromPreview ? QStringLiteral("?from=preview") : QString());
}

QString documentOverviewRoute(const QString& documentId, bool fromPreview) {
    return QStringLiteral("/documents/") + documentId +
           (fromPreview ? QStringLiteral("/preview") : QStringLiteral("/edit"));
}

std::optional<DocumentBlock> adjacentDocumentBlock(DocumentType type, DocumentBlock block, bool forward) {
    const QList<DocumentBlock> blocks = blocksForType(type);
    const qsizetype index = blocks.indexOf(block);
    // indexOf gives -1 for a block that this type does not contain. Without this exit, moving
    // forward would compute -1 + 1 = 0 and jump to the first block.
    if (index < 0) {
        return std::nullopt;
    }
    // The index type is signed, so stepping back from 0 gives -1 and is caught below. With 3
    // blocks, stepping forward from index 2 gives 3, which equals the size and also ends without a
    // neighbour.
    const qsizetype next = forward ? index + 1 : index - 1;
    if (next < 0 || next >= blocks.size()) {
        return std::nullopt;
    }
    return blocks.at(next);
}

namespace {

// The key of the first reason that keeps the document from being sent, or none.
std::optional<QString> sendBlockKey(const DocumentRecord& record, bool syncReady) {
    if (!syncReady) {
        return QStringLiteral("sendForApprovalNeedsSync");
    }
    if (!hasText(record.clientId)) {
        return QStringLiteral("sendForApprovalNeedsClient");
    }
    if (!hasText(record.pdfPath) || record.isPdfOutdated) {
        return QStringLiteral("sendForApprovalNeedsPdf");
    }
    const QString agreement = trimmed(record.agreementStatus);
    if (agreement == u"pending") {
        return QStringLiteral("sendForApprovalAlreadyPending");
    }
    if (agreement == u"approved") {
        return QStringLiteral("sendForApprovalAlreadyApproved");
    }
    return std::nullopt;
}

}  // namespace

// Shares sendBlockKey with sendForApprovalBlockReason, so for the same record and sync state the
// two cannot disagree. A new condition belongs in that helper, not here.
bool canSendDocumentForApproval(const DocumentRecord& record, bool syncReady) {
    return !sendBlockKey(record, syncReady).has_value();
}

// An empty string means that nothing blocks the sending.
QString sendForApprovalBlockReason(const AppLocalizations& l10n, const DocumentRecord& record,
                                   bool syncReady) {
    const std::optional<QString> key = sendBlockKey(record, syncReady);
    return key ? l10n.text(*key) : QString();
}

// Looks up each person field under the prefix joined with the field's suffix and stores it under
// the field's column. A key absent from the texts becomes an empty string, and the column is still
// set, so the row covers every entry of kPersonFields plus the parent link.
RowMap personDirectoryRow(const QHash<QString, QString>& texts, const QString& prefix,
                          const QString& parentColumn, const QString& parentId) {
    RowMap row{{parentColumn, parentId}};
    for (const PersonField& field : kPersonFields) {
        row.set(QLatin1String(field.column), texts.value(prefix + QLatin1String(field.suffix)).trimmed());
    }
    return row;
}

// Sorts the client's contact details into values for empty fields and values that differ from what
// was typed. With "B" on the client, an empty field puts "B" in fill, a typed "A" puts "B" in
// offer, and a typed "B" puts it in neither. Name and position are judged separately, so one can
// be filled while the other is offered. Nothing is written into texts here.
CustomerContact customerContactFor(const std::optional<DirectoryEntity>& client,
                                   const QHash<QString, QString>& texts) {
    CustomerContact contact;
    if (!client) {
        return contact;
    }
    const std::pair<const char*, const char*> pairs[] = {{"responsible_person_name", "contact_person"},
                                                         {"responsible_person_position", "contact_position"}};
    for (const auto& [key, column] : pairs) {
        const QString offered = client->text(QLatin1String(column)).value_or(QString()).trimmed();
        const QString typed = texts.value(QLatin1String(key)).trimmed();
        // Both sides are trimmed before this comparison, so stray spaces do not turn an equal
        // value into an offer. A blank detail on the client is skipped and never suggested as a
        // replacement for typed text.
        if (offered.isEmpty() || typed == offered) {
            continue;
        }
        (typed.isEmpty() ? contact.fill : contact.offer).append({QLatin1String(key), offered});
    }
    return contact;
}

// Meant for the offer list of customerContactFor: the values are shown joined by commas, while the
// field keys stay hidden and reach the callback with them. An empty list shows no message, and the
// callback is not run.
void offerCustomerContact(QWidget* screen, const AppLocalizations& texts,
                          const QList<QPair<QString, QString>>& offer,
                          std::function<void(const QList<QPair<QString, QString>>&)> take) {
    if (offer.isEmpty()) {
        return;
    }
    QStringList shown;
    for (const auto& entry : offer) {
        shown.append(entry.second);
    }
    // The action can run after this function has returned, so the lambda owns copies of what it
    // needs: the list is copied and the callback moved in. Capturing the list by reference could
    // leave it dangling by then.
    SnackBarHost::show(screen,
                       texts.text(QStringLiteral("customer_contact_offer"))
                           .replace(QStringLiteral("{contact}"), shown.join(QStringLiteral(", "))),
                       texts.text(QStringLiteral("use_customer_contact")),
                       [offer, take = std::move(take)] { take(offer); });
}

RowMap workOrderMachineFieldsFromEquipment(const DirectoryEntity& equipment) {
    const auto value = [&](const char* column) { return equipment.text(QString::fromLatin1(column)); };
    QString serial;
    // The first column with text wins, in this order: with no chassis number, serial "S1" and VIN
    // "V1", the result is "S1". If none has text, the serial stays empty.
    for (const char* column : {"chassis_number", "serial_number", "vin"}) {
        if (hasText(value(column))) {
            serial = *value(column);
            break;
        }
    }
    // All four fields are present in the row even when the equipment lacks the data; a missing
    // value becomes an empty string. Type and model share one field, so "T" and "M" become "T M",
    // and a missing one leaves no extra space.
    return RowMap{
        {QStringLiteral("work_order_brand"), value("brand").value_or(QString())},
        {QStringLiteral("work_order_machine_type_model_article"),
         joinFilled({value("equipment_type"), value("model")}, QStringLiteral(" "))},
        {QStringLiteral("work_order_chassis_or_serial_number"), serial},
        {QStringLiteral("work_order_operating_hours"), value("operating_hours").value_or(QString())}};
}

}  // namespace tobrin
