// What a user sees in a file is what the import reads and matches: the program's own export of many
// clients sharing one long text imports again; a formula stored without its result is no empty value;
// an INN grouped by a no-break space and a name written with ё match the stored record; a header typed
// with a look-alike letter says which letter; data on a sheet of another name is found, and the
// preview says which sheet it read and why; an update that changes nothing shows as the skip it is.
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/xlsx_parts.h"

using namespace tobrin;

namespace {

// A standard contract clause of 4,000 characters.
QString contractClause() {
    const QString sentence = QStringLiteral(
        "Исполнитель обязуется выполнить диагностику и ремонт техники Заказчика в согласованные сроки, "
        "а Заказчик обязуется принять и оплатить работы. ");
    QString clause = sentence.repeated(4000 / sentence.size() + 1).left(4000);
    clause[3999] = QLatin1Char('.');
    return clause;
}

QByteArray inlineCell(const QByteArray& reference, const QString& text) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text.toUtf8() + "</t></is></c>";
}

QString writeClients(test::ExcelEnv& env, const QString& name, const QByteArray& sheetData) {
    const QString path = env.db.dir.filePath(name);
    test::writeParts(path, test::partsWithSheet(test::sheetXml(sheetData)));
    return path;
}

ExcelImportPreview previewFile(test::ExcelEnv& env, const QString& file,
                               DuplicateMode mode = DuplicateMode::skipDuplicates,
                               ExcelDataType type = ExcelDataType::clients) {
    return env.services.importService().preview(mode, file, type);
}

QString messagesOf(const ExcelImportRow& row) {
    return row.messages.join(QStringLiteral("; "));
}

}  // namespace

// 10,000 clients sharing one 4,000-character comment: the export (about a megabyte, 80 MB of text
// inflated) reads again, every client is imported with the whole comment, and the text is held once.
TEST(ExcelSeenAsTheUserSees, OwnExportOfManyClientsSharingALongTextImportsAgain) {
    test::ExcelEnv source;
    const QString clause = contractClause();
    source.db.database->instance()->transaction([&](Transaction& tx) {
        SqlStatement insert = tx.prepare(QStringLiteral(
            "INSERT INTO clients (id, client_type, name, inn, phone, comment, created_at, updated_at) "
            "VALUES (?, 'organization', ?, ?, ?, ?, 'x', ?)"));
        for (int i = 1; i <= 10'000; ++i) {
            insert.reset();
            insert.bindAll({QStringLiteral("c%1").arg(i), QStringLiteral("ООО «Клиент %1»").arg(i),
                            QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                            QStringLiteral("+7 900 %1").arg(i, 7, 10, QLatin1Char('0')), clause,
                            QStringLiteral("2026-01-01T00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))});
            insert.run();
        }
    });
    const QString file = source.services.exportService().exportType(ExcelDataType::clients);

    test::ExcelEnv target;
    const ExcelImportPreview preview = previewFile(target, file);
    ASSERT_FALSE(preview.fatalError);
    ASSERT_EQ(preview.rowsTotal(), 10'000);
    EXPECT_EQ(preview.rowsValid(), 10'000) << messagesOf(preview.rows[0]).toStdString();
    // One text behind every row's comment.
    EXPECT_EQ(preview.rows.front().values.text(u"comment").constData(),
              preview.rows.back().values.text(u"comment").constData());
    const ImportApplyResult result = target.services.importApply().apply(preview);
    EXPECT_EQ(result.success, 10'000);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(target.count("SELECT COUNT(*) FROM clients WHERE comment = ?", {clause}), 10'000);
    EXPECT_EQ(target.count("SELECT COUNT(DISTINCT inn) FROM clients"), 10'000);
}

// Long texts that differ in every cell still count in full: the dense file of last time stays refused,
// and its refusal carries the part it names for the screen's message.
TEST(ExcelSeenAsTheUserSees, DistinctLongTextsStillCountAgainstTheBudget) {
    test::ExcelEnv env;
    const QByteArray text =
        QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(36);
    QByteArray rows = "<row r=\"1\">" + inlineCell("A1", "name") + inlineCell("B1", "comment") + "</row>";
    for (int r = 2; r <= 30'001; ++r) {
        const QByteArray n = QByteArray::number(r);
        rows += "<row r=\"" + n + "\">" + inlineCell("A" + n, "Client " + n) +
                inlineCell("B" + n, QString::fromLatin1(n + " " + text)) + "</row>";
    }
    const QString path = env.db.dir.filePath("dense.xlsx");
    {
        auto parts = test::partsWithSheet(test::sheetXml(rows));
        ZipWriter writer(path, DiskIo::system(), 9);
        for (auto& [name, bytes] : parts) {
            writer.addBytes(name, bytes);
        }
        writer.commit();
    }
    try {
        previewFile(env, path);
        FAIL() << "read without an error";
    } catch (const xlsx::PartBudgetError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The texts in xl/worksheets/sheet1.xml are more than a file of "
                                              "its size holds"));
        EXPECT_EQ(e.part(), QStringLiteral("xl/worksheets/sheet1.xml"));
    }
}

// A script wrote formulas without the values they give (a spreadsheet program shows «ООО «Без кэша»» and
// «ОМСК»; with no value, or with an empty one beside a formula that gives no text): such a cell gets a
// row message and the row is not stored with those columns empty. A formula stored with its result
// reads as that result, the empty text included; a row whose only cell is such a formula is no blank row.
TEST(ExcelSeenAsTheUserSees, FormulaWithoutStoredResultIsNoEmptyValue) {
    test::ExcelEnv env;
    const QByteArray header = "<row r=\"1\">" + inlineCell("A1", "organization_name") +
                              inlineCell("B1", "address") + inlineCell("C1", "inn") + inlineCell("D1", "comment") +
                              "</row>";
    const QByteArray rows =
        header +
        "<row r=\"2\"><c r=\"A2\" t=\"str\"><f>\"ООО «Без кэша»\"</f></c>"
        "<c r=\"B2\"><f>UPPER(\"омск\")</f><v></v></c>" +  // as openpyxl writes it
        inlineCell("C2", "7701000001") +
        "</row>"
        "<row r=\"3\"><c r=\"A3\" t=\"str\"><f>\"ООО «С кэшем»\"</f><v>ООО «С кэшем»</v></c>"
        "<c r=\"B3\" t=\"str\"><f>UPPER(\"омск\")</f><v>ОМСК</v></c>" +
        inlineCell("C3", "7701000002") +
        "<c r=\"D3\" t=\"str\"><f>\"\"</f><v></v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" ref=\"B4:B5\" si=\"0\">LEN(A4)</f></c></row>";
    const QString file = writeClients(env, "formulas.xlsx", rows);
    const ExcelImportPreview preview = previewFile(env, file);
    ASSERT_EQ(preview.rowsTotal(), 3);

    const ExcelImportRow& uncached = preview.rows[0];
    EXPECT_EQ(uncached.status, ImportRowStatus::error);
    EXPECT_TRUE(
        uncached.messages.contains("Formula without a saved result in organization_name: open the file in a "
                                   "spreadsheet program, save it "
                                   "and choose it again"))
        << messagesOf(uncached).toStdString();
    EXPECT_TRUE(uncached.messages.contains(
        "Formula without a saved result in address: open the file in a spreadsheet program, save it and "
        "choose it again"))
        << messagesOf(uncached).toStdString();

    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::valid) << messagesOf(preview.rows[1]).toStdString();
    EXPECT_EQ(preview.rows[1].values.text(u"name"), QStringLiteral("ООО «С кэшем»"));
    EXPECT_EQ(preview.rows[1].values.text(u"address"), QStringLiteral("ОМСК"));
    EXPECT_EQ(preview.rows[1].values.text(u"comment"), QString());

    EXPECT_EQ(preview.rows[2].rowNumber, 4);
    EXPECT_EQ(preview.rows[2].status, ImportRowStatus::error);

    const ImportApplyResult result = env.services.importApply().apply(preview);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE COALESCE(name, '') = '' OR address IS NULL OR "
                        "address = ''"),
              0);

    // The defect template whose name is such a formula says so, not only that the name is empty.
    const QString templates = env.db.dir.filePath("templates.xlsx");
    test::writeParts(
        templates,
        test::partsWithSheet(test::sheetXml("<row r=\"1\">" + inlineCell("A1", "defect_name") +
                                            "</row><row r=\"2\"><c r=\"A2\" t=\"str\"><f>\"Течь\"</f></c>"
                                            "</row>"),
                             QStringLiteral("defect_templates")));
    const ExcelImportPreview templatePreview =
        previewFile(env, templates, DuplicateMode::skipDuplicates, ExcelDataType::defectTemplates);
    ASSERT_EQ(templatePreview.rowsTotal(), 1);
    EXPECT_EQ(templatePreview.rows[0].status, ImportRowStatus::error);
    EXPECT_TRUE(
        messagesOf(templatePreview.rows[0]).contains("Formula without a saved result in defect_name"));
}

// An INN grouped by a no-break space, a phone with no-break spaces and a name written with ё (or with
// two blanks) are the stored client's; a name is stored as typed, an identifier in its normalised form.
TEST(ExcelSeenAsTheUserSees, IdentifiersWithoutBlanksAndNamesWithYoAsYeMatch) {
    test::ExcelEnv env;
    const QString elka = env.insertClient(QStringLiteral("ООО «Елка»"), QStringLiteral("7710000001"));
    const QString bereza =
        env.insertClient(QStringLiteral("ООО «Береза»"), {}, QStringLiteral("+7 900 111-22-33"));
    const QString rows[][3] = {
        {QStringLiteral("Кто-то"), QString::fromUtf16(u"7710\u00A0000001"), {}},
        {QStringLiteral("ООО «Ёлка»"), {}, {}},
        {QStringLiteral("ООО  «Елка»"), {}, {}},
        {QStringLiteral("ооо «берёза»"), {}, QString::fromUtf16(u"+7\u00A0900\u00A0111-22-33")},
    };
    // The second row finds by its name (ё folded) the client the first found by its INN: one client, the
    // first row used. The third row has the second one's key (ё and the double blank fold alike): it is
    // skipped as that row's, without a look-up of its own.
    const QString expected[] = {elka, {}, {}, bereza};
    const QStringList later[] = {
        {},
        {"Same record as row 2, found by another key: only the first of these rows is used",
         "Same key as row 4: only the first of these rows is used"},
        {"Same key as row 3: only the first of these rows is used"},
        {}};
    QByteArray sheet = "<row r=\"1\">" + inlineCell("A1", "name") + inlineCell("B1", "inn") +
                       inlineCell("C1", "phone") + "</row>";
    for (int i = 0; i < 4; ++i) {
        const QByteArray n = QByteArray::number(i + 2);
        sheet += "<row r=\"" + n + "\">" + inlineCell("A" + n, rows[i][0]) +
                 (rows[i][1].isEmpty() ? QByteArray() : inlineCell("B" + n, rows[i][1])) +
                 (rows[i][2].isEmpty() ? QByteArray() : inlineCell("C" + n, rows[i][2])) + "</row>";
    }
    const QString file = writeClients(env, "seen_alike.xlsx", sheet);
    const ExcelImportPreview skipped = previewFile(env, file);
    ASSERT_EQ(skipped.rowsTotal(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i][0].toStdString());
        EXPECT_EQ(skipped.rows[i].status, ImportRowStatus::willSkip)
            << messagesOf(skipped.rows[i]).toStdString();
        if (expected[i].isEmpty()) {
            EXPECT_FALSE(skipped.rows[i].existingId);
            EXPECT_EQ(skipped.rows[i].messages, later[i]);
        } else {
            EXPECT_EQ(skipped.rows[i].existingId, expected[i]);
        }
    }
    EXPECT_EQ(env.services.importApply().apply(skipped).success, 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 2);

    // Stored anyway ("Create new"), the names are the ones typed and the INN and phone in their normalised
    // form, found by the same exact search as the stored ones.
    const ExcelImportPreview created = previewFile(env, file, DuplicateMode::createNew);
    EXPECT_EQ(env.services.importApply().apply(created).success, 2);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '7710000001'"), 2);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE phone = '+7 900 111-22-33'"), 2);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = ?", {rows[0][0]}), 1);
}

// A header typed with a Cyrillic letter that looks Latin is no column, and the message says which letter
// differs; a header of the schema beside it still reads.
TEST(ExcelSeenAsTheUserSees, LookAlikeHeaderNamesTheLetterThatDiffers) {
    test::ExcelEnv env;
    const QString phone = QString::fromUtf16(u"phon\u0435");       // Cyrillic е
    const QString email = QString::fromUtf16(u"\u0435m\u0430il");  // Cyrillic е and а
    QByteArray sheet = "<row r=\"1\">" + inlineCell("A1", "name") + inlineCell("B1", phone) +
                       inlineCell("C1", email) + inlineCell("D1", "notes") + "</row><row r=\"2\">" +
                       inlineCell("A2", "ООО «Ромашка»") + inlineCell("B2", "+7 900 1") +
                       inlineCell("C2", "a@b.ru") + "</row>";
    const ExcelImportPreview preview = previewFile(env, writeClients(env, "look_alike.xlsx", sheet));
    ASSERT_EQ(preview.rowsTotal(), 1);
    ASSERT_EQ(preview.lookAlikeHeaders.size(), 2U);  // in the order of the extra columns' message
    EXPECT_EQ(preview.lookAlikeHeaders[0].header, phone);
    EXPECT_EQ(preview.lookAlikeHeaders[0].column, QStringLiteral("phone"));
    EXPECT_EQ(preview.lookAlikeHeaders[0].positions, (QList<int>{5}));
    EXPECT_EQ(preview.lookAlikeHeaders[1].header, email);
    EXPECT_EQ(preview.lookAlikeHeaders[1].column, QStringLiteral("email"));
    EXPECT_EQ(preview.lookAlikeHeaders[1].positions, (QList<int>{1, 3}));
    const QStringList& messages = preview.rows[0].messages;
    EXPECT_TRUE(
        messages.contains(QStringLiteral("Column ") + phone +
                          QStringLiteral(" is not phone: its letter 5 «е» is Cyrillic; type it in Latin "
                                         "letters")))
        << messagesOf(preview.rows[0]).toStdString();
    EXPECT_TRUE(
        messages.contains(QStringLiteral("Column ") + email +
                          QStringLiteral(" is not email: its letters 1 «е», 3 «а» are not Latin; type them "
                                         "in Latin letters")))
        << messagesOf(preview.rows[0]).toStdString();
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::warning);
    EXPECT_EQ(preview.rows[0].values.text(u"name"), QStringLiteral("ООО «Ромашка»"));
}

// The data stands on a sheet named otherwise, behind a sheet of notes: the sheet whose header holds the
// type's columns is read, and the preview names it. With no such sheet the first is read and named.
TEST(ExcelSeenAsTheUserSees, DataOnASheetOfAnotherNameIsFoundAndNamed) {
    test::ExcelEnv env;
    const QString found = env.db.dir.filePath("second_sheet.xlsx");
    XlsxWorkbookService().writeWorkbook(
        found,
        {{QStringLiteral("Инструкция"), {{"Заполните лист «Данные»"}, {"Колонка name — название"}}},
         {QStringLiteral("Данные"), {{"name", "inn"}, {"ООО «Ромашка»", "7701000001"}, {"ИП Петров", ""}}}});
    const ExcelImportPreview preview = previewFile(env, found);
    EXPECT_EQ(preview.sheetName, QStringLiteral("Данные"));
    EXPECT_EQ(preview.sheetChoice, ExcelSheetChoice::columns);
    ASSERT_EQ(preview.rowsTotal(), 2);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::valid) << messagesOf(preview.rows[0]).toStdString();
    EXPECT_EQ(preview.rows[1].values.text(u"name"), QStringLiteral("ИП Петров"));

    const QString none = env.db.dir.filePath("no_columns.xlsx");
    XlsxWorkbookService().writeWorkbook(
        none, {{QStringLiteral("Лист1"), {{"Название", "ИНН"}, {"ООО «Ромашка»", "1"}}},
               {QStringLiteral("Лист2"), {{"x"}}}});
    const ExcelImportPreview first = previewFile(env, none);
    EXPECT_EQ(first.sheetName, QStringLiteral("Лист1"));
    EXPECT_EQ(first.sheetChoice, ExcelSheetChoice::first);

    // A workbook of one sheet named otherwise whose header holds the columns: read for them.
    const QString single = env.db.dir.filePath("single.xlsx");
    XlsxWorkbookService().writeWorkbook(single, {{QStringLiteral("Лист1"), {{"name"}, {"A"}}}});
    const ExcelImportPreview only = previewFile(env, single);
    EXPECT_EQ(only.sheetName, QStringLiteral("Лист1"));
    EXPECT_EQ(only.sheetChoice, ExcelSheetChoice::columns);

    // The sheet with the type's name is read as before, whatever stands before it.
    const QString named = env.db.dir.filePath("named.xlsx");
    XlsxWorkbookService().writeWorkbook(named, {{QStringLiteral("Данные"), {{"name"}, {"A"}}},
                                                {QStringLiteral("clients"), {{"name"}, {"B"}}}});
    const ExcelImportPreview byName = previewFile(env, named);
    EXPECT_EQ(byName.sheetChoice, ExcelSheetChoice::named);
    ASSERT_EQ(byName.rowsTotal(), 1);
    EXPECT_EQ(byName.rows[0].values.text(u"name"), QStringLiteral("B"));
}

// Under "Update existing" a row the stored record already matches in every value shows as the skip the
// apply makes of it; a row that changes something stays an update.
TEST(ExcelSeenAsTheUserSees, UnchangedRowShowsAsSkippedUnderUpdate) {
    test::ExcelEnv env;
    env.insertClient(QStringLiteral("ООО «Ромашка»"), QStringLiteral("7701000001"),
                     QStringLiteral("+7 900 1"));
    env.insertClient(QStringLiteral("ООО «Лютик»"), QStringLiteral("7701000002"));
    const QByteArray sheet =
        "<row r=\"1\">" + inlineCell("A1", "name") + inlineCell("B1", "inn") + inlineCell("C1", "phone") +
        "</row><row r=\"2\">" + inlineCell("A2", "ООО «Ромашка»") + inlineCell("B2", "7701000001") +
        inlineCell("C2", "+7 900 1") + "</row><row r=\"3\">" + inlineCell("A3", "ООО «Лютик»") +
        inlineCell("B3", "7701000002") + inlineCell("C3", "+7 900 2") + "</row>";
    const ExcelImportPreview preview =
        previewFile(env, writeClients(env, "unchanged.xlsx", sheet), DuplicateMode::updateExisting);
    ASSERT_EQ(preview.rowsTotal(), 2);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::willSkip) << messagesOf(preview.rows[0]).toStdString();
    EXPECT_EQ(preview.rows[0].messages.last(),
              QStringLiteral("Nothing to update: the record already holds these values"));
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::willUpdate);
    const ImportApplyResult result = env.services.importApply().apply(preview);
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.skipped, preview.rowsSkipped());
    EXPECT_EQ(result.skipped, 1);
    EXPECT_EQ(result.changed, 0);
}
