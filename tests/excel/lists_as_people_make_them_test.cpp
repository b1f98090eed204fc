// Workbooks as people make them: a legend under the keys, the data on one of several sheets, a header over
// two rows, a word in the data that names a column, identifiers typed with odd blanks, a sheet that is no
// list at all, and rows whose keys point at different records.
#include <gtest/gtest.h>

#include "core/l10n/app_localizations.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/presentation/import_preview_screen.h"
#include "features/excel/presentation/import_row_messages.h"

using namespace tobrin;

namespace {

QByteArray inlineCell(const QByteArray& reference, const QString& text) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text.toUtf8() + "</t></is></c>";
}

// A row of inline-string cells from column A, empty texts left out.
QByteArray inlineRow(int number, const QStringList& cells) {
    QByteArray xml = "<row r=\"" + QByteArray::number(number) + "\">";
    for (qsizetype j = 0; j < cells.size(); ++j) {
        if (!cells[j].isEmpty()) {
            xml += inlineCell(XlsxWorkbookService::columnLetters(static_cast<int>(j + 1)).toLatin1() +
                                  QByteArray::number(number),
                              cells[j]);
        }
    }
    return xml + "</row>";
}

// A one-sheet workbook named by `sheet` whose worksheet is `worksheet` (sheet data and what follows it).
QString writeSheetXml(test::ExcelEnv& env, const QString& name, const QByteArray& worksheet,
                      const QString& sheet = QStringLiteral("clients")) {
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                           worksheet + "</worksheet>";
    const QString path = env.db.dir.filePath(name);
    test::writeParts(path, test::partsWithSheet(xml, sheet));
    return path;
}

QString writeSheets(test::ExcelEnv& env, const QString& name, const std::vector<XlsxSheet>& sheets) {
    const QString path = env.db.dir.filePath(name);
    XlsxWorkbookService().writeWorkbook(path, sheets);
    return path;
}

ExcelImportPreview previewFile(test::ExcelEnv& env, const QString& file,
                               DuplicateMode mode = DuplicateMode::skipDuplicates,
                               ExcelDataType type = ExcelDataType::clients,
                               const std::optional<QString>& sheet = std::nullopt) {
    return env.services.importService().preview(mode, file, type, sheet);
}

std::string messagesOf(const ExcelImportRow& row) {
    return row.messages.join(QStringLiteral("; ")).toStdString();
}

QString notesOf(const char* language, const ExcelImportPreview& preview) {
    return ImportPreviewScreen::notes(AppLocalizations(QLocale(QString::fromLatin1(language))), preview)
        .join(QLatin1Char('\n'));
}

const QStringList kClientHeader = {"organization_name", "inn", "phone", "email", "comment"};

// `count` clients with distinct INNs from `first`.
std::vector<QStringList> clientSheet(int first, int count) {
    std::vector<QStringList> rows{kClientHeader};
    for (int i = first; i < first + count; ++i) {
        rows.push_back({QStringLiteral("ООО «Клиент %1»").arg(i), QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                        QStringLiteral("+7 900 000-00-%1").arg(i, 2, 10, QLatin1Char('0')),
                        QStringLiteral("c%1@mail.ru").arg(i), QString()});
    }
    return rows;
}

}  // namespace

// A row under the keys that describes each column is no record, for clients and equipment; the preview
// says which row it left out. A first data row that only mentions a column's word in one cell is data.
TEST(ExcelListsAsPeopleMakeThem, ALegendUnderTheKeysIsNoRecord) {
    test::ExcelEnv env;
    const QString clients = writeSheets(
        env, "legend_clients.xlsx",
        {{QStringLiteral("clients"),
          {{"organization_name", "phone", "email", "comment"},
           {"Полное наименование организации", "Телефон с кодом города", "Адрес электронной почты",
            "Комментарий"},
           {"ООО «Организация плюс»", "+7 495 123-45-67", "info@plus.ru", "Телефон уточнить"},
           {"ООО «Бета»", "+7 495 123-45-68", "b@beta.ru", ""}}}});
    const ExcelImportPreview people = previewFile(env, clients);
    ASSERT_FALSE(people.fatalError);
    ASSERT_EQ(people.rowsTotal(), 2);
    EXPECT_EQ(people.rows[0].rowNumber, 3);
    EXPECT_EQ(people.rows[0].values.text(u"organization_name"), QStringLiteral("ООО «Организация плюс»"));
    EXPECT_EQ(people.rows[0].status, ImportRowStatus::valid) << messagesOf(people.rows[0]);
    EXPECT_EQ(people.legendRows, QList<int>{2});
    EXPECT_TRUE(notesOf("en", people).contains("Rows that describe the columns are not imported: 2."));
    EXPECT_TRUE(notesOf("ru", people).contains(QStringLiteral("Строки с описанием колонок не импортируются: 2.")));
    EXPECT_EQ(env.services.importApply().apply(people).success, 2);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name LIKE '%наименование%'"), 0);

    const QString machines = writeSheets(
        env, "legend_equipment.xlsx",
        {{QStringLiteral("equipment"),
          {{"brand", "model", "vin", "state_number"},
           {"Марка", "Модель", "VIN (17 знаков)", "Госномер"},
           {"Lada", "2109", "XTA21099043456789", "А123ВС77"}}}});
    const ExcelImportPreview equipment =
        previewFile(env, machines, DuplicateMode::skipDuplicates, ExcelDataType::equipment);
    ASSERT_EQ(equipment.rowsTotal(), 1);
    EXPECT_EQ(equipment.rows[0].values.text(u"brand"), QStringLiteral("Lada"));
    EXPECT_EQ(equipment.legendRows, QList<int>{2});
}

// Three layouts of several sheets: a sample sheet with one example before the data sheet; the template's
// sheet left with its header and hint row beside the data pasted on «Лист2»; two client sheets. The sheet
// with the most records is read, the preview names the others, and another can be chosen.
TEST(ExcelListsAsPeopleMakeThem, TheSheetWithTheMostRecordsIsRead) {
    test::ExcelEnv env;
    const auto en = AppLocalizations(QLocale(QStringLiteral("en")));

    // A sample of one client with a real INN, then the three clients.
    const QString sample = writeSheets(
        env, "sample.xlsx", {{QStringLiteral("Образец заполнения"), clientSheet(90, 1)},
                             {QStringLiteral("Клиенты"), clientSheet(1, 3)}});
    const ExcelImportPreview fromSample = previewFile(env, sample);
    ASSERT_FALSE(fromSample.fatalError);
    EXPECT_EQ(fromSample.sheetName, QStringLiteral("Клиенты"));
    ASSERT_EQ(fromSample.rowsTotal(), 3);
    EXPECT_EQ(fromSample.rows[0].values.text(u"inn"), QStringLiteral("7700000001"));
    EXPECT_EQ(fromSample.dataSheets,
              (std::vector<std::pair<QString, int>>{{QStringLiteral("Образец заполнения"), 1},
                                                    {QStringLiteral("Клиенты"), 3}}));
    EXPECT_TRUE(notesOf("en", fromSample).contains(
        QStringLiteral("Other sheets hold rows to import too: «Образец заполнения» (1).")));

    // The template's sheet, named by the list, holds its header and hint row only.
    QStringList keys;
    QStringList hints;
    for (const ExcelColumnDefinition& column : ExcelSchema::columns(ExcelDataType::clients)) {
        keys.append(column.keyText());
        hints.append(ExcelSchema::hint(column));
    }
    const QString pasted = writeSheets(
        env, "pasted.xlsx", {{QStringLiteral("clients"), {keys, hints}}, {QStringLiteral("Лист2"), clientSheet(1, 3)}});
    const ExcelImportPreview fromPasted = previewFile(env, pasted);
    ASSERT_FALSE(fromPasted.fatalError);
    EXPECT_EQ(fromPasted.sheetName, QStringLiteral("Лист2"));
    EXPECT_EQ(fromPasted.sheetChoice, ExcelSheetChoice::mostRecords);
    EXPECT_EQ(fromPasted.rowsTotal(), 3);
    EXPECT_TRUE(fromPasted.canImport());
    EXPECT_TRUE(notesOf("en", fromPasted).contains(
        QStringLiteral("Read the sheet «Лист2»: it holds more rows to import than the sheet «clients».")));
    EXPECT_TRUE(notesOf("ru", fromPasted).contains(QStringLiteral("Прочитан лист «Лист2»")));

    // Two cities: the larger is read, the other is named and can be chosen.
    const QString cities = writeSheets(
        env, "cities.xlsx", {{QStringLiteral("Клиенты Москва"), clientSheet(1, 3)},
                             {QStringLiteral("Клиенты СПб"), clientSheet(11, 2)}});
    const ExcelImportPreview moscow = previewFile(env, cities);
    EXPECT_EQ(moscow.sheetName, QStringLiteral("Клиенты Москва"));
    EXPECT_EQ(moscow.rowsTotal(), 3);
    EXPECT_EQ(moscow.dataSheets.size(), 2u);
    EXPECT_TRUE(notesOf("ru", moscow).contains(
        QStringLiteral("Строки для импорта есть и на других листах: «Клиенты СПб» (2).")));
    const ExcelImportPreview petersburg =
        previewFile(env, cities, DuplicateMode::skipDuplicates, ExcelDataType::clients, QStringLiteral("Клиенты СПб"));
    EXPECT_EQ(petersburg.sheetName, QStringLiteral("Клиенты СПб"));
    EXPECT_EQ(petersburg.sheetChoice, ExcelSheetChoice::chosen);
    ASSERT_EQ(petersburg.rowsTotal(), 2);
    EXPECT_EQ(petersburg.rows[1].values.text(u"organization_name"), QStringLiteral("ООО «Клиент 12»"));
    EXPECT_EQ(petersburg.dataSheets.size(), 2u);
    EXPECT_TRUE(ImportPreviewScreen::notes(en, petersburg).contains(
        QStringLiteral("Read the sheet «Клиенты СПб», as chosen.")));
    EXPECT_TRUE(notesOf("en", petersburg).contains(QStringLiteral("«Клиенты Москва» (3)")));
    EXPECT_THROW(previewFile(env, cities, DuplicateMode::skipDuplicates, ExcelDataType::clients,
                             QStringLiteral("Клиенты Казань")),
                 FormatError);
}

// Column titles merged down over rows 1 and 2, a group's title merged over two columns whose names stand
// in row 2 (with the covered cells written empty, as spreadsheet programs write them): one row of titles.
TEST(ExcelListsAsPeopleMakeThem, AHeaderOverTwoRowsIsOneRowOfTitles) {
    test::ExcelEnv env;
    const QByteArray sheet =
        "<sheetData><row r=\"1\">" + inlineCell("A1", "organization_name") + inlineCell("B1", "inn") +
        inlineCell("C1", "Контакты") + "<c r=\"D1\" s=\"1\"/></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"1\"/><c r=\"B2\" s=\"1\"/>" + inlineCell("C2", "phone") +
        inlineCell("D2", "email") + "</row>" +
        inlineRow(3, {"ООО «Альфа»", "7701000001", "+7 900 000-00-01", "a@alfa.ru"}) +
        inlineRow(4, {"ООО «Бета»", "7701000002", "+7 900 000-00-02", "b@beta.ru"}) +
        "</sheetData><mergeCells count=\"3\"><mergeCell ref=\"A1:A2\"/><mergeCell ref=\"B1:B2\"/>"
        "<mergeCell ref=\"C1:D1\"/></mergeCells>";
    const ExcelImportPreview preview = previewFile(env, writeSheetXml(env, "two_rows.xlsx", sheet));
    ASSERT_FALSE(preview.fatalError);
    EXPECT_EQ(preview.headers, (QStringList{"organization_name", "inn", "phone", "email"}));
    EXPECT_EQ(preview.headerRow, 1);
    EXPECT_EQ(preview.headerLastRow, 2);
    ASSERT_EQ(preview.rowsTotal(), 2);
    for (const ExcelImportRow& row : preview.rows) {
        EXPECT_EQ(row.status, ImportRowStatus::valid) << messagesOf(row);
    }
    EXPECT_EQ(preview.rows[1].values.text(u"organization_name"), QStringLiteral("ООО «Бета»"));
    EXPECT_EQ(preview.rows[1].values.text(u"email"), QStringLiteral("b@beta.ru"));
    EXPECT_TRUE(notesOf("en", preview).contains("The column names were read from rows 1 and 2 together."));
    EXPECT_TRUE(notesOf("ru", preview).contains(QStringLiteral("Названия колонок прочитаны из строк 1 и 2 вместе.")));
}

// A comment that reads «email» or «phone» in the first data row is data: the header is the row that names
// the columns.
TEST(ExcelListsAsPeopleMakeThem, AWordInTheDataIsNoHeader) {
    for (const char* word : {"email", "phone"}) {
        SCOPED_TRACE(word);
        test::ExcelEnv env;
        const QString file = writeSheets(
            env, "word.xlsx",
            {{QStringLiteral("clients"),
              {kClientHeader,
               {"ООО «Альфа»", "7701000001", "+7 900 000-00-01", "", QString::fromLatin1(word)},
               {"ООО «Бета»", "7701000002", "+7 900 000-00-02", "b@beta.ru", "звонить после обеда"}}}});
        const ExcelImportPreview preview = previewFile(env, file);
        ASSERT_FALSE(preview.fatalError) << preview.fatalError->toStdString();
        EXPECT_EQ(preview.headerRow, 1);
        ASSERT_EQ(preview.rowsTotal(), 2);
        EXPECT_EQ(preview.rows[0].values.text(u"comment"), QString::fromLatin1(word));
        EXPECT_EQ(preview.rowsErrors(), 0);
        EXPECT_TRUE(preview.canImport());
    }
}

// "Update existing" with an INN and a phone typed with no-break spaces finds the stored client and leaves
// its clean INN and phone as they are; a new client's INN is stored without the blanks that group it.
TEST(ExcelListsAsPeopleMakeThem, IdentifiersAreStoredInTheirNormalisedForm) {
    test::ExcelEnv env;
    const QString alfa =
        env.insertClient(QStringLiteral("ООО «Альфа»"), QStringLiteral("7701000001"), QStringLiteral("+7 900 111-22-33"));
    const QString file = writeSheets(
        env, "spaced.xlsx",
        {{QStringLiteral("clients"),
          {{"organization_name", "inn", "phone", "email"},
           {"ООО «Альфа»", QString::fromUtf16(u"7701\u00A0000\u00A0001"), QString::fromUtf16(u"+7\u00A0900\u00A0111-22-33"),
            "new@alfa.ru"},
           {"ООО «Новая»", QString::fromUtf16(u"7701 000\u202F002"), QString::fromUtf16(u"+7\u00A0900  111-22-44"), ""}}}});
    const ExcelImportPreview preview = previewFile(env, file, DuplicateMode::updateExisting);
    ASSERT_EQ(preview.rowsTotal(), 2);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::willUpdate) << messagesOf(preview.rows[0]);
    EXPECT_EQ(preview.rows[0].existingId, alfa);
    const ImportApplyResult result = env.services.importApply().apply(preview);
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.success, 1);
    const auto stored = [&](const char* column) {
        return env.connection()
            ->queryValue(QStringLiteral("SELECT %1 FROM clients WHERE id = ?").arg(QLatin1String(column)), {alfa})
            .toText();
    };
    EXPECT_EQ(stored("inn"), QStringLiteral("7701000001"));
    EXPECT_EQ(stored("phone"), QStringLiteral("+7 900 111-22-33"));
    EXPECT_EQ(stored("email"), QStringLiteral("new@alfa.ru"));
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '7701000002' AND phone = '+7 900 111-22-44'"), 1);
}

// Thousands of rows of long texts none of which is a record: the reading stops once the first 2,000 rows
// hold none, and the preview refuses the sheet in one sentence. 1,999 such rows above a record are read.
TEST(ExcelListsAsPeopleMakeThem, ASheetThatIsNoListIsRefusedEarly) {
    const QString text = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod. ").repeated(2);
    const auto sheetOf = [&](int recordless, int records) {
        QByteArray data = inlineRow(1, {"organization_name", "inn", "comment"});
        int number = 1;
        for (int i = 0; i < recordless; ++i) {
            ++number;
            data += inlineRow(number, {QStringLiteral("Пункт %1").arg(number), QStringLiteral("раздел %1").arg(number),
                                       QString::number(number) + text});
        }
        for (int i = 0; i < records; ++i) {
            ++number;
            data += inlineRow(number, {QStringLiteral("ООО «Клиент %1»").arg(number), "7701000001", ""});
        }
        return "<sheetData>" + data + "</sheetData>";
    };
    test::ExcelEnv env;
    const QString hostile = writeSheetXml(env, "hostile.xlsx", sheetOf(20'000, 1));
    const ExcelImportPreview refused = previewFile(env, hostile);
    ASSERT_TRUE(refused.fatalError);
    EXPECT_EQ(*refused.fatalError,
              QStringLiteral("The sheet «clients» is not a list to import: none of its first 2000 rows holds a "
                             "record that can be imported"));
    EXPECT_EQ(refused.rowsTotal(), 0);
    EXPECT_FALSE(refused.canImport());
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    EXPECT_EQ(localizedImportMessage(ru, *refused.fatalError),
              QStringLiteral("Лист «clients» — не список для импорта: ни в одной из первых 2000 строк нет записи, "
                             "которую можно импортировать"));

    // The reader stops there: the rows read are those judged.
    XlsxReadRequest request;
    request.sheetName = QStringLiteral("clients");
    request.keep = ExcelSchema::keys(ExcelDataType::clients);
    request.isRecord = [](const ExcelRowValues& values) {
        return ExcelValidationService::isRecord(ExcelDataType::clients, values);
    };
    request.recordlessLimit = ExcelValidationService::kRecordlessRows;
    const XlsxSheetRows read = XlsxWorkbookService().readRows(hostile, request);
    EXPECT_TRUE(read.notAList);
    EXPECT_EQ(read.rowsJudged, 2'000);
    EXPECT_EQ(read.rows.size(), 2'000u);

    // At the limit and one under it.
    const struct {
        int recordless;
        bool refused;
    } limits[] = {{1'999, false}, {2'000, true}};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.recordless);
        const ExcelImportPreview preview =
            previewFile(env, writeSheetXml(env, "limit.xlsx", sheetOf(limit.recordless, 1)));
        EXPECT_EQ(preview.fatalError.has_value(), limit.refused);
        EXPECT_EQ(preview.rowsTotal(), limit.refused ? 0 : limit.recordless + 1);
    }
}

// VINs with hyphens or a "VIN" before them find the stored machine and are stored without them; VINs of 16
// and 18 characters say so; the row says what becomes of its VIN.
TEST(ExcelListsAsPeopleMakeThem, VinsAsTheyAreTyped) {
    test::ExcelEnv env;
    env.connection()->execute(
        "INSERT INTO equipment (id, brand, model, vin, created_at, updated_at) VALUES "
        "('e-1', 'Lada', '2109', 'XTA21099043456789', 'x', 'x')");
    const QString file = writeSheets(
        env, "vins.xlsx",
        {{QStringLiteral("equipment"),
          {{"brand", "model", "vin"},
           {"Lada", "2109", "XTA-21099-0-43456789"},
           {"Lada", "2110", "VIN XTA21099043456780"},
           {"Lada", "2111", "XTA2109904345678"},
           {"Lada", "2112", "XTA210990434567801"}}}});
    const ExcelImportPreview preview =
        previewFile(env, file, DuplicateMode::skipDuplicates, ExcelDataType::equipment);
    ASSERT_EQ(preview.rowsTotal(), 4);
    EXPECT_EQ(preview.rows[0].existingId, QStringLiteral("e-1"));
    EXPECT_TRUE(preview.rows[0].messages.contains("VIN «XTA-21099-0-43456789» is stored as XTA21099043456789"))
        << messagesOf(preview.rows[0]);
    EXPECT_EQ(preview.rows[1].values.text(u"vin"), QStringLiteral("XTA21099043456780"));
    EXPECT_EQ(preview.rows[1].messages,
              QStringList{"VIN «VIN XTA21099043456780» is stored as XTA21099043456780"});
    EXPECT_EQ(preview.rows[2].messages,
              QStringList{"VIN XTA2109904345678 has 16 characters, a VIN has 17: check it"});
    EXPECT_EQ(preview.rows[3].messages,
              QStringList{"VIN XTA210990434567801 has 18 characters, a VIN has 17: check it"});
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    EXPECT_EQ(localizedImportMessage(ru, preview.rows[2].messages[0]),
              QStringLiteral("В VIN XTA2109904345678 символов: 16, а в VIN их 17: проверьте его"));
    EXPECT_EQ(localizedImportMessage(ru, preview.rows[1].messages[0]),
              QStringLiteral("VIN «VIN XTA21099043456780» сохраняется как XTA21099043456780"));
    EXPECT_EQ(env.services.importApply().apply(preview).success, 3);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM equipment WHERE vin = 'XTA21099043456780'"), 1);
}

// A row whose INN finds client A while its name and phone find client B: under every mode the row says so;
// "Update existing" updates neither, so A never takes B's name and phone.
TEST(ExcelListsAsPeopleMakeThem, AnInnAndANameAndPhoneThatFindTwoClients) {
    test::ExcelEnv env;
    const QString alfa = env.insertClient(QStringLiteral("ООО «Альфа»"), QStringLiteral("7701000001"),
                                          QStringLiteral("+7 900 000-00-01"));
    env.insertClient(QStringLiteral("ООО «Бета»"), {}, QStringLiteral("+7 900 000-00-02"));
    const QString file = writeSheets(
        env, "two_clients.xlsx",
        {{QStringLiteral("clients"),
          {{"organization_name", "inn", "phone"}, {"ООО «Бета»", "7701000001", "+7 900 000-00-02"}}}});
    const QString found =
        QStringLiteral("The INN finds the client «ООО «Альфа»», the name and phone another client, «ООО «Бета»»");
    const QString notUpdated = QStringLiteral(
        "Not updated, so that «ООО «Альфа»» does not take the name and phone of «ООО «Бета»»: correct the row "
        "and choose the file again");
    const struct {
        DuplicateMode mode;
        ImportRowStatus status;
        QStringList messages;
    } cases[] = {
        {DuplicateMode::skipDuplicates, ImportRowStatus::willSkip, {"Duplicate found", found}},
        {DuplicateMode::updateExisting, ImportRowStatus::willSkip, {"Duplicate found", found, notUpdated}},
        {DuplicateMode::createNew, ImportRowStatus::duplicate, {"Duplicate found", found}},
    };
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    for (const auto& c : cases) {
        SCOPED_TRACE(duplicateModeStorageValue(c.mode).toStdString());
        const ExcelImportPreview preview = previewFile(env, file, c.mode);
        ASSERT_EQ(preview.rowsTotal(), 1);
        EXPECT_EQ(preview.rows[0].status, c.status);
        EXPECT_EQ(preview.rows[0].existingId, alfa);
        EXPECT_EQ(preview.rows[0].messages, c.messages);
        for (const QString& message : preview.rows[0].messages) {
            EXPECT_NE(localizedImportMessage(ru, message), message);
        }
        if (c.mode == DuplicateMode::updateExisting) {
            const ImportApplyResult result = env.services.importApply().apply(preview);
            EXPECT_EQ(result.updated, 0);
            EXPECT_EQ(result.skipped, 1);
            EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE id = ? AND name = 'ООО «Альфа»' AND "
                                "phone = '+7 900 000-00-01'",
                                {alfa}),
                      1);
        }
    }
}
