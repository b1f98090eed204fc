/*
 * Feeds the clients import files it must refuse and checks which refusal each gets. Several cases
 * cut a sound workbook short or set one spoiled part among sound ones, so that the message can be
 * traced to a single fault. The bytes are written to disk and given to preview(), which must throw
 * FormatError with the expected text. The cases share one environment, so the tables and the
 * errors folder are checked once, after the loop. The second test sends wrong requests instead of
 * wrong files and expects ArgumentError.
 */
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "support/peak_memory.h"

using namespace tobrin;

namespace {

// Goes through the real writer and the disk, so the cut cases begin with a whole archive as the
// program itself makes it.
QByteArray goodWorkbookBytes(const QString& folder) {
    const QString path = folder + QStringLiteral("/good.xlsx");
    XlsxWorkbookService().writeWorkbook(path, {{QStringLiteral("clients"),
                                                {{QStringLiteral("name"), QStringLiteral("inn")},
                                                 {QStringLiteral("Acme"), QStringLiteral("7701")}}}});
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The entries are all honest ones, so a refusal has to come from the sheet's XML, not from the ZIP
// layer.
QByteArray sheetZip(const QByteArray& sheet) {
    std::vector<test::RawZipEntry> entries;
    for (const auto& [name, bytes] : test::partsWithSheet(sheet)) {
        entries.push_back(test::honestEntry(name.toUtf8(), bytes));
    }
    return test::rawZip(entries);
}

}  // namespace

// Every broken or hostile file: a clear format error, and nothing stored, logged or reported.
TEST(ExcelBadInputs, EachIsAClearErrorAndLeavesNothingBehind) {
    test::ExcelEnv env;
    const QString folder = env.db.dir.path();
    const QByteArray good = goodWorkbookBytes(folder);
    // A ZIP ends with its central directory, whose file records start with this signature, so this
    // is the offset of the last record. Cutting 20 bytes after it leaves that record incomplete
    // and drops the end record. Without a match the offset would be -1 and the cut would keep just
    // 19 bytes, hence the assertion.
    const qsizetype centralStart = good.lastIndexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(centralStart, 0);

    // The parts of a clients workbook as raw entries, the sheet last, so a case can spoil the sheet.
    const auto entriesWithSheet = [](test::RawZipEntry sheet) {
        std::vector<test::RawZipEntry> entries;
        for (const auto& [name, bytes] : test::partsWithSheet("")) {
            if (name != QLatin1String("xl/worksheets/sheet1.xml")) {
                entries.push_back(test::honestEntry(name.toUtf8(), bytes));
            }
        }
        entries.push_back(std::move(sheet));
        return test::rawZip(entries);
    };
    const QByteArray sheet = test::sheetXml(
        "<row><c t=\"inlineStr\"><is><t>name</t></is></c></row>"
        "<row><c t=\"inlineStr\"><is><t>Acme</t></is></c></row>");
    test::RawZipEntry badCrc = test::honestEntry("xl/worksheets/sheet1.xml", sheet);
    // One flipped bit makes the stored checksum differ from the data, which itself stays valid
    // XML.
    badCrc.crc ^= 1;
    const QByteArray sheetStart =
        "<?xml version=\"1.0\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // 2 GB of empty elements, the header telling the truth about the size.
    // Processing instructions: neither elements nor text, so only the inflation limit stops them.
    const test::RawZipEntry elements{"xl/worksheets/sheet1.xml",
                                     test::deflateBomb(sheetStart, 2048, "</sheetData></worksheet>", "<?p?>"),
                                     0x12345678, 0x80000000U};
    // Unlike the processing instructions above, the repeated x is a real element, so this case
    // expects the element limit to answer before the inflation limit.
    const test::RawZipEntry elementBomb{"xl/worksheets/sheet1.xml",
                                        test::deflateBomb(sheetStart, 2048, "</sheetData></worksheet>", "<x/>"),
                                        0x12345678, 0x80000000U};
    // The same inflation with a header that says 20 bytes.
    test::RawZipEntry lying = elements;
    // Just the declared size changes, so the refusal must come from comparing the inflated data
    // with the header.
    lying.uncompressedSize = 20;
    // 2 GB of blanks in one text.
    const test::RawZipEntry blanks{"xl/worksheets/sheet1.xml",
                                   test::deflateBomb(sheetStart + "<row><c t=\"inlineStr\"><is><t>", 2048,
                                                     "</t></is></c></row></sheetData></worksheet>", " "),
                                   0x12345678, 0x80000000U};

    // Shared strings that inflate without end, beside a small sheet: they count against the same budget.
    const QByteArray sstStart =
        "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    std::vector<test::RawZipEntry> sstBomb;
    for (const auto& [name, bytes] : test::partsWithSheet(sheet)) {
        sstBomb.push_back(test::honestEntry(name.toUtf8(), bytes));
    }
    sstBomb.push_back({"xl/sharedStrings.xml", test::deflateBomb(sstStart, 2048, "</sst>", "<?p?>"),
                       0x12345678, 0x80000000U});

    // One header row and 1,048,576 empty ones make 1,048,577, one more than the limit.
    QByteArray manyRows = "<row><c t=\"inlineStr\"><is><t>name</t></is></c></row>";
    manyRows += QByteArray("<row/>").repeated(1'048'576);

    // The nested entities would expand to 4 x 4 = 16 copies of a three-letter word, 48 characters,
    // so it is the DOCTYPE itself that is refused, not a size. At the grid's edge, XFE is column
    // 16,385, one past XFD, while ZZZZZZZZ stands for 217,180,147,158, beyond a 32-bit integer, so
    // the column arithmetic must not wrap round into the valid range.
    const struct {
        const char* label;
        QByteArray bytes;
        const char* message;  // a part of the error's text
    } cases[] = {
        {"not a zip", "name,inn\nAcme,7701\n", "not a readable ZIP archive"},
        {"zero bytes", QByteArray(), "not a readable ZIP archive"},
        {"cut at half", good.left(good.size() / 2), "not a readable ZIP archive"},
        {"cut in the central directory", good.left(centralStart + 20), "not a readable ZIP archive"},
        {"bad CRC", entriesWithSheet(badCrc), "Cannot read xl/worksheets/sheet1.xml"},
        {"a sheet inflating to 2 GB", entriesWithSheet(elements), "The archive inflates to more than"},
        {"a size header that lies", entriesWithSheet(lying), "longer than its header says"},
        {"a text of 2 GB", entriesWithSheet(blanks), "longer than a cell can hold"},
        {"shared strings inflating to 2 GB", test::rawZip(sstBomb), "The archive inflates to more than"},
        {"DOCTYPE with nested entities",
         sheetZip("<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                  "\"&lol;&lol;&lol;&lol;\">"
                  "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;\">]><worksheet "
                  "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c "
                  "t=\"inlineStr\"><is><t>&lol3;</t></is></c></row></sheetData></worksheet>"),
         "Document type declarations are not allowed"},
        {"an external entity naming /etc/passwd",
         sheetZip(
             "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><worksheet "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row><c "
             "t=\"inlineStr\"><is><t>&xxe;</t></is></c></row></sheetData></worksheet>"),
         "Document type declarations are not allowed"},
        {"malformed XML", sheetZip(test::sheetXml("<row><c t=\"inlineStr\"><is><t>name</is></c></row>")),
         "Malformed XML in xl/worksheets/sheet1.xml"},
        {"more rows than a sheet holds", sheetZip(test::sheetXml(manyRows)), "more than 1048576 rows"},
        {"elements past what the part's size holds", entriesWithSheet(elementBomb),
         "xl/worksheets/sheet1.xml holds more elements than a part of its size can"},
        {"a row number past the last", sheetZip(test::sheetXml("<row r=\"1048577\"/>")),
         "Row number out of range"},
        {"reference ZZZZZZZZ1",
         sheetZip(test::sheetXml("<row><c r=\"ZZZZZZZZ1\" t=\"inlineStr\"><is><t>name</t></is></c></row>")),
         "Cell reference out of range"},
        {"reference past XFD", sheetZip(test::sheetXml("<row><c r=\"XFE1\"><v>1</v></c></row>")),
         "Cell reference out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = test::writeBytes(folder + QStringLiteral("/in/bad.xlsx"), c.bytes);
        // Restarts the measurement so that the peak of an earlier case is not charged to this one.
        test::resetPeakResident();
        try {
            env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
            // Reached when preview() returns normally. An exception of another type is not caught
            // here: it fails the test and leaves the remaining cases unrun.
            ADD_FAILURE() << "read without an error";
        } catch (const FormatError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
        }
        // Sanitizers add memory of their own, so the bound would mean nothing there. Elsewhere 512
        // MiB is a quarter of what the 2 GB cases inflate to, so holding one of them whole in
        // memory would exceed it.
        if (!test::kSanitizedBuild) {
            EXPECT_LT(test::peakResidentMiB(), 512.0);
        }
    }
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM import_logs"), 0);
    EXPECT_TRUE(env.excelFiles("errors").isEmpty());
}

// Two cases pair an unsupported type with a file that exists, two a supported type with a missing
// path and with a folder. The file's content is no archive, and the first test shows that reading
// such bytes gives FormatError, which the catch below does not take, so the type has to be refused
// before the file is read.
TEST(ExcelBadInputs, TheRequestIsCheckedBeforeTheFile) {
    test::ExcelEnv env;
    const QString file = env.db.dir.writeFile(QStringLiteral("any.xlsx"), "whatever");
    const struct {
        ExcelDataType type;
        QString path;
        const char* message;
    } cases[] = {{ExcelDataType::documents, file, "Unsupported import type"},
                 {ExcelDataType::defectsReport, file, "Unsupported import type"},
                 {ExcelDataType::clients, env.db.dir.filePath("gone.xlsx"), "Excel file not found"},
                 {ExcelDataType::clients, env.db.dir.path(), "Excel file not found"}};
    for (const auto& c : cases) {
        try {
            env.services.importService().preview(DuplicateMode::skipDuplicates, c.path, c.type);
            ADD_FAILURE() << c.message;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), QLatin1String(c.message));
        }
    }
}
