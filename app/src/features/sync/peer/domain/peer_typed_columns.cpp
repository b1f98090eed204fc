/*
 * Decides for a table and column whether its content is a person's work: typed text, marks drawn
 * on a photo, or neither. The answer comes from a fixed list turned into a hash of sets on first
 * use and only read afterwards. Drawn marks are a single special case, tested before the list. An
 * unknown table or column gives none and no error, so a new column that people type into must be
 * added to the list to be counted.
 */
#include "features/sync/peer/domain/peer_typed_columns.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace tobrin {

namespace {

// One line of the list below, used only while the hash is built. The table name is a plain pointer
// to a literal; the columns are given as a list because that is easy to write out, and become a
// set for the lookup.
struct TypedColumns {
    const char* table;
    QStringList columns;
};

// Table by table, the columns a person types. A column not named here is never counted as their work.
const QHash<QString, QSet<QString>>& typedColumns() {
    // The lambda runs once, on the first call, and the language makes later or simultaneous
    // callers wait for it to finish. After that the hash never changes.
    static const QHash<QString, QSet<QString>> table = [] {
        // Columns are listed under their table because the same name can mean different things:
        // "name" is typed in "clients" but is not listed for "employees", which has "full_name"
        // instead.
        const TypedColumns lists[] = {
            {"companies",
             {"name", "inn", "registration_number", "address", "phone", "email", "website", "footer_text",
              "document_number_template"}},
            {"clients",
             {"name", "inn", "address", "phone", "email", "contact_person", "contact_position", "comment"}},
            {"equipment",
             {"equipment_type", "brand", "model", "vin", "chassis_number", "serial_number", "state_number",
              "inventory_number", "operating_hours", "comment"}},
            {"employees", {"full_name", "position", "phone", "email", "comment"}},
            {"responsibles", {"full_name", "position", "phone", "email", "comment"}},
            {"defect_templates",
             {"category", "defect_name", "defect_description", "default_recommendation", "severity",
              "object_group", "comment"}},
            {"defect_categories", {"name"}},
            {"repair_object_types", {"name"}},
            {"parts",
             {"article_number", "name", "unit", "unit_price", "stock_quantity", "supplier", "comment"}},
            {"documents",
             {"inspection_basis",
              "inspection_location",
              "responsible_person_name",
              "responsible_person_position",
              "responsible_person_phone",
              "responsible_person_email",
              "responsible_person_comment",
              "employee_name",
              "employee_position",
              "employee_phone",
              "employee_email",
              "employee_comment",
              "general_photo_comment",
              "conclusion",
              "agreement_comment",
              "repair_object_custom_type",
              "repair_object_name",
              "repair_object_comment",
              "work_order_request_date",
              "work_order_customer_contact",
              "work_order_owner_contact",
              "work_order_customer_phone",
              "work_order_owner_phone",
              "work_order_executor_contact",
              "work_order_service_mechanic_name",
              "work_order_service_mechanic_position",
              "work_order_service_mechanic_phone",
              "work_order_brand",
              "work_order_machine_type_model_article",
              "work_order_chassis_or_serial_number",
              "work_order_operating_hours",
              "work_order_client_reported_issue",
              "work_order_note",
              "completion_works",
              "completion_cost",
              "completion_period",
              "act_warranty_work",
              "act_paid_work",
              "act_start_date",
              "act_end_date",
              "act_commissioning_date",
              "act_warranty_period_from",
              "act_warranty_period_to",
              "external_employee_name",
              "external_employee_position",
              "external_employee_phone",
              "external_employee_comment"}},
            {"defects", {"object_group", "category", "description", "severity", "recommendation", "comment"}},
            {"inspection_stages", {"title", "comment", "conclusion"}},
            {"work_order_operations", {"defect_reason", "operation_name", "labor_hours"}},
            {"work_order_cost_lines", {"name", "unit", "quantity", "unit_price", "total_price"}},
            {"work_order_materials", {"article_or_name", "unit", "quantity", "unit_price", "total_price"}},
            {"work_order_periods", {"work_date", "start_time", "end_time", "comment"}},
            {"document_photos", {"comment"}},
            {"signatures", {"person_name", "person_position"}},
        };
        QHash<QString, QSet<QString>> built;
        for (const TypedColumns& list : lists) {
            // Each table may stand in the list only once: a second entry of the same name would
            // replace the first one's columns, not add to them. The names are copied into QString
            // keys.
            built.insert(QLatin1String(list.table), QSet<QString>(list.columns.begin(), list.columns.end()));
        }
        return built;
    }();
    // Callers get the one shared hash by reference. The lookup below relies on that, since it
    // compares an iterator from one call with the end from another, and both must belong to the
    // same hash.
    return table;
}

}  // namespace

// Names are compared exactly, including case. For example, ("clients", "phone") gives typed,
// ("clients", "id") gives none because the column is not listed, and a table that is not listed
// gives none for each of its columns.
PersonEntry personEntryOf(const QString& table, const QString& column) {
    // This table is not in the list, so its other columns fall through to none; only the column
    // that holds the marks counts.
    if (table == QLatin1String("photo_annotations") && column == QLatin1String("json_data")) {
        return PersonEntry::drawn;
    }
    // The test against the end has to come first, because an iterator at the end has no set to
    // ask.
    const auto columns = typedColumns().constFind(table);
    return columns != typedColumns().constEnd() && columns->contains(column) ? PersonEntry::typed
                                                                             : PersonEntry::none;
}

}  // namespace tobrin
