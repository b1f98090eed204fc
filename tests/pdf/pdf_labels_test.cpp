/*
 * Pins the words printed in a PDF. PdfLabels settles its language once, from the code given to the
 * constructor, and its labels and lookups then answer in that language. Stored codes are
 * translated on an exact match only, and the lookups differ in what they do with the rest:
 * severity and signature side print an unknown word as it stands, while the repair object type
 * prints a dash.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../documents/qstring_printer.h"
#include "features/documents/pdf/pdf_labels.h"

namespace tobrin {
namespace {

// Shared by the tests below and const, so no test can affect another. The case structs have
// members of the same names: c.english is the expected text, english is the labels object.
const PdfLabels english(QStringLiteral("en"));
const PdfLabels russian(QStringLiteral("ru"));

TEST(PdfLabels, OnlyExactlyEnglishGivesEnglish) {
    struct Case {
        QString language;
        bool english;
    };
    // Case, region and spaces all count: "EN", "en-US" and " en" are not English. Everything that
    // is not exactly "en", the empty code included, becomes Russian.
    const std::vector<Case> cases = {
        {"en", true},   {"EN", false}, {"en-US", false}, {"en_GB", false},
        {" en", false}, {"ru", false}, {"", false},      {"de", false},
    };
    for (const Case& c : cases) {
        const PdfLabels labels(c.language);
        EXPECT_EQ(labels.isEnglish(), c.english) << c.language.toStdString();
        // The code returned is the language chosen, not the one passed in: "de" comes back as
        // "ru". The flag, the code and one real label are checked together so that they cannot
        // drift apart.
        EXPECT_EQ(labels.languageCode(), c.english ? QString("en") : QString("ru"))
            << c.language.toStdString();
        EXPECT_EQ(labels.noPhotos(), c.english ? QString("No photos") : QString("Нет фотографий"))
            << c.language.toStdString();
    }
}

TEST(PdfLabels, EveryLabelInBothLanguages) {
    using Getter = std::function<QString(const PdfLabels&)>;
    // std::function wraps the pointer to a member, so c.get(english) calls that label on the
    // object passed in. This fits const members that take no arguments.
    struct Case {
        Getter get;
        const char* english;
        const char* russian;
    };
    // One row per label, with its English and Russian wording. A label added to PdfLabels is
    // checked once it has a row here. The dash of empty() is the same in both languages and is
    // also what the lookups below print for a missing value.
    const std::vector<Case> cases = {
        {&PdfLabels::generalInfo, "General Information", "Общие сведения"},
        {&PdfLabels::company, "Company", "Компания"},
        {&PdfLabels::client, "Client", "Клиент"},
        {&PdfLabels::responsible, "Responsible person", "Ответственное лицо"},
        {&PdfLabels::employee, "Employee", "Сотрудник"},
        {&PdfLabels::basis, "Inspection basis", "Основание осмотра"},
        {&PdfLabels::location, "Inspection location", "Место осмотра"},
        {&PdfLabels::date, "Date", "Дата"},
        {&PdfLabels::repairObject, "Repair object", "Объект ремонта"},
        {&PdfLabels::equipmentData, "Equipment Data", "Данные техники"},
        {&PdfLabels::equipment, "Equipment", "Техника"},
        {&PdfLabels::repairObjectType, "Object type", "Тип объекта"},
        {&PdfLabels::repairObjectName, "Part number or full unit / spare part name",
         "Артикул или полное наименование агрегата / запчасти"},
        {&PdfLabels::custom, "Custom", "Свой вариант"},
        {&PdfLabels::legacyEquipmentData, "Legacy equipment data", "Старые данные объекта"},
        {&PdfLabels::photosBeforeDefectInspection, "Photos before defect inspection",
         "Фотографии перед дефектовкой"},
        {&PdfLabels::defectsSummary, "Defects Summary Table", "Общая таблица дефектов"},
        {&PdfLabels::photos, "Photos", "Фото"},
        {&PdfLabels::category, "Category", "Категория"},
        {&PdfLabels::description, "Description", "Описание"},
        {&PdfLabels::severity, "Severity", "Критичность"},
        {&PdfLabels::defectDetails, "Defect Details", "Детализация дефектов"},
        {&PdfLabels::defect, "Defect", "Дефект"},
        {&PdfLabels::recommendation, "Recommendation", "Рекомендация"},
        {&PdfLabels::comment, "Comment", "Комментарий"},
        {&PdfLabels::conclusion, "Conclusion", "Заключение"},
        {&PdfLabels::approval, "Approval", "Согласование"},
        {&PdfLabels::status, "Status", "Статус"},
        {&PdfLabels::inspectionStages, "Inspection Stages", "Этапы осмотра"},
        {&PdfLabels::generalConclusion, "General Conclusion", "Общий вывод"},
        {&PdfLabels::signatures, "Signatures", "Подписи сторон"},
        {&PdfLabels::side, "Side", "Сторона"},
        {&PdfLabels::name, "Name / position", "ФИО / должность"},
        {&PdfLabels::signature, "Signature", "Подпись"},
        {&PdfLabels::contractor, "Contractor representative", "Представитель исполнителя"},
        {&PdfLabels::executor, "Executor", "Исполнитель"},
        {&PdfLabels::owner, "Machine owner", "Владелец техники"},
        {&PdfLabels::noPhotos, "No photos", "Нет фотографий"},
        {&PdfLabels::photoUnavailable, "Photo is unavailable", "Фотография недоступна"},
        {&PdfLabels::page, "Page", "Страница"},
        {&PdfLabels::of, "of", "из"},
        {&PdfLabels::empty, "-", "-"},
    };
    for (const Case& c : cases) {
        // The expected texts are UTF-8 bytes, so they are decoded before the comparison; otherwise
        // the Cyrillic would not match.
        EXPECT_EQ(c.get(english), QString::fromUtf8(c.english));
        EXPECT_EQ(c.get(russian), QString::fromUtf8(c.russian));
    }
}

// The Russian column is the telling one. For "High" the English answer looks the same whether it
// was translated or passed through, but in Russian it stays "High" instead of "Высокая", which
// proves that the match is case-sensitive.
TEST(PdfLabels, SeverityIsTranslatedOnlyOnAnExactMatch) {
    struct Case {
        std::optional<QString> stored;
        const char* english;
        const char* russian;
    };
    // "none", an empty text and no value all print a dash. Nothing is trimmed, so " low" keeps its
    // space and three spaces stay three spaces, and text typed by hand prints as it was stored.
    const std::vector<Case> cases = {
        {QString("critical"), "Critical", "Критическая"},
        {QString("high"), "High", "Высокая"},
        {QString("medium"), "Medium", "Средняя"},
        {QString("low"), "Low", "Низкая"},
        {QString("none"), "-", "-"},
        {QString(""), "-", "-"},
        {std::nullopt, "-", "-"},
        {QString("High"), "High", "High"},
        {QString(" low"), " low", " low"},
        {QString("None"), "None", "None"},
        {QString("   "), "   ", "   "},
        {QString("очень высокая"), "очень высокая", "очень высокая"},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message; a missing value has no text of its own and shows as
        // (none).
        const std::string name = c.stored.value_or("(none)").toStdString();
        EXPECT_EQ(english.severityValue(c.stored), QString::fromUtf8(c.english)) << name;
        EXPECT_EQ(russian.severityValue(c.stored), QString::fromUtf8(c.russian)) << name;
    }
}

// Unlike severity, a type that is not recognised is not shown to the reader: "crane" prints a
// dash, where the severity lookup would have printed the word itself.
TEST(PdfLabels, RepairObjectTypesByTheirStorageText) {
    struct Case {
        std::optional<QString> stored;
        const char* english;
        const char* russian;
    };
    // Matching is exact here too, so " gearbox" and "Gearbox" end as a dash. The stored word
    // "custom" is a known type and gets the same wording as the custom label above.
    const std::vector<Case> cases = {
        {QString("hydraulic_cylinder"), "Hydraulic cylinder", "Гидроцилиндр"},
        {QString("hydraulic_distributor"), "Hydraulic distributor", "Гидрораспределитель"},
        {QString("hydraulic_motor"), "Hydraulic motor", "Гидромотор"},
        {QString("hydraulic_pump"), "Hydraulic pump", "Гидронасос"},
        {QString("gearbox"), "Gearbox", "Редуктор"},
        {QString("transfer_case"), "Transfer case", "Раздаточная коробка"},
        {QString("custom"), "Custom", "Свой вариант"},
        {QString(" gearbox"), "-", "-"},
        {QString("Gearbox"), "-", "-"},
        {QString("   "), "-", "-"},
        {QString(""), "-", "-"},
        {std::nullopt, "-", "-"},
        {QString("crane"), "-", "-"},
    };
    for (const Case& c : cases) {
        const std::string name = c.stored.value_or("(none)").toStdString();
        EXPECT_EQ(english.repairObjectTypeLabel(c.stored), QString::fromUtf8(c.english)) << name;
        EXPECT_EQ(russian.repairObjectTypeLabel(c.stored), QString::fromUtf8(c.russian)) << name;
    }
}

// This lookup takes a plain string, so there is no missing value to cover, and an empty type stays
// empty instead of becoming a dash.
TEST(PdfLabels, SignatureSidesByTheirStoredType) {
    struct Case {
        QString stored;
        const char* english;
        const char* russian;
    };
    // The stored word and the printed one can differ: "customer" prints as Client or Клиент, while
    // a stored "client" is unknown and stays "client" in both languages. "Executor" with a capital
    // is unknown as well, which only the Russian column can show.
    const std::vector<Case> cases = {
        {"contractor", "Contractor representative", "Представитель исполнителя"},
        {"customer", "Client", "Клиент"},
        {"executor", "Executor", "Исполнитель"},
        {"owner", "Machine owner", "Владелец техники"},
        // Stored words without a side of their own print as they are.
        {"client", "client", "client"},
        {"company", "company", "company"},
        {"Executor", "Executor", "Executor"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(english.signatureTypeLabel(c.stored), QString::fromUtf8(c.english))
            << c.stored.toStdString();
        EXPECT_EQ(russian.signatureTypeLabel(c.stored), QString::fromUtf8(c.russian))
            << c.stored.toStdString();
    }
}

}  // namespace
}  // namespace tobrin
