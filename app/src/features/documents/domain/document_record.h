#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/database/sql_row.h"
#include "core/time/local_date_time.h"
#include "features/documents/domain/document_status.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

class AppPaths;

// One row of table `documents`: the header of a defect report, inspection act, work order or work
// completion act. An immutable value; every later change is written column by column.
// Whether a document's number is still this device's own, to be marked wherever it is shown or printed:
// the organisation's server has not given it (`server_document_number` empty), whoever wrote the document
// and whether or not the device was signed in then (another device may hold the same number).
bool isProvisionalNumber(const SqlValue& serverDocumentNumber);
// The same rule as an SQL expression over a row of documents (1 when provisional).
QString provisionalNumberSql();
// The zone stored in `column` of a row (minutes east of UTC), when the row has one within a day of UTC.
std::optional<int> utcOffsetOf(const SqlRow& row, const QString& column);

struct DocumentRecord {
    using Text = std::optional<QString>;

    QString id;
    DocumentType documentType = DocumentType::defectReport;
    QString documentNumber;
    Text companyId;
    Text clientId;
    Text equipmentId;
    Text parentDocumentId;
    DocumentStatus status = DocumentStatus::draft;
    QString language = QStringLiteral("ru");
    Text inspectionBasis;
    Text inspectionLocation;
    Text responsibleId;
    Text responsiblePersonName;
    Text responsiblePersonPosition;
    Text responsiblePersonPhone;
    Text responsiblePersonEmail;
    Text responsiblePersonComment;
    Text employeeId;
    Text employeeName;
    Text employeePosition;
    Text employeePhone;
    Text employeeEmail;
    Text employeeComment;
    Text externalEmployeeName;
    Text externalEmployeePosition;
    Text externalEmployeePhone;
    Text externalEmployeeComment;
    Text generalPhotoComment;
    Text conclusion;
    Text agreementStatus;
    Text agreementComment;
    Text repairObjectType;
    Text repairObjectCustomType;
    Text repairObjectName;
    Text repairObjectComment;
    Text workOrderRequestDate;
    Text workOrderCustomerId;
    Text workOrderOwnerId;
    Text workOrderServiceMechanicId;
    Text workOrderServiceMechanicName;
    Text workOrderServiceMechanicPosition;
    Text workOrderServiceMechanicPhone;
    Text workOrderBrand;
    Text workOrderMachineTypeModelArticle;
    Text workOrderChassisOrSerialNumber;
    Text workOrderOperatingHours;
    Text workOrderClientReportedIssue;
    Text workOrderNote;
    Text actWarrantyWork;
    Text actPaidWork;
    Text actStartDate;
    Text actEndDate;
    Text actCommissioningDate;
    Text actWarrantyPeriodFrom;
    Text actWarrantyPeriodTo;
    LocalDateTime createdAt;
    LocalDateTime updatedAt;
    // The zones (minutes east of UTC) the two times were written in; none for a time written before they
    // were kept (momentHere).
    std::optional<int> createdAtOffset;
    std::optional<int> updatedAtOffset;
    std::optional<LocalDateTime> pdfGeneratedAt;
    Text pdfPath;  // absolute in memory
    bool isPdfOutdated = false;
    bool isDemo = false;
    // Not a column of its own: the number is this device's until the organisation's server has numbered
    // the document (isProvisionalNumber).
    bool numberProvisional = false;

    // Builds a record from a `documents` row. Throws FormatError when id, document_type, status,
    // created_at or updated_at is not a text, or a date-time does not parse. Unknown type and status
    // texts read as defectReport and draft.
    static DocumentRecord fromMap(const SqlRow& row, const AppPaths& paths);
    // The row of the record: exactly its 61 columns, in field order.
    RowMap toMap(const AppPaths& paths) const;

    // The 61 columns the record carries, in field order.
    static const QStringList& columns();

    friend bool operator==(const DocumentRecord&, const DocumentRecord&) = default;
};

}  // namespace tobrin

// Every member is a Qt string, an optional of one, or a plain value: the record may be moved in memory
// bitwise, which keeps long document lists cheap to grow.
Q_DECLARE_TYPEINFO(tobrin::DocumentRecord, Q_RELOCATABLE_TYPE);
