// A record is read as it is written: a row that holds a record's values is never taken for a legend of the
// columns, whatever words its cells hold; the program's own export read back changes nothing on any mode.
// Each case goes through the import the window runs: the preview, its note, and the apply.
#include <gtest/gtest.h>

#include "core/l10n/app_localizations.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/presentation/import_preview_screen.h"
#include "features/excel/presentation/import_row_messages.h"

using namespace tobrin;

namespace {

// Writes the sheets in the order given and hands back the path. The file lies in the env's own
// directory, so two workbooks of one env need different names, as the zeros.xlsx and bad.xlsx of
// one test below have.
QString writeSheets(test::ExcelEnv& env, const QString& name, const std::vector<XlsxSheet>& sheets) {
    const QString path = env.db.dir.filePath(name);
    XlsxWorkbookService().writeWorkbook(path, sheets);
    return path;
}

// Passes no sheet name, so the choice of the sheet is left to the import service. A test that
// picks a sheet itself has to call preview() with its fourth argument, as the hidden archive case
// does.
ExcelImportPreview previewFile(test::ExcelEnv& env, const QString& file, ExcelDataType type,
                               DuplicateMode mode = DuplicateMode::skipDuplicates) {
    return env.services.importService().preview(mode, file, type);
}

// Renders the notes in the language asked for and joins them, one per line. The tests search this
// text with contains(), so a sentence looked for has to stand whole within one note.
QString notesOf(const char* language, const ExcelImportPreview& preview) {
    return ImportPreviewScreen::notes(AppLocalizations(QLocale(QString::fromLatin1(language))), preview)
        .join(QLatin1Char('\n'));
}

// Joins a row's messages with "; ", in their order. AnUpdateSaysWhatItChanges compares this text
// exactly, so both the separator and the order of the messages count there; elsewhere it only
// explains a failure.
std::string messagesOf(const ExcelImportRow& row) {
    return row.messages.join(QStringLiteral("; ")).toStdString();
}

// Six clients whose phone and address carry the word of their column: «тел. 8 (495) …», «юр. адрес: …».
std::vector<QStringList> labelledClients(int count) {
    // The first row is the header, so the result has count + 1 rows and record i stands on sheet
    // row i + 1.
    std::vector<QStringList> rows{{"organization_name", "inn", "phone", "address"}};
    for (int i = 1; i <= count; ++i) {
        // The INN is "77" and the index padded to eight digits: 1 gives 7700000001. Its last digit
        // is no computed check digit (the weights of withCheckDigit give 9), so the cases that use
        // this list also hold that ten digits are accepted without one that agrees.
        rows.push_back({QStringLiteral("ООО «Ромашка %1»").arg(i),
                        QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                        QStringLiteral("тел. 8 (495) %1").arg(i, 7, 10, QLatin1Char('0')),
                        QStringLiteral("юр. адрес: Москва, ул. Ленина, %1").arg(i)});
    }
    return rows;
}

}  // namespace

// Records whose cells hold a column's word (a label before the value, a name that holds the word) are
// imported, each of them; a legend that only describes the columns is still left out.
TEST(ExcelRecordsAsWritten, ARecordHoldingAColumnsWordIsNoLegend) {
    // Each case is a header and two or more records. Between them the cells repeat a column's word
    // in each way that could make a row look like a legend: as a label before the value, inside a
    // company's name, or as the kind of machine.
    const struct {
        const char* label;
        ExcelDataType type;
        std::vector<QStringList> rows;
        // The name is looked up here as organization_name, while the legend check at the end of
        // this test reads it as name under the same header. Both keys have to give the client's
        // name.
        const char* key;  // a column whose first record's value is checked
        const char* firstValue;
    } cases[] = {
        {"phone and address with their labels", ExcelDataType::clients, labelledClients(6), "address",
         "юр. адрес: Москва, ул. Ленина, 1"},
        {"a company's name and a note",
         ExcelDataType::clients,
         {{"organization_name", "phone", "comment"},
          {"Global Trading Company", "+1 212 555 0100", "Note: call before noon"},
          {"Northern Supply Company", "+1 212 555 0101", "Note: invoices by mail"},
          {"Eastern Trade Company", "+1 212 555 0102", "Note: closed on Fridays"}},
         "organization_name",
         "Global Trading Company"},
        {"a contact person and position",
         ExcelDataType::clients,
         {{"organization_name", "contact_person", "contact_position"},
          {"ООО «Вектор»", "Контактное лицо: Иванов И. И.", "Должность: директор"},
          {"ООО «Гамма»", "Контактное лицо: Петров П. П.", "Должность: главный механик"}},
         "contact_person",
         "Контактное лицо: Иванов И. И."},
        {"a recorder of a client named Service",
         ExcelDataType::equipment,
         {{"equipment_type", "brand", "model", "client_name", "inventory_number"},
          {"Видеорегистратор", "Hikvision", "DS-7608", "ООО «Клиент-Сервис»", "Инвентарный № 45"},
          {"Видеорегистратор", "Dahua", "XVR5108", "ООО «Клиент-Сервис»", "Инвентарный № 46"}},
         "equipment_type",
         "Видеорегистратор"},
        {"templates with labelled texts",
         ExcelDataType::defectTemplates,
         {{"defect_name", "defect_description", "default_recommendation"},
          {"Дефект покрытия", "Описание: отслоение краски на раме", "Рекомендация: зачистить и окрасить"},
          {"Дефект сварного шва", "Описание: трещина у кронштейна", "Рекомендация: переварить шов"}},
         "defect_name",
         "Дефект покрытия"},
    };
    // The body is a lambda called on the spot because a failed ASSERT returns from the function it
    // stands in. Here it ends one case, and the cases after it still run.
    for (const auto& c : cases)
        [&] {
            SCOPED_TRACE(c.label);
            test::ExcelEnv env;
            // The sheet bears the storage name of the type, so its name speaks for the list and
            // the case is about the rows alone.
            const QString file =
                writeSheets(env, "records.xlsx", {{excelDataTypeStorageValue(c.type), c.rows}});
            const ExcelImportPreview preview = previewFile(env, file, c.type);
            // The text after << is evaluated only when the assertion fails, that is, when
            // fatalError holds a value. The same dereference on a passing run would read an empty
            // optional.
            ASSERT_FALSE(preview.fatalError) << preview.fatalError->toStdString();
            // The header is the one row that is not a record. Four rows in the case of the
            // companies make three records, and a record taken for a legend would leave the total
            // one short.
            const int records = static_cast<int>(c.rows.size()) - 1;
            EXPECT_TRUE(preview.legendRows.isEmpty()) << preview.legendRows.size();
            ASSERT_EQ(preview.rowsTotal(), records);
            // Row numbers are those of the sheet, counted from 1: the header is row 1, so the
            // first record is row 2. Had that record been dropped as a legend, the first row would
            // be numbered 3.
            EXPECT_EQ(preview.rows[0].rowNumber, 2);
            // The whole cell is expected, label included: «юр. адрес: Москва, ул. Ленина, 1» is
            // not cut down to the address after the colon.
            EXPECT_EQ(preview.rows[0].values.text(QString::fromLatin1(c.key)),
                      QString::fromUtf8(c.firstValue));
            EXPECT_EQ(preview.rowsErrors(), 0) << messagesOf(preview.rows[0]);
            // Both languages are checked because the note is worded separately in each. The
            // phrases are the part of the legend note that does not depend on row numbers.
            EXPECT_FALSE(notesOf("en", preview).contains(QStringLiteral("describe the columns")));
            EXPECT_FALSE(notesOf("ru", preview).contains(QStringLiteral("описанием колонок")));
            // The preview is what gets applied, so the counts speak of the very rows checked
            // above. Success has to equal the number of records, which rules out a row that
            // previews well but is then refused or skipped.
            const ImportApplyResult result = env.services.importApply().apply(preview);
            EXPECT_EQ(result.success, records);
            EXPECT_EQ(result.failed, 0);
        }();

    // The same words in a row that only describes the columns: still a legend, still left out.
    test::ExcelEnv env;
    // Row 2 has a cell for each of the four columns and even digits in «ИНН (10 или 12 цифр)», yet
    // no value of a client. Row 3 is a real record, there to show that only the legend is dropped.
    const QString file = writeSheets(env, "legend.xlsx",
                                     {{QStringLiteral("clients"),
                                       {{"organization_name", "inn", "phone", "address"},
                                        {"Наименование организации", "ИНН (10 или 12 цифр)",
                                         "Телефон с кодом города", "Юридический адрес"},
                                        {"ООО «Ромашка»", "7701000001", "8 (495) 123-45-67", "Москва"}}}});
    const ExcelImportPreview legend = previewFile(env, file, ExcelDataType::clients);
    // The legend is reported by its sheet row, 2, and is not among the rows of the preview. The
    // total is therefore 1, and rows[0] is the client from row 3.
    EXPECT_EQ(legend.legendRows, QList<int>{2});
    ASSERT_EQ(legend.rowsTotal(), 1);
    EXPECT_EQ(legend.rows[0].values.text(u"name"), QStringLiteral("ООО «Ромашка»"));
}

// 2,500 such clients are a list: every one is previewed as valid and imported, none refused.
TEST(ExcelRecordsAsWritten, ALongListOfLabelledRecordsIsAList) {
    test::ExcelEnv env;
    // 2,500 is more than the run of 2,000 rows without a record at which a sheet is refused (see
    // AMassOfNonRecordsAfterRecordsStopsTheSheet). Were labelled rows not counted as records, this
    // list would end in a fatal error.
    const QString file = writeSheets(env, "many.xlsx", {{QStringLiteral("clients"), labelledClients(2'500)}});
    const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
    ASSERT_FALSE(preview.fatalError) << preview.fatalError->toStdString();
    ASSERT_EQ(preview.rowsTotal(), 2'500);
    EXPECT_EQ(preview.rowsValid(), 2'500) << messagesOf(preview.rows[0]);
    EXPECT_TRUE(preview.legendRows.isEmpty());
    EXPECT_EQ(env.services.importApply().apply(preview).success, 2'500);
    // Counts in the database and not in the result, and by the label itself, so it also shows that
    // the words «юр. адрес: » were stored with the address.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE address LIKE 'юр. адрес: %'"), 2'500);
}

namespace {

// Clients and machines stored with identifiers as people type them: blanks, hyphens, a «VIN» before the VIN.
void storeTypedIdentifiers(test::ExcelEnv& env) {
    // The rows are inserted by SQL and not through the import, so the blanks and hyphens stay as
    // typed. Both timestamps are 'x', a value no clock gives: an import that stamped updated_at
    // anew would show up in storedState.
    auto db = env.connection();
    db->execute(QStringLiteral(
        "INSERT INTO clients (id, client_type, name, inn, phone, created_at, updated_at) VALUES "
        "('c1', 'organization', 'ООО «Альфа»', '7701 000 001', '+7  900  000-00-01', 'x', 'x'), "
        "('c2', 'organization', 'ООО «Бета»', '7701-000-002', '8 (495) 123-45-67', 'x', 'x'), "
        "('c3', 'organization', 'ООО «Гамма»', ' 7701000003', '+7 900 000 00 03 ', 'x', 'x')"));
    // Without the blank, hyphens, colon and leading «VIN», each of the four leaves a VIN of 17
    // characters, such as XTA21099043456781. Machines e2 to e4 have no serial or state number, so
    // the VIN is the one identifier they can be found by.
    db->execute(QStringLiteral(
        "INSERT INTO equipment (id, brand, model, vin, serial_number, state_number, created_at, updated_at) "
        "VALUES ('e1', 'Lada', '2109', 'XTA-21099-043456781', 'SN  12 345', 'А 123  ВС 77', 'x', 'x'), "
        "('e2', 'Lada', '2110', 'VIN XTA21099043456782', NULL, NULL, 'x', 'x'), "
        "('e3', 'Lada', '2111', 'VIN-XTA21099043456783', NULL, NULL, 'x', 'x'), "
        "('e4', 'Lada', '2112', 'VIN:XTA21099043456784', NULL, NULL, 'x', 'x')"));
}

// Every stored column of the two directories, in one text.
QString storedState(test::ExcelEnv& env) {
    // The rows are ordered by id so that two calls give equal texts for equal data. The '|' after
    // each value keeps neighbouring columns apart: "1" and "23" do not read the same as "12" and
    // "3". A column that is to be watched has to be named in these queries.
    QString state;
    for (const char* sql :
         {"SELECT id, name, inn, phone, updated_at FROM clients ORDER BY id",
          "SELECT id, vin, serial_number, state_number, updated_at FROM equipment ORDER BY id"}) {
        for (const SqlRow& row : env.connection()->query(QString::fromLatin1(sql))) {
            for (int c = 0; c < row.size(); ++c) {
                state += row.at(c).toText() + QLatin1Char('|');
            }
            state += QLatin1Char('\n');
        }
    }
    return state;
}

}  // namespace

// The program's own export read back on each mode finds every record it came from and changes none: the
// stored and the file's identifiers are compared in one form both ways (blanks, hyphens, a «VIN» before
// the VIN on either side).
TEST(ExcelRecordsAsWritten, AnOwnExportReadBackChangesNothing) {
    test::ExcelEnv env;
    storeTypedIdentifiers(env);
    // The state and the outbox count are taken after the records are stored, so whatever storing
    // them left behind is part of the baseline and only the imports can make a difference.
    const QString before = storedState(env);
    const qint64 outbox = env.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
    for (const ExcelDataType type : {ExcelDataType::clients, ExcelDataType::equipment}) {
        // One export serves all three modes of a type. That holds because none of the modes run
        // here may change the database; otherwise the later ones would meet a file older than the
        // data.
        const QString file = env.services.exportService().exportType(type);
        // The numbers of rows that storeTypedIdentifiers inserts, three clients and four machines.
        // A record added there has to be counted here too.
        const int stored = type == ExcelDataType::clients ? 3 : 4;
        for (const DuplicateMode mode :
             {DuplicateMode::skipDuplicates, DuplicateMode::updateExisting, DuplicateMode::createNew})
            [&] {
                SCOPED_TRACE(testing::Message() << excelDataTypeStorageValue(type).toStdString() << " "
                                                << static_cast<int>(mode));
                const ExcelImportPreview preview = previewFile(env, file, type, mode);
                ASSERT_FALSE(preview.fatalError);
                ASSERT_EQ(preview.rowsTotal(), stored);
                // Finding the record and deciding what to do with it are checked apart. existingId
                // must be set on each mode; the status is duplicate on createNew and willSkip on
                // the other two, since an update with nothing to change is a skip as well.
                for (const ExcelImportRow& row : preview.rows) {
                    EXPECT_TRUE(row.existingId.has_value()) << row.rowNumber << ": " << messagesOf(row);
                    EXPECT_EQ(row.status, mode == DuplicateMode::createNew ? ImportRowStatus::duplicate
                                                                           : ImportRowStatus::willSkip)
                        << row.rowNumber << ": " << messagesOf(row);
                }
                // Applying here would also spoil the rest of the loop: the clients run first, and
                // the equipment is compared with the same `before`, which holds the clients too.
                if (mode == DuplicateMode::createNew) {
                    return;  // a found record is added again on this mode: that is what it is for
                }
                // Three things have to agree that nothing happened: the result counts only skips,
                // the stored text is equal to the one taken at the start, and no row was added to
                // sync_outbox. The last would catch a record queued for sync though its values
                // stayed the same.
                const ImportApplyResult result = env.services.importApply().apply(preview);
                EXPECT_EQ(result.success, 0);
                EXPECT_EQ(result.updated, 0);
                EXPECT_EQ(result.skipped, stored);
                EXPECT_EQ(storedState(env), before);
                EXPECT_EQ(env.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), outbox);
            }();
    }
}

// An update that changes a value says which field it changes and to what, in the preview's language;
// a value that differs only in its blanks is not among them and keeps its stored form.
TEST(ExcelRecordsAsWritten, AnUpdateSaysWhatItChanges) {
    test::ExcelEnv env;
    storeTypedIdentifiers(env);
    // The first row keeps the name and INN of c1, its INN typed without blanks, and brings a new
    // phone and an address where none was stored. The second is c2 with blanks in place of the
    // hyphens of its INN, the same phone and an empty address.
    const QString file =
        writeSheets(env, "changed.xlsx",
                    {{QStringLiteral("clients"),
                      {{"name", "inn", "phone", "address"},
                       {"ООО «Альфа»", "7701000001", "+7 900 000-00-99", "Москва, ул. Новая, 5"},
                       {"ООО «Бета»", "7701 000 002", "8 (495) 123-45-67", ""}}}});
    const ExcelImportPreview preview =
        previewFile(env, file, ExcelDataType::clients, DuplicateMode::updateExisting);
    ASSERT_EQ(preview.rowsTotal(), 2);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::willUpdate);
    // The whole text is compared, so it also shows what is left out: the INN, stored as 7701 000
    // 001 and given as 7701000001, is not announced as a change. The address comes before the
    // phone although the phone comes first in the header.
    EXPECT_EQ(messagesOf(preview.rows[0]),
              "Duplicate found; Will change address to «Москва, ул. Новая, 5»; Will change phone to «+7 900 "
              "000-00-99»");
    // An empty address cell is no change to announce, and the INN differs only in its separators,
    // so nothing is left to update and the row is skipped even on updateExisting.
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::willSkip) << messagesOf(preview.rows[1]);
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    // The messages are "Duplicate found", the address and the phone, so index 2 below is the
    // phone. The assertion has to come first, as a shorter list would be read past its end.
    ASSERT_EQ(preview.rows[0].messages.size(), 3);
    // The preview keeps its messages in English, and localizedImportMessage turns the finished
    // sentence into the other language with the value carried over. The English wording and its
    // translation therefore have to change together.
    EXPECT_EQ(localizedImportMessage(ru, preview.rows[0].messages[2]),
              QStringLiteral("Изменится phone: «+7 900 000-00-99»"));

    const ImportApplyResult result = env.services.importApply().apply(preview);
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.skipped, 1);
    const SqlRow alpha = *env.connection()->queryOne(
        QStringLiteral("SELECT inn, phone, address FROM clients WHERE id = 'c1'"));
    // The stored form with its blanks survives although the file had 7701000001 and the row was
    // updated. The update writes the announced fields, here the phone and the address, and leaves
    // the form of the INN alone.
    EXPECT_EQ(alpha.text(QStringLiteral("inn")), QStringLiteral("7701 000 001"));
    EXPECT_EQ(alpha.text(QStringLiteral("phone")), QStringLiteral("+7 900 000-00-99"));
    EXPECT_EQ(alpha.text(QStringLiteral("address")), QStringLiteral("Москва, ул. Новая, 5"));
}

namespace {

// `count` clients with distinct INNs from `first`, under the usual header.
std::vector<QStringList> clientRows(int first, int count) {
    // The index goes into the name, the INN and the phone: 50 gives 7700000050 and +7 900
    // 000-00-50. Indexes below 100 keep the phone at its usual length. The tests use separate
    // ranges for separate sheets, so a value tells which sheet it came from.
    std::vector<QStringList> rows{{"organization_name", "inn", "phone"}};
    for (int i = first; i < first + count; ++i) {
        rows.push_back({QStringLiteral("ООО «Клиент %1»").arg(i),
                        QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                        QStringLiteral("+7 900 000-00-%1").arg(i, 2, 10, QLatin1Char('0'))});
    }
    return rows;
}

// A workbook of `sheets` whose sheets named in `hidden` are hidden, as spreadsheet programs mark them.
QString writeWithHidden(test::ExcelEnv& env, const QString& name, const std::vector<XlsxSheet>& sheets,
                        const QStringList& hidden) {
    // Works on the parts of the package before they are written, as a sheet is hidden by an
    // attribute in xl/workbook.xml and XlsxSheet is given only a name and rows here. The remaining
    // parts go to the file unchanged.
    auto parts = XlsxWorkbookService::packageParts(sheets);
    for (auto& [part, bytes] : parts) {
        if (part == QLatin1String("xl/workbook.xml")) {
            for (const QString& sheet : hidden) {
                // The quotes are part of the search, so hiding «Архив» does not touch a sheet
                // whose name merely begins with that word. The name is matched as plain UTF-8, so
                // it must hold no character that XML escapes, such as &.
                const QByteArray named = "name=\"" + sheet.toUtf8() + "\"";
                // Puts the attribute right behind the name: name="Архив" becomes name="Архив"
                // state="hidden". A name that is not in the workbook changes nothing, and the
                // sheet stays visible.
                bytes.replace(named, named + " state=\"hidden\"");
            }
        }
    }
    const QString path = env.db.dir.filePath(name);
    test::writeParts(path, parts);
    return path;
}

}  // namespace

// The sheet read is the one the user means: a hidden sheet never unless chosen, a sheet named for the list
// before one with more rows, columns that fit the list before a row count; the note says which sheet was
// read and why, and that a sheet is hidden.
TEST(ExcelRecordsAsWritten, TheSheetTheUserMeansIsRead) {
    const auto en = AppLocalizations(QLocale(QStringLiteral("en")));
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    // One env serves the three blocks below. Only the first applies an import, so the later
    // previews run against a database that already holds its clients 50 to 52; their own ranges
    // begin at 60 and 70.
    test::ExcelEnv env;

    [&] {
        // A hidden archive of ten clients beside the three visible ones.
        const QString archive = writeWithHidden(
            env, "archive.xlsx",
            {{QStringLiteral("Архив"), clientRows(1, 10)}, {QStringLiteral("Клиенты"), clientRows(50, 3)}},
            {QStringLiteral("Архив")});
        // The hidden sheet comes first and has ten rows against three, so neither taking the first
        // sheet nor taking the longest would give the right one.
        const ExcelImportPreview visible = previewFile(env, archive, ExcelDataType::clients);
        ASSERT_FALSE(visible.fatalError);
        EXPECT_EQ(visible.sheetName, QStringLiteral("Клиенты"));
        ASSERT_EQ(visible.rowsTotal(), 3);
        // 7700000050 is the first INN of clientRows(50, 3). The archive would have given
        // 7700000001.
        EXPECT_EQ(visible.rows[0].values.text(u"inn"), QStringLiteral("7700000050"));
        // The note has to give the sheet, the number of records on it (10, the header not counted)
        // and the way to read it, so that a hidden list is not passed over in silence.
        EXPECT_TRUE(
            notesOf("en", visible)
                .contains(QStringLiteral(
                    "The sheet «Архив» is hidden and was not read, although it holds rows to import (10): to "
                    "read it, choose it under «Sheet».")))
            << notesOf("en", visible).toStdString();
        EXPECT_TRUE(notesOf("ru", visible).contains(QStringLiteral("Лист «Архив» скрыт и не прочитан")));
        EXPECT_TRUE(notesOf("en", visible)
                        .contains(QStringLiteral("Read the sheet «Клиенты»: its name is this list's.")))
            << notesOf("en", visible).toStdString();
        // Chosen, it is read.
        const ExcelImportPreview chosen = env.services.importService().preview(
            DuplicateMode::skipDuplicates, archive, ExcelDataType::clients, QStringLiteral("Архив"));
        // Previewing the archive writes nothing: after it, `visible` is applied, and the table
        // holds just its three clients. A hidden row that slipped in, or a preview that stored
        // something, would make the count larger.
        EXPECT_EQ(chosen.rowsTotal(), 10);
        EXPECT_EQ(env.services.importApply().apply(visible).success, 3);
        EXPECT_EQ(env.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 3);
    }();

    [&] {
        // A call log of twenty calls beside the sheet named for the list: the clients are read, with their
        // INNs.
        std::vector<QStringList> calls{{"Дата", "name", "phone", "comment", "Длительность"}};
        // The log shares the headers name, phone and comment with the list and has 20 rows against
        // 3. Its calls go round the same three clients, 60 to 62, by i % 3, and i % 9 + 1 stays
        // within 1 to 9 so that a single digit fits the dates and durations.
        for (int i = 0; i < 20; ++i) {
            calls.push_back({QStringLiteral("0%1.03.2026").arg(i % 9 + 1),
                             QStringLiteral("ООО «Клиент %1»").arg(60 + i % 3),
                             QStringLiteral("+7 900 000-00-%1").arg(60 + i % 3),
                             QStringLiteral("Звонок %1: просили счёт").arg(i + 1),
                             QStringLiteral("0:0%1").arg(i % 9 + 1)});
        }
        const QString calling =
            writeSheets(env, "calls.xlsx",
                        {{QStringLiteral("Звонки"), calls}, {QStringLiteral("clients"), clientRows(60, 3)}});
        const ExcelImportPreview clients = previewFile(env, calling, ExcelDataType::clients);
        ASSERT_FALSE(clients.fatalError);
        EXPECT_EQ(clients.sheetName, QStringLiteral("clients"));
        ASSERT_EQ(clients.rowsTotal(), 3);
        // The INN and the comment tell the two sheets apart: the log has no INN column but fills
        // the comment, and the clients have an INN and no comment. The names and phones are the
        // same on both and would prove nothing.
        EXPECT_EQ(clients.rows[0].values.text(u"inn"), QStringLiteral("7700000060"));
        EXPECT_EQ(clients.rows[0].values.text(u"comment"), QString());
        EXPECT_TRUE(notesOf("ru", clients).contains(QStringLiteral("«Звонки»")));
    }();

    [&] {
        // A pivot of forty rows (its last a total) beside the list on «Лист1»: the columns that fit decide.
        std::vector<QStringList> pivot{{"name", "Заказов", "Сумма, руб."}};
        // The 39 counts add up to 780 and the sums to 780,000, the figures of the total row below.
        // Neither «Сводная» nor «Лист1» names the list, so the name cannot decide; the pivot
        // shares just the column name with it, while «Лист1» has name, INN and phone.
        for (int i = 0; i < 39; ++i) {
            pivot.push_back({QStringLiteral("ООО «Клиент %1»").arg(70 + i), QString::number(i + 1),
                             QString::number(1000 * (i + 1))});
        }
        pivot.push_back({QStringLiteral("Итого"), QStringLiteral("780"), QStringLiteral("780000")});
        const QString pivoted =
            writeSheets(env, "pivot.xlsx",
                        {{QStringLiteral("Сводная"), pivot}, {QStringLiteral("Лист1"), clientRows(70, 3)}});
        const ExcelImportPreview list = previewFile(env, pivoted, ExcelDataType::clients);
        ASSERT_FALSE(list.fatalError);
        EXPECT_EQ(list.sheetName, QStringLiteral("Лист1"));
        ASSERT_EQ(list.rowsTotal(), 3);
        // A pivot read as the list would bring its total in as a client called «Итого», as that
        // word stands in the name column.
        EXPECT_TRUE(std::none_of(list.rows.begin(), list.rows.end(), [](const ExcelImportRow& row) {
            return row.values.text(u"name") == QStringLiteral("Итого");
        }));
        // The note names the sheet passed over as well, since that is the longer one and a user
        // may expect it to be read.
        EXPECT_TRUE(ImportPreviewScreen::notes(en, list).join('\n').contains(
            QStringLiteral("Read the sheet «Лист1»: its columns fit this list better than those of "
                           "«Сводная», which holds more rows.")))
            << ImportPreviewScreen::notes(en, list).join('\n').toStdString();
        EXPECT_TRUE(ImportPreviewScreen::notes(ru, list).join('\n').contains(
            QStringLiteral("Прочитан лист «Лист1»")));
    }();
}

namespace {

// A ten-digit INN of an organisation: the nine digits given and their check digit.
QString withCheckDigit(const QString& nine) {
    // Each digit is multiplied by its weight; the sum modulo 11, then modulo 10, is the tenth
    // digit, so a remainder of 10 becomes 0. For 010000000 the sum is 4 and the INN is 0100000004.
    // `nine` must hold at least nine characters, all digits.
    static const int weights[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    int sum = 0;
    for (int i = 0; i < 9; ++i) {
        sum += weights[i] * nine[i].digitValue();
    }
    return nine + QString::number(sum % 11 % 10);
}

// `count` clients under a header of organization_name, client_type and inn.
std::vector<QStringList> typedClients(int count, const std::function<QString(int)>& type,
                                      const std::function<QString(int)>& inn) {
    // `type` and `inn` are called with the index from 0, while the names count from 1. An empty
    // string from `type` leaves the cell blank, which the test of the lost zeros relies on not
    // being an error.
    std::vector<QStringList> rows{{"organization_name", "client_type", "inn"}};
    for (int i = 0; i < count; ++i) {
        rows.push_back({QStringLiteral("ООО «Клиент %1»").arg(i + 1), type(i), inn(i)});
    }
    return rows;
}

}  // namespace

// Rows that fail on one column are rows with that column's error at any size, not "not a list"; the note
// says the whole sheet fails on that column alone.
TEST(ExcelRecordsAsWritten, TheReasonOfFailingRowsIsSaidAtAnySize) {
    // The two sizes lie on either side of the 2,000 rows without a record at which a sheet is
    // refused. At 2,500 the rows must still be seen as records with one bad value, or the user
    // would be told the sheet is no list and not which column to correct.
    for (const int count : {1'500, 2'500})
        [&] {
            SCOPED_TRACE(count);
            test::ExcelEnv env;
            const QString file = writeSheets(
                env, "types.xlsx",
                {{QStringLiteral("clients"),
                  typedClients(
                      count, [](int) { return QStringLiteral("Юр. лицо"); },
                      [](int i) { return QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')); })}});
            const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
            ASSERT_FALSE(preview.fatalError) << preview.fatalError->toStdString();
            ASSERT_EQ(preview.rowsTotal(), count);
            EXPECT_EQ(preview.rowsErrors(), count);
            // The last row is checked, so a reading that gave up early or summed up the later rows
            // would fail. The value appears in lower case although the cell holds «Юр. лицо».
            EXPECT_EQ(preview.rows.back().messages, QStringList{"Invalid value for client_type: юр. лицо"});
            // The note speaks for the sheet but quotes one example, the first record on row 2. It
            // can say "alone" because the name and the INN of each row are accepted.
            EXPECT_TRUE(notesOf("en", preview)
                            .contains(QStringLiteral("Every row fails on the column client_type alone (row "
                                                     "2: Invalid value for client_type: юр. лицо): "
                                                     "correct that column and choose the file again.")))
                << notesOf("en", preview).toStdString();
            EXPECT_TRUE(
                notesOf("ru", preview)
                    .contains(QStringLiteral("Все строки не проходят только из-за колонки client_type "
                                             "(строка 2: Недопустимое значение client_type: "
                                             "юр. лицо)")))
                << notesOf("ru", preview).toStdString();
            // Applying a preview full of errors is allowed: each row is counted as failed and none
            // reaches the table.
            const ImportApplyResult result = env.services.importApply().apply(preview);
            EXPECT_EQ(result.failed, count);
            EXPECT_EQ(env.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
        }();
}

// INNs of regions 01-09 typed as numbers lose their leading zero in the spreadsheet («274000010»): an INN
// whose check digit agrees once the zero is back is read with it, and the row says so; one whose check
// digit does not agree stays an error.
TEST(ExcelRecordsAsWritten, AnInnThatLostItsLeadingZeroIsReadWithIt) {
    test::ExcelEnv env;
    // Builds a full INN with its leading zero: index 0 gives the nine digits 010000000 and so
    // 0100000004. The second digit goes round 1 to 9, and the index in the next seven digits keeps
    // the INNs apart.
    const auto inn = [](int i) {
        return withCheckDigit(QStringLiteral("0%1%2").arg(i % 9 + 1).arg(i, 7, 10, QLatin1Char('0')));
    };
    // mid(1) drops the zero as a spreadsheet does with a number, so 0100000004 is written as
    // 100000004. The check digit stays in place, and that is what lets the import tell a lost zero
    // from a digit left out.
    const QString file =
        writeSheets(env, "zeros.xlsx",
                    {{QStringLiteral("clients"),
                      typedClients(
                          2'500, [](int) { return QString(); }, [&](int i) { return inn(i).mid(1); })}});
    const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
    ASSERT_FALSE(preview.fatalError) << preview.fatalError->toStdString();
    ASSERT_EQ(preview.rowsTotal(), 2'500);
    EXPECT_EQ(preview.rowsErrors(), 0) << messagesOf(preview.rows[0]);
    EXPECT_EQ(preview.rows[0].values.text(u"inn"), inn(0));
    // The row is a warning and not an error: it will be imported, but with a value that differs
    // from the cell, so the user is told both forms.
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::warning);
    EXPECT_EQ(
        preview.rows[0].messages,
        QStringList{QStringLiteral("INN %1 lost its leading zero in the spreadsheet: read as %2, whose check "
                                   "digits agree")
                        .arg(inn(0).mid(1), inn(0))});
    const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
    EXPECT_EQ(
        localizedImportMessage(ru, preview.rows[0].messages[0]),
        QStringLiteral("ИНН %1 потерял в таблице ведущий ноль: прочитан как %2, контрольные цифры сходятся")
            .arg(inn(0).mid(1), inn(0)));
    EXPECT_EQ(env.services.importApply().apply(preview).success, 2'500);
    // The zero has to survive in the database too. An INN stored as a number would lose it again
    // and match neither the pattern nor the length of ten.
    EXPECT_EQ(
        env.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE inn LIKE '0%' AND length(inn) = 10")),
        2'500);

    // Nine digits whose check digit does not agree with a zero before them: no INN.
    QString wrong = inn(1).mid(1);
    // Index 8 is the last of the nine digits, the check digit. Raising it by one, with 9 going to
    // 0, makes sure it disagrees: 0200000015 without its zero is 200000015, and it becomes
    // 200000016.
    wrong[8] = QChar(u'0' + (wrong[8].digitValue() + 1) % 10);
    const QString bad = writeSheets(
        env, "bad.xlsx",
        {{QStringLiteral("clients"), typedClients(
                                         1, [](int) { return QString(); }, [&](int) { return wrong; })}});
    const ExcelImportPreview refused = previewFile(env, bad, ExcelDataType::clients);
    ASSERT_EQ(refused.rowsTotal(), 1);
    // With no agreeing check digit the zero is not supplied on a guess. The message quotes the
    // nine digits as they stand in the file, so the user can find the cell.
    EXPECT_EQ(refused.rows[0].status, ImportRowStatus::error);
    EXPECT_EQ(
        refused.rows[0].messages,
        QStringList{QStringLiteral("Invalid value for inn: %1 (an INN has 10 or 12 digits)").arg(wrong)});
}

// A sheet is judged by its rows: records followed by a mass of rows that hold none stop the reading with
// one sentence, however many records stand before them.
TEST(ExcelRecordsAsWritten, AMassOfNonRecordsAfterRecordsStopsTheSheet) {
    const QString junk = QStringLiteral("x").repeated(201);
    const QStringList header = {"client_type", "organization_name", "full_name", "inn", "phone",
                                "email",       "contact_person",    "comment"};
    // One record and then 300, to show that a long good beginning does not outweigh what follows
    // it.
    for (const int records : {1, 300})
        [&] {
            SCOPED_TRACE(records);
            test::ExcelEnv env;
            XlsxSheet sheet{QStringLiteral("clients"), {header}};
            for (int i = 0; i < records; ++i) {
                sheet.rows.push_back(
                    {"organization", QStringLiteral("ООО «Клиент %1»").arg(i), "", "", "", "", "", ""});
            }
            for (int i = 0; i < 6'000; ++i) {
                // One value for each of the eight columns, so these rows are full and not blank;
                // 6,000 of them are three times the run that stops the reading.
                sheet.rows.push_back(QStringList(8, junk));
            }
            const QString file = writeSheets(env, "junk.xlsx", {sheet});
            const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
            ASSERT_TRUE(preview.fatalError);
            // The header is row 1 and the records end on row records + 1, so the run begins on row
            // records + 2: row 3 after one record, row 302 after 300. The message gives the 2,000
            // rows that settled the matter, not the 6,000 on the sheet.
            EXPECT_EQ(*preview.fatalError,
                      QStringLiteral(
                          "The sheet «clients» is not a list to import: from row %1 on, 2000 rows in a row "
                          "hold no record that can be imported")
                          .arg(records + 2));
            // The records read before the run are given up as well. A sheet refused halfway offers
            // nothing to import, so the user does not get a part of it unawares.
            EXPECT_EQ(preview.rowsTotal(), 0);
            EXPECT_FALSE(preview.canImport());
            const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
            EXPECT_EQ(
                localizedImportMessage(ru, *preview.fatalError),
                QStringLiteral(
                    "Лист «clients» — не список для импорта: начиная со строки %1, 2000 строк подряд не "
                    "содержат записи, которую можно импортировать")
                    .arg(records + 2));
        }();
}

// Lists still misread before: two tables stacked on one sheet with their columns in another order; a
// two-column list whose first comments are «email» and «phone»; an INN written with its label or its KPP;
// a title block of twelve rows above the header.
TEST(ExcelRecordsAsWritten, ListsAsTheyAreWritten) {
    const auto en = AppLocalizations(QLocale(QStringLiteral("en")));
    [&] {
        SCOPED_TRACE("two tables stacked");
        test::ExcelEnv env;
        // The blank list is an empty row 3, so the second header is on row 4 and its record on row
        // 5. The second header swaps comment and address: read by the first one, the address of
        // «Бета» would be «второй».
        const QString file = writeSheets(env, "stacked.xlsx",
                                         {{QStringLiteral("clients"),
                                           {{"organization_name", "inn", "address", "comment"},
                                            {"ООО «Альфа»", "7701000001", "Москва, Тверская, 1", "первый"},
                                            {},
                                            {"organization_name", "inn", "comment", "address"},
                                            {"ООО «Бета»", "7701000002", "второй", "Казань, Баумана, 2"}}}});
        const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
        ASSERT_FALSE(preview.fatalError);
        ASSERT_EQ(preview.rowsTotal(), 2);
        // The repeated header is not a record and takes no place in rows, but it and the blank row
        // still count in the numbering, so the second record is row 5.
        EXPECT_EQ(preview.rows[1].rowNumber, 5);
        EXPECT_EQ(preview.rows[1].values.text(u"address"), QStringLiteral("Казань, Баумана, 2"));
        EXPECT_EQ(preview.rows[1].values.text(u"comment"), QStringLiteral("второй"));
        EXPECT_EQ(preview.rowsErrors(), 0) << messagesOf(preview.rows[1]);
        EXPECT_TRUE(notesOf("en", preview)
                        .contains(QStringLiteral(
                            "Row 4 names the columns again: the rows under it are read by its names.")))
            << notesOf("en", preview).toStdString();
        EXPECT_TRUE(
            notesOf("ru", preview).contains(QStringLiteral("Строка 4 снова содержит названия колонок")));
        EXPECT_EQ(env.services.importApply().apply(preview).success, 2);
        // Reads the comment back from the table, as the columns could be right in the preview and
        // still be mixed up when applied.
        EXPECT_EQ(env.connection()
                      ->queryValue(QStringLiteral("SELECT comment FROM clients WHERE inn = '7701000002'"))
                      .toText(),
                  QStringLiteral("второй"));
    }();
    [&] {
        SCOPED_TRACE("a two-column list whose comments read «email», «phone»");
        test::ExcelEnv env;
        const QString file = writeSheets(env, "two.xlsx",
                                         {{QStringLiteral("clients"),
                                           {{"organization_name", "comment"},
                                            {"ООО «Альфа»", "email"},
                                            {"ООО «Бета»", "phone"},
                                            {"ООО «Гамма»", "звонить после обеда"}}}});
        const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
        ASSERT_FALSE(preview.fatalError);
        // Rows 2 and 3 each hold a word that is also a column name. Taking one of them for the
        // header would lose the records down to it, so the header must stay on row 1 with all
        // three records under it.
        EXPECT_EQ(preview.headerRow, 1);
        ASSERT_EQ(preview.rowsTotal(), 3);
        EXPECT_EQ(preview.rows[0].values.text(u"comment"), QStringLiteral("email"));
        // The note about the header's row is for a header found further down, as in the title
        // block case; with the names on row 1 there is nothing to tell.
        EXPECT_FALSE(notesOf("en", preview).contains(QStringLiteral("read from row")));
    }();
    [&] {
        SCOPED_TRACE("a phone cell with two numbers on two lines");
        test::ExcelEnv env;
        // The client is stored without an INN, so the name and the phone are all there is to find
        // it by. The cell repeats its number on the first line and adds another on the second.
        const QString stored =
            env.insertClient(QStringLiteral("ООО «Альфа»"), QString(), QStringLiteral("+7 900 000-00-01"));
        const QString file = writeSheets(
            env, "phones.xlsx",
            {{QStringLiteral("clients"),
              {{"organization_name", "phone"}, {"ООО «Альфа»", "+7 900 000-00-01\n+7 900 000-00-02"}}}});
        const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
        ASSERT_EQ(preview.rowsTotal(), 1);
        // The second number must not hide the first: taken as one text, the cell equals no stored
        // phone, and the client would be added a second time.
        EXPECT_EQ(preview.rows[0].existingId, stored) << messagesOf(preview.rows[0]);
        EXPECT_EQ(preview.rows[0].status, ImportRowStatus::willSkip);
        env.services.importApply().apply(preview);
        EXPECT_EQ(env.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 1);
    }();
    [&] {
        SCOPED_TRACE("an INN with its label or its KPP");
        test::ExcelEnv env;
        // The first three cells hold one INN each, with a label, a KPP after a slash, or both. A
        // KPP has nine digits and an INN of an organisation ten, so 770101001 is not a second INN.
        // The fourth cell holds two numbers of ten digits.
        const QString file = writeSheets(env, "labelled_inn.xlsx",
                                         {{QStringLiteral("clients"),
                                           {{"organization_name", "inn"},
                                            {"ООО «Альфа»", "ИНН 7701000020"},
                                            {"ООО «Бета»", "7701000038/770101001"},
                                            {"ООО «Гамма»", "ИНН: 7701000062, КПП: 770101001"},
                                            {"ООО «Дельта»", "ИНН 7701000020 или 7701000038"}}}});
        const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
        ASSERT_EQ(preview.rowsTotal(), 4);
        const char* const inns[] = {"7701000020", "7701000038", "7701000062"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(preview.rows[i].values.text(u"inn"), QString::fromLatin1(inns[i]));
            // The value is taken out of the longer text and imported, but as a warning, so the
            // user can check how the cell was understood.
            EXPECT_EQ(preview.rows[i].status, ImportRowStatus::warning) << messagesOf(preview.rows[i]);
        }
        EXPECT_EQ(preview.rows[2].messages,
                  QStringList{"INN «ИНН: 7701000062, КПП: 770101001» is read as 7701000062"});
        EXPECT_EQ(localizedImportMessage(AppLocalizations(QLocale(QStringLiteral("ru"))),
                                         preview.rows[2].messages[0]),
                  QStringLiteral("ИНН «ИНН: 7701000062, КПП: 770101001» прочитан как 7701000062"));
        // Two INNs in one cell: which one is meant is not plain.
        EXPECT_EQ(preview.rows[3].status, ImportRowStatus::error);
        // The cell with two INNs holds back its own row only; the other three are imported and
        // stored as bare ten-digit numbers.
        const ImportApplyResult result = env.services.importApply().apply(preview);
        EXPECT_EQ(result.success, 3);
        EXPECT_EQ(
            env.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE inn IN ('7701000020', '7701000038', "
                                     "'7701000062')")),
            3);
    }();
    [&] {
        SCOPED_TRACE("a title block of twelve rows");
        test::ExcelEnv env;
        std::vector<QStringList> rows;
        // Each title row fills a single cell and none names a column. Twelve of them put the
        // header on row 13 and the one record on row 14.
        for (int i = 1; i <= 12; ++i) {
            rows.push_back({QStringLiteral("Реестр клиентов, строка заголовка %1").arg(i)});
        }
        rows.push_back({"organization_name", "inn", "phone"});
        rows.push_back({"ООО «Альфа»", "7701000001", "+7 900 000-00-01"});
        const QString file = writeSheets(env, "title.xlsx", {{QStringLiteral("clients"), rows}});
        const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
        ASSERT_FALSE(preview.fatalError);
        // The title rows must be neither the header nor records: the total below is 1, and the
        // note says where the names were found, since that is not the first row.
        EXPECT_EQ(preview.headerRow, 13);
        ASSERT_EQ(preview.rowsTotal(), 1);
        EXPECT_EQ(preview.rows[0].values.text(u"inn"), QStringLiteral("7701000001"));
        EXPECT_TRUE(ImportPreviewScreen::notes(en, preview)
                        .join('\n')
                        .contains(QStringLiteral("The column names were read from row 13")));
    }();
}
