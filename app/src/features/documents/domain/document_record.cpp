/*
 * Converts a documents row to a record and back by walking one table that pairs each column name
 * with a rule. Plain text columns are copied through a member pointer, and columns with a tag are
 * handled by a switch that has a counterpart in the other direction. The column list derives from
 * the same table, so both conversions and the list agree on order. Values read outside the table,
 * namely the two zone offsets and the provisional flag, exist only on reading and are not part of
 * what is written back.
 */
#include "features/documents/domain/document_record.h"

#include <variant>
#include <vector>

#include "core/storage/app_paths.h"

namespace tobrin {

namespace {

// How one column maps to the record: the columns with rules of their own have a tag, every other
// column is an optional text member.
enum class Special {
    id,
    documentType,
    documentNumber,
    status,
    language,
    createdAt,
    updatedAt,
    pdfGeneratedAt,
    pdfPath,
    isPdfOutdated,
    isDemo,
};
using TextMember = DocumentRecord::Text DocumentRecord::*;

// Holds either a tag or a pointer to a text member, never both, so the conversions test for the
// member pointer first and treat everything else as tagged.
struct Column {
    const char* name;
    std::variant<Special, TextMember> mapping;
};

// The single place where columns are tied to fields. A new optional text column needs its field
// and one entry here; a column with its own rule also needs a tag and a case in both switches. A
// tag without a case compiles, but fromMap leaves that field at its default and toMap leaves the
// column out of the map.
const std::vector<Column>& columnTable() {
    using R = DocumentRecord;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Entry order is the order of columns() and of the written map.
    static const std::vector<Column> table = {
        {"id", Special::id},
        {"document_type", Special::documentType},
        {"document_number", Special::documentNumber},
        {"company_id", &R::companyId},
        {"client_id", &R::clientId},
        {"equipment_id", &R::equipmentId},
        {"parent_document_id", &R::parentDocumentId},
        {"status", Special::status},
        {"language", Special::language},
        {"inspection_basis", &R::inspectionBasis},
        {"inspection_location", &R::inspectionLocation},
        {"responsible_id", &R::responsibleId},
        {"responsible_person_name", &R::responsiblePersonName},
        {"responsible_person_position", &R::responsiblePersonPosition},
        {"responsible_person_phone", &R::responsiblePersonPhone},
        {"responsible_person_email", &R::responsiblePersonEmail},
        {"responsible_person_comment", &R::responsiblePersonComment},
        {"employee_id", &R::employeeId},
        {"employee_name", &R::employeeName},
        {"employee_position", &R::employeePosition},
        {"employee_phone", &R::employeePhone},
        {"employee_email", &R::employeeEmail},
        {"employee_comment", &R::employeeComment},
        {"external_employee_name", &R::externalEmployeeName},
        {"external_employee_position", &R::externalEmployeePosition},
        {"external_employee_phone", &R::externalEmployeePhone},
        {"external_employee_comment", &R::externalEmployeeComment},
        {"general_photo_comment", &R::generalPhotoComment},
        {"conclusion", &R::conclusion},
        {"agreement_status", &R::agreementStatus},
        {"agreement_comment", &R::agreementComment},
        {"repair_object_type", &R::repairObjectType},
        {"repair_object_custom_type", &R::repairObjectCustomType},
        {"repair_object_name", &R::repairObjectName},
        {"repair_object_comment", &R::repairObjectComment},
        {"work_order_request_date", &R::workOrderRequestDate},
        {"work_order_customer_id", &R::workOrderCustomerId},
        {"work_order_owner_id", &R::workOrderOwnerId},
        {"work_order_service_mechanic_id", &R::workOrderServiceMechanicId},
        {"work_order_service_mechanic_name", &R::workOrderServiceMechanicName},
        {"work_order_service_mechanic_position", &R::workOrderServiceMechanicPosition},
        {"work_order_service_mechanic_phone", &R::workOrderServiceMechanicPhone},
        {"work_order_brand", &R::workOrderBrand},
        {"work_order_machine_type_model_article", &R::workOrderMachineTypeModelArticle},
        {"work_order_chassis_or_serial_number", &R::workOrderChassisOrSerialNumber},
        {"work_order_operating_hours", &R::workOrderOperatingHours},
        {"work_order_client_reported_issue", &R::workOrderClientReportedIssue},
        {"work_order_note", &R::workOrderNote},
        {"act_warranty_work", &R::actWarrantyWork},
        {"act_paid_work", &R::actPaidWork},
        {"act_start_date", &R::actStartDate},
        {"act_end_date", &R::actEndDate},
        {"act_commissioning_date", &R::actCommissioningDate},
        {"act_warranty_period_from", &R::actWarrantyPeriodFrom},
        {"act_warranty_period_to", &R::actWarrantyPeriodTo},
        {"created_at", Special::createdAt},
        {"updated_at", Special::updatedAt},
        {"pdf_generated_at", Special::pdfGeneratedAt},
        {"pdf_path", Special::pdfPath},
        {"is_pdf_outdated", Special::isPdfOutdated},
        {"is_demo", Special::isDemo},
    };
    return table;
}

}  // namespace

// Gives none for an absent column as well as for an unusable value, so a row selected without its
// offset column still reads.
std::optional<int> utcOffsetOf(const SqlRow& row, const QString& column) {
    if (!row.has(column)) {
        return std::nullopt;
    }
    // Zones lie within a day of UTC; anything else is no zone.
    const SqlValue& value = row.value(column);
    // The type is tested before toInt64, so a text such as "180" gives none. Both bounds are
    // included: 180 (UTC+3) and -1440 pass, 1441 does not.
    if (!value.isInteger() || value.toInt64() < -24 * 60 || value.toInt64() > 24 * 60) {
        return std::nullopt;
    }
    // The range test above leaves at most 1440 either way, so the narrowing to int loses nothing.
    return static_cast<int>(value.toInt64());
}

const QStringList& DocumentRecord::columns() {
    // Filled once from columnTable() without skipping or sorting. fromMap and toMap rely on this:
    // names[i] must belong to the table entry at i, or values would land under the wrong column.
    static const QStringList names = [] {
        QStringList list;
        for (const Column& column : columnTable()) {
            list.append(QString::fromLatin1(column.name));
        }
        return list;
    }();
    return names;
}

// Must agree with provisionalNumberSql(), or a query and a loaded record would mark the same
// document differently.
bool isProvisionalNumber(const SqlValue& serverDocumentNumber) {
    return serverDocumentNumber.isNull() || serverDocumentNumber.toText().isEmpty();
}

QString provisionalNumberSql() {
    // COALESCE is needed because comparing NULL with '' yields NULL in SQL, not 1. The outer
    // parentheses let the text be placed inside a larger expression. The column name has no table
    // prefix, so a join with another table that has the same column would make it ambiguous.
    return QStringLiteral("(COALESCE(server_document_number, '') = '')");
}

// Starts from the field defaults and fills one field per table entry. An exception from a required
// column leaves the function, so a half-filled record is never returned.
DocumentRecord DocumentRecord::fromMap(const SqlRow& row, const AppPaths& paths) {
    DocumentRecord record;
    const QStringList& names = columns();
    for (qsizetype index = 0; index < names.size(); ++index) {
        const Column& column = columnTable()[static_cast<std::size_t>(index)];
        const QString& name = names[index];
        // get_if yields null for a tagged column, which then falls through to the switch; that
        // makes the std::get below certain to find a Special.
        if (const auto* member = std::get_if<TextMember>(&column.mapping)) {
            record.*(*member) = row.optionalText(name);
            continue;
        }
        switch (std::get<Special>(column.mapping)) {
            case Special::id:
                record.id = rowread::requiredText(row, name);
                break;
            case Special::documentType:
                // Two levels of strictness apply here and for status: a value that is not text
                // throws, while an unknown text falls back to a default. Writing such a record
                // back stores the default's text in place of the unknown one.
                record.documentType = documentTypeFromStorage(rowread::requiredText(row, name));
                break;
            case Special::documentNumber:
                // The fallback is an empty string that is not null, which Qt keeps apart from a
                // null QString.
                record.documentNumber = row.textOr(name, QString(""));
                break;
            case Special::status:
                record.status = documentStatusFromStorage(rowread::requiredText(row, name));
                break;
            case Special::language:
                record.language = row.textOr(name, QStringLiteral("ru"));
                break;
            case Special::createdAt:
                record.createdAt = rowread::requiredDateTime(row, name);
                break;
            case Special::updatedAt:
                record.updatedAt = rowread::requiredDateTime(row, name);
                break;
            case Special::pdfGeneratedAt:
                record.pdfGeneratedAt = rowread::optionalDateTime(row, name);
                break;
            case Special::pdfPath:
                // The counterpart of store() in toMap: the two must stay paired so that the stored
                // form and the absolute form in memory do not mix.
                record.pdfPath = paths.resolveOrNull(row.optionalText(name));
                break;
            case Special::isPdfOutdated:
                record.isPdfOutdated = rowread::isIntegerOne(row, name);
                break;
            case Special::isDemo:
                record.isDemo = rowread::isIntegerOne(row, name);
                break;
        }
    }
    // These two columns are outside columnTable(), so toMap does not write them. A record read
    // back from its own map has no offsets, and compares unequal to one that had them.
    record.createdAtOffset = utcOffsetOf(row, QStringLiteral("created_at_offset"));
    record.updatedAtOffset = utcOffsetOf(row, QStringLiteral("updated_at_offset"));
    const QString serverNumber = QStringLiteral("server_document_number");
    // A row without the column (the record's own map) tells nothing of it.
    record.numberProvisional = row.has(serverNumber) && isProvisionalNumber(row.value(serverNumber));
    return record;
}

// Runs the same index walk as fromMap in the opposite direction. Absent values still get an entry,
// so the map covers the full column list and not just the filled fields.
RowMap DocumentRecord::toMap(const AppPaths& paths) const {
    RowMap map;
    const QStringList& names = columns();
    for (qsizetype index = 0; index < names.size(); ++index) {
        const Column& column = columnTable()[static_cast<std::size_t>(index)];
        const QString& name = names[index];
        if (const auto* member = std::get_if<TextMember>(&column.mapping)) {
            map.set(name, this->*(*member));
            continue;
        }
        switch (std::get<Special>(column.mapping)) {
            case Special::id:
                map.set(name, id);
                break;
            case Special::documentType:
                map.set(name, storageText(documentType));
                break;
            case Special::documentNumber:
                // A null QString is replaced by an empty one, matching what fromMap gives for a
                // missing number.
                map.set(name, documentNumber.isNull() ? QString("") : documentNumber);
                break;
            case Special::status:
                map.set(name, storageValue(status));
                break;
            case Special::language:
                map.set(name, language);
                break;
            case Special::createdAt:
                map.set(name, createdAt.toIsoString());
                break;
            case Special::updatedAt:
                map.set(name, updatedAt.toIsoString());
                break;
            case Special::pdfGeneratedAt:
                map.set(name, dateTimeValue(pdfGeneratedAt));
                break;
            case Special::pdfPath:
                // With no path, a default SqlValue is set and store() is not called, since there
                // is nothing to dereference.
                map.set(name, pdfPath ? SqlValue(paths.store(*pdfPath)) : SqlValue());
                break;
            case Special::isPdfOutdated:
                map.set(name, isPdfOutdated);
                break;
            case Special::isDemo:
                map.set(name, isDemo);
                break;
        }
    }
    return map;
}

}  // namespace tobrin
