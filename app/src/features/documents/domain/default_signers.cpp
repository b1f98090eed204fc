#include "features/documents/domain/default_signers.h"

#include <algorithm>

namespace tobrin {

std::array<DefaultSigner, 2> defaultSignerColumns(DocumentType type) {
    const bool workOrderType = type == DocumentType::workOrder || type == DocumentType::workCompletionAct;
    DefaultSigner executor;
    executor.party = QStringLiteral("executor");
    executor.nameColumn = workOrderType ? QStringLiteral("work_order_service_mechanic_name")
                                        : QStringLiteral("employee_name");
    executor.positionColumn = workOrderType ? QStringLiteral("work_order_service_mechanic_position")
                                            : QStringLiteral("employee_position");
    DefaultSigner customer;
    customer.party = QStringLiteral("customer");
    customer.nameColumn = QStringLiteral("responsible_person_name");
    customer.positionColumn = QStringLiteral("responsible_person_position");
    return {executor, customer};
}

std::array<DefaultSigner, 2> defaultSignersOf(const DocumentRecord& record) {
    std::array<DefaultSigner, 2> signers = defaultSignerColumns(record.documentType);
    const bool workOrderType = record.documentType == DocumentType::workOrder ||
                               record.documentType == DocumentType::workCompletionAct;
    signers[0].name = workOrderType ? record.workOrderServiceMechanicName : record.employeeName;
    signers[0].position = workOrderType ? record.workOrderServiceMechanicPosition : record.employeePosition;
    signers[1].name = record.responsiblePersonName;
    signers[1].position = record.responsiblePersonPosition;
    return signers;
}

bool isSignerOfSide(const QString& storedParty, const QString& party) {
    return normalizeSignatureParty(storedParty) == party;
}

QList<Signature> withDerivedDefaultSigners(const DocumentRecord& record, QList<Signature> stored) {
    for (const DefaultSigner& signer : defaultSignersOf(record)) {
        const bool present = std::any_of(stored.cbegin(), stored.cend(), [&](const Signature& signature) {
            return !isDerivedSigner(signature) && isSignerOfSide(signature.signatureType, signer.party);
        });
        if (present) {
            continue;
        }
        Signature derived;
        derived.documentId = record.id;
        derived.signatureType = signer.party;
        derived.personName = signer.name.value_or(QString(QLatin1String("")));
        derived.personPosition = signer.position;
        derived.createdAt = record.createdAt;
        derived.updatedAt = record.updatedAt;
        stored.append(derived);
    }
    return stored;
}

}  // namespace tobrin
