#include "features/excel/data/xlsx_sheet_reader.h"

#include <QHash>

#include <algorithm>

#include "core/app_error.h"

namespace tobrin::xlsx {

// A cell reference's column (0 for A) and, when it has digits, its row; out-of-range references fail.
int columnIndex(QStringView reference, int* rowOut) {
    qint64 column = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const QChar ch = reference[i].toUpper();
        if (ch < QLatin1Char('A') || ch > QLatin1Char('Z')) {
            break;
        }
        column = column * 26 + (ch.unicode() - 'A' + 1);
        if (column > XlsxWorkbookService::kMaxColumns) {
            throw FormatError(QStringLiteral("Cell reference out of range: %1").arg(reference.left(32)));
        }
    }
    qint64 row = 0;
    for (qsizetype k = i; k < reference.size() && reference[k].isDigit(); ++k) {
        row = row * 10 + reference[k].digitValue();
        if (row > XlsxWorkbookService::kMaxRows) {
            throw FormatError(QStringLiteral("Cell reference out of range: %1").arg(reference.left(32)));
        }
    }
    if (rowOut != nullptr) {
        *rowOut = static_cast<int>(row);
    }
    return column == 0 ? 0 : static_cast<int>(column - 1);
}

bool isFormulaErrorText(QStringView text) {
    static const QLatin1StringView kErrors[] = {QLatin1StringView("#N/A"),    QLatin1StringView("#REF!"),
                                                QLatin1StringView("#DIV/0!"), QLatin1StringView("#VALUE!"),
                                                QLatin1StringView("#NAME?"),  QLatin1StringView("#NUM!"),
                                                QLatin1StringView("#NULL!")};
    if (text.isEmpty() || text.front() != u'#') {
        return false;
    }
    return std::any_of(std::begin(kErrors), std::end(kErrors), [&](QLatin1StringView error) {
        return text.trimmed().compare(error, Qt::CaseInsensitive) == 0;
    });
}

// The cell's text; a shared string's index stays as it is written, marked in `sharedIndex`.
QString cellText(PartReader& part, QStringView type, int style, const CellContext& context, bool& sharedIndex,
                 bool* lostDigits, bool* noResult, bool* errorValue) {
    if (type == QLatin1String("inlineStr")) {
        return part.runText();
    }
    std::optional<QString> value;
    bool formula = false;
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1 && !value && part.isStart(QLatin1StringView("v"))) {
                value = part.elementText();
            } else {
                formula = formula || (depth == 1 && part.isStart(QLatin1StringView("f")));
                part.skipElement();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::EndDocument) {
            throw FormatError(QStringLiteral("Malformed XML in the sheet: unexpected end"));
        }
    }
    // A formula written without the value it gives (by a script, not by a spreadsheet program): what it
    // shows is not in the file. Scripts also write an empty value beside it, which only a text result
    // ("str", the empty text a formula may give) can be. A workbook that asks to be recalculated on load
    // keeps no result worth reading beside any formula.
    if (formula &&
        (context.recalculateOnLoad || !value || (value->isEmpty() && type != QLatin1String("str"))) &&
        noResult != nullptr) {
        *noResult = true;
    }
    const QString text = value.value_or(QString());
    // An error is no value: stored as an error cell, or as the text a formula gave.
    if (errorValue != nullptr && (type == QLatin1String("e") ||
                                  (formula && type == QLatin1String("str") && isFormulaErrorText(text)))) {
        *errorValue = true;
    }
    if (type == QLatin1String("s")) {
        sharedIndex = true;
        return text;
    }
    if (type == QLatin1String("b")) {
        return text == QLatin1String("1") ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (type.isEmpty() || type == QLatin1String("n")) {
        return numberCellText(text, style, context, lostDigits);
    }
    if (type == QLatin1String("d")) {
        return isoDateCellText(text);
    }
    if (type == QLatin1String("str")) {
        return XlsxWorkbookService::unescapeText(text);
    }
    return text;
}

namespace {

// What cellText found about a cell besides its text.
struct CellFlags {
    bool sharedIndex = false;
    bool lostDigits = false;
    bool noResult = false;
    bool errorValue = false;
};

// Reads the cells of the row element just started; `cell` gets each cell's column, text and flags.
// Cells in columns for which `wanted` is false are skipped unread.
template <typename Wanted, typename Cell>
void readRowCells(PartReader& part, const CellContext& context, Wanted&& wanted, Cell&& cell) {
    int position = 0;
    for (int depth = 1; depth > 0;) {
        const QXmlStreamReader::TokenType token = part.next();
        if (token == QXmlStreamReader::StartElement) {
            if (depth == 1 && part.isStart(QLatin1StringView("c"))) {
                const QXmlStreamAttributes attributes = part.xml().attributes();
                const QStringView reference = attributes.value(QLatin1StringView("r"));
                const int index = reference.isEmpty() ? position : columnIndex(reference);
                if (index >= XlsxWorkbookService::kMaxColumns) {
                    throw FormatError(
                        QStringLiteral("Cell reference out of range: column %1").arg(index + 1));
                }
                position = index + 1;
                if (!wanted(index)) {
                    part.skipElement();
                    continue;
                }
                const QStringView style = attributes.value(QLatin1StringView("s"));
                CellFlags flags;
                QString text = cellText(part, attributes.value(QLatin1StringView("t")),
                                        style.isEmpty() ? -1 : style.toInt(), context, flags.sharedIndex,
                                        &flags.lostDigits, &flags.noResult, &flags.errorValue);
                cell(index, std::move(text), flags);
            } else {
                part.skipElement();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::EndDocument) {
            throw FormatError(QStringLiteral("Malformed XML in the sheet: unexpected end"));
        }
    }
}

int rowNumber(PartReader& part, int previous) {
    const QString r = attribute(part.xml(), QLatin1StringView("r"));
    if (r.isEmpty()) {
        return previous + 1;
    }
    bool ok = false;
    const qint64 number = r.toLongLong(&ok);
    if (!ok || number < 1 || number > XlsxWorkbookService::kMaxRows) {
        throw FormatError(QStringLiteral("Row number out of range: %1").arg(r.left(32)));
    }
    return static_cast<int>(number);
}

}  // namespace

QString TextPool::keep(PartReader* part, int slot, QString text) {
    if (text.isEmpty()) {
        return text;
    }
    // Only what takes memory of its own counts: a text shared with an earlier one does not.
    if (text.size() >= kPooledFrom) {
        if (const auto found = long_.constFind(text); found != long_.constEnd()) {
            return *found;
        }
        if (part != nullptr) {
            part->keep(text.size());
        }
        long_.insert(text);
        return text;
    }
    QString& previous = previous_[static_cast<std::size_t>(slot)];
    if (previous == text) {
        return previous;
    }
    if (part != nullptr) {
        part->keep(text.size());
    }
    previous = text;
    return text;
}

// Reads the sheet part row by row, keeping of each data row only the columns whose header is in
// `keep` (every header column when `keep` is empty): memory follows what is kept, not what the file
// declares. The header is the row among the first kHeaderSearchRows that names the most columns of
// `keep` (the first row when none names one, or when `keep` is empty): a title above it is no header.
SheetRead readSheet(ZipReader& zip, const QString& path, const QStringList& keep, const CellContext& context,
                    SharedStringTable* shared, bool headerOnly, const RowProbe* probe) {
    SheetRead sheet;
    bool stop = false;  // the probe found the sheet no list
    PartReader part(zip, path);
    int count = 0;
    int number = 0;
    bool haveHeader = false;
    std::vector<int> slotOfColumn;     // by header column: the slot, or -1
    std::vector<char> headerColumn;    // by header column: a non-empty header text stands there
    std::optional<TextPool> pool;

    // The rows read while the header is looked for, with every cell; their texts count as they are read.
    struct ReadCell {
        int index;
        QString text;
        CellFlags flags;
    };
    struct ReadRow {
        int number;
        std::vector<ReadCell> cells;
    };
    std::vector<ReadRow> candidates;

    const auto headerText = [&](const ReadCell& cell) {
        QString value = cell.text;
        if (cell.flags.sharedIndex && shared != nullptr) {
            bool ok = false;
            const int at = cell.text.toInt(&ok);
            if (ok && at >= 0) {
                value = shared->waitFor(at).value_or(cell.text);
            }
        }
        return std::move(value).trimmed();
    };
    const auto setHeader = [&](const ReadRow& header) {
        sheet.headerNumber = header.number;
        std::vector<std::pair<int, QString>> cells;
        for (const ReadCell& cell : header.cells) {
            cells.emplace_back(cell.index, headerText(cell));
        }
        // Each header text once, at the place of its first column, read from its last column.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QHash<QString, int> lastColumn;
        for (const auto& [index, key] : cells) {
            if (key.isEmpty()) {
                continue;
            }
            if (!lastColumn.contains(key)) {
                sheet.headers.append(key);
            }
            lastColumn.insert(key, index);
        }
        const int width = cells.empty() ? 0 : cells.back().first + 1;
        slotOfColumn.assign(static_cast<std::size_t>(width), -1);
        headerColumn.assign(static_cast<std::size_t>(width), 0);
        for (const QString& key : std::as_const(sheet.headers)) {
            const int column = lastColumn.value(key);
            headerColumn[static_cast<std::size_t>(column)] = 1;
            if (keep.isEmpty() || keep.contains(key)) {
                sheet.keptColumns.emplace_back(column, static_cast<int>(sheet.slotKeys.size()));
                slotOfColumn[static_cast<std::size_t>(column)] = static_cast<int>(sheet.slotKeys.size());
                sheet.slotKeys.append(key);
            }
        }
        std::sort(sheet.keptColumns.begin(), sheet.keptColumns.end());
        pool.emplace(sheet.slotKeys.size());
    };
    const auto wanted = [&](int index) {
        return index < static_cast<int>(headerColumn.size()) &&
               headerColumn[static_cast<std::size_t>(index)] != 0;
    };
    const auto startRow = [&](int rowNumber) {
        KeptRow row;
        row.number = rowNumber;
        row.values.resize(static_cast<std::size_t>(sheet.slotKeys.size()));
        return row;
    };
    // `counted`: the text counted against the part's budget already.
    const auto addCell = [&](KeptRow& row, int index, QString&& text, const CellFlags& flags, bool counted) {
        const int slot = slotOfColumn[static_cast<std::size_t>(index)];
        if (slot < 0) {
            // A shared string, a formula or an error in a column not kept counts as a value.
            row.otherFilled =
                row.otherFilled || flags.sharedIndex || flags.noResult || !text.trimmed().isEmpty();
            return;
        }
        const auto at = static_cast<std::size_t>(slot);
        if (flags.sharedIndex) {
            if (row.shared.empty()) {
                row.shared.assign(row.values.size(), 0);
            }
            row.shared[at] = 1;
        } else if (!row.shared.empty()) {
            row.shared[at] = 0;
        }
        row.values[at] = pool->keep(counted ? nullptr : &part, slot, std::move(text));
        if (flags.lostDigits) {
            row.lostDigits.push_back(slot);
        }
        if (flags.noResult) {
            row.noResult.push_back(slot);
        }
        if (flags.errorValue) {
            row.errorCells.emplace_back(
                slot, XlsxWorkbookService::columnLetters(index + 1) + QString::number(row.number));
        }
    };
    // The row's kept texts as a list reads them: shared strings resolved, trimmed.
    const auto probedValues = [&](const KeptRow& row) {
        std::vector<QString> texts(row.values.size());
        for (std::size_t at = 0; at < row.values.size(); ++at) {
            QString text = row.values[at];
            if (!row.shared.empty() && row.shared[at] != 0 && shared != nullptr) {
                bool ok = false;
                const int index = text.toInt(&ok);
                if (ok && index >= 0) {
                    text = shared->waitFor(index).value_or(text);
                }
            }
            texts[at] = std::move(text).trimmed();
        }
        return ExcelRowValues(sheet.slotKeys, std::move(texts));
    };
    // The rows in a row that are no record (the run), from which row, and the rows kept since the last one
    // probed.
    int run = 0;
    int runFrom = 0;
    int unprobed = 0;
    const auto finishRow = [&](KeptRow&& row) {
        // Blank rows are left out here already; merged ranges fill only rows that are kept.
        if (row.blank()) {
            return;
        }
        if (probe != nullptr &&
            (probe->countOnly || sheet.records == 0 || run > 0 || unprobed + 1 >= RowProbe::kSampledRows)) {
            ++sheet.rowsProbed;
            if (probe->isRecord(probedValues(row))) {
                ++sheet.records;
                run = 0;
            } else {
                if (run == 0) {
                    runFrom = row.number;
                    // The rows kept since the last one probed may be the start of the run.
                    for (auto back = sheet.rows.rbegin(); unprobed > 0 && back != sheet.rows.rend();
                         ++back, --unprobed) {
                        ++sheet.rowsProbed;
                        if (probe->isRecord(probedValues(*back))) {
                            break;
                        }
                        runFrom = back->number;
                        ++run;
                    }
                }
                ++run;
                if (run >= probe->limit) {
                    sheet.notAList = true;
                    stop = true;
                    if (sheet.records > 0) {
                        sheet.nonRecordsFrom = runFrom;
                        sheet.nonRecordRun = run;
                    }
                }
            }
            unprobed = 0;
            if (probe->countOnly) {
                return;
            }
        } else if (probe != nullptr) {
            ++unprobed;
        }
        sheet.rows.push_back(std::move(row));
    };
    // The header among the rows read so far; the rows under it that were read become data rows.
    const auto chooseHeader = [&] {
        // For each row read: the columns asked for that it names, and whether anything stands in it.
        std::vector<QSet<int>> namedColumns(candidates.size());
        std::vector<char> filled(candidates.size(), 0);
        for (std::size_t i = 0; i < candidates.size() && !keep.isEmpty(); ++i) {
            QSet<QString> named;
            for (const ReadCell& cell : candidates[i].cells) {
                const QString text = headerText(cell);
                filled[i] = filled[i] || !text.isEmpty();
                if (keep.contains(text) && !named.contains(text)) {
                    named.insert(text);
                    namedColumns[i].insert(cell.index);
                }
            }
        }
        // Whether the first row with anything in it under row `last` reads as data of `columns`: it fills one
        // of them and names fewer than two of them or fewer than half (a comment that reads "email" is data,
        // even under a header of two columns; a second list of the column names is not).
        const auto dataUnder = [&](std::size_t last, const QSet<int>& columns) {
            for (std::size_t k = last + 1; k < candidates.size(); ++k) {
                if (!filled[k]) {
                    continue;
                }
                if (namedColumns[k].size() >= 2 && namedColumns[k].size() * 2 >= columns.size()) {
                    return false;
                }
                for (const ReadCell& cell : candidates[k].cells) {
                    if (columns.contains(cell.index) && !headerText(cell).isEmpty()) {
                        return true;
                    }
                }
                return false;
            }
            return false;
        };
        // The text of row i's cell in `column`, empty when it has none.
        const auto textAt = [&](std::size_t i, int column) {
            for (const ReadCell& cell : candidates[i].cells) {
                if (cell.index == column) {
                    return headerText(cell);
                }
            }
            return QString();
        };
        // Whether rows i and i + 1 are one header over two rows: next to each other, both naming columns,
        // the lower one empty under each column the upper one names, the upper one naming no column over
        // one the lower one names (a group's title may stand there).
        const auto twoRowHeader = [&](std::size_t i) {
            if (i + 1 >= candidates.size() || namedColumns[i].isEmpty() || namedColumns[i + 1].isEmpty() ||
                candidates[i + 1].number != candidates[i].number + 1) {
                return false;
            }
            for (const int column : namedColumns[i]) {
                if (!textAt(i + 1, column).isEmpty()) {
                    return false;
                }
            }
            QSet<QString> upper;
            for (const int column : namedColumns[i]) {
                upper.insert(textAt(i, column));
            }
            for (const int column : namedColumns[i + 1]) {
                const QString above = textAt(i, column);
                if (keep.contains(above) || upper.contains(textAt(i + 1, column))) {
                    return false;
                }
            }
            return true;
        };
        std::size_t best = 0;
        bool bestTwoRows = false;
        std::pair<bool, qsizetype> bestScore{false, 0};
        std::size_t tied = 0;
        const std::size_t searched = std::min<std::size_t>(candidates.size(), kHeaderSearchRows);
        for (std::size_t i = 0; i < searched; ++i) {
            if (namedColumns[i].isEmpty()) {
                continue;
            }
            const std::pair<bool, qsizetype> score{dataUnder(i, namedColumns[i]), namedColumns[i].size()};
            if (score > bestScore) {
                best = i;
                bestScore = score;
                bestTwoRows = false;
                tied = 0;
            } else if (score == bestScore && tied == 0) {
                tied = i;
            }
            if (twoRowHeader(i)) {
                const QSet<int> both = namedColumns[i] + namedColumns[i + 1];
                const std::pair<bool, qsizetype> pair{dataUnder(i + 1, both), both.size()};
                if (pair > bestScore) {
                    best = i;
                    bestScore = pair;
                    bestTwoRows = true;
                    tied = 0;
                }
            }
        }
        sheet.headerNamed = static_cast<int>(bestScore.second);
        sheet.headerHasData = bestScore.first;
        sheet.tiedHeaderNumber = tied > 0 ? candidates[tied].number : 0;
        std::size_t firstData = best + 1;
        if (bestTwoRows) {
            // One row of titles: the lower row's text where it has one, else the upper row's.
            ReadRow both{candidates[best].number, {}};
            QSet<int> lowerColumns;
            for (const ReadCell& cell : candidates[best + 1].cells) {
                if (!headerText(cell).isEmpty()) {
                    lowerColumns.insert(cell.index);
                    both.cells.push_back(cell);
                }
            }
            for (const ReadCell& cell : candidates[best].cells) {
                if (!lowerColumns.contains(cell.index)) {
                    both.cells.push_back(cell);
                }
            }
            setHeader(both);
            sheet.headerLastNumber = candidates[best + 1].number;
            firstData = best + 2;
        } else {
            setHeader(candidates[best]);
            sheet.headerLastNumber = candidates[best].number;
        }
        if (!headerOnly) {
            for (std::size_t i = firstData; i < candidates.size() && !stop; ++i) {
                KeptRow row = startRow(candidates[i].number);
                for (ReadCell& cell : candidates[i].cells) {
                    if (wanted(cell.index)) {
                        addCell(row, cell.index, std::move(cell.text), cell.flags, true);
                    }
                }
                finishRow(std::move(row));
            }
        }
        candidates = {};
        haveHeader = true;
    };

    while (!stop && part.next() != QXmlStreamReader::EndDocument) {
        if (part.isStart(QLatin1StringView("mergeCell"))) {
            if (sheet.merges.size() >= static_cast<std::size_t>(XlsxWorkbookService::kMaxRows)) {
                throw FormatError(QStringLiteral("The sheet has more than %1 merged ranges")
                                      .arg(XlsxWorkbookService::kMaxRows));
            }
            if (auto range = mergedRange(attribute(part.xml(), QLatin1StringView("ref")))) {
                sheet.merges.push_back(*range);
            }
            continue;
        }
        if (!part.isStart(QLatin1StringView("row"))) {
            continue;
        }
        if (++count > XlsxWorkbookService::kMaxRows) {
            throw FormatError(
                QStringLiteral("The sheet has more than %1 rows").arg(XlsxWorkbookService::kMaxRows));
        }
        number = rowNumber(part, number);
        if (!haveHeader) {
            ReadRow read{number, {}};
            readRowCells(
                part, context, [](int) { return true; },
                [&](int index, QString&& text, const CellFlags& flags) {
                    part.keep(text.size());
                    read.cells.push_back({index, std::move(text), flags});
                });
            candidates.push_back(std::move(read));
            // One row more than is searched for the header: the row under the last one says whether
            // that one stands above data.
            if (!keep.isEmpty() && candidates.size() < static_cast<std::size_t>(kHeaderSearchRows) + 1) {
                continue;
            }
            chooseHeader();
            if (headerOnly) {
                return sheet;
            }
            continue;
        }
        KeptRow row = startRow(number);
        readRowCells(part, context, wanted, [&](int index, QString&& text, const CellFlags& flags) {
            addCell(row, index, std::move(text), flags, false);
        });
        finishRow(std::move(row));
    }
    // A sheet of fewer rows than are looked at for the header.
    if (!haveHeader && !candidates.empty()) {
        chooseHeader();
    }
    return sheet;
}

}  // namespace tobrin::xlsx
