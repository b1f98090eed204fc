/*
 * Holds the column tables that templates, exports and imports share, and answers questions about
 * them. Each data type maps to one constant array, and the order of its entries is the order of
 * the header. Validation looks up required columns and allowed values here, and recognises
 * untouched template cells by the hint text built here.
 */
#include "features/excel/data/excel_schema.h"

namespace tobrin {

namespace {

// Validation turns "company" into "organization" and "person" into "private_person" before it
// checks the value.
constexpr const char* kClientTypes[] = {"organization", "private_person", "person", "company"};
constexpr const char* kSeverities[] = {"low", "medium", "high", "critical"};
// Keep in step with boolString in the validation service: a word listed only here would pass the
// check without becoming "true" or "false".
constexpr const char* kBooleans[] = {"true", "false", "1", "0", "yes", "no", "да", "нет"};

constexpr ExcelColumnDefinition text(const char* key, bool required = false) {
    return {key, required, "string", {}};
}

// No name is marked required, because which one is needed depends on client_type; validation
// checks that itself and falls back on "name", then "client_name".
constexpr ExcelColumnDefinition kClients[] = {
    {"client_type", false, "string", kClientTypes},
    text("organization_name"),
    text("full_name"),
    text("inn"),
    text("phone"),
    text("email"),
    text("contact_person"),
    text("comment"),
    text("name"),
    text("client_name"),
    text("contact_position"),
    text("address"),
    text("registration_number"),
};

// With no required column, a missing header is never fatal here; a row without brand, model, VIN,
// chassis or serial number only gets a warning.
constexpr ExcelColumnDefinition kEquipment[] = {
    text("client_name"),
    text("client_inn"),
    text("equipment_type"),
    text("brand"),
    text("model"),
    text("vin"),
    text("chassis_number"),
    text("serial_number"),
    text("state_number"),
    text("inventory_number"),
    {"operating_hours", false, "number_or_string", {}},
    text("comment"),
};

// A sheet with rows but no defect_name header is refused whole, while an empty defect_name cell
// fails just its row.
constexpr ExcelColumnDefinition kDefectTemplates[] = {
    text("category"),
    text("defect_name", true),
    text("defect_description"),
    text("default_recommendation"),
    {"severity", false, "string", kSeverities},
    text("object_group"),
    {"is_active", false, "boolean", kBooleans},
    text("comment"),
};

constexpr ExcelColumnDefinition kDocuments[] = {
    text("document_number", true),
    text("document_type"),
    text("status"),
    text("created_at"),
    text("updated_at"),
    text("client_name"),
    text("equipment_name"),
    text("employee_name"),
    text("inspection_location"),
    text("pdf_path"),
    text("is_pdf_outdated"),
};

constexpr ExcelColumnDefinition kDefectsReport[] = {
    text("document_number", true),
    text("document_date"),
    text("client_name"),
    text("equipment_name"),
    text("defect_number"),
    text("object_group"),
    text("category"),
    text("description"),
    text("severity"),
    text("recommendation"),
    text("comment"),
    text("photo_count"),
};

}  // namespace

// The comparison is case-sensitive, so the caller lowers the text first: "high" is found among the
// severities, "High" is not. The column's type is not looked at.
bool ExcelColumnDefinition::allows(const QString& lowerCased) const {
    if (allowedValues.empty()) {
        return true;
    }
    for (const char* allowed : allowedValues) {
        // The boolean words include Cyrillic ones, which Latin-1 decoding would garble.
        if (lowerCased == QString::fromUtf8(allowed)) {
            return true;
        }
    }
    return false;
}

// The spans point at constant arrays that live as long as the program, so callers may keep them.
std::span<const ExcelColumnDefinition> ExcelSchema::columns(ExcelDataType type) {
    switch (type) {
        case ExcelDataType::clients:
            return kClients;
        case ExcelDataType::equipment:
            return kEquipment;
        case ExcelDataType::defectTemplates:
            return kDefectTemplates;
        case ExcelDataType::documents:
            return kDocuments;
        case ExcelDataType::defectsReport:
            return kDefectsReport;
    }
    // Reached only by a value that matches none of the cases.
    return kClients;
}

QStringList ExcelSchema::keys(ExcelDataType type) {
    QStringList keys;
    for (const ExcelColumnDefinition& column : columns(type)) {
        keys.append(column.keyText());
    }
    return keys;
}

// For severity this gives "optional; string; low|medium|high|critical", for defect_name "required;
// string". Validation treats a cell equal to this text as empty, so after a change of wording the
// hints in templates already handed out no longer match.
QString ExcelSchema::hint(const ExcelColumnDefinition& column) {
    QStringList parts{column.required ? QStringLiteral("required") : QStringLiteral("optional"),
                      QString::fromLatin1(column.type)};
    if (!column.allowedValues.empty()) {
        QStringList allowed;
        for (const char* value : column.allowedValues) {
            allowed.append(QString::fromUtf8(value));
        }
        parts.append(allowed.join(QLatin1Char('|')));
    }
    return parts.join(QStringLiteral("; "));
}

}  // namespace tobrin
