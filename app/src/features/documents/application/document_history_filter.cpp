#include "features/documents/application/document_history_filter.h"

#include <QStringList>

#include "core/l10n/app_localizations.h"
#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

QString DocumentHistoryFilter::normalize(const QString& text) { return text.simplified().toLower(); }

QString DocumentHistoryFilter::documentTitle(const AppLocalizations& l10n, DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return l10n.text(QStringLiteral("newDefectReport"));
        case DocumentType::inspectionAct:
            return l10n.text(QStringLiteral("newInspectionAct"));
        case DocumentType::workOrder:
            return l10n.text(QStringLiteral("newWorkOrder"));
        case DocumentType::workCompletionAct:
            return l10n.text(QStringLiteral("newWorkCompletionAct"));
    }
    return {};
}

QString DocumentHistoryFilter::statusLabel(const AppLocalizations& l10n, DocumentStatus status) {
    switch (status) {
        case DocumentStatus::draft:
            return l10n.text(QStringLiteral("statusDraft"));
        case DocumentStatus::readyForReview:
            return l10n.text(QStringLiteral("statusReady"));
        case DocumentStatus::pdfGenerated:
            return l10n.text(QStringLiteral("statusPdf"));
        case DocumentStatus::changedAfterPdfGeneration:
            return l10n.text(QStringLiteral("changedAfterPdf"));
        case DocumentStatus::sent:
            return l10n.text(QStringLiteral("statusSent"));
        case DocumentStatus::waitingForSync:
            return l10n.text(QStringLiteral("statusWaitingForSync"));
        case DocumentStatus::synced:
            return l10n.text(QStringLiteral("statusSynced"));
    }
    return {};
}

namespace {

QString timestampText(const LocalDateTime& time) { return time.toIsoString(); }
// Summaries hold their timestamps as ISO text already.
const QString& timestampText(const QString& iso) { return iso; }

template <typename Item>
QString searchTextOf(const Item& item, const AppLocalizations& l10n) {
    const auto& record = item.record;
    const DocumentDisplayNames& names = item.names;
    QStringList pieces;
    pieces.reserve(32);
    const auto add = [&pieces](const std::optional<QString>& piece) {
        if (piece) {
            pieces.append(*piece);
        }
    };

    pieces.append(record.documentNumber);
    pieces.append(DocumentHistoryFilter::documentTitle(l10n, record.documentType));
    pieces.append(DocumentHistoryFilter::statusLabel(l10n, record.status));
    add(names.clientName);
    if (names.clientType == QStringLiteral("private_person")) {
        pieces.append(l10n.text(QStringLiteral("privateClient")));
    } else if (names.clientType == QStringLiteral("organization")) {
        pieces.append(l10n.text(QStringLiteral("organization")));
    }
    add(names.clientInn);
    add(names.clientPhone);
    add(names.equipmentTitle);
    if (record.documentType == DocumentType::defectReport) {
        pieces.append(repairObjectTypeLabel(l10n, record.repairObjectType));
        add(record.repairObjectCustomType);
        add(record.repairObjectName);
        add(record.repairObjectComment);
    }
    if (record.documentType == DocumentType::workOrder) {
        add(record.workOrderBrand);
        add(record.workOrderMachineTypeModelArticle);
        add(record.workOrderChassisOrSerialNumber);
        add(record.workOrderOperatingHours);
        add(record.workOrderClientReportedIssue);
        add(record.workOrderNote);
    }
    add(record.employeeName);
    add(record.employeePosition);
    add(record.responsiblePersonName);
    add(record.responsiblePersonPosition);
    pieces.append(timestampText(record.createdAt));
    pieces.append(timestampText(record.updatedAt));
    return DocumentHistoryFilter::normalize(pieces.join(QLatin1Char(' ')));
}

}  // namespace

QString DocumentHistoryFilter::searchText(const DocumentHistoryItem& item, const AppLocalizations& l10n) {
    return searchTextOf(item, l10n);
}

QString DocumentHistoryFilter::searchText(const DocumentSummaryItem& item, const AppLocalizations& l10n) {
    return searchTextOf(item, l10n);
}

QList<DocumentHistoryItem> DocumentHistoryFilter::apply(const QList<DocumentHistoryItem>& items,
                                                        const AppLocalizations& l10n, const QString& search,
                                                        std::optional<DocumentStatus> status,
                                                        std::optional<DocumentType> type) const {
    const QString query = normalize(search);
    QList<DocumentHistoryItem> kept;
    for (const DocumentHistoryItem& item : items) {
        if (type && item.record.documentType != *type) {
            continue;
        }
        if (status && item.record.status != *status) {
            continue;
        }
        if (!query.isEmpty() && !searchText(item, l10n).contains(query)) {
            continue;
        }
        kept.append(item);
    }
    return kept;
}

}  // namespace tobrin
