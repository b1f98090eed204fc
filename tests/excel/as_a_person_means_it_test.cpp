// What a person means by a file is what the import reads: an export of clients with long comments of
// their own reads back, a text budget holds at its value, an error value is no data, a workbook that
// asks to be recalculated has no stored results, a header under a title is found and named, and
// identifiers match however they were typed (look-alike letters, grouped digits, a leading 8).
#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "excel_env.h"
#include "excel_test_support.h"
#include "features/excel/data/xlsx_parts.h"
#include "features/excel/presentation/import_preview_screen.h"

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

// A clients workbook whose sheet data is `sheetData`; `workbookExtra` goes into the workbook part after
// its sheet list.
QString writeClients(test::ExcelEnv& env, const QString& name, const QByteArray& sheetData,
                     const QByteArray& workbookExtra = {}, int level = 6) {
    auto parts = test::partsWithSheet(test::sheetXml(sheetData));
    for (auto& [part, bytes] : parts) {
        if (part == QLatin1String("xl/workbook.xml") && !workbookExtra.isEmpty()) {
            bytes.replace("</sheets>", "</sheets>" + workbookExtra);
        }
    }
    const QString path = env.db.dir.filePath(name);
    ZipWriter writer(path, DiskIo::system(), level);
    for (auto& [part, bytes] : parts) {
        writer.addBytes(part, std::move(bytes));
    }
    writer.commit();
    return path;
}

ExcelImportPreview previewFile(test::ExcelEnv& env, const QString& file,
                               DuplicateMode mode = DuplicateMode::skipDuplicates,
                               ExcelDataType type = ExcelDataType::clients) {
    return env.services.importService().preview(mode, file, type);
}

// A file the program writes itself, one sheet named by the type.
QString writeOwn(test::ExcelEnv& env, const QString& name, ExcelDataType type,
                 std::vector<QStringList> rows) {
    const QString path = env.db.dir.filePath(name);
    XlsxWorkbookService().writeWorkbook(path, {{excelDataTypeStorageValue(type), std::move(rows)}});
    return path;
}

std::string budgetFailureOf(test::ExcelEnv& env, const QString& file) {
    try {
        previewFile(env, file);
    } catch (const xlsx::PartBudgetError& e) {
        return (e.message() + QStringLiteral(" / ") + e.part()).toStdString();
    }
    return "read without an error";
}

}  // namespace

// 10,000 clients whose comment is one 4,000-character clause followed by the client's number: every
// comment is a text of its own, 40 million characters in an export of about a megabyte. It reads back
// whole and imports every client with its own comment.
TEST(ExcelEveryExportReadsBack, ClientsWithLongCommentsOfTheirOwnImportAgain) {
    test::ExcelEnv source;
    const QString sentence = QStringLiteral(
        "Исполнитель обязуется выполнить диагностику и ремонт техники Заказчика в согласованные сроки, "
        "а Заказчик обязуется принять и оплатить работы. ");
    const QString clause = sentence.repeated(4000 / sentence.size() + 1).left(4000);
    source.db.database->instance()->transaction([&](Transaction& tx) {
        SqlStatement insert = tx.prepare(QStringLiteral(
            "INSERT INTO clients (id, client_type, name, inn, comment, created_at, updated_at) "
            "VALUES (?, 'organization', ?, ?, ?, 'x', ?)"));
        for (int i = 1; i <= 10'000; ++i) {
            insert.reset();
            insert.bindAll({QStringLiteral("c%1").arg(i), QStringLiteral("ООО «Клиент %1»").arg(i),
                            QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')),
                            clause + QStringLiteral(" Клиент № %1.").arg(i),
                            QStringLiteral("2026-01-01T00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))});
            insert.run();
        }
    });
    const QString file = source.services.exportService().exportType(ExcelDataType::clients);
    EXPECT_LT(QFileInfo(file).size(), 3 * 1024 * 1024);

    test::ExcelEnv target;
    const ExcelImportPreview preview = previewFile(target, file);
    ASSERT_FALSE(preview.fatalError);
    ASSERT_EQ(preview.rowsTotal(), 10'000);
    EXPECT_EQ(preview.rowsValid(), 10'000) << preview.rows[0].messages.join("; ").toStdString();
    const auto last = std::find_if(preview.rows.begin(), preview.rows.end(), [](const ExcelImportRow& row) {
        return row.values.text(u"inn") == QStringLiteral("7700010000");
    });
    ASSERT_NE(last, preview.rows.end());
    EXPECT_EQ(last->values.text(u"comment"), clause + QStringLiteral(" Клиент № 10000."));
    const ImportApplyResult result = target.services.importApply().apply(preview);
    EXPECT_EQ(result.success, 10'000);
    EXPECT_EQ(target.count("SELECT COUNT(DISTINCT comment) FROM clients WHERE length(comment) > 4000"),
              10'000);
    EXPECT_EQ(target.count("SELECT COUNT(*) FROM clients WHERE inn = '7700000777' AND comment = ?",
                           {clause + QStringLiteral(" Клиент № 777.")}),
              1);
}

// A part may keep the base allowance and 64 characters for each byte it takes in the archive: a sheet of
// distinct dense texts (as dense as a file of texts repeated to fill memory) whose texts, its header's among
// them, come to exactly that reads; one character more is refused, naming the part. The amount is found by
// writing the file until the text equals the limit of the size it is stored at. The texts are the clients'
// names, so that every row is a record and the sheet is read to its end.
TEST(ExcelEveryExportReadsBack, TextAllowanceAtItsValueAndOnePast) {
    test::ExcelEnv env;
    constexpr qsizetype kLength = 4096;
    const QByteArray header = "organization_name";
    const QByteArray filler =
        QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(80);
    // A sheet whose kept text, the header's included, is `total` characters.
    const auto sheet = [&](qsizetype total) {
        QByteArray data = inlineRow(1, {QString::fromLatin1(header)});
        qsizetype left = total - header.size();
        data.reserve(left + left / kLength * 64 + 64);
        for (int r = 2; left > 0; ++r) {
            const qsizetype length = std::min(left, kLength);
            const QByteArray n = QByteArray::number(r);
            data += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" +
                    (n.rightJustified(8, '0') + filler).left(length) + "</t></is></c></row>";
            left -= length;
        }
        return data;
    };
    const auto storedSize = [](const QString& file) {
        for (const ZipReader::EntryInfo& entry : ZipReader(file).entries()) {
            if (entry.name == QLatin1String("xl/worksheets/sheet1.xml")) {
                return entry.compressedSize;
            }
        }
        return std::int64_t{0};
    };
    // The file whose text is the limit of its own stored size plus `past`.
    const auto fileAt = [&](const QString& name, qsizetype past) {
        qsizetype total = xlsx::PartReader::kKeptTextAllowance;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString file = writeClients(env, name, sheet(total));
            const qsizetype wanted = xlsx::PartReader::keptTextLimit(storedSize(file)) + past;
            if (wanted == total) {
                return file;
            }
            total = wanted;
        }
        ADD_FAILURE() << "no file at the limit";
        return QString();
    };
    const QString atLimit = fileAt("at_limit.xlsx", 0);
    EXPECT_FALSE(previewFile(env, atLimit).fatalError);
    EXPECT_GT(previewFile(env, atLimit).rowsTotal(), 2'000);
    const QString past = fileAt("past.xlsx", 1);
    EXPECT_EQ(budgetFailureOf(env, past),
              "The texts in xl/worksheets/sheet1.xml are more than a file of its size holds / "
              "xl/worksheets/sheet1.xml");
}

// Each error value a formula gives, stored as an error cell (as spreadsheet programs and openpyxl write
// it) or as the text result of a formula, makes its row an error naming the cell; a formula's ordinary
// text and a typed text that only begins with # are data.
TEST(ExcelErrorCells, AnErrorValueIsARowErrorNamingTheCell) {
    test::ExcelEnv env;
    const char* const errors[] = {"#N/A", "#REF!", "#DIV/0!", "#VALUE!", "#NAME?", "#NUM!", "#NULL!"};
    QByteArray data = inlineRow(1, {"organization_name", "inn", "phone", "address", "comment"});
    int number = 1;
    QStringList expected;
    for (const char* error : errors) {
        for (const bool asFormulaText : {false, true}) {
            const QByteArray n = QByteArray::number(++number);
            const QByteArray cell = asFormulaText ? "<c r=\"D" + n + "\" t=\"str\"><f>VLOOKUP(A" + n +
                                                        ",Other!A:B,2,0)</f><v>" + error + "</v></c>"
                                                  : "<c r=\"C" + n + "\" t=\"e\"><v>" + error + "</v></c>";
            data += "<row r=\"" + n + "\">" +
                    inlineCell("A" + n, QStringLiteral("ООО «Клиент %1»").arg(number)) +
                    inlineCell("B" + n, QStringLiteral("77010000%1").arg(number, 2, 10, QLatin1Char('0'))) +
                    cell + "</row>";
            expected.append(
                QStringLiteral("Error value %1 in cell %2%3 (%4): correct it in the file and choose it "
                               "again")
                    .arg(QString::fromLatin1(error), asFormulaText ? "D" : "C")
                    .arg(number)
                    .arg(asFormulaText ? "address" : "phone"));
        }
    }
    const QByteArray ok = QByteArray::number(++number);
    data += "<row r=\"" + ok + "\">" + inlineCell("A" + ok, "ООО «Решётка»") +
            inlineCell("B" + ok, "7701000099") + "<c r=\"D" + ok +
            "\" t=\"str\"><f>UPPER(\"омск\")</f><v>ОМСК</v></c>" + inlineCell("E" + ok, "#1 в списке") +
            "</row>";
    const ExcelImportPreview preview = previewFile(env, writeClients(env, "errors.xlsx", data));
    ASSERT_EQ(preview.rowsTotal(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const ExcelImportRow& row = preview.rows[static_cast<std::size_t>(i)];
        SCOPED_TRACE(row.rowNumber);
        EXPECT_EQ(row.status, ImportRowStatus::error);
        ASSERT_FALSE(row.messages.isEmpty());
        EXPECT_EQ(row.messages.front(), expected[i]);
    }
    const ExcelImportRow& data_row = preview.rows.back();
    EXPECT_EQ(data_row.status, ImportRowStatus::valid) << data_row.messages.join("; ").toStdString();
    EXPECT_EQ(data_row.values.text(u"address"), QStringLiteral("ОМСК"));
    EXPECT_EQ(data_row.values.text(u"comment"), QStringLiteral("#1 в списке"));
    EXPECT_EQ(env.services.importApply().apply(preview).success, 1);
}

// A workbook that asks to be recalculated when it is opened (a script's formulas with 0 stored as their
// result) keeps no result worth reading: its formulas are formulas without a result. Without that ask
// the stored result is read.
TEST(ExcelErrorCells, AWorkbookRecalculatedOnLoadHasNoStoredResults) {
    const QByteArray data = inlineRow(1, {"organization_name", "inn", "address"}) + "<row r=\"2\">" +
                            inlineCell("A2", "ООО «Формула»") + inlineCell("B2", "7701000001") +
                            "<c r=\"C2\"><f>CONCATENATE(\"Омск, \",\"ул. Ленина\")</f><v>0</v></c></row>";
    const struct {
        const char* label;
        QByteArray workbookExtra;
        ImportRowStatus status;
        const char* address;
    } cases[] = {
        {"fullCalcOnLoad=1", "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/>", ImportRowStatus::error, "0"},
        {"fullCalcOnLoad=true", "<calcPr fullCalcOnLoad=\"true\"/>", ImportRowStatus::error, "0"},
        {"calculation properties without the ask", "<calcPr calcId=\"124519\"/>", ImportRowStatus::valid,
         "0"},
        {"no calculation properties", {}, ImportRowStatus::valid, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ExcelEnv env;
        const ExcelImportPreview preview =
            previewFile(env, writeClients(env, "calc.xlsx", data, c.workbookExtra));
        ASSERT_EQ(preview.rowsTotal(), 1);
        EXPECT_EQ(preview.rows[0].status, c.status);
        if (c.status == ImportRowStatus::error) {
            EXPECT_EQ(preview.rows[0].messages,
                      QStringList{"Formula without a saved result in address: open the file in a spreadsheet "
                                  "program, save it and choose it again"});
        }
        EXPECT_EQ(preview.rows[0].values.text(u"address"), QString::fromLatin1(c.address));
    }
}

// A title (and notes) above the header: the header is the row among the first thirty that names the
// type's columns, the rows above it are no data, and the preview says in both languages which row it read.
// A header on the thirty-first row is past the search: the first row is the header, as before.
TEST(ExcelHeaderRow, AHeaderUnderATitleIsFoundAndNamed) {
    for (const int headerRow : {1, 2, 3, 12, 30, 31}) {
        SCOPED_TRACE(headerRow);
        test::ExcelEnv env;
        QByteArray data;
        for (int r = 1; r < headerRow; ++r) {
            data += inlineRow(r, {r == 1 ? QStringLiteral("Список клиентов на 16.12.2026")
                                         : QStringLiteral("Заполнил: Петров П. П., строка %1").arg(r)});
        }
        data += inlineRow(headerRow, {"organization_name", "inn", "phone"});
        data += inlineRow(headerRow + 1, {"ООО «Ромашка»", "7701000001", "+7 900 111-22-33"});
        data += inlineRow(headerRow + 2, {"ООО «Лютик»", "7701000002", "+7 900 111-22-34"});
        const ExcelImportPreview preview = previewFile(env, writeClients(env, "titled.xlsx", data));
        const bool found = headerRow <= 30;
        EXPECT_EQ(preview.headerRow, found ? headerRow : 1);
        const auto ru = AppLocalizations(QLocale(QStringLiteral("ru")));
        const auto en = AppLocalizations(QLocale(QStringLiteral("en")));
        if (!found) {
            EXPECT_EQ(preview.rowsValid(), 0);
            EXPECT_TRUE(ImportPreviewScreen::notes(en, preview).isEmpty());
            continue;
        }
        ASSERT_EQ(preview.rowsTotal(), 2);
        EXPECT_EQ(preview.rowsValid(), 2) << preview.rows[0].messages.join("; ").toStdString();
        EXPECT_EQ(preview.rows[0].rowNumber, headerRow + 1);
        EXPECT_EQ(preview.rows[1].values.text(u"inn"), QStringLiteral("7701000002"));
        if (headerRow == 1) {
            EXPECT_TRUE(ImportPreviewScreen::notes(en, preview).isEmpty());
            continue;
        }
        EXPECT_EQ(ImportPreviewScreen::notes(ru, preview),
                  QStringList{QStringLiteral("Названия колонок прочитаны из строки %1; строки над ней не "
                                             "импортируются.")
                                  .arg(headerRow)});
        EXPECT_EQ(
            ImportPreviewScreen::notes(en, preview),
            QStringList{QStringLiteral("The column names were read from row %1; the rows above it are not "
                                       "imported.")
                            .arg(headerRow)});
    }
}

// A VIN typed with Cyrillic letters that look like Latin ones and a plate typed in Latin letters find the
// machine stored with the other alphabet; phones written with a leading 8, brackets, dashes or +7 find the
// client stored as 89161112235, and a new client's phone is stored as it was typed.
TEST(ExcelIdentifiers, VinsPlatesAndPhonesMatchAcrossHowTheyAreTyped) {
    test::ExcelEnv env;
    env.connection()->execute(
        "INSERT INTO equipment (id, brand, model, vin, state_number, created_at, updated_at) VALUES "
        "('e-vin', 'Lada', '2109', 'XTA21099043456789', NULL, 'x', 'x'), "
        "('e-plate', 'КамАЗ', '5490', NULL, ?, 'x', 'x')",
        {QString::fromUtf16(u"В777ОО77")});
    const QString lyutik = env.insertClient(QStringLiteral("ООО «Лютик»"), {}, QStringLiteral("89161112235"));

    const QString cyrillicVin = QString::fromUtf16(u"ХТА21099043456789");  // Х, Т, А Cyrillic
    ASSERT_NE(cyrillicVin, QStringLiteral("XTA21099043456789"));
    const ExcelImportPreview machines =
        previewFile(env,
                    writeOwn(env, "machines.xlsx", ExcelDataType::equipment,
                             {{"brand", "model", "vin", "state_number"},
                              {"Lada", "2109", cyrillicVin, ""},
                              {QStringLiteral("КамАЗ"), "5490", "", "B777OO77"},
                              {QStringLiteral("КамАЗ"), "5490", "", "B777OO78"}}),
                    DuplicateMode::skipDuplicates, ExcelDataType::equipment);
    ASSERT_EQ(machines.rowsTotal(), 3);
    EXPECT_EQ(machines.rows[0].existingId, QStringLiteral("e-vin"));
    EXPECT_EQ(machines.rows[1].existingId, QStringLiteral("e-plate"));
    EXPECT_FALSE(machines.rows[2].existingId);

    for (const char* phone : {"8 (916) 111-22-35", "8-916-111-22-35", "+7 916 111 22 35", "89161112235"}) {
        SCOPED_TRACE(phone);
        const ExcelImportPreview preview = previewFile(
            env, writeOwn(env, "phones.xlsx", ExcelDataType::clients,
                          {{"organization_name", "phone"}, {QStringLiteral("ООО «Лютик»"), phone}}));
        ASSERT_EQ(preview.rowsTotal(), 1);
        EXPECT_EQ(preview.rows[0].status, ImportRowStatus::willSkip);
        EXPECT_EQ(preview.rows[0].existingId, lyutik);
    }
    const ExcelImportPreview other = previewFile(
        env,
        writeOwn(env, "other.xlsx", ExcelDataType::clients,
                 {{"organization_name", "phone"}, {QStringLiteral("ООО «Лютик»"), "8 (916) 111-22-36"}}));
    ASSERT_EQ(other.rowsTotal(), 1);
    EXPECT_FALSE(other.rows[0].existingId);
    EXPECT_EQ(env.services.importApply().apply(other).success, 1);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients WHERE phone = '8 (916) 111-22-36'"), 1);
}

// An INN is 10 digits or 12, grouped by blanks or not: 9, 11 and 13 digits and a letter O typed for a zero
// are refused by a row error that shows the value; the row is not stored.
TEST(ExcelIdentifiers, AnInnOfOtherThan10Or12DigitsIsRefused) {
    test::ExcelEnv env;
    const struct {
        QString inn;
        bool valid;
    } cases[] = {
        {"770123456", false},
        {"7701234567", true},
        {"77012345678", false},
        {"770123456789", true},
        {"7701234567890", false},
        {QString::fromUtf16(u"77O1234567"), false},
        {QString::fromUtf16(u"77О1234567"), false},  // Cyrillic О
        {QString::fromUtf16(u"7701\u00A0234\u00A0568"), true},
        {"7701 234 569", true},
    };
    std::vector<QStringList> rows{{"organization_name", "inn"}};
    for (const auto& c : cases) {
        rows.push_back({QStringLiteral("ООО «ИНН %1»").arg(c.inn), c.inn});
    }
    const ExcelImportPreview preview =
        previewFile(env, writeOwn(env, "inns.xlsx", ExcelDataType::clients, rows));
    ASSERT_EQ(preview.rowsTotal(), static_cast<int>(std::size(cases)));
    int valid = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].inn.toStdString());
        const ExcelImportRow& row = preview.rows[i];
        if (cases[i].valid) {
            ++valid;
            EXPECT_EQ(row.status, ImportRowStatus::valid) << row.messages.join("; ").toStdString();
        } else {
            EXPECT_EQ(row.status, ImportRowStatus::error);
            EXPECT_EQ(row.messages,
                      QStringList{QStringLiteral("Invalid value for inn: %1 (an INN has 10 or 12 digits)")
                                      .arg(cases[i].inn)});
        }
    }
    EXPECT_EQ(env.services.importApply().apply(preview).success, valid);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM clients"), valid);
}
