// Cross-program checks: openpyxl and LibreOffice read what this system writes, and what they write reads
// here as the committed fixtures do. Slow (LibreOffice starts for every conversion); label "interop".
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "excel_env.h"
#include "excel_test_support.h"

using namespace tobrin;

namespace {

constexpr int kProgramTimeoutMs = 300'000;
const QString kScript = QStringLiteral(TOBRIN_EXCEL_TEST_DIR "/interop/xlsx_interop.py");

QJsonObject runHelper(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{kScript} + arguments);
    if (!process.waitForFinished(kProgramTimeoutMs) || process.exitCode() != 0) {
        ADD_FAILURE() << "helper failed: " << arguments.join(' ').toStdString() << "\n"
                      << process.readAllStandardError().toStdString();
        process.kill();
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

std::vector<QStringList> rowsOf(const QJsonArray& rows) {
    std::vector<QStringList> out;
    for (const QJsonValue& row : rows) {
        QStringList cells;
        for (const QJsonValue& cell : row.toArray()) {
            cells.append(cell.toString());
        }
        // Programs differ in how they end a row: trailing empty cells carry no text.
        while (!cells.isEmpty() && cells.back().isEmpty()) {
            cells.removeLast();
        }
        out.push_back(cells);
    }
    return out;
}

// The texts a program shows: LibreOffice reads the _xHHHH_ codes of characters XML forbids back as the
// characters; openpyxl shows the codes as they are written.
std::vector<QStringList> trimmedRows(const std::vector<QStringList>& rows, bool decodesCodes = false) {
    std::vector<QStringList> out = rows;
    for (QStringList& cells : out) {
        for (QString& cell : cells) {
            if (decodesCodes) {
                continue;
            }
            cell = XlsxWorkbookService::escape(cell);  // what is written
            cell.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
                .replace(QStringLiteral("&lt;"), QStringLiteral("<"));
            cell.replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&quot;"), QStringLiteral("\""));
            cell.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
        }
        while (!cells.isEmpty() && cells.back().isEmpty()) {
            cells.removeLast();
        }
    }
    return out;
}

void expectBothProgramsRead(const QString& file, const std::vector<XlsxSheet>& sheets,
                            const QString& profile) {
    SCOPED_TRACE(file.toStdString());
    const QJsonObject byOpenpyxl = runHelper({QStringLiteral("read"), file});
    const QJsonArray read = byOpenpyxl.value(QStringLiteral("sheets")).toArray();
    ASSERT_EQ(read.size(), static_cast<qsizetype>(sheets.size()));
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const QJsonArray sheet = read[static_cast<qsizetype>(i)].toArray();
        EXPECT_EQ(sheet[0].toString(), sheets[i].name);  // sheet order
        EXPECT_EQ(rowsOf(sheet[1].toArray()), trimmedRows(sheets[i].rows))
            << "openpyxl, " << sheets[i].name.toStdString();
    }
    QTemporaryDir out;
    const QJsonObject byCalc = runHelper({QStringLiteral("csv"), file, out.path(), profile});
    const QJsonObject csv = byCalc.value(QStringLiteral("sheets")).toObject();
    ASSERT_EQ(csv.size(), static_cast<qsizetype>(sheets.size()));
    for (const XlsxSheet& sheet : sheets) {
        EXPECT_EQ(rowsOf(csv.value(sheet.name).toArray()), trimmedRows(sheet.rows, true))
            << "LibreOffice, " << sheet.name.toStdString();
    }
}

struct Interop : ::testing::Test {
    QTemporaryDir profile;
};

}  // namespace

TEST_F(Interop, BothProgramsReadOurExportsAndTemplates) {
    test::ExcelEnv env;
    auto db = env.connection();
    const QString control = QString::fromUtf16(u"ООО \u0001«Ромашка»\u000B 🌲\uFFFF");
    const char* names[] = {"=1+1", "+7 900 123-45-67", "-5",
                           "@x",   "  leading blanks", "ЁЛКА & <b> \"q\" 'a'"};
    int n = 0;
    for (const char* name : names) {
        db->execute("INSERT INTO clients (id, name, phone, created_at, updated_at) VALUES (?, ?, ?, 'x', ?)",
                    {QStringLiteral("c%1").arg(++n), QString::fromUtf8(name),
                     QStringLiteral("8 (900) 000-00-0%1").arg(n), QStringLiteral("2026-01-0%1").arg(n)});
    }
    db->execute(
        "INSERT INTO clients (id, name, comment, created_at, updated_at) VALUES ('c0', ?, "
        "'line\nbreak\ttab', "
        "'x', '2026-02-01')",
        {control});
    const QString exported = env.services.exportService().exportType(ExcelDataType::clients);
    const std::vector<QStringList> rows = env.services.exportService().rows(ExcelDataType::clients);
    const std::vector<XlsxSheet> exportSheets = {
        {QStringLiteral("clients"), rows},
        {QStringLiteral("metadata"),
         {{QStringLiteral("export_type"), QStringLiteral("clients")},
          {QStringLiteral("created_at"), QStringLiteral("2026-03-01 10:00")},
          {QStringLiteral("app_version"), QStringLiteral("Tobrin v0.005")}}}};
    expectBothProgramsRead(exported, exportSheets, profile.path());

    // A wide sheet: 30 columns, references past Z.
    QStringList wide;
    for (int i = 1; i <= 30; ++i) {
        wide.append(QStringLiteral("колонка %1").arg(i));
    }
    const std::vector<XlsxSheet> wideSheets = {{QStringLiteral("wide"), {wide, wide}}};
    const QString wideFile = env.db.dir.filePath(QStringLiteral("wide.xlsx"));
    XlsxWorkbookService().writeWorkbook(wideFile, wideSheets);
    expectBothProgramsRead(wideFile, wideSheets, profile.path());

    const QString templateFile = env.services.templates().createTemplate(ExcelDataType::defectTemplates);
    const XlsxSheetRows templateRows =
        XlsxWorkbookService().readRows(templateFile, QStringLiteral("defect_templates"));
    QStringList hints;
    for (const auto& entry : templateRows.rows[0].values.entries()) {
        hints.append(entry.second);
    }
    expectBothProgramsRead(templateFile,
                           {{QStringLiteral("defect_templates"), {templateRows.headers, hints}},
                            {QStringLiteral("metadata"),
                             {{QStringLiteral("template"), QStringLiteral("defect_templates")},
                              {QStringLiteral("created_at"), QStringLiteral("2026-03-01 10:00")},
                              {QStringLiteral("app_version"), QStringLiteral("Tobrin v0.005")}}}},
                           profile.path());
}

TEST_F(Interop, FilesTheProgramsWriteReadAsTheCommittedFixtures) {
    QTemporaryDir out;
    const QJsonObject written = runHelper({QStringLiteral("fixtures"), out.path(), profile.path()});
    ASSERT_EQ(written.value(QStringLiteral("written")).toArray().size(), 2);
    const XlsxWorkbookService service;
    for (const char* name : {"openpyxl_types.xlsx", "libreoffice_types.xlsx"}) {
        SCOPED_TRACE(name);
        for (const char* sheet : {"clients", "metadata"}) {
            const XlsxSheetRows fresh =
                service.readRows(out.filePath(QString::fromLatin1(name)), QString::fromLatin1(sheet));
            const XlsxSheetRows committed =
                service.readRows(test::excelFixture(QString::fromLatin1(name)), QString::fromLatin1(sheet));
            EXPECT_EQ(fresh.headers, committed.headers);
            ASSERT_EQ(fresh.rows.size(), committed.rows.size());
            for (std::size_t i = 0; i < fresh.rows.size(); ++i) {
                EXPECT_EQ(fresh.rows[i].rowNumber, committed.rows[i].rowNumber);
                EXPECT_EQ(fresh.rows[i].values, committed.rows[i].values);
            }
        }
    }
}

// A workbook saved by LibreOffice with a client name merged over three rows, a model widened over the
// empty VIN cell in two rows, an INN and hours typed as numbers and a date cell: every row links the
// client, the VIN covered by the model stays empty (so the second machine of that model is no duplicate
// of the first), the numbers keep their digits or show their format's decimals and percent, the date
// reads as the interface shows dates.
TEST_F(Interop, MergedCellsAndNumbersOfAWorkbookSavedByLibreOffice) {
    QTemporaryDir out;
    runHelper({QStringLiteral("merged"), out.path(), profile.path()});
    const QString file = out.filePath(QStringLiteral("equipment_merged.xlsx"));
    ASSERT_TRUE(QFileInfo::exists(file));
    test::ExcelEnv env;
    const QString client = env.insertClient(QStringLiteral("ООО «Ромашка»"), QStringLiteral("500100732259"));
    const ExcelImportPreview preview =
        env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::equipment);
    ASSERT_EQ(preview.rowsTotal(), 3);
    for (const ExcelImportRow& row : preview.rows) {
        EXPECT_EQ(row.values.text(u"client_name"), QStringLiteral("ООО «Ромашка»")) << row.rowNumber;
    }
    EXPECT_EQ(preview.rows[0].values.text(u"model"), QStringLiteral("ZX200"));
    EXPECT_EQ(preview.rows[0].values.text(u"vin"), QString());
    EXPECT_EQ(preview.rows[1].values.text(u"model"), QStringLiteral("ZX200"));
    EXPECT_EQ(preview.rows[1].values.text(u"vin"), QString());
    EXPECT_EQ(preview.rows[2].values.text(u"vin"), QStringLiteral("VIN3"));
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::valid);
    EXPECT_EQ(preview.rows[0].values.text(u"client_inn"), QStringLiteral("500100732259"));
    EXPECT_EQ(preview.rows[0].values.text(u"operating_hours"), QStringLiteral("1234.56"));
    EXPECT_EQ(preview.rows[0].values.text(u"comment"), QStringLiteral("15.03.2024"));
    // Numbers formatted "0.00" and "0%" read as LibreOffice shows them.
    EXPECT_EQ(preview.rows[1].values.text(u"operating_hours"), QStringLiteral("1234.50"));
    EXPECT_EQ(preview.rows[1].values.text(u"comment"), QStringLiteral("50%"));
    EXPECT_EQ(env.services.importApply().apply(preview).success, 3);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM equipment WHERE client_id = ?", {client}), 3);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM equipment WHERE model = 'ZX200' AND COALESCE(vin, '') = ''"), 2);
}

// A script (openpyxl) stores formulas without the values they give: LibreOffice shows «ООО «Без кэша»»
// and «ОМСК», and the import says of that row that the formulas' results are not in the file instead of
// taking them as empty; the plain row beside it imports.
TEST_F(Interop, FormulasAScriptStoredWithoutResultsAreNoEmptyValues) {
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("formulas.xlsx"));
    runHelper({QStringLiteral("formulas"), file});
    ASSERT_TRUE(QFileInfo::exists(file));
    const QJsonObject byCalc = runHelper({QStringLiteral("csv"), file, out.path(), profile.path()});
    const std::vector<QStringList> shown =
        rowsOf(byCalc.value(QStringLiteral("sheets")).toObject().value(QStringLiteral("clients")).toArray());
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_EQ(shown[1],
              (QStringList{QStringLiteral("ООО «Без кэша»"), QStringLiteral("ОМСК"), "7701000001"}));

    test::ExcelEnv env;
    const ExcelImportPreview preview =
        env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
    ASSERT_EQ(preview.rowsTotal(), 2);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::error);
    const QString messages = preview.rows[0].messages.join("; ");
    EXPECT_TRUE(messages.contains("Formula without a saved result in organization_name"))
        << messages.toStdString();
    EXPECT_TRUE(messages.contains("Formula without a saved result in address")) << messages.toStdString();
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::valid);
    EXPECT_EQ(env.services.importApply().apply(preview).success, 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE name = 'ООО «Обычное»' AND address = 'Омск'"), 1);
}

// A script's workbook (openpyxl) with a title above the header and lookups that failed: the header is
// found on row 2, and each error value is a row error naming its cell instead of an address or a phone.
TEST_F(Interop, ErrorValuesUnderATitleOfAScriptsWorkbook) {
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("errors.xlsx"));
    runHelper({QStringLiteral("errors"), file});
    ASSERT_TRUE(QFileInfo::exists(file));
    test::ExcelEnv env;
    const ExcelImportPreview preview =
        env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
    EXPECT_EQ(preview.headerRow, 2);
    ASSERT_EQ(preview.rowsTotal(), 3);
    EXPECT_EQ(preview.rows[0].status, ImportRowStatus::error);
    EXPECT_EQ(
        preview.rows[0].messages.value(0),
        QStringLiteral("Error value #REF! in cell B3 (address): correct it in the file and choose it again"));
    EXPECT_EQ(preview.rows[1].status, ImportRowStatus::error);
    EXPECT_EQ(
        preview.rows[1].messages.value(0),
        QStringLiteral("Error value #N/A in cell C4 (phone): correct it in the file and choose it again"));
    EXPECT_EQ(preview.rows[2].status, ImportRowStatus::valid);
    EXPECT_EQ(env.services.importApply().apply(preview).success, 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), 1);
}
