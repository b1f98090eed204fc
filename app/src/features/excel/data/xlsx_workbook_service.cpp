#include "features/excel/data/xlsx_workbook_service.h"

#include <QFileInfo>

#include <algorithm>
#include <future>
#include <tuple>

#include "features/excel/data/xlsx_merged_ranges.h"
#include "features/excel/data/xlsx_number_formats.h"
#include "features/excel/data/xlsx_parts.h"
#include "features/excel/data/xlsx_shared_strings.h"
#include "features/excel/data/xlsx_sheet_reader.h"
#include "platform/zip/zip_archive.h"

// The reading half of the workbook service; its pieces are the package parts (xlsx_parts), the number
// formats, the shared strings, the sheet reader and the merged ranges. The writing half is
// xlsx_workbook_writer.cpp.
namespace tobrin {

using namespace xlsx;

namespace {

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

}  // namespace

QString XlsxWorkbookService::unescapeText(const QString& text) {
    if (!text.contains(QLatin1String("_x"))) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only "_x", four hex digits and "_" is a code ("_x0x41_" and "_x+041_" are texts).
        if (text[i] == QLatin1Char('_') && i + 6 < text.size() && text[i + 1] == QLatin1Char('x') &&
            text[i + 6] == QLatin1Char('_') && isHexDigit(text[i + 2]) && isHexDigit(text[i + 3]) &&
            isHexDigit(text[i + 4]) && isHexDigit(text[i + 5])) {
            bool ok = false;
            const uint code = QStringView(text).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(static_cast<char16_t>(code));
                i += 6;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::int64_t XlsxWorkbookService::inflateLimit(std::int64_t fileSize) {
    return std::max(ZipReader::kDefaultInflateLimit, fileSize * kMaxInflateRatio);
}

XlsxSheetRows XlsxWorkbookService::readRows(const QString& file, const QString& sheetName) const {
    return readRows(file, sheetName, {});
}

XlsxSheetRows XlsxWorkbookService::readRows(const QString& file, const QString& sheetName,
                                            const QStringList& keep) const {
    XlsxReadRequest request;
    request.sheetName = sheetName;
    request.keep = keep;
    return readRows(file, request);
}

XlsxSheetRows XlsxWorkbookService::readRows(const QString& file, const XlsxReadRequest& request) const {
    const QStringList& keep = request.keep;
    refuseCompoundFile(file);
    ZipReader zip(file, inflateLimit(QFileInfo(file).size()));
    WorkbookInfo workbook;
    if (zip.contains(QStringLiteral("xl/workbook.xml"))) {
        // A hidden sheet is read only when the person chose it.
        workbook = readWorkbook(zip, request.chosenSheet.value_or(request.sheetName),
                                request.chosenSheet.has_value());
    }
    if (request.chosenSheet && workbook.named < 0) {
        throw FormatError(QStringLiteral("Sheet not found"));
    }
    ExcelSheetChoice choice = request.chosenSheet ? ExcelSheetChoice::chosen
                              : workbook.named >= 0 ? ExcelSheetChoice::named
                                                    : ExcelSheetChoice::first;
    // Without a sheet of the list's name, the first one the person sees.
    const auto firstVisible = std::find_if(workbook.sheets.begin(), workbook.sheets.end(),
                                           [](const WorkbookSheet& sheet) { return !sheet.hidden; });
    const WorkbookSheet* chosen = workbook.named >= 0
                                      ? &workbook.sheets[static_cast<std::size_t>(workbook.named)]
                                  : workbook.sheets.empty()               ? nullptr
                                  : firstVisible != workbook.sheets.end() ? &*firstVisible
                                                                          : &workbook.sheets.front();
    // Whether a sheet's name is the list's: its own name, or its name in the interface's words.
    const auto namesList = [&](const QString& name) {
        const QString folded = name.trimmed().toCaseFolded();
        return folded == request.sheetName.toCaseFolded() ||
               std::any_of(request.listNames.begin(), request.listNames.end(), [&](const QString& listName) {
                   return listName.trimmed().toCaseFolded() == folded;
               });
    };
    QStringList hiddenSheets;
    QString passedOver;
    const QString path = sheetPath(zip, chosen);
    if (!zip.contains(path)) {
        throw FormatError(QStringLiteral("Sheet not found"));
    }
    const std::vector<NumberFormat> styles = readStyles(zip);
    const CellContext context{&styles, workbook.date1904, workbook.fullCalcOnLoad};

    // The shared strings are read on a thread of their own while the sheet is read here, both counting
    // against the one budget of the archive.
    SharedStringTable table;
    std::future<void> sharedReading;
    const bool hasShared = zip.contains(QStringLiteral("xl/sharedStrings.xml"));
    if (hasShared) {
        sharedReading = std::async(std::launch::async, [&table, file, limit = zip.inflateLimit(),
                                                        budget = zip.budget()] {
            try {
                ZipReader other(file, limit, budget);
                readSharedStrings(other, table);
                table.finish(nullptr);
            } catch (...) {
                table.finish(std::current_exception());
            }
        });
    }
    SheetRead sheet;
    std::exception_ptr sheetError;
    std::vector<XlsxDataSheet> dataSheets;
    const std::optional<RowProbe> probe =
        request.isRecord ? std::optional<RowProbe>(RowProbe{request.isRecord, request.recordlessLimit, false})
                         : std::nullopt;
    try {
        QString readPath = path;
        // Several sheets may hold the list (a sample sheet before the data, the template's sheet left with
        // its header beside the data pasted on another, one sheet per city, a call log or a pivot beside
        // the list, last year's list): of those the person sees, the one named for the list is read, else
        // one whose columns fit the list (more than half of its header's are the list's), the one that
        // holds the most records of those, else the earliest. A hidden sheet is listed, never read unless
        // chosen.
        if (probe && !keep.isEmpty() && workbook.sheets.size() > 1) {
            struct Candidate {
                std::size_t index;
                QString path;
                bool fits;
            };
            const std::size_t probed = std::min<std::size_t>(workbook.sheets.size(), kProbedSheets);
            std::vector<Candidate> candidates;  // sheets whose header stands above data
            for (std::size_t i = 0; i < probed; ++i) {
                QString candidate;
                try {
                    candidate = sheetPath(zip, &workbook.sheets[i]);
                } catch (const FormatError&) {
                    continue;
                }
                if (!zip.contains(candidate)) {
                    continue;
                }
                const SheetRead header =
                    readSheet(zip, candidate, keep, context, hasShared ? &table : nullptr, true);
                if (header.headerNamed > 0 && header.headerHasData) {
                    candidates.push_back({i, candidate, header.headerNamed * 2 > header.headers.size()});
                }
            }
            const auto hidden = [&](const Candidate& candidate) {
                return workbook.sheets[candidate.index].hidden &&
                       !(request.chosenSheet && static_cast<int>(candidate.index) == workbook.named);
            };
            const bool anyHidden = std::any_of(candidates.begin(), candidates.end(), hidden);
            if (candidates.size() == 1 && !anyHidden && !request.chosenSheet && workbook.named >= 0 &&
                candidates.front().index != static_cast<std::size_t>(workbook.named)) {
                // The sheet with the list's name holds no data under its header; the one that does is read.
                chosen = &workbook.sheets[candidates.front().index];
                readPath = candidates.front().path;
                choice = ExcelSheetChoice::mostRecords;
            } else if (candidates.size() > 1 || anyHidden) {
                // The records of each counted on a reader of their own, which holds no row: the counting
                // inflates each sheet once more, within one more budget of the archive's size.
                ZipReader counting(file, zip.inflateLimit());
                const RowProbe count{request.isRecord, request.recordlessLimit, true};
                const Candidate* best = nullptr;
                int bestRecords = 0;
                std::tuple<bool, bool, int> bestKey{false, false, 0};
                const Candidate* most = nullptr;  // the sheet seen with the most records
                int mostRecords = 0;
                for (const Candidate& candidate : candidates) {
                    const SheetRead counted = readSheet(counting, candidate.path, keep, context,
                                                        hasShared ? &table : nullptr, false, &count);
                    if (counted.records == 0) {
                        continue;
                    }
                    const WorkbookSheet& sheet = workbook.sheets[candidate.index];
                    dataSheets.push_back({sheet.name, counted.records});
                    if (hidden(candidate)) {
                        hiddenSheets.append(sheet.name);
                        continue;
                    }
                    const std::tuple<bool, bool, int> key{namesList(sheet.name), candidate.fits,
                                                          counted.records};
                    if (key > bestKey) {
                        best = &candidate;
                        bestKey = key;
                        bestRecords = counted.records;
                    }
                    if (counted.records > mostRecords) {
                        most = &candidate;
                        mostRecords = counted.records;
                    }
                }
                if (!request.chosenSheet && best != nullptr) {
                    chosen = &workbook.sheets[best->index];
                    readPath = best->path;
                    // Why: its name, its columns, or its records, whichever decided over the others.
                    const bool outnumbered = most != best && mostRecords > bestRecords;
                    if (static_cast<int>(best->index) == workbook.named) {
                        choice = ExcelSheetChoice::named;
                    } else if (std::get<0>(bestKey) && dataSheets.size() > 1) {
                        choice = ExcelSheetChoice::listName;
                    } else if (outnumbered) {
                        choice = ExcelSheetChoice::bestColumns;
                        passedOver = workbook.sheets[most->index].name;
                    } else {
                        choice =
                            workbook.named >= 0 ? ExcelSheetChoice::mostRecords : ExcelSheetChoice::columns;
                    }
                }
                if (dataSheets.size() < 2) {
                    dataSheets.clear();
                    hiddenSheets.clear();
                }
            }
        }
        // No sheet has the name asked for: the sheet meant is the one whose header stands above data and
        // names the most columns asked for (a help or notes sheet before it may name one or two), the
        // earliest of those as good.
        if (choice == ExcelSheetChoice::first && workbook.sheets.size() > 1 && !keep.isEmpty()) {
            const std::size_t probed = std::min<std::size_t>(workbook.sheets.size(), kProbedSheets);
            std::pair<bool, int> bestScore{false, 0};
            for (std::size_t i = 0; i < probed; ++i) {
                if (workbook.sheets[i].hidden) {
                    continue;  // never read unless chosen
                }
                QString candidate;
                try {
                    candidate = sheetPath(zip, &workbook.sheets[i]);
                } catch (const FormatError&) {
                    continue;  // a sheet without its relation is not the one
                }
                if (!zip.contains(candidate)) {
                    continue;
                }
                const SheetRead header =
                    readSheet(zip, candidate, keep, context, hasShared ? &table : nullptr, true);
                const std::pair<bool, int> score{header.headerHasData, header.headerNamed};
                if (header.headerNamed > 0 && score > bestScore) {
                    bestScore = score;
                    readPath = candidate;
                    chosen = &workbook.sheets[i];
                    choice = ExcelSheetChoice::columns;
                }
            }
        }
        sheet = readSheet(zip, readPath, keep, context, hasShared ? &table : nullptr, false,
                          probe ? &*probe : nullptr);
        // The only sheet, or the first, may hold the columns itself: then that is why it was read.
        if (choice == ExcelSheetChoice::first && !keep.isEmpty() && !sheet.slotKeys.isEmpty()) {
            choice = ExcelSheetChoice::columns;
        }
        applyMerges(sheet);
    } catch (...) {
        sheetError = std::current_exception();
        table.cancelled = true;
    }
    if (sharedReading.valid()) {
        sharedReading.get();
    }
    if (sheetError) {
        std::rethrow_exception(sheetError);
    }
    if (table.error()) {
        std::rethrow_exception(table.error());
    }

    const QStringList& strings = table.strings();
    XlsxSheetRows result;
    result.headers = sheet.headers;
    result.sheetName = chosen != nullptr ? chosen->name : QString();
    result.sheetChoice = choice;
    result.headerRow = sheet.headerNumber > 0 ? sheet.headerNumber : 1;
    result.tiedHeaderRow = sheet.tiedHeaderNumber;
    result.headerLastRow = std::max(result.headerRow, sheet.headerLastNumber);
    result.dataSheets = std::move(dataSheets);
    result.hiddenSheets = std::move(hiddenSheets);
    result.passedOverSheet = std::move(passedOver);
    result.rowsJudged = sheet.rowsProbed;
    result.notAList = sheet.notAList;
    result.nonRecordsFrom = sheet.nonRecordsFrom;
    result.nonRecordRun = sheet.nonRecordRun;
    // Each row is taken from the front of what was read, so the two never hold all rows at once.
    while (!sheet.rows.empty()) {
        KeptRow row = std::move(sheet.rows.front());
        sheet.rows.pop_front();
        bool blank = !row.otherFilled && row.noResult.empty() && row.errorCells.empty();
        // The kept columns in the header's order; the texts stay where the reader put them.
        for (std::size_t at = 0; at < row.values.size(); ++at) {
            QString& text = row.values[at];
            if (!row.shared.empty() && row.shared[at] != 0) {
                bool ok = false;
                const int index = text.toInt(&ok);
                if (ok && index >= 0 && index < strings.size()) {
                    text = strings[index];
                }
            }
            text = std::move(text).trimmed();
            blank = blank && text.isEmpty();
        }
        if (!blank) {
            // The keys are the sheet's one list, shared by every row.
            XlsxDataRow kept{row.number, ExcelRowValues(sheet.slotKeys, std::move(row.values)), {}, {}, {}};
            for (const int slot : row.lostDigits) {
                kept.lostDigits.append(sheet.slotKeys[slot]);
            }
            for (const int slot : row.noResult) {
                kept.noResult.append(sheet.slotKeys[slot]);
            }
            for (auto& [slot, cell] : row.errorCells) {
                kept.errorCells.emplace_back(sheet.slotKeys[slot], std::move(cell));
            }
            result.rows.push_back(std::move(kept));
        }
    }
    return result;
}


}  // namespace tobrin
