// Imports store what the file shows: hint texts left in a template, empty cells under "Update existing",
// merged cells, numbers and dates, private persons; duplicates judged again when the import is applied;
// exports that read back to the same texts and import again without creating anything.
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/data/excel_schema.h"

using namespace tobrin;

namespace {

// Starts inside the open c tag, after its r attribute, and stops inside the open t element.
// Whoever uses it must add the text and then close t, is and c.
const QByteArray kInline = "t=\"inlineStr\"><is><t>";

// A row of inline-string cells placed by reference ("A2" ...), empty texts left out.
QByteArray inlineRow(int number, const QStringList& cells) {
    // The texts go into the XML as they are, so they must not contain & or <.
    QByteArray xml = "<row r=\"" + QByteArray::number(number) + "\">";
    for (qsizetype j = 0; j < cells.size(); ++j) {
        if (cells[j].isEmpty()) {
            continue;
        }
        // The column letter comes from the position in the list, so a skipped cell does not shift
        // its neighbours: {"", "MAN", "S2"} in row 3 gives B3 and C3. columnLetters counts from 1,
        // hence j + 1.
        xml += "<c r=\"" + XlsxWorkbookService::columnLetters(static_cast<int>(j + 1)).toLatin1() +
               QByteArray::number(number) + "\" " + kInline + cells[j].toUtf8() + "</t></is></c>";
    }
    return xml + "</row>";
}

// A one-sheet workbook named by `type` from the writer's parts, with the sheet XML and styles given.
QString writeSheet(test::ExcelEnv& env, const QString& name, const QByteArray& sheet, ExcelDataType type,
                   const QByteArray& stylesXml = {}) {
    auto parts = test::partsWithSheet(sheet, excelDataTypeStorageValue(type));
    if (!stylesXml.isEmpty()) {
        // Replaces the bytes of the styles part in place and leaves the other parts alone. The new
        // list must define every style index the sheet relies on.
        for (auto& [part, bytes] : parts) {
            if (part == QLatin1String("xl/styles.xml")) {
                bytes = stylesXml;
            }
        }
    }
    const QString path = env.db.dir.filePath(name);
    test::writeParts(path, parts);
    return path;
}

// The duplicate mode is chosen here and travels inside the preview, since apply receives nothing
// else.
ExcelImportPreview previewFile(test::ExcelEnv& env, const QString& file, ExcelDataType type,
                               DuplicateMode mode = DuplicateMode::skipDuplicates) {
    return env.services.importService().preview(mode, file, type);
}

// An unknown key gives an empty text, which inlineRow then leaves out as an empty cell.
QString hintOf(ExcelDataType type, const char* key) {
    for (const ExcelColumnDefinition& column : ExcelSchema::columns(type)) {
        if (QLatin1String(column.key) == QLatin1String(key)) {
            return ExcelSchema::hint(column);
        }
    }
    return {};
}

}  // namespace

// Users type over the template's hint row and leave some hints standing: those cells are empty, so the
// next machine typed the same way is no duplicate of the first.
TEST(ExcelWhatTheFileSays, HintTextsLeftInTheTemplateAreEmpty) {
    test::ExcelEnv env;
    const ExcelDataType type = ExcelDataType::equipment;
    const QStringList keys = ExcelSchema::keys(type);
    // All columns of the schema are present, so each hint stands under its own header.
    QByteArray rows = inlineRow(1, keys);
    for (int machine = 0; machine < 2; ++machine) {
        QStringList cells;
        for (const QString& key : keys) {
            cells.append(hintOf(type, key.toLatin1().constData()));
        }
        // Cells are replaced by their place in the key list, so the test does not depend on the
        // column order.
        cells[keys.indexOf("brand")] = QStringLiteral("Volvo");
        cells[keys.indexOf("model")] = QStringLiteral("FH%1").arg(machine);
        // Machines 0 and 1 become rows 2 and 3, with the models FH0 and FH1.
        rows += inlineRow(machine + 2, cells);
    }
    // A row holding only hints is the untouched hint row: no row at all.
    QStringList hints;
    for (const QString& key : keys) {
        hints.append(hintOf(type, key.toLatin1().constData()));
    }
    rows += inlineRow(4, hints);
    const QString file = writeSheet(env, "typed_over.xlsx", test::sheetXml(rows), type);
    const ExcelImportPreview preview = previewFile(env, file, type);
    // Three data rows were written and two remain, because the row of hints alone is dropped.
    ASSERT_EQ(preview.rows.size(), 2U);
    for (const ExcelImportRow& row : preview.rows) {
        EXPECT_EQ(row.values.text(u"vin"), QString());
        EXPECT_EQ(row.values.text(u"serial_number"), QString());
        // Had the hints been taken as values, both machines would share one VIN text and the
        // second would be skipped as a duplicate of the first.
        EXPECT_NE(row.status, ImportRowStatus::willSkip) << row.messages.join("; ").toStdString();
    }
    const ImportApplyResult result = env.services.importApply().apply(preview);
    EXPECT_EQ(result.success, 2);
    // COALESCE treats NULL and an empty text alike, so the check holds whichever of them is
    // stored. What it rules out is a hint text in these columns.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM equipment WHERE COALESCE(vin, '') = '' AND "
                        "COALESCE(chassis_number, '') = '' AND COALESCE(inventory_number, '') = ''"),
              2);

    // The same for clients: the hint of client_type left standing is no invalid type.
    QStringList clientHints;
    for (const QString& key : ExcelSchema::keys(ExcelDataType::clients)) {
        clientHints.append(hintOf(ExcelDataType::clients, key.toLatin1().constData()));
    }
    // The name is the one cell typed over. Every other client column keeps its hint, phone and
    // email included.
    clientHints[ExcelSchema::keys(ExcelDataType::clients).indexOf("organization_name")] = "ООО Берёза";
    const QString clients = writeSheet(
        env, "clients_typed_over.xlsx",
        test::sheetXml(inlineRow(1, ExcelSchema::keys(ExcelDataType::clients)) + inlineRow(2, clientHints)),
        ExcelDataType::clients);
    const ExcelImportPreview clientPreview = previewFile(env, clients, ExcelDataType::clients);
    ASSERT_EQ(clientPreview.rows.size(), 1U);
    // A valid status also shows that the hints under phone and email were not judged as badly
    // written values.
    EXPECT_EQ(clientPreview.rows[0].status, ImportRowStatus::valid)
        << clientPreview.rows[0].messages.join("; ").toStdString();
    EXPECT_EQ(clientPreview.rows[0].values.text(u"inn"), QString());
}

// "Update existing" writes what the file fills and keeps what it leaves empty.
TEST(ExcelWhatTheFileSays, UpdateKeepsWhatTheFileLeavesEmpty) {
    test::ExcelEnv env;
    const QString id =
        env.insertClient(QStringLiteral("ООО «Ромашка»"), QStringLiteral("7701234567"), QStringLiteral("+7 900 1"));
    // Gives the record values that differ from what an empty cell could lead to, so a field that
    // was overwritten shows up below.
    env.connection()->execute(
        "UPDATE clients SET client_type = 'private_person', email = 'old@mail.ru', comment = 'old' WHERE id = ?",
        {id});
    const QStringList header = {"client_type", "name", "inn", "phone", "address", "email", "comment"};
    // The name differs from the stored one and the INN is the same, so the match has to come from
    // the INN. Four of the seven cells in the data row are empty.
    const QString file = writeSheet(env, "update.xlsx",
                                    test::sheetXml(inlineRow(1, header) +
                                                   inlineRow(2, {"", "ООО «Ромашка» и К", "7701234567", "", "",
                                                                 "", "new comment"})),
                                    ExcelDataType::clients);
    const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients, DuplicateMode::updateExisting);
    ASSERT_EQ(preview.rows.size(), 1U);
    ASSERT_EQ(preview.rows[0].status, ImportRowStatus::willUpdate);
    EXPECT_EQ(env.services.importApply().apply(preview).updated, 1);
    const auto stored = env.connection()->queryOne(
        "SELECT client_type, name, phone, address, email, comment, inn FROM clients WHERE id = ?", {id});
    // An ASSERT, because the lines below read through the optional row.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text("client_type"), QStringLiteral("private_person"));  // empty: kept
    EXPECT_EQ(stored->text("name"), QStringLiteral("ООО «Ромашка» и К"));      // filled: replaced
    EXPECT_EQ(stored->text("phone"), QStringLiteral("+7 900 1"));
    EXPECT_EQ(stored->text("address"), QStringLiteral("Old street 1"));
    EXPECT_EQ(stored->text("email"), QStringLiteral("old@mail.ru"));
    EXPECT_EQ(stored->text("comment"), QStringLiteral("new comment"));

    // Templates: an empty severity or is_active keeps the stored one, not the import's default.
    env.connection()->execute(
        "INSERT INTO defect_templates (id, category, defect_name, severity, is_active, created_at, updated_at) "
        "VALUES ('t1', 'engine', 'Leak', 'critical', 0, 'x', 'x')");
    // The file says "leak" and the record "Leak": the update below counts one, so case does not
    // matter in the template match.
    const QString templates = writeSheet(
        env, "templates.xlsx",
        test::sheetXml(inlineRow(1, {"category", "defect_name", "severity", "is_active", "comment"}) +
                       inlineRow(2, {"engine", "leak", "", "", "seen twice"})),
        ExcelDataType::defectTemplates);
    const ExcelImportPreview templatePreview =
        previewFile(env, templates, ExcelDataType::defectTemplates, DuplicateMode::updateExisting);
    ASSERT_EQ(templatePreview.rows.size(), 1U);
    EXPECT_EQ(env.services.importApply().apply(templatePreview).updated, 1);
    const auto leak =
        env.connection()->queryOne("SELECT severity, is_active, comment FROM defect_templates WHERE id = 't1'");
    EXPECT_EQ(leak->text("severity"), QStringLiteral("critical"));
    EXPECT_EQ(leak->value("is_active").toInt64(), 0);
    EXPECT_EQ(leak->text("comment"), QStringLiteral("seen twice"));
}

// A client name merged over three equipment rows links all three.
TEST(ExcelWhatTheFileSays, MergedCellsApplyToEveryRowTheyCover) {
    test::ExcelEnv env;
    const QString client = env.insertClient(QStringLiteral("ООО «Ромашка»"));
    // The worksheet is written out in full because mergeCells has to follow the closed sheetData
    // element, while sheetXml is given rows only.
    const QByteArray sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
        inlineRow(1, {"client_name", "brand", "serial_number", "comment"}) +
        inlineRow(2, {"ООО «Ромашка»", "Volvo", "S1", "merged over two columns"}) + inlineRow(3, {"", "MAN", "S2"}) +
        inlineRow(4, {"", "DAF", "S3"}) + inlineRow(5, {"Nobody", "Scania", "S4"}) +
        "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"A2:A4\"/><mergeCell ref=\"D2:D3\"/></mergeCells>"
        "</worksheet>";
    const QString file = writeSheet(env, "merged.xlsx", sheet, ExcelDataType::equipment);
    const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::equipment);
    ASSERT_EQ(preview.rows.size(), 4U);
    // Preview rows 0 to 2 are sheet rows 2 to 4, the range A2:A4. Row 5 lies outside it and keeps
    // its own "Nobody".
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(preview.rows[i].values.text(u"client_name"), QStringLiteral("ООО «Ромашка»")) << i;
    }
    EXPECT_EQ(preview.rows[1].values.text(u"comment"), QStringLiteral("merged over two columns"));
    // D2:D3 ends at sheet row 3, so the row after it gets no comment.
    EXPECT_EQ(preview.rows[2].values.text(u"comment"), QString());
    // The row for "Nobody" is imported as well: a client name without a matching record does not
    // stop the machine, it just stays without this link.
    EXPECT_EQ(env.services.importApply().apply(preview).success, 4);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM equipment WHERE client_id = ?", {client}), 3);

    // A model widened over the empty VIN cell, a comment over two columns and three rows: the value goes
    // down the first column only, the covered cells of the other columns are empty (whatever the file
    // left in them), so the second machine of the model is no duplicate of the first.
    const QString across = env.db.dir.filePath("across.xlsx");
    test::writeParts(across, test::partsWithSheet(
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                inlineRow(1, {"model", "vin", "serial_number", "comment", "inventory_number"}) +
                inlineRow(2, {"ZX200", "", "S10", "two wide", "stale"}) +
                inlineRow(3, {"ZX200", "left over", "S11"}) + inlineRow(4, {"ZX350", "VIN3", "S12"}) +
                "</sheetData><mergeCells><mergeCell ref=\"A2:B2\"/><mergeCell ref=\"A3:B3\"/>"
                "<mergeCell ref=\"D2:E4\"/></mergeCells></worksheet>",
            QStringLiteral("equipment")));
    const ExcelImportPreview wide = previewFile(env, across, ExcelDataType::equipment);
    ASSERT_EQ(wide.rows.size(), 3U);
    // A2:B2 and A3:B3 leave the VIN empty, even where B3 holds "left over". Row 4 is not merged in
    // those columns and keeps VIN3. D2:E4 carries "two wide" down column D and empties column E,
    // so "stale" in E2 is gone.
    const char* expected[3][5] = {{"ZX200", "", "S10", "two wide", ""},
                                  {"ZX200", "", "S11", "two wide", ""},
                                  {"ZX350", "VIN3", "S12", "two wide", ""}};
    const char* keys[] = {"model", "vin", "serial_number", "comment", "inventory_number"};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(wide.rows[r].values.text(QString::fromLatin1(keys[k])), QString::fromUtf8(expected[r][k]))
                << "row " << r << " " << keys[k];
        }
        // Spreading ZX200 across into the VIN column would give two machines the same VIN, and the
        // second would be skipped.
        EXPECT_NE(wide.rows[r].status, ImportRowStatus::willSkip) << r;
    }

    // Ranges that overlap without end are refused, not multiplied out.
    QByteArray overlapping;
    // Each range covers 4 columns and 1,048,575 rows, about 4.2 million cells. Expanding all 2000
    // would mean some 8.4 billion cell writes, so the reader has to notice the overlap before it
    // does that work.
    for (int i = 0; i < 2000; ++i) {
        overlapping += "<mergeCell ref=\"A2:D1048576\"/>";
    }
    const QString hostile =
        writeSheet(env, "overlap.xlsx",
                   "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                       inlineRow(1, {"client_name", "brand"}) + inlineRow(2, {"x", "y"}) + inlineRow(3, {"x", "y"}) +
                       "</sheetData><mergeCells>" + overlapping + "</mergeCells></worksheet>",
                   ExcelDataType::equipment);
    try {
        previewFile(env, hostile, ExcelDataType::equipment);
        // Reached only when no exception was thrown; without it the test would pass although the
        // file was accepted.
        ADD_FAILURE() << "overlapping ranges were read";
    } catch (const FormatError& e) {
        // The text is compared too, so a FormatError raised for some other reason, such as a
        // broken part, does not count as the refusal wanted here.
        EXPECT_EQ(e.message(), QStringLiteral("The merged cells of the sheet overlap"));
    }
}

// Numeric cells read as people read them; date formats as dates; long numbers keep every digit.
TEST(ExcelWhatTheFileSays, NumbersAndDatesReadAsShown) {
    test::ExcelEnv env;
    // A cell's s attribute is a position in cellXfs, counted from 0, and not a numFmtId: s="3"
    // picks format 165, twelve zeros, and s="7" picks built-in format 2. Ids from 164 on are
    // custom and need a numFmt entry, while 14, 20, 2 and 9 are built in. Inserting an xf in the
    // middle would shift the cases below.
    const QByteArray styles =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"4\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"000000000000\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"#,##0.00&quot; руб.&quot;\"/>"
        "<numFmt numFmtId=\"167\" formatCode=\"[$-419]mmmm\\ yyyy;@\"/></numFmts>"
        "<cellXfs count=\"9\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
        "<xf numFmtId=\"165\"/><xf numFmtId=\"20\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/>"
        "<xf numFmtId=\"2\"/><xf numFmtId=\"9\"/></cellXfs>"
        "</styleSheet>";
    // The serial 45366.5 is a day count with half a day added, so it reads 15.03.2024 12:00, and
    // 0.75 alone is 18:00. Twelve zeros pad 7701234567 to 007701234567. A month-and-year format
    // still gives the full date, and a currency format keeps its two decimals but drops the
    // separator and the currency text. A formula's text result stays as it is, while the same
    // digits in a numeric cell shorten to 1234.56.
    const struct {
        const char* cell;  // the c element's attributes and content after r
        const char* text;
    } cases[] = {
        {"><v>5.00100732259E11</v>", "500100732259"},
        {"><v>1234.5599999999999</v>", "1234.56"},
        {"><v>79001234567</v>", "79001234567"},
        {"><v>12345678901234567890</v>", "12345678901234567890"},
        {"><v>3.5</v>", "3.5"},
        {"><v>7.70123456789012E+017</v>", "770123456789012000"},  // as programs show it, no invented digits
        {"><v>1E+23</v>", "100000000000000000000000"},
        {"><v>-1.5E-3</v>", "-0.0015"},
        {"><v>1E-7</v>", "0.0000001"},
        {"><v>-0</v>", "0"},
        {"><v>2.0</v>", "2"},
        {" t=\"n\"><v>007</v>", "7"},
        {" s=\"1\"><v>45366</v>", "15.03.2024"},
        {" s=\"2\"><v>45366.5</v>", "15.03.2024 12:00"},
        {" s=\"3\"><v>7701234567</v>", "007701234567"},
        {" s=\"4\"><v>0.75</v>", "18:00"},
        {" s=\"5\"><v>1234.5</v>", "1234.50"},
        {" s=\"7\"><v>1234.5</v>", "1234.50"},
        {" s=\"7\"><v>0.005</v>", "0.01"},
        {" s=\"8\"><v>0.5</v>", "50%"},
        {" s=\"8\"><v>0.07</v>", "7%"},
        {" s=\"6\"><v>45366</v>", "15.03.2024"},
        {" s=\"9\"><v>45366</v>", "45366"},  // a style past the list is a plain number
        {" t=\"d\"><v>2024-03-15T00:00:00</v>", "15.03.2024"},
        {" s=\"1\"><v>not a number</v>", "not a number"},
        {" t=\"str\"><f>A1</f><v>1234.5599999999999</v>", "1234.5599999999999"},  // a formula's text
    };
    QByteArray rows = "<row r=\"1\"><c r=\"A1\" " + kInline + "comment</t></is></c></row>";
    int r = 1;
    for (const auto& c : cases) {
        // Counted up first, so the cases start at row 2, below the header. Case i is therefore
        // data row i.
        ++r;
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\"" + c.cell +
                "</c></row>";
    }
    const QString file = writeSheet(env, "numbers.xlsx", test::sheetXml(rows), ExcelDataType::clients, styles);
    // Reads through the workbook service directly, so the texts are the reader's own, before
    // validation can normalise them.
    const XlsxSheetRows read = XlsxWorkbookService().readRows(file, QStringLiteral("clients"));
    // Guards the indexing below, and a dropped row would also pair each later case with the wrong
    // text.
    ASSERT_EQ(read.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(read.rows[i].values.text(u"comment"), QString::fromUtf8(cases[i].text)) << cases[i].cell;
    }

    // An INN typed as a number matches the stored client on the next import.
    env.insertClient(QStringLiteral("ИП Сидоров"), QStringLiteral("500100732259"));
    // B2 has no t attribute, which makes it a number: 5.00100732259E11 must become 500100732259
    // before it can match. The name lacks the "ИП" of the stored client, so the INN is what ties
    // the two together.
    const QString inn = writeSheet(
        env, "inn.xlsx",
        test::sheetXml("<row r=\"1\"><c r=\"A1\" " + kInline + "name</t></is></c><c r=\"B1\" " + kInline +
                       "inn</t></is></c></row><row r=\"2\"><c r=\"A2\" " + kInline +
                       "Сидоров</t></is></c><c r=\"B2\"><v>5.00100732259E11</v></c></row>"),
        ExcelDataType::clients);
    const ExcelImportPreview preview = previewFile(env, inn, ExcelDataType::clients);
    ASSERT_EQ(preview.rows.size(), 1U);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::willSkip);

    // An identifier kept with an exponent past 15 digits is not stored with digits no one typed; the
    // same number in a column that identifies nothing is stored as shown.
    const QString lost = writeSheet(
        env, "lost.xlsx",
        test::sheetXml("<row r=\"1\"><c r=\"A1\" " + kInline + "name</t></is></c><c r=\"B1\" " + kInline +
                       "inn</t></is></c><c r=\"C1\" " + kInline + "comment</t></is></c></row>"
                       "<row r=\"2\"><c r=\"A2\" " + kInline + "Long</t></is></c>"
                       "<c r=\"B2\"><v>7.70123456789012E+017</v></c><c r=\"C2\"><v>1E+23</v></c></row>"
                       "<row r=\"3\"><c r=\"A3\" " + kInline + "Fine</t></is></c>"
                       "<c r=\"B3\"><v>7.70123456789E+011</v></c><c r=\"C3\"><v>1E+23</v></c></row>"),
        ExcelDataType::clients);
    const ExcelImportPreview digits = previewFile(env, lost, ExcelDataType::clients);
    ASSERT_EQ(digits.rows.size(), 2U);
    EXPECT_EQ(digits.rows[0].status, ImportRowStatus::error);
    // Looks for this message among the others, so further remarks on the row would not break the
    // test.
    EXPECT_TRUE(digits.rows[0].messages.contains(
        QStringLiteral("Number stored in exponent notation: check the digits (inn)")))
        << digits.rows[0].messages.join("; ").toStdString();
    // The comment of 24 digits raises no warning either, as only identifying columns are checked
    // for lost digits.
    EXPECT_EQ(digits.rows[1].status, ImportRowStatus::valid) << digits.rows[1].messages.join("; ").toStdString();
    EXPECT_EQ(digits.rows[1].values.text(u"inn"), QStringLiteral("770123456789"));
    EXPECT_EQ(digits.rows[1].values.text(u"comment"), QStringLiteral("100000000000000000000000"));
}

// Dates of a workbook that counts from 1904.
TEST(ExcelWhatTheFileSays, DatesOfA1904Workbook) {
    test::ExcelEnv env;
    // The two date systems lie 1462 days apart: 43904 + 1462 = 45366, the serial that reads
    // 15.03.2024 in the test above. Counted from 1900, the same cell would read 14.03.2020, so a
    // reader that ignores the flag fails here.
    auto parts = test::partsWithSheet(
        test::sheetXml("<row r=\"1\"><c r=\"A1\" " + kInline + "comment</t></is></c></row>"
                       "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>43904</v></c></row>"),
        QStringLiteral("clients"));
    for (auto& [part, bytes] : parts) {
        // The cell uses s="1", so the style list needs a second entry with the built-in date
        // format 14. Without a date format the serial would be read as a plain number.
        if (part == QLatin1String("xl/styles.xml")) {
            bytes = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
        } else if (part == QLatin1String("xl/workbook.xml")) {
            // The flag belongs to the workbook part, not the sheet, and workbookPr has to come
            // before sheets. The replacement depends on the writer's literal "<sheets>" tag.
            bytes.replace("<sheets>", "<workbookPr date1904=\"1\"/><sheets>");
        }
    }
    const QString file = env.db.dir.filePath("1904.xlsx");
    test::writeParts(file, parts);
    EXPECT_EQ(XlsxWorkbookService().readRows(file, "clients").rows.at(0).values.text(u"comment"),
              QStringLiteral("15.03.2024"));
}

// A private person written with the short word "person" and a full name imports.
TEST(ExcelWhatTheFileSays, PersonsWithAFullNameImport) {
    test::ExcelEnv env;
    const QString file = writeSheet(
        env, "persons.xlsx",
        test::sheetXml(inlineRow(1, {"client_type", "full_name", "inn", "phone"}) +
                       inlineRow(2, {"person", "Иванов Иван Иванович", "500100732259", "+7 900 000-00-01"}) +
                       inlineRow(3, {"Person", "Петров Пётр", "", ""})),
        ExcelDataType::clients);
    const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients);
    ASSERT_EQ(preview.rows.size(), 2U);
    for (const ExcelImportRow& row : preview.rows) {
        // "person" and "Person" both end as the one stored form, so case makes no difference.
        EXPECT_EQ(row.values.text(u"client_type"), QStringLiteral("private_person"));
        EXPECT_EQ(row.values.text(u"inn"), QString());
    }
    // The INN a private person's row held is not stored, and the row says so.
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::warning);
    EXPECT_EQ(preview.rows[0].messages, QStringList{"INN 500100732259 of a private person is not stored"});
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::valid) << preview.rows[1].messages.join("; ").toStdString();
    // The first row is a warning and is still created: a warning informs and does not hold the row
    // back.
    EXPECT_EQ(env.services.importApply().apply(preview).success, 2);
    // The file has no name column, so finding both by name shows that the name was filled from
    // full_name.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE client_type = 'private_person' AND name IN "
                        "('Иванов Иван Иванович', 'Петров Пётр')"),
              2);
}

// Records that arrive or go between the preview and Confirm are judged again when the import is applied.
TEST(ExcelWhatTheFileSays, DuplicatesAreJudgedAgainWhenApplied) {
    test::ExcelEnv env;
    // Stored before the preview, so row 3 of the file starts as an update of this record.
    const QString gone = env.insertClient(QStringLiteral("Gone Ltd"), QStringLiteral("1111111111"));
    const QString file =
        writeSheet(env, "again.xlsx",
                   test::sheetXml(inlineRow(1, {"name", "inn", "comment"}) +
                                  inlineRow(2, {"Arrived Ltd", "2222222222", "from the file"}) +
                                  inlineRow(3, {"Gone Ltd", "1111111111", "from the file"}) +
                                  inlineRow(4, {"Plain Ltd", "3333333333", ""})),
                   ExcelDataType::clients);
    // The preview has to come before the changes below: it now holds verdicts that are out of date
    // by the time it is applied.
    const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients, DuplicateMode::updateExisting);
    ASSERT_EQ(preview.rows.size(), 3U);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::valid);
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::willUpdate);

    // Meanwhile a sync brings "Arrived Ltd" and deletes "Gone Ltd".
    const QString arrived = env.insertClient(QStringLiteral("Arrived Ltd"), QStringLiteral("2222222222"));
    // A soft delete: the record stays in the table with its INN, and the preview still holds its
    // id. The apply must not write to it through that id.
    env.connection()->execute("UPDATE clients SET deleted_at = '2026-02-01' WHERE id = ?", {gone});

    const ImportApplyResult result = env.services.importApply().apply(preview);
    // Row 2 turned from new to update, and row 3 from update to new. Row 4 kept its verdict and is
    // not counted.
    EXPECT_EQ(result.changed, 2);
    EXPECT_EQ(result.updated, 1);  // the arrived record
    EXPECT_EQ(result.success, 2);  // "Gone Ltd" again, as a live record, and "Plain Ltd"
    // Still one record with this INN: creating row 2 as the preview had it would have made a
    // second.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '2222222222'"), 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE id = ? AND comment = 'from the file'", {arrived}), 1);
    // The deleted record is left untouched. The file's values went to a new record, which the next
    // check finds as the one live record with this INN.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE id = ? AND comment IS NULL", {gone}), 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '1111111111' AND deleted_at IS NULL"), 1);
    // The report names the rows judged otherwise, though nothing was left out.
    ASSERT_TRUE(result.errorReportPath);
    const XlsxSheetRows changed = XlsxWorkbookService().readRows(*result.errorReportPath, "errors");
    ASSERT_EQ(changed.rows.size(), 2U);
    // The number is that of the imported sheet, so a user can find the row in the original file.
    EXPECT_EQ(changed.rows[0].values.text(u"row_number"), QStringLiteral("2"));
    EXPECT_EQ(changed.rows[0].values.text(u"status"), QStringLiteral("willUpdate"));
    // The reason names the earlier status, while the status column holds the new one.
    EXPECT_TRUE(changed.rows[0].values.text(u"reason").contains("Changed since the preview (was valid)"));
    EXPECT_EQ(changed.rows[1].values.text(u"row_number"), QStringLiteral("3"));
    EXPECT_TRUE(changed.rows[1].values.text(u"reason").contains("Changed since the preview (was willUpdate)"));

    // Under "Skip duplicates" the arrived record is skipped, and the report says why.
    env.connection()->execute("DELETE FROM clients");
    const ExcelImportPreview skipping = previewFile(env, file, ExcelDataType::clients);
    env.insertClient(QStringLiteral("Arrived Ltd"), QStringLiteral("2222222222"));
    const ImportApplyResult skipped = env.services.importApply().apply(skipping);
    // The arrived client again changes one verdict, but the mode now turns that row into a skip
    // instead of an update. The other two are created.
    EXPECT_EQ(skipped.changed, 1);
    EXPECT_EQ(skipped.skipped, 1);
    EXPECT_EQ(skipped.success, 2);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE inn = '2222222222'"), 1);
    ASSERT_TRUE(skipped.errorReportPath);
    const XlsxSheetRows report = XlsxWorkbookService().readRows(*skipped.errorReportPath, "errors");
    ASSERT_EQ(report.rows.size(), 1U);
    EXPECT_TRUE(report.rows[0].values.text(u"reason").contains("Changed since the preview (was valid)"));
}

// Every string of an export is valid XML and reads back to itself; control characters, U+FFFF and
// texts that look like the escape survive.
TEST(ExcelWhatTheFileSays, ExportedTextsReadBackUnchanged) {
    // XML 1.0 allows neither U+FFFF nor most control characters, and a lone surrogate has no valid
    // UTF-8 form, so these need an escape. A bare CR would come back as LF after XML parsing. Text
    // that already looks like an escape must be escaped itself, or "_x0041_" would return as "A".
    // The last text has near misses such as "0x41" and "+041", which a lenient hex parser would
    // accept.
    const QString texts[] = {
        QString::fromUtf16(u"Ромашка\uFFFF"),
        QString::fromUtf16(u"a\u0001b\u000Bc\u001Fd"),
        QStringLiteral("cr\rlf\ntab\tend"),
        QStringLiteral("_x0041_ stays _x005F_"),
        QString::fromUtf16(u"lone \xD800 surrogate \uFFFE"),
        QString::fromUtf16(u"ёлка 🌲 & <b> \"q\" 'a'"),
        QStringLiteral("_x0x41_ _x+041_ _x-041_ _x 041_ _x0041"),  // no code: only _x, four hex digits, _
    };
    test::TempDocumentsDir dir;
    // The header row comes first. It is not returned among the data rows, so read row i belongs to
    // text i.
    std::vector<QStringList> rows{{QStringLiteral("comment")}};
    for (const QString& text : texts) {
        rows.push_back({text});
    }
    const QString file = dir.filePath(QStringLiteral("texts.xlsx"));
    XlsxWorkbookService().writeWorkbook(file, {{QStringLiteral("clients"), rows}});
    const XlsxSheetRows read = XlsxWorkbookService().readRows(file, QStringLiteral("clients"));
    ASSERT_EQ(read.rows.size(), std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(read.rows[i].values.text(u"comment"), texts[i]) << i;
    }
}

// Two different private persons of the same name in one file: both rows say so, the first is the one
// used whatever the mode, and the apply does what the preview shows.
TEST(ExcelWhatTheFileSays, TheSameKeyTwiceInOneFile) {
    for (const DuplicateMode mode :
         {DuplicateMode::skipDuplicates, DuplicateMode::updateExisting, DuplicateMode::createNew}) {
        SCOPED_TRACE(duplicateModeStorageValue(mode).toStdString());
        // A fresh environment for each mode: a client created in an earlier round would be found
        // as a stored duplicate and change the verdicts.
        test::ExcelEnv env;
        const QString file =
            writeSheet(env, "persons.xlsx",
                       test::sheetXml(inlineRow(1, {"client_type", "full_name", "address"}) +
                                      inlineRow(2, {"private_person", "Иванов Иван", "Тверь"}) +
                                      inlineRow(3, {"private_person", "Иванов Иван", "Омск"})),
                       ExcelDataType::clients);
        const ExcelImportPreview preview = previewFile(env, file, ExcelDataType::clients, mode);
        ASSERT_EQ(preview.rows.size(), 2U);
        // The first row keeps the right to be imported and carries the remark as a warning. Each
        // message names the other row, so both point at the pair.
        EXPECT_EQ(preview.rows[0].status, ImportRowStatus::warning);
        EXPECT_EQ(preview.rows[0].messages,
                  QStringList{"Same key as row 3: only the first of these rows is used"});
        // This holds under createNew too, a mode that might be expected to create both.
        EXPECT_EQ(preview.rows[1].status, ImportRowStatus::willSkip);
        EXPECT_EQ(preview.rows[1].messages,
                  QStringList{"Same key as row 2: only the first of these rows is used"});
        const ImportApplyResult result = env.services.importApply().apply(preview);
        EXPECT_EQ(result.changed, 0);
        EXPECT_EQ(result.success, 1);
        EXPECT_EQ(result.updated, 0);
        EXPECT_EQ(result.skipped, 1);
        // One address in the joined list means one record, and "Тверь" shows that it came from row
        // 2 and was not overwritten by row 3.
        EXPECT_EQ(env.connection()->queryValue("SELECT group_concat(address, ',') FROM clients").toText(),
                  QStringLiteral("Тверь"));
    }
}

// The same INN twice with different comments under "Update existing", beside a stored client with that
// INN: both rows are flagged, the first updates the client, the preview's counts are the apply's, and the
// unchanged file imported again writes nothing (no revision, no outbox entry).
TEST(ExcelWhatTheFileSays, TheSameKeyTwiceUpdatesOnceAndOnlyOnce) {
    test::ExcelEnv env;
    const QString stored = env.insertClient(QStringLiteral("ООО «Ромашка»"), QStringLiteral("7701000001"));
    QByteArray data = inlineRow(1, {"organization_name", "inn", "comment"});
    int number = 1;
    // Fifty new clients in sheet rows 2 to 51. Padding i to two digits keeps each INN at ten, from
    // 7702000000 to 7702000049, and makes them differ.
    for (int i = 0; i < 50; ++i) {
        data += inlineRow(++number, {QStringLiteral("ООО «Клиент %1»").arg(i),
                                     QStringLiteral("77020000%1").arg(i, 2, 10, QLatin1Char('0')),
                                     QStringLiteral("первая")});
    }
    data += inlineRow(++number, {"ООО «Ромашка»", "7701000001", "первая строка"});
    // Sheet row 52, after the header and the fifty clients. The message checks below count from
    // it.
    const int first = number;
    // The spaces in this INN must not matter: it has to count as the same key as the row above.
    data += inlineRow(++number, {"ООО «Ромашка»", "7701 000 001", "вторая строка"});
    // i takes the values 0, 7, 14 and so on up to 49, which makes eight rows and brings the total
    // to 50 + 2 + 8 = 60.
    for (int i = 0; i < 50; i += 7) {  // eight more repeats of new clients' INNs
        data += inlineRow(++number, {QStringLiteral("ООО «Клиент %1»").arg(i),
                                     QStringLiteral("77020000%1").arg(i, 2, 10, QLatin1Char('0')),
                                     QStringLiteral("вторая")});
    }
    const QString file = writeSheet(env, "twice.xlsx", test::sheetXml(data), ExcelDataType::clients);
    // In SQL, joining text with NULL gives NULL, and group_concat passes over it. A client without
    // a comment would drop out of this text, so it is queried only after the import, when every
    // client has one.
    const QString revisions =
        QStringLiteral("SELECT group_concat(id || ':' || rev || ':' || comment) FROM clients");

    const ExcelImportPreview preview =
        previewFile(env, file, ExcelDataType::clients, DuplicateMode::updateExisting);
    ASSERT_EQ(preview.rowsTotal(), 60);
    // Indexes 0 to 49 are the new clients, so index 50 is the first row of the stored client.
    const ExcelImportRow& kept = preview.rows[50];
    EXPECT_EQ(kept.rowNumber, first);
    EXPECT_EQ(kept.status, ImportRowStatus::willUpdate);
    EXPECT_EQ(kept.existingId, stored);
    // The order is part of the check: the match first, then the planned change, then the remark
    // about the repeat. Only the comment is named, because the name and INN already equal the
    // stored ones.
    EXPECT_EQ(
        kept.messages,
        (QStringList{
            "Duplicate found", QStringLiteral("Will change comment to «первая строка»"),
            QStringLiteral("Same key as row %1: only the first of these rows is used").arg(first + 1)}));
    EXPECT_EQ(preview.rows[51].status, ImportRowStatus::willSkip);
    const auto countOf = [&](ImportRowStatus status) {
        return static_cast<int>(
            std::count_if(preview.rows.begin(), preview.rows.end(),
                          [&](const ExcelImportRow& row) { return row.status == status; }));
    };
    // One repeat of the stored client and eight of new ones.
    EXPECT_EQ(countOf(ImportRowStatus::willSkip), 9);
    const ImportApplyResult result = env.services.importApply().apply(preview);
    // Nothing was written between preview and apply, so judging the rows again must give the same
    // verdicts.
    EXPECT_EQ(result.changed, 0);
    EXPECT_EQ(result.updated, countOf(ImportRowStatus::willUpdate));
    EXPECT_EQ(result.skipped, preview.rowsSkipped());
    // Rows that are valid or carry a warning are the ones created. First rows with a repeat
    // further down come as warnings and still have to be imported.
    EXPECT_EQ(result.success, countOf(ImportRowStatus::valid) + countOf(ImportRowStatus::warning));
    // Every row ends in exactly one outcome: 1 updated, 50 created, 9 skipped and 0 failed make
    // 60.
    EXPECT_EQ(result.updated + result.success + result.skipped + result.failed, preview.rowsTotal());
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.success, 50);
    EXPECT_EQ(env.connection()->queryValue("SELECT comment FROM clients WHERE id = ?", {stored}).toText(),
              QStringLiteral("первая строка"));
    // The eight repeats say "вторая", so any of them written over its client would lower this
    // count.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE comment = 'первая'"), 50);

    // The unchanged file again, twice: nothing is written.
    const QString before = env.connection()->queryValue(revisions).toText();
    const qint64 outbox = env.count("SELECT COUNT(*) FROM sync_outbox");
    for (int round = 0; round < 2; ++round) {
        const ExcelImportPreview again =
            previewFile(env, file, ExcelDataType::clients, DuplicateMode::updateExisting);
        // The stored client's row is skipped this time as well, since its comment already equals
        // the file's. The mode alone does not turn a match into an update: some value has to
        // differ.
        EXPECT_EQ(again.rowsSkipped(), 60);
        const ImportApplyResult nothing = env.services.importApply().apply(again);
        EXPECT_EQ(nothing.updated, 0);
        EXPECT_EQ(nothing.success, 0);
        EXPECT_EQ(nothing.skipped, 60);
    }
    // The counts alone could hide a write, so the revisions, comments and outbox size are compared
    // as well.
    EXPECT_EQ(env.connection()->queryValue(revisions).toText(), before);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), outbox);
}

// An export of each directory imported again finds every record and creates nothing.
TEST(ExcelWhatTheFileSays, ExportThenImportCreatesNothing) {
    test::ExcelEnv env;
    auto db = env.connection();
    // The records are awkward on purpose: a control character and U+FFFF in c1, no INN for c2,
    // blanks around the name of c3, a CR in the name of c4, and c5 and c6 that differ in nothing
    // but their id and update mark. Each one must be found again from its exported row.
    db->execute(
        "INSERT INTO clients (id, client_type, name, inn, phone, created_at, updated_at) VALUES "
        "('c1', 'organization', ?, '7701000000', NULL, 'x', '1'), "
        "('c2', 'private_person', 'Иванов И. И.', NULL, '+7 900 1', 'x', '2'), "
        "('c3', 'organization', '  Blanks around  ', NULL, NULL, 'x', '3'), "
        "('c4', 'person', ?, NULL, NULL, 'x', '4'), "
        "('c5', 'organization', 'Same', NULL, NULL, 'x', '5'), ('c6', 'organization', 'Same', NULL, NULL, "
        "'x', '6')",
        {QString::fromUtf16(u"ООО \u0001«Ромашка»\uFFFF"), QString::fromUtf16(u"Пётр\rПетров")});
    // e2 has no brand, model or number, so nothing identifies it but its type and comment. The
    // control character in the comment of e3 has to survive the trip through the file.
    db->execute(
        "INSERT INTO equipment (id, equipment_type, brand, model, vin, comment, created_at, updated_at) VALUES "
        "('e1', 'truck', 'Volvo', 'FH', 'VIN1', NULL, 'x', '1'), "
        "('e2', 'crane', NULL, NULL, NULL, 'no numbers at all', 'x', '2'), "
        "('e3', NULL, 'MAN', 'TGX', NULL, ?, 'x', '3')",
        {QString::fromUtf16(u"ctl\u0002")});
    db->execute("UPDATE equipment SET client_id = 'c1' WHERE id = 'e1'");
    // t1 leaves category and object_group NULL, and t2 is inactive with low severity. Defaults
    // written over either of them would raise its revision and be caught below.
    db->execute(
        "INSERT INTO defect_templates (id, category, defect_name, object_group, severity, is_active, created_at, "
        "updated_at) VALUES ('t1', NULL, 'Leak', NULL, 'high', 1, 'x', '1'), "
        "('t2', 'engine', 'Noise', 'motor', 'low', 0, 'x', '2')");
    for (const ExcelDataType type : {ExcelDataType::clients, ExcelDataType::equipment, ExcelDataType::defectTemplates}) {
        SCOPED_TRACE(excelDataTypeStorageValue(type).toStdString());
        const QString table = type == ExcelDataType::defectTemplates ? QStringLiteral("defect_templates")
                                                                      : excelDataTypeStorageValue(type);
        // A table name cannot be bound as a parameter, so it is put into the text. It comes from
        // the list of types above and not from input.
        const qint64 before = env.count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
        const QString file = env.services.exportService().exportType(type);
        // Made of id and revision alone: a nullable column in the joined text would make records
        // with NULL drop out of it.
        const QString revisions = QStringLiteral("SELECT group_concat(id || ':' || rev) FROM %1").arg(table);
        const QString revisionsBefore = env.connection()->queryValue(revisions).toText();
        // Taken anew for each type, so entries from the type before do not count.
        const qint64 outbox = env.count("SELECT COUNT(*) FROM sync_outbox");
        // Only a value the import would store otherwise is written: the legacy client type "person" of
        // c4 becomes "private_person".
        const QStringList written =
            type == ExcelDataType::clients ? QStringList{QStringLiteral("c4")} : QStringList{};
        // The order matters. Skipping comes first and must leave the revisions as exported, while
        // updating may then rewrite c4. Run the other way round, the comparison for the skip mode
        // would find a raised revision.
        for (const DuplicateMode mode : {DuplicateMode::skipDuplicates, DuplicateMode::updateExisting}) {
            const ExcelImportPreview preview = previewFile(env, file, type, mode);
            // One row per record: the export drops none, not even the twins c5 and c6.
            EXPECT_EQ(preview.rowsTotal(), before);
            for (const ExcelImportRow& row : preview.rows) {
                // Any other status would mean a record not recognised, or one that could not be
                // read back.
                EXPECT_TRUE(row.status == ImportRowStatus::willSkip || row.status == ImportRowStatus::willUpdate)
                    << row.rowNumber << ": " << row.messages.join("; ").toStdString();
            }
            const ImportApplyResult result = env.services.importApply().apply(preview);
            EXPECT_EQ(result.success, 0);
            EXPECT_EQ(env.count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), before);
            if (mode == DuplicateMode::updateExisting) {
                // Rows whose values do not change are not written: no revision, no outbox entry.
                EXPECT_EQ(result.updated, written.size());
                // The records were put in by plain SQL and start without a revision, so one above
                // 0 marks a record the import wrote.
                EXPECT_EQ(env.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE rev > 0").arg(table)),
                          written.size());
                EXPECT_EQ(env.count("SELECT COUNT(*) FROM sync_outbox"), outbox + written.size());
                for (const QString& id : written) {
                    // Exactly 1: written once, not once for each mode.
                    EXPECT_EQ(env.count(QStringLiteral("SELECT rev FROM %1 WHERE id = ?").arg(table), {id}), 1);
                }
            } else {
                EXPECT_EQ(env.connection()->queryValue(revisions).toText(), revisionsBefore);
            }
        }
    }
    // The imports above must not have cut the link between the machine and its client.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM equipment WHERE id = 'e1' AND client_id = 'c1'"), 1);

    // The equipment export names its client, so another device links the machine to its own record of
    // that client.
    test::ExcelEnv other;
    // The second device knows the client under another id and a differently written name, with the
    // same INN. The link therefore cannot depend on ids carried over from the first device.
    other.connection()->execute(
        "INSERT INTO clients (id, client_type, name, inn, created_at, updated_at) VALUES "
        "('their-c1', 'organization', 'Ромашка', '7701000000', 'x', '1')");
    const QString equipment = env.services.exportService().exportType(ExcelDataType::equipment);
    const ExcelImportPreview arriving = previewFile(other, equipment, ExcelDataType::equipment);
    // None of the machines exists there, so all three are created, including e2, which has nothing
    // to identify it.
    EXPECT_EQ(other.services.importApply().apply(arriving).success, 3);
    EXPECT_EQ(other.count("SELECT COUNT(*) FROM equipment WHERE vin = 'VIN1' AND client_id = 'their-c1'"), 1);
    // The first device still has the name with its control character and U+FFFF, so the update
    // round did not replace it with a tidied form.
    EXPECT_EQ(env.connection()->queryValue("SELECT name FROM clients WHERE id = 'c1'").toText(),
              QString::fromUtf16(u"ООО \u0001«Ромашка»\uFFFF"));
}
