// The number formats on their own: what a style's format code makes of a number cell.
#include <gtest/gtest.h>

#include "features/excel/data/xlsx_number_formats.h"

using namespace tobrin;
using namespace tobrin::xlsx;

// Built-in ids and format codes: which show a date, a time (with seconds) or zero-padded digits.
TEST(XlsxNumberFormats, FormatCodesAreJudgedByWhatTheyShow) {
    const struct {
        int id;
        const char* code;
        bool date, time, seconds;
        int zeroPad;
    } cases[] = {
        {0, "", false, false, false, 0},
        {14, "", true, false, false, 0},
        {20, "", false, true, false, 0},
        {22, "", true, true, false, 0},
        {45, "", false, true, true, 0},
        {164, "dd/mm/yyyy\\ hh:mm", true, true, false, 0},
        {165, "000000000000", false, false, false, 12},
        {166, "#,##0.00\" руб.\"", false, false, false, 0},
        {167, "[$-419]mmmm\\ yyyy;@", true, false, false, 0},
        {168, "[h]:mm:ss", false, true, true, 0},
        {169, "mmmm", true, false, false, 0},
        {170, "0.00", false, false, false, 0},
        {171, "\"day\" 0", false, false, false, 0},  // the quoted text holds no date
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const NumberFormat format = numberFormat(c.id, QString::fromUtf8(c.code));
        EXPECT_EQ(format.date, c.date) << c.id;
        EXPECT_EQ(format.time, c.time) << c.id;
        EXPECT_EQ(format.seconds, c.seconds) << c.id;
        EXPECT_EQ(format.zeroPad, c.zeroPad) << c.id;
    }
}

// A number cell's text under a format: dates in the interface's way, padded digits, plain numbers.
TEST(XlsxNumberFormats, NumberCellsReadAsShown) {
    const std::vector<NumberFormat> styles = {numberFormat(0, {}), numberFormat(14, {}),
                                              numberFormat(165, QStringLiteral("000000000000")),
                                              numberFormat(21, {})};
    const CellContext context{&styles, false};
    const CellContext context1904{&styles, true};
    const struct {
        const char* value;
        int style;
        const CellContext* context;
        const char* text;
    } cases[] = {
        {"5.00100732259E11", 0, &context, "500100732259"},
        {"1234.5599999999999", 0, &context, "1234.56"},
        {"12345678901234567890", -1, &context, "12345678901234567890"},
        {"-0", 0, &context, "0"},
        {"45366", 1, &context, "15.03.2024"},
        {"43904", 1, &context1904, "15.03.2024"},
        {"61", 1, &context, "01.03.1900"},
        {"3000000", 1, &context, "3000000"},  // past 9999: a number
        {"0.5", 3, &context, "12:00:00"},
        {"7701234567", 2, &context, "007701234567"},
        {"45366", 9, &context, "45366"},  // a style past the list
        {"not a number", 1, &context, "not a number"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberCellText(QString::fromLatin1(c.value), c.style, *c.context), QString::fromUtf8(c.text))
            << c.value << " style " << c.style;
    }
    EXPECT_EQ(isoDateCellText(QStringLiteral("2024-03-15T10:30:00")), QStringLiteral("15.03.2024 10:30"));
    EXPECT_EQ(isoDateCellText(QStringLiteral("2024-03-15")), QStringLiteral("15.03.2024"));
}
