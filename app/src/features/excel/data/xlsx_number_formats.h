#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "platform/zip/zip_archive.h"

// Number formats: which cell styles show a number as a date, a time or zero-padded digits, and a
// number's text as people see it in a spreadsheet program.
namespace tobrin::xlsx {

// How a number is shown by its cell's style: as a date, a time or both, padded with zeros, or plain.
struct NumberFormat {
    bool date = false;
    bool time = false;
    bool seconds = false;
    int zeroPad = 0;  // a format of only zeros ("000000000000"): the digits it shows at least
    int decimals = -1;  // a number pattern ("0.00", "#,##0", "0%"): the decimals it shows; -1 for General
    bool percent = false;  // shown times 100 with "%"
};

struct CellContext {
    const std::vector<NumberFormat>* styles = nullptr;
    bool date1904 = false;
    // The workbook asks to be recalculated when it is opened: the values stored beside its formulas are
    // not what they give (scripts write 0 or nothing there).
    bool recalculateOnLoad = false;
};

// The format code with quoted texts, escaped characters and bracketed parts removed, first section only.
QString formatTokens(const QString& code);
// What the number format `id` (with its `code`, empty for a built-in one) shows.
NumberFormat numberFormat(int id, const QString& code);
// The number format of each cell style index (cellXfs), from the style sheet; styles past the first
// 65,536 (more than any program writes) show plain numbers.
std::vector<NumberFormat> readStyles(ZipReader& zip);
// A number as people read it: an integer without exponent or ".0", any other number as the shortest
// decimal text that reads back as the same number ("7.70123456789012E+017" as "770123456789012000", as
// spreadsheet programs show it). Digits written out in full are kept as they are, so long numbers (an
// INN, a phone) never lose one. Text that is no number is returned unchanged. `lostDigits` is set when
// the number, written with an exponent or a fraction, has more than the 15 integer digits a double
// holds: its last digits are not the ones typed.
QString plainNumber(const QString& text, bool* lostDigits = nullptr);
// A date serial shown in the interface's way: "dd.MM.yyyy", with "HH:mm" (and ":ss") for a format with
// a time; a time format alone gives the time only. Serials outside 1900..9999 stay numbers.
std::optional<QString> dateText(double serial, const NumberFormat& format, bool date1904);
// The text of a number cell of style `style` (-1 for none): a date or time, fixed decimals and percent
// ("1234.50", "50%") or zero-padded digits as its format shows them, else plainNumber.
QString numberCellText(const QString& value, int style, const CellContext& context, bool* lostDigits = nullptr);
// A date written as ISO text (cells of type "d") in the interface's way.
QString isoDateCellText(const QString& value);

}  // namespace tobrin::xlsx
