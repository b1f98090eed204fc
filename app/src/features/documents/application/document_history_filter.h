#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "features/documents/domain/document_history_item.h"
#include "features/documents/domain/document_summary.h"

namespace tobrin {

class AppLocalizations;

// Narrows the document history by a search text, a type and a status, in memory, keeping the order.
// Stateless; nothing is cached between calls.
class DocumentHistoryFilter {
public:
    QList<DocumentHistoryItem> apply(const QList<DocumentHistoryItem>& items, const AppLocalizations& l10n,
                                     const QString& search, std::optional<DocumentStatus> status,
                                     std::optional<DocumentType> type) const;

    // Trimmed, lower case, every run of white space (no-break spaces and line breaks too) as one space.
    static QString normalize(const QString& text);
    // The normalised text a search is matched against.
    static QString searchText(const DocumentHistoryItem& item, const AppLocalizations& l10n);
    static QString searchText(const DocumentSummaryItem& item, const AppLocalizations& l10n);
    static QString documentTitle(const AppLocalizations& l10n, DocumentType type);
    static QString statusLabel(const AppLocalizations& l10n, DocumentStatus status);
};

}  // namespace tobrin
