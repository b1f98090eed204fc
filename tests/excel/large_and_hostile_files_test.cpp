// Files that declare far more than they hold, nest or repeat without end, or are large: read in memory
// bounded by what is kept, or refused with a clear message; foreign spreadsheet files refused by name.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "core/app_error.h"
#include "excel_env.h"
#include "features/excel/data/excel_schema.h"
#include "excel_test_support.h"
#include "support/peak_memory.h"

using namespace tobrin;

namespace {

// Sheets here are assembled as raw XML, which lets a test leave out references, repeat attributes
// or nest at will. Each one starts with this prologue, adds its rows and closes with kSheetEnd;
// the strict workbook further down brings its own root because its namespace differs.
const QByteArray kSheetStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
const QByteArray kSheetEnd = "</sheetData></worksheet>";

// Only the worksheet part comes from the caller; partsWithSheet supplies the rest of the workbook.
// The same name gives the same path, so a loop over cases writes its file anew for each case.
QString writeClients(test::ExcelEnv& env, const QString& name, const QByteArray& sheet) {
    const QString path = env.db.dir.filePath(name);
    test::writeParts(path, test::partsWithSheet(sheet));
    return path;
}

// The reader's failure on the file, read whole (a preview stops earlier at a sheet of no records).
std::string failureOf(test::ExcelEnv&, const QString& file) {
    // Only an AppError counts as a refusal. An exception of another type leaves this function and
    // fails the test, so a crash in parsing cannot pass for a clear message.
    try {
        XlsxWorkbookService().readRows(file, QStringLiteral("clients"), ExcelSchema::keys(ExcelDataType::clients));
    } catch (const AppError& e) {
        return e.message().toStdString();
    }
    // This text equals none of the expected messages, so a file that is wrongly accepted fails the
    // comparison and the output says why.
    return "read without an error";
}

}  // namespace

// 16,384 header columns over 4,000 rows that each fill only the name and the last column: the rows keep
// only the schema's columns, so memory follows what is kept; the message about the extra columns stays short.
TEST(ExcelHostileFiles, ThousandsOfDeclaredColumnsAreNotHeld) {
    test::ExcelEnv env;
    QByteArray sheet = kSheetStart + "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c>";
    // These cells carry no reference, so their column follows from their place in the row: the
    // cell after A1 is column 2, and h16384 lands in XFD, the last column.
    for (int j = 2; j <= XlsxWorkbookService::kMaxColumns; ++j) {
        sheet += "<c t=\"inlineStr\"><is><t>h" + QByteArray::number(j) + "</t></is></c>";
    }
    sheet += "</row>";
    // Rows 2 to 4001 make 4,000 records. XFD is column 24 * 676 + 6 * 26 + 4 = 16,384, so a reader
    // that filled the gap between the two cells would hold about 65 million values.
    for (int r = 2; r <= 4001; ++r) {
        sheet += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) +
                 "\" t=\"inlineStr\"><is><t>Client " + QByteArray::number(r) + "</t></is></c><c r=\"XFD" +
                 QByteArray::number(r) + "\"><v>1</v></c></row>";
    }
    sheet += kSheetEnd;
    const QString file = writeClients(env, "wide.xlsx", sheet);
    // The peak is reset after the file is written, so the cost of building it is not charged to
    // the preview.
    test::resetPeakResident();
    const ExcelImportPreview preview =
        env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
    // Sanitizers add memory of their own, so the bound is checked only in ordinary builds; the
    // checks on the rows run in both.
    if (!test::kSanitizedBuild) {
        EXPECT_LT(test::peakResidentMiB(), 256.0);
    }
    // An assertion rather than an expectation, because the lines below index rows[0] and must not
    // run on an empty list.
    ASSERT_EQ(preview.rowsTotal(), 4000);
    EXPECT_LE(preview.rows[0].values.entries().size(), 13U);  // the name column and the normalised keys
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::warning);
    // The names stand in text order, not column order, which is why h10 is followed by h100 and
    // h1000.
    EXPECT_TRUE(preview.rows[0].messages[0].startsWith("Extra columns ignored: h10, h100, h1000, "));
    // Columns 2 to 16,384 are 16,383 extra ones; the message names 20 of them and counts the other
    // 16,363.
    EXPECT_TRUE(preview.rows[0].messages[0].endsWith(" and 16363 more"));
}

// Nesting without end, an element with 160,000 attributes: refused before they are held or repeated.
TEST(ExcelHostileFiles, DeepNestingAndManyAttributesAreRefused) {
    test::ExcelEnv env;
    QByteArray attributes = "<row r=\"1\"";
    // The names a0, a1 and so on are all different, since XML forbids repeating an attribute in
    // one element and a repeat would be an error of another kind.
    for (int i = 0; i < 160'000; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    }
    attributes += "/>";
    // The nested case closes each tag it opens, so depth is the only ground for refusing it. In
    // the third case the lone apostrophe inside the comment would, if taken for an opening quote,
    // hide the attributes that follow.
    const struct {
        const char* label;
        QByteArray sheet;
        const char* message;
    } cases[] = {
        {"nested 100,000 deep",
         kSheetStart + "<row><c t=\"inlineStr\"><is>" + QByteArray("<r>").repeated(100'000) +
             QByteArray("</r>").repeated(100'000) + "</is></c></row>" + kSheetEnd,
         "The XML in xl/worksheets/sheet1.xml is nested more than 64 levels deep"},
        {"160,000 attributes", kSheetStart + attributes + kSheetEnd,
         "An element in xl/worksheets/sheet1.xml has more than 1024 attributes"},
        {"attributes in a comment do not count, a quote in it does not confuse",
         kSheetStart + "<!-- it's a=\"1\" b=\"2\" -->" + attributes + kSheetEnd,
         "An element in xl/worksheets/sheet1.xml has more than 1024 attributes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = writeClients(env, "hostile.xlsx", c.sheet);
        // Reset for each case, so that the peak measured below belongs to this file and not to the
        // one before.
        test::resetPeakResident();
        EXPECT_EQ(failureOf(env, file), c.message);
        if (!test::kSanitizedBuild) {
            EXPECT_LT(test::peakResidentMiB(), 256.0);
        }
    }
    // A legitimate file with a comment holding markup-like text still reads.
    const QString fine = writeClients(
        env, "comment.xlsx",
        kSheetStart + "<!-- don't <b a=\"1\"> -->" +
            "<row><c t=\"inlineStr\"><is><t>name</t></is></c></row><row><c t=\"inlineStr\"><is><t>Acme</t></is></c></row>" +
            kSheetEnd);
    // The first row is the header, so one record remains. Neither the rows nor the cells have
    // references here, and their order alone places them.
    EXPECT_EQ(env.services.importService()
                  .preview(DuplicateMode::skipDuplicates, fine, ExcelDataType::clients)
                  .rowsTotal(),
              1);
}

// A sheet that inflates past 256 MB at an ordinary compression ratio is read; memory holds only the
// kept columns. (The bulk stands in a column the import does not keep.)
TEST(ExcelLargeFiles, InflationIsBoundByRatioNotByAFixedSize) {
    test::ExcelEnv env;
    // The path is declared outside the block because it is needed afterwards. The sheet, the parts
    // and the writer end with the block, before the peak is reset; otherwise the sheet's own text
    // would break the memory bound.
    const QString path = env.db.dir.filePath("large.xlsx");
    {
        // Words drawn at random compress about 8 : 1, far from what a bomb does.
        QRandomGenerator random(7);
        // The bound in random.bounded(16) below is the length of this list, so the two must change
        // together. The fixed seed gives the same file on each run.
        const QByteArray words[] = {"engine ", "brake ",  "wheel ", "pump ",  "valve ", "hose ",
                                    "seal ",   "filter ", "belt ",  "gear ",  "axle ",  "cab ",
                                    "light ",  "mirror ", "tank ",  "clutch "};
        QByteArray bulk;
        // Built with an empty sheet; the real one is moved in by name further down, so hundreds of
        // megabytes are not copied.
        auto parts = test::partsWithSheet({});
        QByteArray sheet = kSheetStart +
                           "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c>"
                           "<c r=\"B1\" t=\"inlineStr\"><is><t>notes</t></is></c></row>";
        // Enough to append without growing the buffer: 46,000 rows of about 6,170 bytes come to
        // some 284 million, and 300 MiB is about 315 million.
        sheet.reserve(300 * 1024 * 1024);
        for (int r = 2; r <= 46'001; ++r) {
            bulk.clear();
            // Whole words are added until the text reaches 6,000 bytes. The longest word has 7
            // with its blank, so a text ends at 6,006 at most.
            while (bulk.size() < 6000) {
                bulk += words[random.bounded(16)];
            }
            sheet += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) +
                     "\" t=\"inlineStr\"><is><t>Client " + QByteArray::number(r) + "</t></is></c><c r=\"B" +
                     QByteArray::number(r) + "\" t=\"inlineStr\"><is><t>" + bulk + "</t></is></c></row>";
        }
        sheet += kSheetEnd;
        // Guards the premise of the test: a sheet below the default limit would be read under a
        // fixed size limit too and prove nothing. The notes alone give at least 46,000 * 6,000 =
        // 276,000,000 bytes.
        ASSERT_GT(sheet.size(), ZipReader::kDefaultInflateLimit);
        for (auto& [name, bytes] : parts) {
            if (name == QLatin1String("xl/worksheets/sheet1.xml")) {
                // If no part had this name the sheet would stay empty, and the row count below
                // would show it.
                bytes = std::move(sheet);
            }
        }
        ZipWriter writer(path, DiskIo::system(), 1);
        for (auto& [name, bytes] : parts) {
            writer.addBytes(name, std::move(bytes));
        }
        writer.commit();
    }
    test::resetPeakResident();
    const ExcelImportPreview preview =
        env.services.importService().preview(DuplicateMode::skipDuplicates, path, ExcelDataType::clients);
    EXPECT_EQ(preview.rowsTotal(), 46'000);
    // The name carries its row number, so this shows that the reading reached the last row and did
    // not stop part of the way.
    EXPECT_EQ(preview.rows.back().values.text(u"name"), QStringLiteral("Client 46001"));
    if (!test::kSanitizedBuild) {
        // The notes alone take about 263 MiB, so a reader that held the inflated part whole would
        // exceed this bound.
        EXPECT_LT(test::peakResidentMiB(), 256.0);
    }
}

// A workbook in the strict form reads like the transitional one; the old binary workbook and an
// encrypted one say what they are.
TEST(ExcelLargeFiles, StrictOldAndEncryptedWorkbooks) {
    test::ExcelEnv env;
    const QString strict = env.db.dir.filePath("strict.xlsx");
    // The sheet is stored as data.xml and found only through rId7 in the relationships, so a
    // reader that assumed sheet1.xml would fail. A1 and A2 are indexes into the shared strings, 0
    // for name and 1 for Acme, while B1 is inline and B2 is a plain number.
    test::writeParts(
        strict,
        {{"xl/workbook.xml",
          "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
          "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"><sheets>"
          "<sheet name=\"clients\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId7\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet\" "
          "Target=\"worksheets/data.xml\"/></Relationships>"},
         {"xl/sharedStrings.xml",
          "<sst xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><si><t>name</t></si><si><t>Acme</t></si></sst>"},
         {"xl/worksheets/data.xml",
          "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheetData>"
          "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>inn</t></is></c></row>"
          "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>7701234567</v></c></row>"
          "</sheetData></worksheet>"}});
    const ExcelImportPreview preview =
        env.services.importService().preview(DuplicateMode::skipDuplicates, strict, ExcelDataType::clients);
    ASSERT_EQ(preview.rowsTotal(), 1);
    EXPECT_EQ(preview.rows[0].values.text(u"name"), QStringLiteral("Acme"));
    // The cell holds a number, and all ten digits must come back as text, without an exponent or a
    // decimal part.
    EXPECT_EQ(preview.rows[0].values.text(u"inn"), QStringLiteral("7701234567"));

    // Both foreign files begin with these same eight bytes, so what follows must tell the old
    // workbook from the encrypted one.
    const QByteArray compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The filler ends one byte short of 3 MiB: 8 + 3,145,728 - 9 = 3,145,727. The first byte of
    // the name is then the last one before that mark, and a search by pieces without overlap would
    // miss it.
    QByteArray encrypted = compound + QByteArray(3 * 1024 * 1024 - 9, '\0');  // the name crosses a piece
    // The name is 16 characters of two bytes each, hence 32. The length has to be given, because
    // the second byte of each of these letters is zero and would end a C string at once.
    encrypted += QByteArray(reinterpret_cast<const char*>(u"EncryptedPackage"), 32) + QByteArray(512, '\0');
    const struct {
        const char* label;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"old binary workbook", compound + QByteArray(4096, '\x01'),
         "The file is an old Excel 97-2003 workbook (.xls); save it as .xlsx and choose it again"},
        {"encrypted workbook", encrypted,
         "The file is encrypted (protected by a password); save it without a password and choose it again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both are saved with the .xlsx extension, so the content has to give them away, not the
        // name.
        const QString file = test::writeBytes(env.db.dir.filePath("foreign.xlsx"), c.bytes);
        EXPECT_EQ(failureOf(env, file), c.message);
    }
}

// Shapes that stay under every limit of one element but not under what a file of their size holds:
// refused for the whole part, before the reader's time or memory grows with them. A sheet of the same
// sizes as a real one reads.
TEST(ExcelHostileFiles, BudgetsHoldForTheWholePart) {
    test::ExcelEnv env;
    QByteArray attributes;
    // 300 stays well below the 1,024 allowed for one element, so only a count over the whole part
    // can refuse the sheet: 2,000 rows give 600,000 attributes.
    for (int i = 0; i < 300; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    }
    QByteArray manyAttributes = kSheetStart + "<row r=\"1\"><c t=\"inlineStr\"><is><t>name</t></is></c></row>";
    for (int r = 2; r <= 2'001; ++r) {
        manyAttributes += "<row r=\"" + QByteArray::number(r) + "\"" + attributes +
                          "><c t=\"inlineStr\"><is><t>Client</t></is></c></row>";
    }
    manyAttributes += kSheetEnd;

    // The sentence has 57 characters, so 36 of them make 2,052. Over 4,000 rows of 7 cells that is
    // about 57 million characters, while the repetition lets the file itself compress to very
    // little.
    const QByteArray text = QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(36);
    QByteArray denseText = kSheetStart + "<row r=\"1\">";
    for (const char* key : {"name", "inn", "phone", "email", "contact_person", "comment", "address"}) {
        denseText += "<c t=\"inlineStr\"><is><t>" + QByteArray(key) + "</t></is></c>";
    }
    denseText += "</row>";
    for (int r = 2; r <= 4'001; ++r) {
        denseText += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int j = 0; j < 7; ++j) {
            // r * 7 + j differs for each cell, as row 2 gives 14 to 20 and row 3 gives 21 to 27,
            // so no two texts are equal.
            denseText += "<c t=\"inlineStr\"><is><t>" + QByteArray::number(r * 7 + j) + text + "</t></is></c>";
        }
        denseText += "</row>";
    }
    denseText += kSheetEnd;

    // The cells refer to strings 0 and 1 only. The 3 million empty ones after them take 5 bytes
    // each, about 15 MB of XML that no cell asks for.
    const QByteArray usesTwo = kSheetStart +
                               "<row r=\"1\"><c t=\"s\"><v>0</v></c></row><row r=\"2\"><c t=\"s\"><v>1</v></c></row>" +
                               kSheetEnd;
    const QByteArray emptyStrings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>name</t></si>"
        "<si><t>Acme</t></si>" +
        QByteArray("<si/>").repeated(3'000'000) + "</sst>";

    const struct {
        const char* label;
        QByteArray sheet;
        QByteArray sharedStrings;
        const char* message;
    } cases[] = {
        {"2,000 rows of 300 attributes", manyAttributes, {},
         "The elements in xl/worksheets/sheet1.xml have more attributes than a part of its size holds"},
        {"3 million empty shared strings, two used", usesTwo, emptyStrings,
         "xl/sharedStrings.xml holds more elements than a part of its size can"},
        {"4,000 rows of 7 columns of 2,000 characters", denseText, {},
         "The texts in xl/worksheets/sheet1.xml are more than a file of its size holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto parts = test::partsWithSheet(c.sheet);
        // Cases without shared strings get no such part at all, so their refusal can come only
        // from the sheet.
        if (!c.sharedStrings.isEmpty()) {
            parts.emplace_back(QStringLiteral("xl/sharedStrings.xml"), c.sharedStrings);
        }
        const QString file = env.db.dir.filePath("budget.xlsx");
        {
            // The block ends the writer's life before the file is opened for reading.
            ZipWriter writer(file, DiskIo::system(), 6);
            for (auto& [name, bytes] : parts) {
                writer.addBytes(name, bytes);
            }
            writer.commit();
        }
        EXPECT_EQ(failureOf(env, file), c.message);
    }

    // A row of a real sheet's attributes, repeated, and texts as long as real ones read.
    QByteArray real = kSheetStart + "<row r=\"1\" spans=\"1:3\" s=\"1\" customFormat=\"1\" ht=\"12.8\" "
                                    "customHeight=\"1\" hidden=\"false\" outlineLevel=\"0\" collapsed=\"false\">"
                                    "<c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>name</t></is></c>"
                                    "<c r=\"B1\" s=\"1\" t=\"inlineStr\"><is><t>comment</t></is></c></row>";
    // Each row has 15 attributes, 9 on the row and 3 on each of its two cells, so the sheet holds
    // about 300,000. That is half the count refused above, but over ten times as many rows and
    // with real text between them, so the measure must follow the part's size.
    for (int r = 2; r <= 20'001; ++r) {
        const QByteArray n = QByteArray::number(r);
        real += "<row r=\"" + n + "\" spans=\"1:3\" s=\"1\" customFormat=\"1\" ht=\"12.8\" customHeight=\"1\" "
                "hidden=\"false\" outlineLevel=\"0\" collapsed=\"false\"><c r=\"A" + n +
                "\" s=\"1\" t=\"inlineStr\"><is><t>Client " + n + "</t></is></c><c r=\"B" + n +
                "\" s=\"1\" t=\"inlineStr\"><is><t>" + n + " " + text.left(200) + "</t></is></c></row>";
    }
    real += kSheetEnd;
    const QString file = writeClients(env, "real.xlsx", real);
    EXPECT_EQ(env.services.importService()
                  .preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients)
                  .rowsTotal(),
              20'000);
}
