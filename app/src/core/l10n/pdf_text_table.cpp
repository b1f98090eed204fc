/*
 * Supplies the texts of the PDF actions and of spreadsheet import and export, which
 * AppLocalizations indexes by key and searches after the release and main tables.
 */
#include "core/l10n/text_tables.h"

namespace tobrin::l10n {

namespace {

// Each row is key, English, Russian. All three are plain strings, so swapped columns would compile
// and show the wrong language. They are decoded as UTF-8, so the file must keep that encoding. The
// key is matched exactly, case included; renaming one makes `text` return the bare key wherever
// the old name is still asked for.
constexpr TextRow kPdfText[] = {
    // PDF actions of the draft preview
    {"regeneratePdf", "Regenerate PDF", "Сформировать PDF заново"},
    {"openPdf", "Open PDF", "Открыть PDF"},
    {"pdfGeneratedAt", "Generated", "Сформирован"},
    {"pdfSize", "Size", "Размер"},
    // Spreadsheet import and export
    {"importExport", "Import and export", "Импорт и экспорт"},
    {"importExportSubtitle", "Excel workbooks for directories and documents",
     "Файлы Excel для справочников и документов"},
    {"importData", "Import data", "Импорт данных"},
    {"exportData", "Export data", "Экспорт данных"},
    {"downloadTemplates", "Download templates", "Скачать шаблоны"},
    {"importExcelSubtitle", "Clients, equipment and defect templates from Excel",
     "Клиенты, техника и шаблоны дефектов из Excel"},
    {"exportExcelSubtitle", "Directories and documents to Excel", "Справочники и документы в Excel"},
    {"importLog", "Import log", "Журнал импорта"},
    {"importLogSubtitle", "Results of earlier imports", "Результаты предыдущих импортов"},
    {"duplicateMode", "Duplicates", "Дубликаты"},
    {"confirmImport", "Confirm import", "Подтвердить импорт"},
    {"skipDuplicates", "Skip duplicates", "Пропускать дубли"},
    {"updateExisting", "Update existing", "Обновлять существующие"},
    {"createNewDuplicates", "Create new", "Создавать новые"},
    {"importResult", "Import result", "Результат импорта"},
    {"openImportLog", "Open import log", "Открыть журнал импорта"},
    {"openErrorReport", "Open error report", "Открыть отчёт об ошибках"},
    {"rowsValid", "Valid rows", "Корректных строк"},
    {"rowsWarnings", "Rows with warnings", "Строк с предупреждениями"},
    {"file", "File", "Файл"},
    {"documentsExport", "Documents export", "Экспорт документов"},
    {"defectsReportExport", "Defects report export", "Экспорт отчёта по дефектам"},
};

}  // namespace

// The span views the static array without copying it. The lookup index keeps pointers to these
// rows, which is sound because the array lives as long as the program.
std::span<const TextRow> pdfTextRows() {
    return kPdfText;
}

}  // namespace tobrin::l10n
