#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_summary.h"

namespace tobrin {

class DirectoryRepository;

// Turns a document's company, client and equipment ids into their display texts, flagging ids whose
// rows no longer exist. Stateless; reads the directories on every call.
class DisplayNameResolver {
public:
    explicit DisplayNameResolver(const DirectoryRepository& directories) : directories_(directories) {}

    DocumentDisplayNames resolve(const DocumentRecord& record) const;
    // The names of many documents at once, in their order: one read of each directory table in all,
    // instead of up to three reads per document.
    QList<DocumentDisplayNames> resolveAll(const QList<DocumentRecord>& records) const;
    QList<DocumentDisplayNames> resolveAll(const QList<DocumentSummary>& summaries) const;

    // Brand and model (or the row title), then " / " and the first of VIN, chassis, serial and state
    // number that has text.
    static QString equipmentTitle(const DirectoryEntity& equipment);

private:
    template <typename Record>
    QList<DocumentDisplayNames> resolveEach(const QList<Record>& records) const;
    std::optional<DirectoryEntity> byIdOrNull(const QString& table, const std::optional<QString>& id) const;

    const DirectoryRepository& directories_;
};

}  // namespace tobrin
