#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "features/excel/domain/excel_models.h"

namespace tobrin {

// One sheet to write: its name and its rows of texts.
struct XlsxSheet {
    QString name;
    std::vector<QStringList> rows;
};

// One data row read from a sheet: its number in the sheet and its texts by header.
struct XlsxDataRow {
    int rowNumber = 0;
    ExcelRowValues values;
};

struct XlsxSheetRows {
    // The trimmed, non-empty header texts in column order, each once.
    QStringList headers;
    // The non-blank rows under the header, in sheet order.
    std::vector<XlsxDataRow> rows;
};

// The system's own minimal XLSX writer and reader. Every cell is written as an inline string, so what
// is written is text in every program that opens it. Reading is bounded: the archive may inflate to
// 256 MB at most, a sheet may hold 1,048,576 rows and references up to XFD1048576; a document type
// declaration in any part is refused, so no entity is ever expanded. Elements are matched by namespace
// and local name. All failures of reading are FormatError; of writing, StateError.
class XlsxWorkbookService {
  public:
    static constexpr int kMaxRows = 1'048'576;
    static constexpr int kMaxColumns = 16'384;

    // Creates the parent folders, then writes the workbook under a temporary name and renames it over
    // `file`.
    void writeWorkbook(const QString& file, const std::vector<XlsxSheet>& sheets) const;
    // The package parts in entry order, as writeWorkbook stores them.
    static std::vector<std::pair<QString, QByteArray>> packageParts(const std::vector<XlsxSheet>& sheets);

    // The rows of the sheet named `sheetName` (else the first sheet).
    XlsxSheetRows readRows(const QString& file, const QString& sheetName) const;

    // "A" for 1, "AA" for 27, "AAA" for 703.
    static QString columnLetters(int column);
    // The five XML escapes; characters XML 1.0 does not allow are dropped (tab, line feed and carriage
    // return stay).
    static QString escape(const QString& text);
};

}  // namespace tobrin
