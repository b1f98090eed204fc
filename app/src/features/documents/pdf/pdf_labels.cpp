/*
 * Supplies the fixed wording of a PDF in English or Russian. The language is settled once in the
 * constructor, and nearly every label then goes through pick(), which chooses between the two
 * texts given side by side. The last three methods translate stored codes into labels, reusing the
 * plain label methods where the wording is the same. They differ in how they treat an unknown
 * code: a severity or signature type is printed as stored, a repair object type becomes the "-"
 * placeholder.
 */
#include "features/documents/pdf/pdf_labels.h"

#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

// Only the exact text "en" selects English; everything else, such as "EN", "de" or an empty text,
// gives Russian. english_ is computed from code_, and members are initialised in the order of
// their declaration, so code_ must stay declared before english_ in the class.
PdfLabels::PdfLabels(const QString& documentLanguage)
    : code_(documentLanguage == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("ru")),
      english_(code_ == QLatin1String("en")) {}

// Both texts are decoded as UTF-8, so this source file has to be stored and compiled with UTF-8
// literals or the Russian labels come out garbled. The English text is the first argument;
// swapping the two would compile without complaint.
QString PdfLabels::pick(const char* english, const char* russian) const {
    return QString::fromUtf8(english_ ? english : russian);
}

QString PdfLabels::generalInfo() const {
    return pick("General Information", "Общие сведения");
}
QString PdfLabels::company() const {
    return pick("Company", "Компания");
}
// Also the label for signatures stored as "customer", so a change of wording here shows up there
// as well.
QString PdfLabels::client() const {
    return pick("Client", "Клиент");
}
QString PdfLabels::responsible() const {
    return pick("Responsible person", "Ответственное лицо");
}
QString PdfLabels::employee() const {
    return pick("Employee", "Сотрудник");
}
QString PdfLabels::basis() const {
    return pick("Inspection basis", "Основание осмотра");
}
QString PdfLabels::location() const {
    return pick("Inspection location", "Место осмотра");
}
QString PdfLabels::date() const {
    return pick("Date", "Дата");
}
QString PdfLabels::repairObject() const {
    return pick("Repair object", "Объект ремонта");
}
QString PdfLabels::equipmentData() const {
    return pick("Equipment Data", "Данные техники");
}
QString PdfLabels::equipment() const {
    return pick("Equipment", "Техника");
}
QString PdfLabels::repairObjectType() const {
    return pick("Object type", "Тип объекта");
}
QString PdfLabels::repairObjectName() const {
    return pick("Part number or full unit / spare part name",
                "Артикул или полное наименование агрегата / запчасти");
}
// Also returned by repairObjectTypeLabel() for the custom type; the text a user entered for such
// an object is not part of this label.
QString PdfLabels::custom() const {
    return pick("Custom", "Свой вариант");
}
QString PdfLabels::legacyEquipmentData() const {
    return pick("Legacy equipment data", "Старые данные объекта");
}
QString PdfLabels::photosBeforeDefectInspection() const {
    return pick("Photos before defect inspection", "Фотографии перед дефектовкой");
}
QString PdfLabels::defectsSummary() const {
    return pick("Defects Summary Table", "Общая таблица дефектов");
}
QString PdfLabels::photos() const {
    return pick("Photos", "Фото");
}
QString PdfLabels::category() const {
    return pick("Category", "Категория");
}
QString PdfLabels::description() const {
    return pick("Description", "Описание");
}
QString PdfLabels::severity() const {
    return pick("Severity", "Критичность");
}
QString PdfLabels::defectDetails() const {
    return pick("Defect Details", "Детализация дефектов");
}
QString PdfLabels::defect() const {
    return pick("Defect", "Дефект");
}
QString PdfLabels::recommendation() const {
    return pick("Recommendation", "Рекомендация");
}
QString PdfLabels::comment() const {
    return pick("Comment", "Комментарий");
}
QString PdfLabels::conclusion() const {
    return pick("Conclusion", "Заключение");
}
QString PdfLabels::approval() const {
    return pick("Approval", "Согласование");
}
QString PdfLabels::status() const {
    return pick("Status", "Статус");
}
QString PdfLabels::inspectionStages() const {
    return pick("Inspection Stages", "Этапы осмотра");
}
QString PdfLabels::generalConclusion() const {
    return pick("General Conclusion", "Общий вывод");
}
QString PdfLabels::signatures() const {
    return pick("Signatures", "Подписи сторон");
}
QString PdfLabels::side() const {
    return pick("Side", "Сторона");
}
QString PdfLabels::name() const {
    return pick("Name / position", "ФИО / должность");
}
QString PdfLabels::signature() const {
    return pick("Signature", "Подпись");
}
// Shown for signatures stored as "contractor", whereas "executor" has its own, shorter label
// below.
QString PdfLabels::contractor() const {
    return pick("Contractor representative", "Представитель исполнителя");
}
QString PdfLabels::executor() const {
    return pick("Executor", "Исполнитель");
}
QString PdfLabels::owner() const {
    return pick("Machine owner", "Владелец техники");
}
QString PdfLabels::noPhotos() const {
    return pick("No photos", "Нет фотографий");
}
QString PdfLabels::photoUnavailable() const {
    return pick("Photo is unavailable", "Фотография недоступна");
}
QString PdfLabels::page() const {
    return pick("Page", "Страница");
}
QString PdfLabels::of() const {
    return pick("of", "из");
}
// The same in both languages, hence no pick(). The code translators below return it when there is
// nothing to show.
QString PdfLabels::empty() const {
    return QStringLiteral("-");
}

// No value, an empty text and "none" all give "-". The comparison is exact and nothing is trimmed,
// so "high" becomes "High" or "Высокая", while "HIGH" matches no case.
QString PdfLabels::severityValue(const std::optional<QString>& stored) const {
    if (!stored || stored->isEmpty() || *stored == QLatin1String("none")) {
        return empty();
    }
    const QString& value = *stored;
    if (value == QLatin1String("critical")) {
        return pick("Critical", "Критическая");
    }
    if (value == QLatin1String("high")) {
        return pick("High", "Высокая");
    }
    if (value == QLatin1String("medium")) {
        return pick("Medium", "Средняя");
    }
    if (value == QLatin1String("low")) {
        return pick("Low", "Низкая");
    }
    // An unknown code is shown as it was stored, in either language, so the reader still sees what
    // the document holds.
    return value;
}

// Parsing is left to repairObjectTypeFromStorage(), so unset, blank and unknown texts all arrive
// here as none and print "-". For example, "gearbox" gives "Gearbox" or "Редуктор", and "winch"
// gives "-". The titles are kept here rather than taken from AppLocalizations, so they follow the
// language given to this object. A new enum value needs a case here too, or it falls through to
// the "-" at the end.
QString PdfLabels::repairObjectTypeLabel(const std::optional<QString>& stored) const {
    const std::optional<RepairObjectType> type = repairObjectTypeFromStorage(stored);
    if (!type) {
        return empty();
    }
    switch (*type) {
        case RepairObjectType::hydraulicCylinder:
            return pick("Hydraulic cylinder", "Гидроцилиндр");
        case RepairObjectType::hydraulicDistributor:
            return pick("Hydraulic distributor", "Гидрораспределитель");
        case RepairObjectType::hydraulicMotor:
            return pick("Hydraulic motor", "Гидромотор");
        case RepairObjectType::hydraulicPump:
            return pick("Hydraulic pump", "Гидронасос");
        case RepairObjectType::gearbox:
            return pick("Gearbox", "Редуктор");
        case RepairObjectType::transferCase:
            return pick("Transfer case", "Раздаточная коробка");
        case RepairObjectType::custom:
            return custom();
    }
    return empty();
}

// The stored code and the label method differ in one case: "customer" maps to client().
QString PdfLabels::signatureTypeLabel(const QString& stored) const {
    if (stored == QLatin1String("contractor")) {
        return contractor();
    }
    if (stored == QLatin1String("customer")) {
        return client();
    }
    if (stored == QLatin1String("executor")) {
        return executor();
    }
    if (stored == QLatin1String("owner")) {
        return owner();
    }
    // An unknown signature type is printed as stored, and an empty one stays empty instead of
    // becoming "-".
    return stored;
}

}  // namespace tobrin
