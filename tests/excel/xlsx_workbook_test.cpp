/*
 * Checks that workbooks are written as exact bytes and read back as the right text. One set of
 * sheets is written and compared part by part with stored golden files, then written again and
 * read through the same service. Zip archives are also tested without the service, for what
 * happens before and after a commit. The reading tests use stored fixtures and small XML parts
 * built in place, and settle where cells land, how headers key a row's values, and how a sheet
 * name leads through a relation to a part.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "core/app_error.h"
#include "excel_test_support.h"
#include "features/excel/data/xlsx_workbook_service.h"
#include "support/temp_documents_dir.h"

using namespace tobrin;

namespace {

// The workbook the golden files hold: two sheets, the five escapes in a sheet name and a cell, 28
// columns, an empty text, a control character that is dropped, and texts that look like formulas.
std::vector<XlsxSheet> goldenSheets() {
    // 28 cells run past column Z, so the last two need the two-letter references AA and AB.
    QStringList wide;
    for (int i = 1; i <= 28; ++i) {
        wide.append(QStringLiteral("c%1").arg(i));
    }
    // The read-back test counts on this order: the first row of each sheet becomes its headers,
    // and the others are data from row 2 on. The literal after \x01 is split because a hex escape
    // takes in as many hex digits as follow, and the c of "char" is one.
    return {
        {QStringLiteral("clients"),
         {{QStringLiteral("name"), QStringLiteral("phone"), QStringLiteral("comment")},
          {QStringLiteral("A&B <Co> \"Q\" 'x'"), QStringLiteral("+7 900 000-00-00"), QString()},
          {QStringLiteral("=1+1"), QStringLiteral("-5"),
           QStringLiteral("bad\x01"
                          "char\tkept\nline")},
          wide}},
        {QStringLiteral("meta&<>\"'"), {{QStringLiteral("app_version"), QStringLiteral("Tobrin v0.005")}}}};
}

// Golden files lie flat in one folder, so each slash of an entry name becomes two underscores:
// "xl/styles.xml" is kept as "xl__styles.xml". The macro must be a string literal, as it is joined
// to "/golden/" at compile time.
QString goldenPath(const QString& entry) {
    QString name = entry;
    name.replace(QLatin1Char('/'), QStringLiteral("__"));
    return QStringLiteral(TOBRIN_EXCEL_TEST_DIR "/golden/") + name;
}

// Keeps the order and any repeats of the entries, so comparing the result with a list checks both.
QStringList keysOf(const ExcelRowValues& values) {
    QStringList keys;
    for (const auto& entry : values.entries()) {
        keys.append(entry.first);
    }
    return keys;
}

}  // namespace

TEST(XlsxWriter, ColumnLettersAreBijectiveBase26) {
    // The cases sit on the carries: 26 to 27, 52 to 53 and 702 to 703. There is no zero digit, so
    // 26 is Z, and 16384 is 24*676 + 6*26 + 4, which gives X, F, D.
    const std::pair<int, const char*> cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"},   {52, "AZ"},
                                                 {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& [column, letters] : cases) {
        EXPECT_EQ(XlsxWorkbookService::columnLetters(column), QLatin1String(letters)) << column;
    }
}

TEST(XlsxWriter, EscapesTheFiveCharactersAndCodesWhatXmlForbids) {
    // The ampersand of a ready-made entity is escaped again, so the text "&amp;" reads back as
    // those five characters and not as "&".
    EXPECT_EQ(XlsxWorkbookService::escape(QStringLiteral("&<>\"'&amp;")),
              QStringLiteral("&amp;&lt;&gt;&quot;&apos;&amp;amp;"));
    const char16_t controls[] = u"a\u0000b\u0001\u0008\u000B\u000C\u000E\u001Fc\t\n\rd\uFFFF\uFFFE";
    // Tab and newline stay as they are. A carriage return is legal in XML, but parsers turn a bare
    // one into a newline, so it goes out as a character reference. The others cannot appear in XML
    // and take the _xHHHH_ form.
    EXPECT_EQ(XlsxWorkbookService::escape(
                  QString(reinterpret_cast<const QChar*>(controls), std::size(controls) - 1)),
              QStringLiteral("a_x0000_b_x0001__x0008__x000B__x000C__x000E__x001F_c\t\n&#13;d_xFFFF__xFFFE_"));
    // Text that already looks like a code gets its first underscore coded as _x005F_, or it would
    // read back as "A". Two digits or non-hex letters do not make a code and stay untouched.
    EXPECT_EQ(XlsxWorkbookService::escape(QStringLiteral("_x0041_ _x41_ _xZZZZ_")),
              QStringLiteral("_x005F_x0041_ _x41_ _xZZZZ_"));
    EXPECT_EQ(XlsxWorkbookService::escape(QStringLiteral("ёлка 🌲")), QStringLiteral("ёлка 🌲"));
    // Decoding is a single pass: _x005F_ yields an underscore, and the "_x0041_" this forms is not
    // decoded a second time.
    EXPECT_EQ(XlsxWorkbookService::unescapeText(QStringLiteral("_x005F_x0041_ _x0001_ _x41_")),
              QString::fromUtf16(u"_x0041_ \u0001 _x41_"));
}

TEST(XlsxWriter, EveryPartEqualsItsGoldenFileInEntryOrder) {
    test::TempDocumentsDir dir;
    const QString file = dir.filePath(QStringLiteral("out/golden.xlsx"));
    XlsxWorkbookService().writeWorkbook(file, goldenSheets());

    ZipReader zip(file);
    // The order of entries is compared too. Sheet parts are numbered by position, and the sheet's
    // name plays no part in the entry name.
    const QStringList expectedOrder = {
        QStringLiteral("[Content_Types].xml"),     QStringLiteral("_rels/.rels"),
        QStringLiteral("xl/workbook.xml"),         QStringLiteral("xl/_rels/workbook.xml.rels"),
        QStringLiteral("xl/styles.xml"),           QStringLiteral("xl/worksheets/sheet1.xml"),
        QStringLiteral("xl/worksheets/sheet2.xml")};
    EXPECT_EQ(zip.entryNames(), expectedOrder);
    for (const QString& entry : expectedOrder) {
        QFile golden(goldenPath(entry));
        if (!golden.exists()) {
            // A new golden file is written from what the writer makes, for a person to check and commit.
            golden.open(QIODevice::WriteOnly);
            golden.write(zip.readAll(entry));
            // Fails the run without leaving the loop, so one run writes all the missing golden
            // files and still cannot pass on output that was compared with nothing.
            ADD_FAILURE() << "golden file written: " << goldenPath(entry).toStdString();
            continue;
        }
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << entry.toStdString();
        // The comparison is by bytes, so even a change of spacing or attribute order in a part
        // fails here.
        EXPECT_EQ(zip.readAll(entry), golden.readAll()) << entry.toStdString();
    }
    // No temporary file is left beside the workbook.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("golden.xlsx")});
}

TEST(XlsxWriter, WhatIsWrittenReadsBack) {
    test::TempDocumentsDir dir;
    const QString file = dir.filePath(QStringLiteral("round.xlsx"));
    const XlsxWorkbookService service;
    service.writeWorkbook(file, goldenSheets());

    const XlsxSheetRows clients = service.readRows(file, QStringLiteral("clients"));
    EXPECT_EQ(clients.headers, (QStringList{"name", "phone", "comment"}));
    // Four rows were written and the first became the headers. The assertion stops the test before
    // the indexing below could run past the end.
    ASSERT_EQ(clients.rows.size(), 3U);
    // Row numbers are those of the sheet, counted from 1 with the header included.
    EXPECT_EQ(clients.rows[0].rowNumber, 2);
    EXPECT_EQ(clients.rows[0].values.text(u"name"), QStringLiteral("A&B <Co> \"Q\" 'x'"));
    // An empty and a null QString compare equal, so this does not tell the two apart.
    EXPECT_EQ(clients.rows[0].values.text(u"comment"), QString());
    EXPECT_EQ(clients.rows[1].values.text(u"name"), QStringLiteral("=1+1"));
    // The control character travels as _x0001_ and must come back as itself, with the tab and
    // newline beside it.
    EXPECT_EQ(clients.rows[1].values.text(u"comment"), QStringLiteral("bad\x01"
                                                                      "char\tkept\nline"));
    // The 28-column row's first three cells land under the header; the rest have no header.
    EXPECT_EQ(clients.rows[2].values.text(u"phone"), QStringLiteral("c2"));

    // The name holds all five escaped characters, so the sheet is found only if the escapes in the
    // attribute are undone. Otherwise the fallback to the first sheet would give the clients
    // headers.
    const XlsxSheetRows meta = service.readRows(file, QStringLiteral("meta&<>\"'"));
    EXPECT_EQ(meta.headers, (QStringList{"app_version", "Tobrin v0.005"}));
    // The sheet's only row is used up as headers.
    EXPECT_TRUE(meta.rows.empty());
}

TEST(XlsxWriter, ReplacesAnExistingFileOnlyWhenTheNewOneIsComplete) {
    test::TempDocumentsDir dir;
    const QString file = dir.writeFile(QStringLiteral("keep.xlsx"), "old bytes");
    {
        // A writer dropped before its commit leaves the old file and no temporary file.
        ZipWriter writer(file);
        writer.addBytes(QStringLiteral("a.txt"), "new");
    }
    EXPECT_EQ(dir.readFile(QStringLiteral("keep.xlsx")), QByteArray("old bytes"));
    // Hidden files are listed as well, so a leftover temporary file with a dot name would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keep.xlsx")});

    // Entries streamed from a file on disk.
    const QString source = dir.writeFile(QStringLiteral("big.bin"), QByteArray(300'000, 'z'));
    ZipWriter writer(file);
    writer.addFile(QStringLiteral("data/big.bin"), source);
    writer.addBytes(QStringLiteral("note.txt"), "note");
    // The writer is still alive when the reader opens the file below, so commit itself, not the
    // destructor, has to finish the archive and put it in place of the old bytes.
    writer.commit();
    ZipReader zip(file);
    EXPECT_EQ(zip.entryNames(), (QStringList{"data/big.bin", "note.txt"}));
    EXPECT_EQ(zip.readAll(QStringLiteral("data/big.bin")), QByteArray(300'000, 'z'));
}

TEST(XlsxReader, FilesOfTheOtherProgramsReadToTheirTexts) {
    const XlsxWorkbookService service;
    // openpyxl: inline strings, numbers, booleans, a date-time shown as one, a formula without a cached
    // value, the metadata sheet first, relationship targets from the package root.
    const XlsxSheetRows fromOpenpyxl = service.readRows(test::excelFixture("openpyxl_types.xlsx"), "clients");
    EXPECT_EQ(fromOpenpyxl.headers,
              (QStringList{"name", "inn", "phone", "is_vip", "since", "total", "comment"}));
    ASSERT_EQ(fromOpenpyxl.rows.size(), 2U);
    const ExcelRowValues& first = fromOpenpyxl.rows[0].values;
    EXPECT_EQ(first.text(u"name"), QStringLiteral("ООО «Ромашка»"));
    EXPECT_EQ(first.text(u"inn"), QStringLiteral("7701234567"));
    EXPECT_EQ(first.text(u"is_vip"), QStringLiteral("true"));
    // The time is shown even at midnight, because the cell's format decides it and not the value.
    EXPECT_EQ(first.text(u"since"), QStringLiteral("01.03.2024 00:00:00"));
    // The formula has no stored result, and formulas are not calculated, so the text is empty.
    EXPECT_EQ(first.text(u"total"), QString());
    EXPECT_EQ(first.text(u"comment"), QStringLiteral("first"));  // trimmed
    const ExcelRowValues& second = fromOpenpyxl.rows[1].values;
    EXPECT_EQ(second.text(u"inn"), QStringLiteral("3.5"));
    EXPECT_EQ(second.text(u"is_vip"), QStringLiteral("false"));
    // Excel counts a 29 February 1900 that never existed, so in its 1900 date system this day is
    // serial 61. Counting 61 days from 30 December 1899 gives the same date.
    EXPECT_EQ(second.text(u"since"), QStringLiteral("01.03.1900 00:00:00"));
    EXPECT_EQ(second.text(u"comment"), QStringLiteral("ёлка 🌲"));

    // LibreOffice: shared strings with a rich-text run, a formula with its cached value, relative targets.
    const XlsxSheetRows fromCalc = service.readRows(test::excelFixture("libreoffice_types.xlsx"), "clients");
    ASSERT_EQ(fromCalc.rows.size(), 2U);
    EXPECT_EQ(fromCalc.rows[0].values.text(u"name"), QStringLiteral("ООО «Ромашка»"));
    EXPECT_EQ(fromCalc.rows[0].values.text(u"phone"), QStringLiteral("+7 900 123-45-67"));
    EXPECT_EQ(fromCalc.rows[0].values.text(u"total"), QStringLiteral("2"));
    // Serial 45352 is 1 March 2024, but without a date format on the cell it stays a number.
    EXPECT_EQ(fromCalc.rows[0].values.text(u"since"), QStringLiteral("45352"));  // shown as General
    EXPECT_EQ(fromCalc.rows[1].values.text(u"name"), QStringLiteral("ИП Петров"));
    EXPECT_EQ(fromCalc.rows[1].values.text(u"phone"), QString());
    EXPECT_EQ(fromCalc.rows[1].rowNumber, 3);

    // No sheet of that name: the first sheet.
    const XlsxSheetRows firstSheet =
        service.readRows(test::excelFixture("libreoffice_types.xlsx"), "equipment");
    // The fallback applies when the workbook lists no such name. A listed sheet that cannot be
    // reached is an error instead, as the relations test shows.
    EXPECT_EQ(firstSheet.headers, (QStringList{"export_type", "clients"}));
}

TEST(XlsxReader, CellsAndRowsArePlacedAsTheSheetSays) {
    test::TempDocumentsDir dir;
    const XlsxWorkbookService service;
    const QString file = dir.filePath(QStringLiteral("cells.xlsx"));
    // Cells and rows without an r attribute take the place after the one before, while a given
    // reference may skip ahead. Column F repeats the header "b" to show what two columns with one
    // name do.
    test::writeParts(
        file,
        test::partsWithSheet(test::sheetXml(
            "<row r=\"1\"><c t=\"inlineStr\"><is><t> a </t></is></c><c t=\"inlineStr\"><is><t>b</t></is></c>"
            "<c t=\"inlineStr\"><is><t>c</t></is></c><c t=\"inlineStr\"><is><t>Name</t></is></c>"
            "<c t=\"inlineStr\"><is><t>e</t></is></c><c r=\"F1\" t=\"inlineStr\"><is><t>b</t></is></c></row>"
            "<row r=\"3\"/>"
            "<row r=\"5\"><c r=\"C5\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"e5\" "
            "t=\"inlineStr\"><is><t>y</t></is></c></row>"
            "<row><c t=\"b\"><v>1</v></c><c t=\"s\"><v>7</v></c><c "
            "t=\"inlineStr\"><is><r><t>ri</t></r><r><t>ch</t></r>"
            "<rPh><t>PHON</t></rPh></is></c><c><f>A1</f><v>12.5</v></c><c t=\"str\"><f>A1</f></c>"
            "<c r=\"F6\" t=\"inlineStr\"><is><t>later b</t></is></c></row>")));
    const XlsxSheetRows rows = service.readRows(file, QStringLiteral("clients"));
    // Headers are trimmed, and the second "b" adds no header of its own.
    EXPECT_EQ(rows.headers, (QStringList{"a", "b", "c", "Name", "e"}));
    // The empty row 3 gives no entry, and the missing rows 2 and 4 are not filled in.
    ASSERT_EQ(rows.rows.size(), 2U);
    EXPECT_EQ(rows.rows[0].rowNumber, 5);
    // Row 5 has cells only in C and E, yet each header gets a key, in header order.
    EXPECT_EQ(keysOf(rows.rows[0].values), (QStringList{"a", "b", "c", "Name", "e"}));
    EXPECT_EQ(rows.rows[0].values.text(u"a"), QString());
    EXPECT_EQ(rows.rows[0].values.text(u"c"), QStringLiteral("x"));
    // The reference is the lowercase "e5", which still means column E.
    EXPECT_EQ(rows.rows[0].values.text(u"e"), QStringLiteral("y"));
    // This row has no number, so it follows row 5.
    EXPECT_EQ(rows.rows[1].rowNumber, 6);
    EXPECT_EQ(rows.rows[1].values.text(u"a"), QStringLiteral("true"));
    // Cell B6 points at shared string 7, but F6 has the same header and replaces whatever that
    // gave.
    EXPECT_EQ(rows.rows[1].values.text(u"b"), QStringLiteral("later b"));  // the later column wins
    EXPECT_EQ(rows.rows[1].values.text(u"c"), QStringLiteral("rich"));     // phonetic run left out
    EXPECT_EQ(rows.rows[1].values.text(u"Name"), QStringLiteral("12.5"));
    // A string formula without a stored value reads as empty, while the one in column D above
    // gives its stored 12.5.
    EXPECT_EQ(rows.rows[1].values.text(u"e"), QString());
}

TEST(XlsxReader, SheetPathsFollowTheWorkbookRelations) {
    test::TempDocumentsDir dir;
    const XlsxWorkbookService service;
    // The relation attribute uses the prefix "rel", so it must be found by its namespace. The
    // wanted sheet is second, so a fall back to the first one would show up as the header "first".
    const QByteArray twoSheets =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"other\" sheetId=\"1\" rel:id=\"rId1\"/><sheet name=\"clients\" sheetId=\"2\" "
        "rel:id=\"rId9\"/>"
        "</sheets></workbook>";
    const auto rels = [](const QByteArray& target) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"t\" Target=\"worksheets/sheet1.xml\"/>"
               "<Relationship Id=\"rId9\" Type=\"t\" Target=\"" +
               target + "\"/></Relationships>";
    };
    const QByteArray other = test::sheetXml("<row><c t=\"inlineStr\"><is><t>first</t></is></c></row>");
    const QByteArray wanted = test::sheetXml("<row><c t=\"inlineStr\"><is><t>second</t></is></c></row>");
    // The same part is named from the package root, relative to the xl folder, and from the root
    // without the leading slash. The last case has a relation, but no part at its target.
    const struct {
        const char* target;
        const char* header;  // none: "Sheet not found"
    } cases[] = {{"/xl/worksheets/sheet2.xml", "second"},
                 {"worksheets/sheet2.xml", "second"},
                 {"xl/worksheets/sheet2.xml", "second"},
                 {"worksheets/missing.xml", nullptr}};
    for (const auto& c : cases) {
        // The target's length keeps the file names apart: 25, 21, 24 and 22 here. A new case needs
        // a length of its own, or it will write to a name already used.
        const QString file =
            dir.filePath(QStringLiteral("rels_%1.xlsx").arg(QString::fromLatin1(c.target).length()));
        test::writeParts(file, {{"xl/workbook.xml", twoSheets},
                                {"xl/_rels/workbook.xml.rels", rels(c.target)},
                                {"xl/worksheets/sheet1.xml", other},
                                {"xl/worksheets/sheet2.xml", wanted}});
        if (c.header == nullptr) {
            // EXPECT_THROW checks only the type, so the inner catch compares the message and then
            // rethrows the same exception for the macro to see.
            EXPECT_THROW(
                {
                    try {
                        service.readRows(file, QStringLiteral("clients"));
                    } catch (const FormatError& e) {
                        EXPECT_EQ(e.message(), QStringLiteral("Sheet not found"));
                        throw;
                    }
                },
                FormatError);
        } else {
            EXPECT_EQ(service.readRows(file, QStringLiteral("clients")).headers, QStringList{c.header})
                << c.target;
        }
    }

    // A sheet whose relation is missing.
    const QString dangling = dir.filePath(QStringLiteral("dangling.xlsx"));
    // The workbook asks for rId9 and the relations are empty. The message differs from that of a
    // missing part, so the two failures can be told apart.
    test::writeParts(
        dangling,
        {{"xl/workbook.xml", twoSheets},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"},
         {"xl/worksheets/sheet1.xml", other}});
    try {
        service.readRows(dangling, QStringLiteral("clients"));
        // Reached only if readRows returns. The catch below then has nothing to check, so without
        // this line the test would pass.
        ADD_FAILURE() << "a dangling relation was read";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sheet relation not found"));
    }

    // Elements written with a prefix are found by their namespace.
    const QString prefixed = dir.filePath(QStringLiteral("prefixed.xlsx"));
    test::writeParts(
        prefixed,
        {{"xl/worksheets/sheet1.xml",
          "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
          "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>name</x:t></x:is></x:c></x:row>"
          "<x:row r=\"2\"><x:c r=\"A2\" t=\"inlineStr\"><x:is><x:t>Acme</x:t></x:is></x:c></x:row>"
          "</x:sheetData></x:worksheet>"}});
    const XlsxSheetRows rows = service.readRows(prefixed, QStringLiteral("clients"));
    ASSERT_EQ(rows.rows.size(), 1U);
    EXPECT_EQ(rows.rows[0].values.text(u"name"), QStringLiteral("Acme"));
}
