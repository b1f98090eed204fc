/*
 * Turns the ids stored in documents into texts for display, in two ways that follow the same
 * rules. A single document is resolved with up to three lookups by id. For many,
 * DisplayNameResolver::directoryNames reads the three tables once into hashes of ready-made texts,
 * and DirectoryNames::of then answers from those hashes without touching the repository. In both,
 * the work order's customer takes precedence over the document's client, and an id that is set but
 * finds no row raises a missing flag instead of a text.
 */
#include "features/documents/application/display_name_resolver.h"

#include <QHash>
#include <QStringList>

#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

// An absent id and one without text both give nullopt without asking the repository.
std::optional<DirectoryEntity> DisplayNameResolver::byIdOrNull(const QString& table,
                                                               const std::optional<QString>& id) const {
    if (!hasText(id)) {
        return std::nullopt;
    }
    return directories_.byId(table, *id);
}

QString DisplayNameResolver::equipmentTitle(const DirectoryEntity& equipment) {
    QStringList nameParts;
    for (const char* column : {"brand", "model"}) {
        const std::optional<QString> value = equipment.text(QString::fromLatin1(column));
        if (hasText(value)) {
            nameParts.append(*value);
        }
    }
    QString title = nameParts.join(QLatin1Char(' '));
    // The row's own title stands in only when both brand and model are without text; one of them
    // alone is enough to build the title.
    if (title.isEmpty()) {
        title = equipment.title;
    }
    // The order is the priority, and the loop stops at the first number with text. Brand "B",
    // model "M5", no VIN and chassis "C77" give "B M5 / C77", even if a state number is stored
    // too.
    for (const char* column : {"vin", "chassis_number", "serial_number", "state_number"}) {
        const std::optional<QString> value = equipment.text(QString::fromLatin1(column));
        if (hasText(value)) {
            return title + QStringLiteral(" / ") + *value;
        }
    }
    return title;
}

namespace {

// A null pointer means that no row was found. DirectoryNames::namesOf applies the same rules to
// its hashes, so a change to the precedence, texts or flags belongs in both, or lists and single
// documents will disagree.
template <typename Record>
DocumentDisplayNames namesOf(const Record& record, const DirectoryEntity* company, const DirectoryEntity* client,
                             const DirectoryEntity* equipment) {
    const std::optional<QString> clientId = record.workOrderCustomerId ? record.workOrderCustomerId : record.clientId;
    DocumentDisplayNames names;
    if (company != nullptr) {
        names.companyName = company->title;
    }
    if (client != nullptr) {
        names.clientName = client->title;
        names.clientType = client->text(QStringLiteral("client_type"));
        names.clientInn = client->text(QStringLiteral("inn"));
        names.clientPhone = client->text(QStringLiteral("phone"));
    }
    if (equipment != nullptr) {
        names.equipmentTitle = DisplayNameResolver::equipmentTitle(*equipment);
    }
    // The flag needs an id that is set: a document that never had a company is not missing one. An
    // id set to an empty text was not looked up and does count as missing.
    names.companyMissing = record.companyId.has_value() && company == nullptr;
    names.clientMissing = clientId.has_value() && client == nullptr;
    names.equipmentMissing = record.equipmentId.has_value() && equipment == nullptr;
    return names;
}

}  // namespace

DocumentDisplayNames DisplayNameResolver::resolve(const DocumentRecord& record) const {
    const std::optional<DirectoryEntity> company = byIdOrNull(QStringLiteral("companies"), record.companyId);
    // namesOf repeats this choice for its missing flag; the two must pick the same id, or the flag
    // would describe another client than the one looked up.
    const std::optional<QString> clientId = record.workOrderCustomerId ? record.workOrderCustomerId : record.clientId;
    const std::optional<DirectoryEntity> client = byIdOrNull(QStringLiteral("clients"), clientId);
    const std::optional<DirectoryEntity> equipment = byIdOrNull(QStringLiteral("equipment"), record.equipmentId);
    return namesOf(record, company ? &*company : nullptr, client ? &*client : nullptr,
                   equipment ? &*equipment : nullptr);
}

QList<DocumentDisplayNames> DisplayNameResolver::resolveAll(const QList<DocumentRecord>& records) const {
    return resolveEach(records);
}

QList<DocumentDisplayNames> DisplayNameResolver::resolveAll(const QList<DocumentSummary>& summaries) const {
    return resolveEach(summaries);
}

// Each result stands at the index of its record, so callers can pair the two lists by position.
template <typename Record>
QList<DocumentDisplayNames> DisplayNameResolver::resolveEach(const QList<Record>& records) const {
    QList<DocumentDisplayNames> result;
    result.reserve(records.size());
    // Returning here spares an empty list the reading of all three tables.
    if (records.isEmpty()) {
        return result;
    }
    const DirectoryNames names = directoryNames();
    for (const Record& record : records) {
        result.append(names.of(record));
    }
    return result;
}

// The result is a snapshot: directory edits made afterwards don't show in it until it is made
// again. A row that the repository's list leaves out counts as missing when a document refers to
// it.
DirectoryNames DisplayNameResolver::directoryNames() const {
    DirectoryNames names;
    // Each stored part has only its own table's fields filled, so the three hashes share one value
    // type and namesOf copies just the matching fields.
    const auto read = [this](const char* table, QHash<QString, DocumentDisplayNames>& into, auto namesOfRow) {
        const QList<DirectoryEntity> rows = directories_.list(QString::fromLatin1(table));
        into.reserve(rows.size());
        for (const DirectoryEntity& row : rows) {
            DocumentDisplayNames part;
            namesOfRow(row, part);
            into.insert(row.id, std::move(part));
        }
    };
    read("companies", names.companies_,
         [](const DirectoryEntity& row, DocumentDisplayNames& part) { part.companyName = row.title; });
    read("clients", names.clients_, [](const DirectoryEntity& row, DocumentDisplayNames& part) {
        part.clientName = row.title;
        part.clientType = row.text(QStringLiteral("client_type"));
        part.clientInn = row.text(QStringLiteral("inn"));
        part.clientPhone = row.text(QStringLiteral("phone"));
    });
    read("equipment", names.equipment_, [](const DirectoryEntity& row, DocumentDisplayNames& part) {
        // Composed once per machine here, however many documents refer to it.
        part.equipmentTitle = equipmentTitle(row);
    });
    return names;
}

DocumentDisplayNames DirectoryNames::of(const DocumentRecord& record) const {
    return namesOf(record);
}

DocumentDisplayNames DirectoryNames::of(const DocumentSummary& summary) const {
    return namesOf(summary);
}

template <typename Record>
DocumentDisplayNames DirectoryNames::namesOf(const Record& record) const {
    // The pointer leads into the hash and stays valid because namesOf is const and changes none of
    // them.
    const auto find = [](const QHash<QString, DocumentDisplayNames>& rows,
                         const std::optional<QString>& id) -> const DocumentDisplayNames* {
        if (!hasText(id)) {
            return nullptr;
        }
        const auto it = rows.constFind(*id);
        return it == rows.constEnd() ? nullptr : &*it;
    };
    // The texts are shared with the row's part, not copied.
    const std::optional<QString>& clientId =
        record.workOrderCustomerId ? record.workOrderCustomerId : record.clientId;
    DocumentDisplayNames names;
    if (const DocumentDisplayNames* company = find(companies_, record.companyId)) {
        names.companyName = company->companyName;
    } else {
        // Set only when the lookup failed; a document without a company id keeps the flag false.
        names.companyMissing = record.companyId.has_value();
    }
    if (const DocumentDisplayNames* client = find(clients_, clientId)) {
        names.clientName = client->clientName;
        names.clientType = client->clientType;
        names.clientInn = client->clientInn;
        names.clientPhone = client->clientPhone;
    } else {
        names.clientMissing = clientId.has_value();
    }
    if (const DocumentDisplayNames* machine = find(equipment_, record.equipmentId)) {
        names.equipmentTitle = machine->equipmentTitle;
    } else {
        names.equipmentMissing = record.equipmentId.has_value();
    }
    return names;
}

}  // namespace tobrin
