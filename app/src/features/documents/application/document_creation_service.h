#pragma once

#include <QString>

#include <optional>

#include "features/documents/domain/document_type.h"

namespace tobrin {

class CompanyProfileRepository;
class DirectoryRepository;
class DocumentRepository;
class WorkOrderRepository;

// The one way screens create documents. A new defect report or inspection act reuses the newest draft of
// its type that was never changed; otherwise a numbered draft is created with its header filled from the
// company in use, that company's primary employee and, for a document based on another one, the source's
// client, equipment and responsible person. Every new document gets its executor and customer signature
// rows in the transaction that makes it. Work orders and work completion acts get the four standard
// cost lines. Keeps no state; failures of the repositories reach the caller, and steps already done stay.
class DocumentCreationService {
public:
    DocumentCreationService(DocumentRepository& documents, const CompanyProfileRepository& companies,
                            const WorkOrderRepository& workOrders, const DirectoryRepository& directories);

    // The id of the document to open.
    QString create(DocumentType type, const std::optional<QString>& sourceDocumentId = std::nullopt) const;

private:
    DocumentRepository& documents_;
    const CompanyProfileRepository& companies_;
    const WorkOrderRepository& workOrders_;
    const DirectoryRepository& directories_;
};

}  // namespace tobrin
