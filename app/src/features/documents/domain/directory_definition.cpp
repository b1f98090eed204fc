#include "features/documents/domain/directory_definition.h"

#include "core/app_error.h"

namespace tobrin {

QStringList DirectoryDefinition::fieldColumns() const {
    QStringList columns;
    for (const DirectoryField& field : fields) {
        columns.append(field.column);
    }
    return columns;
}

namespace {

DirectoryField field(const char* column, const QString& label, int lines = 1) {
    return DirectoryField{QString::fromLatin1(column), label, false, lines};
}

DirectoryField requiredField(const char* column, const QString& label) {
    return DirectoryField{QString::fromLatin1(column), label, true, 1};
}

QList<DirectoryDefinition> buildDefinitions() {
    return {
        {"companies",
         "name",
         QStringLiteral("address"),
         {requiredField("name", QStringLiteral("Название")),
          field("registration_number", QStringLiteral("ИНН / рег. номер")),
          field("address", QStringLiteral("Адрес"), 2), field("phone", QStringLiteral("Телефон")),
          field("email", QStringLiteral("Email")), field("website", QStringLiteral("Сайт")),
          field("logo_path", QStringLiteral("Путь к логотипу")),
          field("primary_color", QStringLiteral("Основной цвет")),
          field("secondary_color", QStringLiteral("Дополнительный цвет")),
          field("footer_text", QStringLiteral("Текст подвала"), 2),
          field("document_number_template", QStringLiteral("Шаблон номера"))}},
        {"clients",
         "name",
         QStringLiteral("contact_person"),
         {field("client_type", "clientType"), requiredField("name", "clientName"),
          field("inn", "registrationNumber"), field("address", "address", 2), field("phone", "phone"),
          field("email", "email"), field("contact_person", "contactPerson"),
          field("contact_position", "contactPosition"), field("comment", "comment", 3)}},
        {"equipment",
         "model",
         QStringLiteral("state_number"),
         {field("client_id", QStringLiteral("ID клиента")), field("equipment_type", QStringLiteral("Тип техники")),
          field("brand", QStringLiteral("Марка")), requiredField("model", QStringLiteral("Модель")),
          field("vin", QStringLiteral("VIN")), field("chassis_number", QStringLiteral("Номер шасси")),
          field("serial_number", QStringLiteral("Серийный номер")),
          field("state_number", QStringLiteral("Гос. номер")),
          field("inventory_number", QStringLiteral("Инвентарный номер")),
          field("operating_hours", QStringLiteral("Моточасы")),
          field("comment", QStringLiteral("Комментарий"), 3)}},
        {"employees",
         "full_name",
         QStringLiteral("position"),
         {field("company_id", QStringLiteral("Компания")), requiredField("full_name", QStringLiteral("ФИО")),
          field("position", QStringLiteral("Должность / специальность")),
          field("phone", QStringLiteral("Телефон")), field("email", "email"), field("comment", "comment", 2),
          field("is_primary", "primary_executor"), field("registration_code", "employee_registration_code")}},
        {"responsibles",
         "full_name",
         QStringLiteral("position"),
         {field("client_id", "client"), requiredField("full_name", "fullName"), field("position", "position"),
          field("phone", "phone"), field("email", "email"), field("comment", "comment", 2)}},
        {"defect_categories", "name", std::nullopt, {requiredField("name", "category")}},
        {"repair_object_types", "name", std::nullopt, {requiredField("name", "repair_object_type")}},
        {"defect_templates",
         "defect_name",
         QStringLiteral("category"),
         {field("category", QStringLiteral("Категория")),
          requiredField("defect_name", QStringLiteral("Название дефекта")),
          field("defect_description", QStringLiteral("Описание"), 3),
          field("default_recommendation", QStringLiteral("Рекомендация"), 3),
          field("severity", QStringLiteral("Критичность")),
          field("object_group", QStringLiteral("Группа объекта")),
          field("comment", QStringLiteral("Комментарий"), 3)}},
        {"parts",
         "name",
         QStringLiteral("article_number"),
         {requiredField("article_number", QStringLiteral("Артикул")),
          requiredField("name", QStringLiteral("Название")),
          field("unit", QStringLiteral("Единица измерения")), field("unit_price", QStringLiteral("Цена за единицу")),
          field("stock_quantity", QStringLiteral("Остаток на складе")),
          field("supplier", QStringLiteral("Поставщик")), field("comment", QStringLiteral("Комментарий"), 2)}},
    };
}

}  // namespace

const QList<DirectoryDefinition>& DirectoryDefinitions::all() {
    static const QList<DirectoryDefinition> definitions = buildDefinitions();
    return definitions;
}

const DirectoryDefinition* DirectoryDefinitions::find(const QString& table) {
    for (const DirectoryDefinition& definition : all()) {
        if (definition.table == table) {
            return &definition;
        }
    }
    return nullptr;
}

const DirectoryDefinition& DirectoryDefinitions::get(const QString& table) {
    if (const DirectoryDefinition* definition = find(table)) {
        return *definition;
    }
    throw ArgumentError(QStringLiteral("Unsupported directory (table: %1)").arg(table.left(60)));
}

}  // namespace tobrin
