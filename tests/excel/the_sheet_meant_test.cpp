// The import reads the sheet and the header row the person means, takes a record that two rows find by
// different keys as one, reads back the program's own exports of any size, and says what a row says in
// the interface's language.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "core/l10n/app_localizations.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/domain/identifier_keys.h"
#include "features/excel/presentation/import_preview_screen.h"
#include "features/excel/presentation/import_row_messages.h"

using namespace tobrin;
using test::row;

namespace {

ExcelImportPreview previewFile(test::ExcelEnv& env, const QString& file,
                               DuplicateMode mode = DuplicateMode::skipDuplicates,
                               ExcelDataType type = ExcelDataType::clients) {
    return env.services.importService().preview(mode, file, type);
}

QString writeSheets(test::ExcelEnv& env, const QString& name, const std::vector<XlsxSheet>& sheets) {
    const QString path = env.db.dir.filePath(name);
    XlsxWorkbookService().writeWorkbook(path, sheets);
    return path;
}

const QStringList kHeader = {"organization_name", "inn", "phone", "email", "comment"};
const std::vector<QStringList> kData = {{"ООО «Альфа»", "7701000001", "+7 900 000-00-01", "a@alfa.ru", "first"},
                                        {"ООО «Бета»", "7701000002", "+7 900 000-00-02", "b@beta.ru", "second"}};

std::vector<QStringList> withHeader(std::vector<QStringList> above, const QStringList& header) {
    above.push_back(header);
    for (const QStringList& data : kData) {
        above.push_back(data);
    }
    return above;
}

}  // namespace

// A help sheet before the data names one column (in its second row, or in its first with lines of help
// under it): the data sheet, which names the most columns above data, is read, and the preview says which.
TEST(ExcelTheSheetMeant, AHelpSheetIsNotTheData) {
    const std::vector<QStringList> helpAlone = {{"Инструкция по заполнению"},
                                               {"inn", "ИНН клиента: 10 или 12 цифр"}};
    const std::vector<QStringList> helpWithLines = {{"inn", "ИНН клиента"},
                                                    {"Заполните лист «Клиенты»", ""},
                                                    {"Телефон пишите с кодом города", ""}};
    const struct {
        const char* label;
        QString helpName;
        std::vector<QStringList> help;
    } layouts[] = {{"a title, then one column named", QStringLiteral("Инструкция"), helpAlone},
                   {"one column named, lines of help under it", QStringLiteral("Справка"), helpWithLines}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.label);
        test::ExcelEnv env;
        const QString file = writeSheets(
            env, "help.xlsx", {{layout.helpName, layout.help}, {QStringLiteral("Клиенты"), withHeader({}, kHeader)}});
        const ExcelImportPreview preview = previewFile(env, file);
        ASSERT_FALSE(preview.fatalError);
        EXPECT_EQ(preview.sheetName, QStringLiteral("Клиенты"));
        EXPECT_EQ(preview.sheetChoice, ExcelSheetChoice::columns);
        EXPECT_EQ(preview.headerRow, 1);
        ASSERT_EQ(preview.rowsTotal(), 2);
        EXPECT_EQ(preview.rows[0].values.text(u"inn"), QStringLiteral("7701000001"));
        EXPECT_TRUE(preview.canImport());
        const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
        EXPECT_TRUE(ImportPreviewScreen::notes(ru, preview).join('\n').contains(QStringLiteral("«Клиенты»")));
    }
}

// A legend row listing the column keys (after «Поля:», or all eight of a list over a five-column header)
// is not the header: the row with data under it is, whatever the legend names more. Two rows as good as
// each other: the first is read and the preview says so.
TEST(ExcelTheSheetMeant, ALegendIsNotTheHeader) {
    const QStringList allKeys = {"client_type", "organization_name", "full_name", "inn",
                                 "phone",       "email",             "contact_person", "comment"};
    const struct {
        const char* label;
        std::vector<QStringList> rows;
        int headerRow;
    } cases[] = {
        {"«Поля:» and the keys", withHeader({{"Список клиентов"}, QStringList{"Поля:"} + allKeys}, kHeader), 3},
        {"all eight keys above a five-column header", withHeader({allKeys, {}}, kHeader), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ExcelEnv env;
        const QString file = writeSheets(env, "legend.xlsx", {{QStringLiteral("clients"), c.rows}});
        const ExcelImportPreview preview = previewFile(env, file);
        ASSERT_FALSE(preview.fatalError);
        EXPECT_EQ(preview.headerRow, c.headerRow);
        EXPECT_EQ(preview.tiedHeaderRow, 0);
        ASSERT_EQ(preview.rowsTotal(), 2);
        EXPECT_EQ(preview.rowsErrors(), 0) << preview.rows[0].messages.join("; ").toStdString();
        EXPECT_EQ(preview.rows[1].values.text(u"organization_name"), QStringLiteral("ООО «Бета»"));
        EXPECT_EQ(preview.rows[1].values.text(u"phone"), QStringLiteral("+7 900 000-00-02"));
    }

    // The header repeated under the first data row: both stand above data and name as many columns.
    test::ExcelEnv env;
    std::vector<QStringList> rows = {kHeader, kData[0], kHeader, kData[1]};
    const QString file = writeSheets(env, "tie.xlsx", {{QStringLiteral("clients"), rows}});
    const ExcelImportPreview preview = previewFile(env, file);
    EXPECT_EQ(preview.headerRow, 1);
    EXPECT_EQ(preview.tiedHeaderRow, 3);
    const auto en = AppLocalizations(QLocale(QStringLiteral("en")));
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    EXPECT_TRUE(ImportPreviewScreen::notes(en, preview).join('\n').contains(
        QStringLiteral("Rows 1 and 3 both name this list's columns above data: row 1 was read as the header.")));
    EXPECT_TRUE(ImportPreviewScreen::notes(ru, preview).join('\n').contains(QStringLiteral("Строки 1 и 3")));
}

// Row 2 finds the stored client by INN, row 3 (no INN) finds the same client by name and phone with another
// comment: one client, the first row used and the later flagged. Imported three times, the first import
// writes the first row only; the second and third write nothing.
TEST(ExcelOneRecordByTwoKeys, IsOneClientAndAnUnchangedFileWritesNothing) {
    test::ExcelEnv env;
    const QString id = env.insertClient(QStringLiteral("ООО «Альфа»"), QStringLiteral("7701000001"),
                                        QStringLiteral("+7 900 000-00-01"));
    const QString file = writeSheets(
        env, "two_keys.xlsx",
        {{QStringLiteral("clients"),
          {{"organization_name", "inn", "phone", "comment"},
           {"ООО «Альфа»", "7701000001", "+7 900 000-00-01", "по ИНН"},
           {"ООО «Альфа»", "", "8 (900) 000-00-01", "по имени и телефону"}}}});
    const auto revOf = [&] {
        return env.count("SELECT rev FROM clients WHERE id = ?", {id});
    };
    for (int import = 1; import <= 3; ++import) {
        SCOPED_TRACE(import);
        const ExcelImportPreview preview = previewFile(env, file, DuplicateMode::updateExisting);
        ASSERT_EQ(preview.rowsTotal(), 2);
        EXPECT_EQ(preview.rows[1].status, ImportRowStatus::willSkip);
        EXPECT_EQ(preview.rows[1].messages.last(),
                  QStringLiteral("Same record as row 2, found by another key: only the first of these rows is used"));
        EXPECT_TRUE(preview.rows[0].messages.contains(
            QStringLiteral("Same record as row 3, found by another key: only the first of these rows is used")));
        const qint64 before = revOf();
        const ImportApplyResult result = env.services.importApply().apply(preview);
        EXPECT_EQ(result.updated, import == 1 ? 1 : 0);
        EXPECT_EQ(revOf(), import == 1 ? before + 1 : before);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE comment = 'по ИНН'"), 1);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 1);
    }
}

// Two rows of one file name a record nothing stores yet by different keys (an INN, then the name and phone; a
// VIN, then the brand, model and plate): one record is made from the first, the later row is flagged as for a
// repeated key, and the same file imported again writes nothing. Rows that differ in their key stay two.
TEST(ExcelOneRecordByTwoKeys, TwoRowsOfANewRecordMakeOneAndASecondImportWritesNothing) {
    const struct {
        const char* label;
        ExcelDataType type;
        const char* table;
        std::vector<QStringList> rows;
        int records;  // made by the first import
        bool flagged;  // the third data row names the record of the first
    } cases[] = {
        {"client: INN, then name and phone", ExcelDataType::clients, "clients",
         {{"organization_name", "inn", "phone", "comment"},
          {"ООО «Альфа»", "7701000001", "+7 900 000-00-01", "по ИНН"},
          {"ООО «Бета»", "7701000002", "+7 900 000-00-02", "другой"},
          {"ООО «альфа»", "", "8 (900) 000-00-01", "по имени и телефону"}},
         2, true},
        {"client: another INN under the same name and phone", ExcelDataType::clients, "clients",
         {{"organization_name", "inn", "phone", "comment"},
          {"ООО «Альфа»", "7701000001", "+7 900 000-00-01", "первый"},
          {"ООО «Бета»", "7701000002", "+7 900 000-00-02", "другой"},
          {"ООО «Альфа»", "7701000003", "+7 900 000-00-01", "филиал"}},
         3, false},
        {"equipment: VIN, then brand, model and plate", ExcelDataType::equipment, "equipment",
         {{"equipment_type", "brand", "model", "vin", "state_number", "comment"},
          {"truck", "КАМАЗ", "65115", "XTC65115012345678", "А123ВС77", "по VIN"},
          {"truck", "КАМАЗ", "43118", "XTC43118012345678", "В456ОР77", "другой"},
          {"truck", "камаз", "65115", "", "а123вс 77 RUS", "по номеру"}},
         2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ExcelEnv env;
        const QString file =
            writeSheets(env, "new_twice.xlsx", {{excelDataTypeStorageValue(c.type), c.rows}});
        const QString records = QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(c.table));
        for (int import = 1; import <= 2; ++import) {
            SCOPED_TRACE(import);
            const ExcelImportPreview preview = previewFile(env, file, DuplicateMode::updateExisting, c.type);
            ASSERT_EQ(preview.rowsTotal(), 3);
            ASSERT_EQ(preview.rowsErrors(), 0) << preview.rows[2].messages.join("; ").toStdString();
            const QString flag =
                QStringLiteral("Same record as row 2, found by another key: only the first of these rows is used");
            EXPECT_EQ(preview.rows[2].status == ImportRowStatus::willSkip, c.flagged || import == 2);
            EXPECT_EQ(preview.rows[2].messages.contains(flag), c.flagged);
            const qint64 outboxBefore = env.count("SELECT COUNT(*) FROM sync_outbox");
            const ImportApplyResult result = env.services.importApply().apply(preview);
            EXPECT_EQ(env.count(records), c.records);
            if (import == 1) {
                EXPECT_EQ(result.success, c.records);
            } else {
                EXPECT_EQ(result.success + result.updated, 0);
                EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), outboxBefore);
            }
        }
    }
}

// Phones written with the city code only or with an extension, VINs with a letter no VIN holds and plates
// with the country mark are the same numbers as the stored ones; the VIN is flagged.
TEST(ExcelOneRecordByTwoKeys, LookAlikeNumbersMatchTheStoredOnes) {
    const struct {
        const char* typed;
        const char* stored;
        QString (*key)(const QString&);
    } same[] = {
        {"(495) 123-45-67", "+7 495 123-45-67", phoneKey},
        {"+7 495 123-45-67 доб. 12", "8 (495) 123-45-67", phoneKey},
        {"8 495 1234567 ext. 3", "74951234567", phoneKey},
        {"X7LHSRHGN0Q123456", "X7LHSRHGN00123456", vinKey},
        {"WDB9O6I33IN123456", "WDB906133IN123456", vinKey},
        {"А123ВС77 RUS", "А123ВС77", plateKey},
        {"a123bc 77 рус", "А123ВС77", plateKey},
    };
    for (const auto& c : same) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(c.key(QString::fromUtf8(c.typed)), c.key(QString::fromUtf8(c.stored)));
    }
    // Other numbers stay other.
    EXPECT_NE(phoneKey(QStringLiteral("(495) 123-45-67")), phoneKey(QStringLiteral("(495) 123-45-68")));
    EXPECT_NE(plateKey(QStringLiteral("RUS")), QString());
    EXPECT_NE(vinKey(QStringLiteral("X7LHSRHGN00123456")), vinKey(QStringLiteral("X7LHSRHGN00123457")));

    test::ExcelEnv env;
    env.insertClient(QStringLiteral("Альфа"), {}, QStringLiteral("+7 495 123-45-67"));
    env.connection()->execute(
        "INSERT INTO equipment (id, brand, model, vin, state_number, created_at, updated_at) VALUES "
        "('eq-vin', 'Volvo', 'FH', 'X7LHSRHGN00123456', NULL, 'x', 'x'), "
        "('eq-plate', 'КАМАЗ', '65115', NULL, 'А123ВС77', 'x', 'x')");
    const ExcelImportPreview clients = env.previewOf(
        ExcelDataType::clients, DuplicateMode::skipDuplicates,
        {row({{"name", "Альфа"}, {"phone", "(495) 123-45-67 доб. 12"}})});
    EXPECT_EQ(clients.rows[0].status, ImportRowStatus::willSkip);
    const ExcelImportPreview equipment = env.previewOf(
        ExcelDataType::equipment, DuplicateMode::skipDuplicates,
        {row({{"brand", "Volvo"}, {"vin", "X7LHSRHGNOQ123456"}, {"state_number", ""}}),
         row({{"brand", "КАМАЗ"}, {"model", "65115"}, {"vin", ""}, {"state_number", "А123ВС77 RUS"}})});
    EXPECT_EQ(equipment.rows[0].existingId, QStringLiteral("eq-vin"));
    EXPECT_TRUE(equipment.rows[0].messages.contains(QStringLiteral(
        "VIN X7LHSRHGNOQ123456 holds I, O or Q, which a VIN never does: check the digits")));
    EXPECT_EQ(equipment.rows[1].existingId, QStringLiteral("eq-plate"));
    EXPECT_FALSE(equipment.rows[1].messages.join(';').contains(QStringLiteral("VIN")));
}

// What a row says shows in the interface's language: the validation's messages, the duplicate search's and
// the fatal text, each with its values; a private person's INN, dropped, is said on the row.
TEST(ExcelRowMessages, AreInTheInterfacesLanguage) {
    test::ExcelEnv env;
    env.insertClient(QStringLiteral("Stored"), QStringLiteral("7701000099"));
    const ExcelImportPreview preview = env.previewOf(
        ExcelDataType::clients, DuplicateMode::skipDuplicates,
        {row({{"name", "Stored"}, {"inn", "7701000099"}, {"zeta", "1"}}),
         row({{"name", "Stored again"}, {"inn", "7701000099"}, {"zeta", ""}}),
         row({{"client_type", "person"}, {"name", "Иван Петров"}, {"inn", "500100732259"}, {"zeta", ""}}),
         row({{"name", "Bad"}, {"inn", "123"}, {"email", "x@y"}, {"phone", "12"}, {"zeta", ""}}),
         row({{"client_type", "robot"}, {"name", "R"}, {"zeta", ""}})});
    EXPECT_TRUE(preview.rows[2].messages.contains(QStringLiteral("INN 500100732259 of a private person is not stored")));
    EXPECT_EQ(preview.rows[2].values.text(u"inn"), QString());

    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    const auto en = AppLocalizations(QLocale(QStringLiteral("en")));
    QStringList all;
    for (const ExcelImportRow& r : preview.rows) {
        for (const QString& message : r.messages) {
            all.append(message);
            // English stays as it is made.
            EXPECT_EQ(localizedImportMessage(en, message), message);
            // Russian: another text, in Cyrillic letters, keeping the values.
            const QString russian = localizedImportMessage(ru, message);
            EXPECT_NE(russian, message) << message.toStdString();
            EXPECT_TRUE(std::any_of(russian.begin(), russian.end(),
                                    [](QChar c) { return c.script() == QChar::Script_Cyrillic; }))
                << message.toStdString();
        }
    }
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Same key as row 2: only the first of these rows is used")),
              QStringLiteral("Тот же ключ, что в строке 2: используется только первая из этих строк"));
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Error value #REF! in cell F4 (phone): correct it in the "
                                                        "file and choose it again")),
              QStringLiteral("Значение ошибки #REF! в ячейке F4 (phone): исправьте его в файле и выберите файл снова"));
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Same key as row 3, 4 and 7 more: only the first of these "
                                                        "rows is used")),
              QStringLiteral("Тот же ключ, что в строке 3, 4 и ещё 7: используется только первая из этих строк"));
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Invalid value for inn: 123 (an INN has 10 or 12 digits)")),
              QStringLiteral("Недопустимое значение inn: 123 (в ИНН 10 или 12 цифр)"));
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Missing required columns: defect_name")),
              QStringLiteral("Нет обязательных колонок: defect_name"));
    EXPECT_TRUE(all.contains(QStringLiteral("Duplicate found")));
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Duplicate found")), QStringLiteral("Найден дубликат"));
    // The status a row had in the preview is named in the language too.
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Changed since the preview (was willUpdate)")),
              QStringLiteral("Изменилось после предпросмотра (было: Будет обновлена)"));
    EXPECT_EQ(localizedImportMessage(en, QStringLiteral("Changed since the preview (was willSkip)")),
              QStringLiteral("Changed since the preview (was Will skip)"));
    // A text of no known kind is shown as it is.
    EXPECT_EQ(localizedImportMessage(ru, QStringLiteral("Something else")), QStringLiteral("Something else"));
}

// The program's own export of 12,500 and of 20,000 clients, each with a 4,000-character comment of its
// own (2 MB and more), is written, previewed and imported again whole on another device. (A suite of its
// own, run after the tests that measure the peak memory of a read.)
TEST(ExcelOwnExportsOfAnySize, ThousandsOfClientsWithLongCommentsOfTheirOwnReadBack) {
    const QString sentence = QStringLiteral(
        "Исполнитель обязуется выполнить диагностику и ремонт техники Заказчика в согласованные сроки, "
        "а Заказчик обязуется принять и оплатить работы. ");
    const QString clause = sentence.repeated(4000 / sentence.size() + 1).left(4000);
    for (const int clients : {12'500, 20'000}) {
        SCOPED_TRACE(clients);
        test::ExcelEnv source;
        source.db.database->instance()->transaction([&](Transaction& tx) {
            SqlStatement insert = tx.prepare(QStringLiteral(
                "INSERT INTO clients (id, client_type, name, inn, comment, created_at, updated_at) "
                "VALUES (?, 'organization', ?, ?, ?, 'x', 'x')"));
            for (int i = 1; i <= clients; ++i) {
                insert.reset();
                insert.bindAll({QStringLiteral("c%1").arg(i), QStringLiteral("ООО «Клиент %1»").arg(i),
                                QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                                clause + QStringLiteral(" Клиент № %1.").arg(i)});
                insert.run();
            }
        });
        const QString file = source.services.exportService().exportType(ExcelDataType::clients);
        test::ExcelEnv target;
        const ExcelImportPreview preview = previewFile(target, file);
        ASSERT_FALSE(preview.fatalError);
        ASSERT_EQ(preview.rowsTotal(), clients);
        EXPECT_EQ(preview.rowsValid(), clients);
        const ImportApplyResult result = target.services.importApply().apply(preview);
        EXPECT_EQ(result.success, clients);
        EXPECT_EQ(target.count("SELECT COUNT(DISTINCT comment) FROM clients WHERE length(comment) > 4000"), clients);
        EXPECT_EQ(target.count("SELECT COUNT(*) FROM clients WHERE inn = ? AND comment = ?",
                               {QStringLiteral("77%1").arg(clients, 8, 10, QLatin1Char('0')),
                                clause + QStringLiteral(" Клиент № %1.").arg(clients)}),
                  1);
    }
}
