/*
 * Searches and filters the document history, and supplies the type and status labels that the
 * search text contains. For each item the display names, labels, record fields and timestamps are
 * gathered as views, then written through NormalizedText into one lower-case string with single
 * spaces. The search query goes through the same normalisation, so a plain substring test ignores
 * case and spacing. Full records and summaries share one template, which keeps their search texts
 * built alike. The filter holds no index: apply builds the text again for every item it has to
 * search.
 */
#include "features/documents/application/document_history_filter.h"

#include <QStringList>
#include <QVarLengthArray>

#include <algorithm>

#include "core/l10n/app_localizations.h"
#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

namespace {

// Builds a normalised text from pieces in one pass, as `normalize` would make of the pieces joined by
// spaces: lower case with QString::toLower's mappings, every run of white space as one space, none at
// either end. The search text of every document goes through here, so it allocates once.
class NormalizedText {
  public:
    // `capacity`: the units of all pieces and one for each space between them. Only the one letter that
    // becomes two can need more.
    explicit NormalizedText(qsizetype capacity) : out_(capacity, Qt::Uninitialized), data_(out_.data()) {}

    // White space is never written at once, only noted in `space_`; put writes one space when the
    // next visible character comes. Runs therefore shrink to one space, and leading and trailing
    // ones vanish: "  Pump \t A1 " becomes "pump a1". An empty piece adds nothing, not even a
    // second space.
    void append(QStringView text) {
        const char16_t* units = text.utf16();
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t unit = units[i];
            if (unit < 0x80) {
                if (unit == u' ' || (unit >= u'\t' && unit <= u'\r')) {
                    space_ = true;
                } else {
                    put(unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit);
                }
            } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
                // A character outside the basic plane takes two units and must be lowered as a
                // whole; `++i` steps over its second unit so that the loop doesn't read it again.
                const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(unit, units[++i]));
                if (QChar::requiresSurrogates(lower)) {
                    put(QChar::highSurrogate(lower), QChar::lowSurrogate(lower));
                } else {
                    put(char16_t(lower));
                }
            } else if (QChar::isSpace(unit)) {
                space_ = true;
            } else if (unit == 0x0130) {
                // The one letter whose lower case is two: "i" with a combining dot above.
                put(u'i', 0x0307);
            } else {
                put(QChar::toLower(unit));
            }
        }
        // Pieces are joined by a space.
        space_ = true;
    }

    // Cuts off the unused capacity and moves the buffer out, so the object must not be used
    // afterwards.
    QString take() {
        out_.truncate(length_);
        return std::move(out_);
    }

  private:
    void put(char16_t unit, char16_t second = 0) {
        // Counts the pending space and both units before anything is written. Normalizing the
        // single letter U+0130 starts with a capacity of 1 but needs 2, so the buffer grows here.
        const qsizetype needed = length_ + (space_ && length_ > 0 ? 1 : 0) + (second != 0 ? 2 : 1);
        if (needed > out_.size()) {
            out_.resize(std::max(needed, out_.size() * 2));
            // Resizing may move the buffer, so the cached pointer has to be fetched again.
            data_ = out_.data();
        }
        // A space pending before the first character is dropped, as nothing has been written yet.
        if (space_ && length_ > 0) {
            data_[length_++] = u' ';
        }
        space_ = false;
        data_[length_++] = unit;
        if (second != 0) {
            data_[length_++] = second;
        }
    }

    // Must stay declared before `data_`: members are initialised in declaration order, and `data_`
    // is taken from this buffer.
    QString out_;
    QChar* data_;
    qsizetype length_ = 0;
    bool space_ = false;
};

}  // namespace

QString DocumentHistoryFilter::normalize(const QString& text) {
    NormalizedText normalized(text.size());
    normalized.append(text);
    return normalized.take();
}

// The label is part of the search text, so documents are found by their type in the interface
// language. A type without a case gets an empty title.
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

// The two overloads let searchTextOf treat both kinds of timestamp alike; the text of a full
// record is made on each call.
QString timestampText(const LocalDateTime& time) { return time.toIsoString(); }
// Summaries hold their timestamps as ISO text already.
const QString& timestampText(const QString& iso) { return iso; }

// Works for any item whose `record` and `names` have the fields used here; a field added to the
// search must exist in both the full record and the summary.
template <typename Item>
QString searchTextOf(const Item& item, const AppLocalizations& l10n) {
    const auto& record = item.record;
    const DocumentDisplayNames& names = item.names;
    // The texts that are made here live until the end; the rest are views of the item's own texts.
    const QString title = DocumentHistoryFilter::documentTitle(l10n, record.documentType);
    const QString status = DocumentHistoryFilter::statusLabel(l10n, record.status);
    // Stays null for a missing or unknown client type, and the null check below then leaves the
    // piece out.
    QString clientType;
    if (names.clientType == QStringLiteral("private_person")) {
        clientType = l10n.text(QStringLiteral("privateClient"));
    } else if (names.clientType == QStringLiteral("organization")) {
        clientType = l10n.text(QStringLiteral("organization"));
    }
    const QString repairObjectType = record.documentType == DocumentType::defectReport
                                         ? repairObjectTypeLabel(l10n, record.repairObjectType)
                                         : QString();

    // A work order gives the most pieces, 20 at most, so the views fit into the array's own
    // storage without a heap allocation.
    QVarLengthArray<QStringView, 32> pieces;
    const auto add = [&pieces](const std::optional<QString>& piece) {
        if (piece) {
            pieces.append(*piece);
        }
    };
    pieces.append(record.documentNumber);
    pieces.append(title);
    pieces.append(status);
    add(names.clientName);
    if (!clientType.isNull()) {
        pieces.append(clientType);
    }
    add(names.clientInn);
    add(names.clientPhone);
    add(names.equipmentTitle);
    // Type-specific fields are searched only for their own type; values left in these columns of
    // another document type don't produce a match.
    if (record.documentType == DocumentType::defectReport) {
        pieces.append(repairObjectType);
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
    // For a full record the reference binds to a temporary and extends its life to the end of the
    // function, which the views in `pieces` need.
    const QString& createdAt = timestampText(record.createdAt);
    const QString& updatedAt = timestampText(record.updatedAt);
    pieces.append(createdAt);
    pieces.append(updatedAt);

    // One unit per piece pays for the joining spaces, one more than needed: "A1" and "Draft"
    // reserve 3 + 6 = 9 units for the 8 of "a1 draft".
    qsizetype capacity = 0;
    for (const QStringView piece : pieces) {
        capacity += piece.size() + 1;
    }
    NormalizedText normalized(capacity);
    for (const QStringView piece : pieces) {
        normalized.append(piece);
    }
    return normalized.take();
}

}  // namespace

QString DocumentHistoryFilter::searchText(const DocumentHistoryItem& item, const AppLocalizations& l10n) {
    return searchTextOf(item, l10n);
}

QString DocumentHistoryFilter::searchText(const DocumentSummaryItem& item, const AppLocalizations& l10n) {
    return searchTextOf(item, l10n);
}

// An item must pass every condition that is given; an absent type or status lets all through. The
// kept items stay in their incoming order.
QList<DocumentHistoryItem> DocumentHistoryFilter::apply(const QList<DocumentHistoryItem>& items,
                                                        const AppLocalizations& l10n, const QString& search,
                                                        std::optional<DocumentStatus> status,
                                                        std::optional<DocumentType> type) const {
    // A search of only white space normalises to an empty query and filters nothing.
    const QString query = normalize(search);
    QList<DocumentHistoryItem> kept;
    for (const DocumentHistoryItem& item : items) {
        if (type && item.record.documentType != *type) {
            continue;
        }
        if (status && item.record.status != *status) {
            continue;
        }
        // Comes last because building the search text is the costly step; items already rejected
        // by type or status never reach it. A query may also match across two neighbouring pieces,
        // since they are joined by a space.
        if (!query.isEmpty() && !searchText(item, l10n).contains(query)) {
            continue;
        }
        kept.append(item);
    }
    return kept;
}

}  // namespace tobrin
