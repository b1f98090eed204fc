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

// The cell's text; a shared string's index stays as it is written, marked in `sharedIndex`.
QString cellText(PartReader& part, QStringView type, int style, const CellContext& context, bool& sharedIndex,
                 bool* lostDigits, bool* noResult) {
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
    // ("str", the empty text a formula may give) can be.
    if (formula && (!value || (value->isEmpty() && type != QLatin1String("str"))) && noResult != nullptr) {
        *noResult = true;
    }
    const QString text = value.value_or(QString());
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

// Reads the cells of the row element just started; `cell` gets each cell's column, text, whether the
// text is a shared-string index and whether it is a number that lost digits. Cells in columns for which
// `wanted` is false are skipped unread.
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
                bool sharedIndex = false;
                bool lostDigits = false;
                bool noResult = false;
                QString text = cellText(part, attributes.value(QLatin1StringView("t")),
                                        style.isEmpty() ? -1 : style.toInt(), context, sharedIndex,
                                        &lostDigits, &noResult);
                cell(index, std::move(text), sharedIndex, lostDigits, noResult);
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

QString TextPool::keep(PartReader& part, int slot, QString text) {
    if (text.isEmpty()) {
        return text;
    }
    if (text.size() >= kPooledFrom) {
        if (const auto found = long_.constFind(text); found != long_.constEnd()) {
            return *found;
        }
        part.keep(text.size());
        long_.insert(text);
        return text;
    }
    part.keep(text.size());
    QString& previous = previous_[static_cast<std::size_t>(slot)];
    if (previous == text) {
        return previous;
    }
    previous = text;
    return text;
}

// Reads the sheet part row by row, keeping of each data row only the columns whose header is in
// `keep` (every header column when `keep` is empty): memory follows what is kept, not what the file
// declares.
SheetRead readSheet(ZipReader& zip, const QString& path, const QStringList& keep, const CellContext& context,
                    SharedStringTable* shared, bool headerOnly) {
    SheetRead sheet;
    PartReader part(zip, path);
    int count = 0;
    int number = 0;
    bool haveHeader = false;
    std::vector<int> slotOfColumn;     // by header column: the slot, or -1
    std::vector<char> headerColumn;    // by header column: a non-empty header text stands there
    std::optional<TextPool> pool;
    while (part.next() != QXmlStreamReader::EndDocument) {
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
            haveHeader = true;
            sheet.headerNumber = number;
            std::vector<std::pair<int, QString>> cells;
            readRowCells(
                part, context, [](int) { return true; },
                [&](int index, const QString& text, bool sharedIndex, bool, bool) {
                    QString value = text;
                    if (sharedIndex && shared != nullptr) {
                        bool ok = false;
                        const int at = text.toInt(&ok);
                        if (ok && at >= 0) {
                            value = shared->waitFor(at).value_or(text);
                        }
                    }
                    cells.emplace_back(index, value.trimmed());
                });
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
            if (headerOnly) {
                return sheet;
            }
            pool.emplace(sheet.slotKeys.size());
            continue;
        }
        KeptRow row;
        row.number = number;
        row.values.reserve(static_cast<std::size_t>(sheet.slotKeys.size()));
        for (const QString& key : std::as_const(sheet.slotKeys)) {
            row.values.emplace_back(key, QString());
        }
        readRowCells(
            part, context,
            [&](int index) {
                return index < static_cast<int>(headerColumn.size()) &&
                       headerColumn[static_cast<std::size_t>(index)] != 0;
            },
            [&](int index, QString&& text, bool sharedIndex, bool lostDigits, bool noResult) {
                const int slot = slotOfColumn[static_cast<std::size_t>(index)];
                if (slot < 0) {
                    // A shared string or a formula in a column not kept counts as a value.
                    row.otherFilled = row.otherFilled || sharedIndex || noResult || !text.trimmed().isEmpty();
                    return;
                }
                const auto at = static_cast<std::size_t>(slot);
                if (sharedIndex) {
                    if (row.shared.empty()) {
                        row.shared.assign(row.values.size(), 0);
                    }
                    row.shared[at] = 1;
                    row.values[at].second = pool->keep(part, slot, std::move(text));
                } else {
                    row.values[at].second = pool->keep(part, slot, std::move(text));
                    if (!row.shared.empty()) {
                        row.shared[at] = 0;
                    }
                }
                if (lostDigits) {
                    row.lostDigits.push_back(slot);
                }
                if (noResult) {
                    row.noResult.push_back(slot);
                }
            });
        // Blank rows are left out here already; merged ranges fill only rows that are kept.
        if (!row.blank()) {
            sheet.rows.push_back(std::move(row));
        }
    }
    return sheet;
}

}  // namespace tobrin::xlsx
