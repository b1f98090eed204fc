/*
 * Drives the Excel import and export screens inside a running test application, once in Russian
 * and once in English in most tests, and checks what a user would see at each step. A test builds
 * a workbook in the application's folder, has the faked file panel return it, and waits for the
 * screen's reloaded signal before it looks at the preview. From there the flow goes through
 * confirmation to the result screen, the shared error report and the import log. Files are read in
 * the background, so a test sets up its signal spy before the action that starts a read. Stored
 * rows and the language are likewise set before the screen opens.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/excel/data/excel_services.h"
#include "features/excel/data/import_log_repository.h"
#include "features/excel/data/xlsx_workbook_service.h"
#include "features/excel/presentation/import_export_screen.h"
#include "features/excel/presentation/import_preview_screen.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/zip/zip_archive.h"
#include "support/screenshot.h"
#include "tobrin/engine/host_channels.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

namespace ch = host_channels;

namespace {

// The application with a file that the fake file panel hands out.
struct ExcelApp : test::WorkflowApp {
    explicit ExcelApp(int width = 1280) : WorkflowApp(width, 860) {}

    // The lambda captures the path by value because the panel asks for its answer later, after
    // this call has returned and the caller's string may be gone.
    void chooseOnNextPanel(const QString& path) {
        host.setAnswer(ch::kFileSelector, ch::kFileSelectorOpen,
                       [path](const QVariant&) { return engine::ChannelReply::success(QStringList{path}); });
    }
    // Looks the key up through the page now showing, so the expected wording follows the language
    // the application was switched to. A page must be open before this is called.
    QString text(const char* key) const {
        return AppLocalizations::of(page())->text(QString::fromLatin1(key));
    }

    // The type is the last part of the route, as in /excel/import/clients. Callers compare the
    // result with null before they use it.
    ImportPreviewScreen* openPreview(const QString& type) {
        return open<ImportPreviewScreen>(QStringLiteral("/excel/import/") + type);
    }
    // Returns true once the screen has finished with the file, whether it accepted or refused it:
    // the tests for broken and missing files rely on this too. The answer and the spy come before
    // the click, since a signal sent before the spy exists would not be counted. A read that takes
    // longer than 30 seconds gives false. True therefore says nothing about success, and callers
    // check preview() or the snack bar afterwards.
    bool choose(ImportPreviewScreen* screen, const QString& path) {
        chooseOnNextPanel(path);
        QSignalSpy read(screen, &ImportPreviewScreen::reloaded);
        screen->chooseButton()->click();
        return test::waitUntil([&] { return read.count() == 1; }, 30000);
    }
};

// 120 client rows: every tenth a bad client type, every seventh a stored client's INN, every
// thirteenth an unusual e-mail.
QString clientsFile(const QString& folder, QStringList* storedInns) {
    // The first row is the header. The full_name and name cells stay empty in the data rows,
    // because these clients are organizations and carry organization_name instead.
    std::vector<QStringList> rows{
        {"client_type", "organization_name", "full_name", "inn", "phone", "email", "name"}};
    for (int i = 1; i <= 120; ++i) {
        // Pads the number to eight digits after 77, so client 7 gets 7700000007 and no two rows
        // share an INN. Duplicates therefore come from the database alone.
        const QString inn = QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0'));
        // Collects 17 numbers, 7 to 119. Client 70 is among them and is also a robot, and client
        // 91 has an unusual e-mail as well, so the three groups overlap and the expected counts
        // must allow for that.
        if (i % 7 == 0) {
            storedInns->append(inn);
        }
        rows.push_back(
            {i % 10 == 0 ? QStringLiteral("robot") : QStringLiteral("organization"),
             QStringLiteral("ООО «Клиент %1»").arg(i), QString(), inn,
             QStringLiteral("+7 900 %1").arg(1000000 + i),
             i % 13 == 0 ? QStringLiteral("client%1@mail").arg(i) : QStringLiteral("c%1@mail.ru").arg(i),
             QString()});
    }
    const QString path = folder + QStringLiteral("/Клиенты.xlsx");
    XlsxWorkbookService().writeWorkbook(path, {{QStringLiteral("clients"), rows}});
    return path;
}

// Names a picture by step and language, for example excel_preview_en, so that the two passes do
// not overwrite each other's screenshots.
QString shot(const char* name, bool english) {
    return QStringLiteral("excel_%1_%2").arg(name, english ? "en" : "ru");
}

}  // namespace

// Follows one import from the empty preview to the log. Each language gets a new application, and
// the check for exactly two log entries needs the first pass to leave nothing behind for the
// second.
TEST(ExcelScreens, PreviewApplyResultAndLog) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "ru");
        ExcelApp running;
        running.setEnglish(english);
        QStringList storedInns;
        const QString file = clientsFile(running.dir.path(), &storedInns);
        // Puts the chosen INNs into the database before the file is read, since the preview
        // decides there which rows are duplicates.
        for (const QString& inn : storedInns) {
            running.db()->execute(
                "INSERT INTO clients (id, name, inn, created_at, updated_at) VALUES (?, ?, ?, 'x', 'x')",
                {QStringLiteral("stored-") + inn, QStringLiteral("Stored ") + inn, inn});
        }
        // An earlier import, so the log has an older entry.
        running.db()->execute(
            "INSERT INTO import_logs (id, import_type, file_name, rows_total, rows_success, "
            "created_at) VALUES ('old', 'equipment', '', 3, 3, '2026-01-01T09:00:00.000')");

        ImportPreviewScreen* screen = running.openPreview(QStringLiteral("clients"));
        ASSERT_NE(screen, nullptr);
        EXPECT_FALSE(screen->confirmButton()->isVisible());
        test::saveScreenshot(running.app.get(), shot("preview_empty", english));
        ASSERT_TRUE(running.choose(screen, file));
        ASSERT_TRUE(screen->preview());
        // The 120 rows split without overlap. Twelve are robots and fail. Of the 17 stored INNs,
        // client 70 is already counted as failed, which leaves 16 to skip. Of the 9 unusual
        // e-mails, client 91 is already skipped, which leaves 8 warnings. The remaining 120 - 12 -
        // 16 - 8 = 84 are valid. Skipped rows have no chip of their own here, so the numbers shown
        // add up to 104.
        EXPECT_EQ(screen->chipTexts(),
                  (QStringList{running.text("file") + ": Клиенты.xlsx", running.text("rowsTotal") + ": 120",
                               running.text("rowsValid") + ": 84", running.text("rowsWarnings") + ": 8",
                               running.text("rowsFailed") + ": 12"}));
        QTableWidget* table = screen->table();
        // The table stops at 50 rows while the chips count all 120, so rows checked by index below
        // must lie among the first 50 clients.
        ASSERT_EQ(table->rowCount(), 50);
        ASSERT_EQ(table->columnCount(), 8);
        QStringList headers;
        for (int c = 0; c < 8; ++c) {
            headers.append(table->horizontalHeaderItem(c)->text());
        }
        // Five of the file's seven columns are shown between the status and the message; email and
        // name are left out. The message column comes last.
        EXPECT_EQ(headers, (QStringList{"#", running.text("status"), "client_type", "organization_name",
                                        "full_name", "inn", "phone", running.text("message")}));
        const ColorScheme& scheme = AppTheme::of(screen).scheme();
        // Fetches the item anew at each call, so the same lambda still works after a second read
        // has refilled the table.
        const auto background = [&](int r) { return table->item(r, 0)->background().color().rgba(); };
        // The first column shows the row number in the sheet, where the header takes row 1. Client
        // n is therefore at table index n - 1 and shows n + 1: client 7 is at index 6 and shows 8.
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("2"));
        EXPECT_EQ(table->item(0, 1)->text(), running.text("importStatusValid"));
        // A valid row has no background brush at all, so its style is compared here rather than a
        // colour.
        EXPECT_EQ(table->item(0, 0)->background().style(), Qt::NoBrush);
        EXPECT_EQ(table->item(6, 1)->text(), running.text("importStatusWillSkip"));  // client 7: a stored INN
        EXPECT_EQ(background(6), scheme.surfaceContainerHighest);
        EXPECT_EQ(table->item(9, 1)->text(), running.text("importStatusError"));  // client 10: a robot
        EXPECT_EQ(background(9), scheme.errorContainer);
        EXPECT_EQ(table->item(12, 1)->text(), running.text("importStatusWarning"));  // client 13: an unusual address
        EXPECT_EQ(background(12), scheme.tertiaryContainer);
        EXPECT_TRUE(screen->confirmButton()->isEnabled());
        test::saveScreenshot(running.app.get(), shot("preview", english));

        // Another mode reads the file again: skipped rows become updates, coloured as warnings.
        QSignalSpy reread(screen, &ImportPreviewScreen::reloaded);
        screen->modeBox()->setCurrentIndex(1);
        // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the test
        // sends it by hand. Without it the new index would be set but no read would start.
        emit screen->modeBox()->activated(1);
        // These checks run before control returns to the event loop, so they catch the screen
        // between the start and the end of the read. While it is busy the file, mode and confirm
        // controls are locked.
        EXPECT_TRUE(screen->isBusy());
        EXPECT_FALSE(screen->chooseButton()->isEnabled());
        EXPECT_FALSE(screen->modeBox()->isEnabled());
        EXPECT_FALSE(screen->confirmButton()->isEnabled());
        EXPECT_TRUE(screen->progressBar()->isVisible());
        ASSERT_TRUE(test::waitUntil([&] { return reread.count() == 1; }, 30000));
        EXPECT_EQ(screen->mode(), DuplicateMode::updateExisting);
        EXPECT_EQ(table->item(6, 1)->text(), running.text("importStatusWillUpdate"));
        EXPECT_EQ(background(6), scheme.tertiaryContainer);
        // The 16 rows that were to be skipped now count as warnings beside the 8 unusual e-mails,
        // which makes 24. Index 3 is the warnings chip in the list checked above.
        EXPECT_EQ(screen->chipTexts()[3], running.text("rowsWarnings") + ": 24");

        screen->confirmButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return running.current<ImportResultScreen>() != nullptr; }, 30000));
        auto* result = running.current<ImportResultScreen>();
        // The order is total, imported, updated, skipped, failed. The 84 valid rows and the 8 with
        // an unusual e-mail make 92 new clients, the 16 stored ones are updated, and 92 + 16 + 0 +
        // 12 gives 120 again.
        EXPECT_EQ(result->values(), (QStringList{"120", "92", "16", "0", "12"}));
        ASSERT_NE(result->openReportButton(), nullptr);
        // Compares the beginning alone, because the location ends with the path of the error
        // report, which differs from run to run.
        EXPECT_TRUE(running.router().currentLocation().startsWith(
            "/excel/result?type=clients&total=120&success=92&updated=16&skipped=0&failed=12&errorReport="));
        test::saveScreenshot(running.app.get(), shot("result", english));
        result->openReportButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !running.host.callsOn(ch::kShare).isEmpty(); }));
        EXPECT_TRUE(
            running.host.callsOn(ch::kShare)[0].arguments.toMap().value("paths").toStringList()[0].contains(
                "/excel/errors/Tobrin_import_errors_"));

        result->openLogButton()->click();
        auto* log = running.current<ImportLogScreen>();
        ASSERT_NE(log, nullptr);
        // The log screen is current straight after the click, but its entries are loaded later.
        // Reading them without this wait could find the list still empty.
        ASSERT_TRUE(test::waitUntil([&] { return log->isLoaded(); }));
        const QStringList entries = log->entryTexts();
        // The newest import comes first. The older entry was stored with an empty file name, so
        // its text has no file line, and the counters its INSERT left out are shown as 0.
        ASSERT_EQ(entries.size(), 2);
        EXPECT_TRUE(entries[0].startsWith(running.text("clients") + "\nКлиенты.xlsx\n"));
        EXPECT_EQ(entries[1], running.text("equipment") + "\n" + running.text("rowsTotal") + ": 3\n" +
                                  running.text("rowsImported") + ": 3\n" + running.text("rowsUpdated") +
                                  ": 0\n" + running.text("rowsSkipped") + ": 0\n" +
                                  running.text("rowsFailed") + ": 0");
        // The buttons run parallel to the entries. An entry without an error report has a null
        // pointer in its place, so the indexes still match.
        EXPECT_NE(log->reportButtons()[0], nullptr);
        EXPECT_EQ(log->reportButtons()[1], nullptr);
        test::saveScreenshot(running.app.get(), shot("log", english));
    }
}

// Two sheets hold clients: the one with more is read, the preview names the other and offers both under
// «Sheet»; choosing the other reads it, and a change of mode keeps it.
TEST(ExcelScreens, PreviewLetsTheUserChooseAnotherSheet) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "ru");
        ExcelApp running;
        running.setEnglish(english);
        const QString file = running.dir.path() + QStringLiteral("/Клиенты по городам.xlsx");
        const QStringList header = {"organization_name", "inn", "phone"};
        // The first sheet has three data rows and the second two, so the choice between them rests
        // on the row count. Both carry the same header and could be imported.
        XlsxWorkbookService().writeWorkbook(
            file, {{QStringLiteral("Клиенты Москва"),
                    {header,
                     {"ООО «Ромашка»", "7701000001", "+7 495 111-22-33"},
                     {"ООО «Лютик»", "7701000002", "+7 495 111-22-34"},
                     {"ООО «Василёк»", "7701000003", "+7 495 111-22-35"}}},
                   {QStringLiteral("Клиенты СПб"),
                    {header,
                     {"ООО «Нева»", "7801000001", "+7 812 111-22-33"},
                     {"ООО «Аврора»", "7801000002", "+7 812 111-22-34"}}}});
        ImportPreviewScreen* screen = running.openPreview(QStringLiteral("clients"));
        ASSERT_NE(screen, nullptr);
        // The sheet list stays hidden until a file with a choice of sheets has been read.
        EXPECT_FALSE(screen->sheetBox()->isVisible());
        ASSERT_TRUE(running.choose(screen, file));
        ASSERT_TRUE(screen->preview());
        EXPECT_EQ(screen->preview()->sheetName, QStringLiteral("Клиенты Москва"));
        EXPECT_EQ(screen->preview()->rowsTotal(), 3);
        QComboBox* sheets = screen->sheetBox();
        ASSERT_TRUE(sheets->isVisible());
        ASSERT_EQ(sheets->count(), 2);
        // The number in brackets counts data rows without the header: 3 for the sheet that was
        // read, 2 for the other.
        EXPECT_EQ(sheets->currentText(), QStringLiteral("Клиенты Москва (3)"));
        EXPECT_EQ(sheets->itemText(1), QStringLiteral("Клиенты СПб (2)"));
        EXPECT_TRUE(screen->notesLabel()->text().contains(
            running.text("excelOtherDataSheets").replace("{sheets}", QStringLiteral("«Клиенты СПб» (2)"))));
        test::saveScreenshot(running.app.get(), shot("preview_sheets", english));

        QSignalSpy reread(screen, &ImportPreviewScreen::reloaded);
        sheets->setCurrentIndex(1);
        emit sheets->activated(1);
        ASSERT_TRUE(test::waitUntil([&] { return reread.count() == 1; }, 30000));
        ASSERT_TRUE(screen->preview());
        EXPECT_EQ(screen->preview()->sheetName, QStringLiteral("Клиенты СПб"));
        EXPECT_EQ(screen->table()->rowCount(), 2);
        // Column 3 holds organization_name although it is the first column of this file. The
        // preview keeps its own column order, with client_type before it, whether or not the file
        // has that column.
        EXPECT_EQ(screen->table()->item(0, 3)->text(), QStringLiteral("ООО «Нева»"));
        EXPECT_EQ(sheets->currentText(), QStringLiteral("Клиенты СПб (2)"));
        EXPECT_TRUE(screen->notesLabel()->text().contains(
            running.text("excelSheetChosen").replace("{sheet}", QStringLiteral("Клиенты СПб"))));
        // The note now names the sheet that was left, so the user can still find the way back.
        EXPECT_TRUE(screen->notesLabel()->text().contains(QStringLiteral("«Клиенты Москва» (3)")));

        // Another mode reads the chosen sheet again.
        screen->modeBox()->setCurrentIndex(1);
        emit screen->modeBox()->activated(1);
        // The spy has been counting since before the sheet was changed, so the read caused by the
        // new mode is its second signal.
        ASSERT_TRUE(test::waitUntil([&] { return reread.count() == 2; }, 30000));
        EXPECT_EQ(screen->preview()->sheetName, QStringLiteral("Клиенты СПб"));
        test::saveScreenshot(running.app.get(), shot("preview_sheet_chosen", english));
    }
}

// The data stands on a sheet named otherwise and a header is typed with a Cyrillic letter: the preview
// says which sheet it read and why, and which letter of the header differs, in the interface's language.
// A file over the text budget is refused in the interface's language, saying what to do.
TEST(ExcelScreens, PreviewSaysWhichSheetItReadAndWhichLetterDiffers) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "en" : "ru");
        ExcelApp running;
        running.setEnglish(english);
        const QString file = running.dir.path() + QStringLiteral("/Клиенты 2026.xlsx");
        // The last letter is the Cyrillic one, written as an escape because in print it looks the
        // same as the Latin e. It is the fifth letter of the word, which is where the 5 in the
        // expected note comes from.
        const QString phone = QString::fromUtf16(u"phon\u0435");
        XlsxWorkbookService().writeWorkbook(file,
                                            {{QStringLiteral("Инструкция"), {{"Заполните лист «Данные»"}}},
                                             {QStringLiteral("Данные"),
                                              {{"organization_name", "inn", phone},
                                               {"ООО «Ромашка»", "7701000001", "+7 900 111-22-33"},
                                               {"ООО «Лютик»", "7701000002", "+7 900 111-22-34"}}}});
        ImportPreviewScreen* screen = running.openPreview(QStringLiteral("clients"));
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(running.choose(screen, file));
        ASSERT_TRUE(screen->preview());
        EXPECT_EQ(screen->preview()->rowsTotal(), 2);
        QLabel* notes = screen->notesLabel();
        ASSERT_TRUE(notes->isVisible());
        // Both notes are built from the application's own texts with the placeholders filled in.
        // The sheet note comes first and the letter note follows on a new line.
        const QString sheetNote = running.text("excelSheetFoundByColumns")
                                      .replace("{expected}", "clients")
                                      .replace("{sheet}", QStringLiteral("Данные"));
        const QString letterNote = running.text("excelLookAlikeHeader")
                                       .replace("{header}", phone)
                                       .replace("{column}", "phone")
                                       .replace("{letters}", QStringLiteral("5 «е»"));
        EXPECT_EQ(notes->text(), sheetNote + "\n" + letterNote);
        // The comparison above takes its wording from the same source as the screen, so it would
        // also pass with a text in the wrong language. These literal fragments tie each pass to
        // its language.
        EXPECT_TRUE(notes->text().contains(english ? "one of whose first rows holds"
                                                   : "в одной из первых строк которого"));
        test::saveScreenshot(running.app.get(), shot("preview_notes", english));

        // A file of distinct long texts beyond what its size holds.
        const QByteArray text =
            QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(36);
        // The sheet is written by hand with inline strings, which keep the text in the cell itself
        // instead of in a shared table.
        QByteArray sheet =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row><c t=\"inlineStr\"><is><t>name</t></is></c><c t=\"inlineStr\"><is><t>comment</t>"
            "</is></c></row>";
        for (int r = 2; r <= 30'001; ++r) {
            // The row number in front makes each comment different, so no two cells hold the same
            // text.
            sheet += "<row><c t=\"inlineStr\"><is><t>Client " + QByteArray::number(r) +
                     "</t></is></c><c t=\"inlineStr\"><is><t>" + QByteArray::number(r) + text +
                     "</t></is></c></row>";
        }
        sheet += "</sheetData></worksheet>";
        // Takes the parts of a tiny valid workbook and swaps the sheet's content alone, so the
        // package around it stays well formed and the refusal can be put down to the text.
        auto parts =
            XlsxWorkbookService::packageParts({{QStringLiteral("clients"), {{QStringLiteral("x")}}}});
        for (auto& [name, bytes] : parts) {
            if (name == QLatin1String("xl/worksheets/sheet1.xml")) {
                bytes = sheet;
            }
        }
        const QString dense = running.dir.path() + QStringLiteral("/dense.xlsx");
        {
            // The writer lives in its own block, so it is committed and destroyed before the
            // screen opens the file.
            ZipWriter writer(dense, DiskIo::system(), 9);
            for (auto& [name, bytes] : parts) {
                writer.addBytes(name, bytes);
            }
            writer.commit();
        }
        ASSERT_TRUE(running.choose(screen, dense));
        SnackBarHost* snack = SnackBarHost::of(screen);
        ASSERT_NE(snack, nullptr);
        // The message names the part of the package that went over the budget, which is the sheet
        // replaced above.
        EXPECT_EQ(snack->currentText(),
                  running.text("importError") + ": " +
                      running.text("excelFileTooDense").replace("{part}", "xl/worksheets/sheet1.xml"));
        // The earlier preview stays.
        EXPECT_EQ(screen->preview()->rowsTotal(), 2);
    }
}

// Covers the paths that end without an import, all within one application, so the log opened at
// the end also shows what the refusals before it left behind.
TEST(ExcelScreens, DocumentsCannotBeImportedAndResultsWithoutQueryShowZeros) {
    ExcelApp running;
    ImportPreviewScreen* screen = running.openPreview(QStringLiteral("documents"));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->findChild<TobrinAppBar*>()->title(), running.text("documentsExport"));
    const QString file = running.dir.filePath(QStringLiteral("any.xlsx"));
    XlsxWorkbookService().writeWorkbook(file, {{QStringLiteral("documents"), {{QStringLiteral("x")}}}});
    // A readable workbook and a path with no file behind it get the same answer: for documents the
    // refusal does not depend on what the file holds. Each call to choose makes a new spy, so the
    // count starts from zero again.
    for (const QString& path : {file, running.dir.filePath(QStringLiteral("missing.xlsx"))}) {
        ASSERT_TRUE(running.choose(screen, path));
        EXPECT_EQ(running.snackText(), running.text("invalidExcelFile"));
        EXPECT_FALSE(screen->preview());
    }
    // A broken file: the import error with the reader's words.
    ImportPreviewScreen* clients = running.openPreview(QStringLiteral("parts"));
    // A route ending in parts gives the clients type, so the broken file below goes through the
    // reader instead of meeting the refusal for documents.
    EXPECT_EQ(clients->type(), ExcelDataType::clients);
    ASSERT_TRUE(
        running.choose(clients, running.dir.writeFile(QStringLiteral("broken.xlsx"), "not a workbook")));
    EXPECT_TRUE(running.snackText().startsWith(running.text("importError") +
                                               ": The file is not a readable ZIP archive"));

    // With no query in the location the five numbers fall back to 0, and with no errorReport there
    // is no report to open, hence the null button.
    auto* result = running.open<ImportResultScreen>(QStringLiteral("/excel/result"));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->values(), (QStringList{"0", "0", "0", "0", "0"}));
    EXPECT_EQ(result->openReportButton(), nullptr);

    auto* log = running.open<ImportLogScreen>(QStringLiteral("/excel/log"));
    // An empty list proves something only after loading has finished. It then shows that neither
    // the refused files nor the broken one wrote a log entry.
    ASSERT_TRUE(test::waitUntil([&] { return log->isLoaded(); }));
    EXPECT_TRUE(log->entryTexts().isEmpty());
}

// Goes through the hub's template button, an import card and the export screen. Templates and
// exports finish in the background, so the busy state is checked right after the start and the
// outcome after a wait.
TEST(ExcelScreens, HubTemplatesAndExports) {
    for (const bool english : {false, true}) {
        ExcelApp running;
        running.setEnglish(english);
        auto* hub = running.open<ImportExportScreen>(QStringLiteral("/excel"));
        ASSERT_NE(hub, nullptr);
        test::saveScreenshot(running.app.get(), shot("hub", english));
        hub->templateButton(ExcelDataType::equipment)->click();
        EXPECT_FALSE(hub->templateButton(ExcelDataType::equipment)->isEnabled());  // its spinner runs
        // The snack bar is empty until the template is ready, so its first text marks the end. By
        // then the file has been shared exactly once and the button is enabled again.
        ASSERT_TRUE(test::waitUntil([&] { return !running.snackText().isEmpty(); }));
        EXPECT_TRUE(
            running.snackText().endsWith(QStringLiteral("/excel/templates/Tobrin_equipment_template.xlsx")));
        EXPECT_EQ(running.host.callsOn(ch::kShare).size(), 1);
        EXPECT_TRUE(hub->templateButton(ExcelDataType::equipment)->isEnabled());

        // The card is pressed with a simulated mouse click at its centre, and the type's name in
        // the route is written with an underscore.
        QTest::mouseClick(hub->importCard(ExcelDataType::defectTemplates), Qt::LeftButton);
        EXPECT_EQ(running.router().currentLocation(), QStringLiteral("/excel/import/defect_templates"));

        auto* exports = running.open<ExportScreen>(QStringLiteral("/excel/export"));
        ASSERT_NE(exports, nullptr);
        exports->exportType(ExcelDataType::defectsReport);
        EXPECT_TRUE(exports->isBusy());
        EXPECT_TRUE(exports->progressBar()->isVisible());
        test::saveScreenshot(running.app.get(), shot("export_busy", english));
        ASSERT_TRUE(test::waitUntil([&] { return !exports->isBusy(); }, 30000));
        // The expected name contains a fixed day, so the check holds only while the application
        // under test runs on a set clock and not on the real one.
        EXPECT_TRUE(
            running.snackText().endsWith(QStringLiteral("Tobrin_defects_report_export_2026-03-01.xlsx")));
        test::saveScreenshot(running.app.get(), shot("export", english));
    }
}

// What each row shows in the preview (its status and messages) and what the error report writes of it (its
// columns, status and reason) are in the interface's language, values kept as they stand in the file.
TEST(ExcelScreens, RowsAndTheErrorReportSpeakTheInterfacesLanguage) {
    // The expected texts are written out in both languages instead of being looked up, so a
    // missing or swapped translation makes the test fail.
    const struct {
        bool english;
        QStringList statuses;  // of the four rows, in the preview
        QStringList messages;
        QStringList reportHeader;  // the report's first three columns
        QStringList reportStatuses;
    } cases[] = {
        {false,
         {"Будет пропущена", "Будет пропущена", "Ошибка", "Корректна"},
         {"Найден дубликат; Тот же ключ, что в строке 3: используется только первая из этих строк",
          "Тот же ключ, что в строке 2: используется только первая из этих строк",
          "Недопустимое значение client_type: robot", ""},
         {"Строка", "Статус", "Причина"},
         {"Будет пропущена", "Будет пропущена", "Ошибка"}},
        {true,
         {"Will skip", "Will skip", "Error", "Valid"},
         {"Duplicate found; Same key as row 3: only the first of these rows is used",
          "Same key as row 2: only the first of these rows is used", "Invalid value for client_type: robot", ""},
         {"Row", "Status", "Reason"},
         {"Will skip", "Will skip", "Error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english ? "en" : "ru");
        ExcelApp running;
        running.setEnglish(c.english);
        // This stored INN is the one the first two data rows share. The first row therefore has
        // two reasons, the stored client and its twin in row 3, while the second is reported only
        // against row 2. Both are skipped.
        running.db()->execute(
            "INSERT INTO clients (id, name, inn, created_at, updated_at) VALUES ('s', 'Stored', '7701000099', "
            "'x', 'x')");
        const QString file = running.dir.path() + QStringLiteral("/Клиенты.xlsx");
        XlsxWorkbookService().writeWorkbook(
            file, {{QStringLiteral("clients"),
                    {{"client_type", "organization_name", "inn"},
                     {"organization", "ООО «Есть»", "7701000099"},
                     {"organization", "ООО «Есть снова»", "7701000099"},
                     {"robot", "ООО «Робот»", "7701000003"},
                     {"organization", "ООО «Новый»", "7701000004"}}}});
        ImportPreviewScreen* screen = running.openPreview(QStringLiteral("clients"));
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(running.choose(screen, file));
        QTableWidget* table = screen->table();
        ASSERT_EQ(table->rowCount(), 4);
        QStringList statuses;
        QStringList messages;
        for (int r = 0; r < 4; ++r) {
            statuses.append(table->item(r, 1)->text());
            // The message is taken from the last column whatever the column count is, and the
            // valid row has an empty one.
            messages.append(table->item(r, table->columnCount() - 1)->text());
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(messages, c.messages);

        screen->confirmButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return running.current<ImportResultScreen>() != nullptr; }, 30000));
        auto* result = running.current<ImportResultScreen>();
        ASSERT_NE(result->openReportButton(), nullptr);
        result->openReportButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !running.host.callsOn(ch::kShare).isEmpty(); }));
        const QString report =
            running.host.callsOn(ch::kShare)[0].arguments.toMap().value("paths").toStringList().value(0);
        // Reads the shared report back as a workbook, so the checks cover the file a user receives
        // and not just what the screen shows.
        const XlsxSheetRows read = XlsxWorkbookService().readRows(report, QStringLiteral("errors"));
        EXPECT_EQ(read.headers.mid(0, 3), c.reportHeader);
        EXPECT_EQ(read.headers.mid(3, 2), (QStringList{"client_type", "organization_name"}));
        // The valid row is not in the report: two skipped rows and one error remain. Stopping here
        // on another count also protects the access to index 2 below.
        ASSERT_EQ(read.rows.size(), 3U);
        QStringList reportStatuses;
        QStringList reasons;
        for (const XlsxDataRow& row : read.rows) {
            // Cells are looked up by the translated header, so a report with headers in the other
            // language would not yield these values.
            reportStatuses.append(row.values.text(c.reportHeader[1]));
            reasons.append(row.values.text(c.reportHeader[2]));
        }
        EXPECT_EQ(reportStatuses, c.reportStatuses);
        EXPECT_EQ(reasons, c.messages.mid(0, 3));
        // The report keeps the row number of the imported file. The robot is the third data row
        // and, with the header in row 1, stands in row 4.
        EXPECT_EQ(read.rows[2].values.text(c.reportHeader[0]), QStringLiteral("4"));
        EXPECT_EQ(read.rows[2].values.text(u"client_type"), QStringLiteral("robot"));
    }
}
