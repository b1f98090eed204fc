#include "features/documents/application/document_creation_service.h"

#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/work_order/data/work_order_repository.h"

namespace tobrin {
namespace {

bool isWorkOrderType(DocumentType type) {
    return type == DocumentType::workOrder || type == DocumentType::workCompletionAct;
}

// What a document based on another one takes over from it: the parent link, client, equipment and
// responsible person. Nothing else of the source is copied.
void addSourceColumns(RowMap& extra, const DocumentRecord& source) {
    extra.set(QStringLiteral("parent_document_id"), source.id);
    extra.set(QStringLiteral("client_id"), source.clientId);
    extra.set(QStringLiteral("equipment_id"), source.equipmentId);
    extra.set(QStringLiteral("responsible_id"), source.responsibleId);
    extra.set(QStringLiteral("responsible_person_name"), source.responsiblePersonName);
    extra.set(QStringLiteral("responsible_person_position"), source.responsiblePersonPosition);
    extra.set(QStringLiteral("responsible_person_phone"), source.responsiblePersonPhone);
    extra.set(QStringLiteral("responsible_person_email"), source.responsiblePersonEmail);
    extra.set(QStringLiteral("responsible_person_comment"), source.responsiblePersonComment);
}

// The executor of the document: the company's primary employee, and for work orders and work completion
// acts also the service mechanic.
void addEmployeeColumns(RowMap& extra, const DirectoryEntity& employee, DocumentType type) {
    const auto value = [&](const char* column) { return SqlValue(employee.text(QString::fromLatin1(column))); };
    extra.set(QStringLiteral("employee_id"), employee.id);
    extra.set(QStringLiteral("employee_name"), value("full_name"));
    extra.set(QStringLiteral("employee_position"), value("position"));
    extra.set(QStringLiteral("employee_phone"), value("phone"));
    extra.set(QStringLiteral("employee_email"), value("email"));
    if (isWorkOrderType(type)) {
        extra.set(QStringLiteral("work_order_service_mechanic_id"), employee.id);
        extra.set(QStringLiteral("work_order_service_mechanic_name"), value("full_name"));
        extra.set(QStringLiteral("work_order_service_mechanic_position"), value("position"));
        extra.set(QStringLiteral("work_order_service_mechanic_phone"), value("phone"));
    }
}

}  // namespace

DocumentCreationService::DocumentCreationService(DocumentRepository& documents,
                                                 const CompanyProfileRepository& companies,
                                                 const WorkOrderRepository& workOrders,
                                                 const DirectoryRepository& directories)
    : documents_(documents), companies_(companies), workOrders_(workOrders), directories_(directories) {}

QString DocumentCreationService::create(DocumentType type, const std::optional<QString>& sourceDocumentId) const {
    if (!sourceDocumentId) {
        if (const std::optional<QString> draft = documents_.findReusableDraft(type)) {
            return *draft;
        }
    }

    std::optional<QString> companyId;
    if (const std::optional<CompanyProfile> active = companies_.active()) {
        companyId = active->id;
    }

    RowMap extra;
    if (sourceDocumentId) {
        if (const std::optional<DocumentRecord> source = documents_.byId(*sourceDocumentId)) {
            addSourceColumns(extra, *source);
            if (source->companyId) {
                companyId = source->companyId;
            }
        }
    }

    // The executor belongs to the company the document is issued by: for a document based on another
    // company's document that is the source's company, not the active one.
    if (companyId) {
        if (const std::optional<DirectoryEntity> employee = directories_.primaryEmployee(*companyId)) {
            addEmployeeColumns(extra, *employee, type);
        }
    }

    // The signing parties are made with the document, once, from the names it starts with.
    const QString id = documents_.create(type, companyId, extra, DocumentRepository::Signers::defaultParties);
    if (isWorkOrderType(type)) {
        workOrders_.seedStandardCostLines(id);
    }
    return id;
}

}  // namespace tobrin
