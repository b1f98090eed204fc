#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"

namespace tobrin {

// The two parties a document is signed by unless the user says otherwise: the executor (the document's
// employee; for work orders and work completion acts the service mechanic) and the customer (the
// responsible person). A document gets one row of each when it is made; the names typed into the document
// later fill a default row only while that row's own fields are still empty.
struct DefaultSigner {
    QString party;                    // "executor" or "customer"
    QString nameColumn;               // the document column that names the person
    QString positionColumn;           // the document column with the person's position
    std::optional<QString> name;      // as the document holds it now
    std::optional<QString> position;  // as the document holds it now
};

// Executor first, then customer, named from `record`.
std::array<DefaultSigner, 2> defaultSignersOf(const DocumentRecord& record);

// The columns of a document of `type` that name the executor and the customer, in that order.
std::array<DefaultSigner, 2> defaultSignerColumns(DocumentType type);

// True when a stored party value belongs to the side of `party` ("executor": also "contractor" and
// "company"; "customer": also "client"). Compared exactly.
bool isSignerOfSide(const QString& storedParty, const QString& party);

// The stored signatures of `record`, followed by each default party the document has no live row of, as it
// would be made from the document now. Such a party is not stored: its id is empty (`isDerivedSigner`).
// What the preview, the lists and the PDF show of a document made before its parties were; nothing is
// written for it until the user acts on it.
QList<Signature> withDerivedDefaultSigners(const DocumentRecord& record, QList<Signature> stored);

inline bool isDerivedSigner(const Signature& signature) {
    return signature.id.isEmpty();
}

}  // namespace tobrin
