#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/document_summary.h"

namespace tobrin {

class DirectoryRepository;

// The display texts of every company, client and machine, each made once from one read of its table;
// resolves any number of documents without reading again. Made by DisplayNameResolver::directoryNames.
class DirectoryNames {
  public:
    DocumentDisplayNames of(const DocumentRecord& record) const;
    DocumentDisplayNames of(const DocumentSummary& summary) const;

  private:
    friend class DisplayNameResolver;
    template <typename Record>
    DocumentDisplayNames namesOf(const Record& record) const;

    // Each row's own part of the names, by row id.
    QHash<QString, DocumentDisplayNames> companies_;
    QHash<QString, DocumentDisplayNames> clients_;
    QHash<QString, DocumentDisplayNames> equipment_;
};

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
    // The names of the directories as they stand now, for resolving many documents one by one.
    DirectoryNames directoryNames() const;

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
