#pragma once

#include <QString>

#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_status.h"
#include "features/documents/domain/document_type.h"

namespace tobrin {

// The columns of a document that a history card and the history's search read, taken straight from the
// row: a long history holds these instead of full records. The two timestamps are kept as their ISO text.
struct DocumentSummary {
    QString id;
    DocumentType documentType = DocumentType::defectReport;
    QString documentNumber;
    DocumentStatus status = DocumentStatus::draft;
    QString createdAt;
    QString updatedAt;
    std::optional<int> updatedAtOffset;  // the zone updatedAt was written in, when known
    std::optional<QString> pdfPath;
    bool isPdfOutdated = false;
    // Made under an organisation's account and not numbered by its server yet: the number may change.
    bool numberProvisional = false;
    std::optional<QString> companyId;
    std::optional<QString> clientId;
    std::optional<QString> workOrderCustomerId;
    std::optional<QString> equipmentId;
    std::optional<QString> repairObjectType;
    std::optional<QString> repairObjectCustomType;
    std::optional<QString> repairObjectName;
    std::optional<QString> repairObjectComment;
    std::optional<QString> workOrderBrand;
    std::optional<QString> workOrderMachineTypeModelArticle;
    std::optional<QString> workOrderChassisOrSerialNumber;
    std::optional<QString> workOrderOperatingHours;
    std::optional<QString> workOrderClientReportedIssue;
    std::optional<QString> workOrderNote;
    std::optional<QString> employeeName;
    std::optional<QString> employeePosition;
    std::optional<QString> responsiblePersonName;
    std::optional<QString> responsiblePersonPosition;
    std::optional<QString> agreementStatus;
};

// A summary together with its resolved names, as the history screen lists it.
struct DocumentSummaryItem {
    DocumentSummary record;
    DocumentDisplayNames names;
};

}  // namespace tobrin
