// The number formats on their own: what a style's format code makes of a number cell.
#include <gtest/gtest.h>

#include "features/excel/data/xlsx_number_formats.h"

using namespace tobrin;
using namespace tobrin::xlsx;

// Built-in ids and format codes: which show a date, a time (with seconds), zero-padded digits or fixed
// decimals (as a percent).
TEST(XlsxNumberFormats, FormatCodesAreJudgedByWhatTheyShow) {
    const struct {
        int id;
        const char* code;
        bool date, time, seconds;
        int zeroPad, decimals;
        bool percent;
    } cases[] = {
        {0, "", false, false, false, 0, -1, false},
        {2, "", false, false, false, 0, 2, false},
        {9, "", false, false, false, 0, 0, true},
        {10, "", false, false, false, 0, 2, true},
        {14, "", true, false, false, 0, -1, false},
        {20, "", false, true, false, 0, -1, false},
        {22, "", true, true, false, 0, -1, false},
        {45, "", false, true, true, 0, -1, false},
        {164, "dd/mm/yyyy\\ hh:mm", true, true, false, 0, -1, false},
        {165, "000000000000", false, false, false, 12, -1, false},
        {166, "#,##0.00\" руб.\"", false, false, false, 0, 2, false},
        {167, "[$-419]mmmm\\ yyyy;@", true, false, false, 0, -1, false},
        {168, "[h]:mm:ss", false, true, true, 0, -1, false},
        {169, "mmmm", true, false, false, 0, -1, false},
        {170, "0.00", false, false, false, 0, 2, false},
        {171, "\"day\" 0", false, false, false, 0, 0, false},  // the quoted text holds no date
        {172, "0.0#%", false, false, false, 0, 1, true},
        {173, "# ?/?", false, false, false, 0, -1, false},      // a fraction is not rounded to decimals
        {174, "0.00E+00", false, false, false, 0, -1, false},  // nor is an exponent
        {175, "General", false, false, false, 0, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const NumberFormat format = numberFormat(c.id, QString::fromUtf8(c.code));
        EXPECT_EQ(format.date, c.date) << c.id;
        EXPECT_EQ(format.time, c.time) << c.id;
        EXPECT_EQ(format.seconds, c.seconds) << c.id;
        EXPECT_EQ(format.zeroPad, c.zeroPad) << c.id;
        EXPECT_EQ(format.decimals, c.decimals) << c.id;
        EXPECT_EQ(format.percent, c.percent) << c.id;
    }
}

// A number cell's text under a format: dates in the interface's way, padded digits, fixed decimals and
// percent, plain numbers as their shortest digits.
TEST(XlsxNumberFormats, NumberCellsReadAsShown) {
    const std::vector<NumberFormat> styles = {numberFormat(0, {}),
                                              numberFormat(14, {}),
                                              numberFormat(165, QStringLiteral("000000000000")),
                                              numberFormat(21, {}),
                                              numberFormat(2, {}),
                                              numberFormat(10, {})};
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
        {"7.70123456789012E+017", 0, &context, "770123456789012000"},
        {"1234.5", 4, &context, "1234.50"},
        {"-0.001", 4, &context, "0.00"},
        {"1E+16", 4, &context, "10000000000000000"},  // past 15 digits: no decimals invented
        {"0.1234", 5, &context, "12.34%"},
        {"not a number", 1, &context, "not a number"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberCellText(QString::fromLatin1(c.value), c.style, *c.context), QString::fromUtf8(c.text))
            << c.value << " style " << c.style;
    }
    EXPECT_EQ(isoDateCellText(QStringLiteral("2024-03-15T10:30:00")), QStringLiteral("15.03.2024 10:30"));
    EXPECT_EQ(isoDateCellText(QStringLiteral("2024-03-15")), QStringLiteral("15.03.2024"));
}

// Only a number with more than 15 integer digits, written with an exponent or a fraction, lost digits.
TEST(XlsxNumberFormats, NumbersThatLostDigitsAreMarked) {
    const struct {
        const char* value;
        const char* text;
        bool lost;
    } cases[] = {
        {"7.70123456789012E+017", "770123456789012000", true},
        {"1E+23", "100000000000000000000000", true},
        {"5.00100732259E11", "500100732259", false},
        {"123456789012345678901", "123456789012345678901", false},  // every digit written out
        {"999999999999999.5", "999999999999999.5", false},
        {"0.1", "0.1", false},
        {"text", "text", false},
    };
    for (const auto& c : cases) {
        bool lost = false;
        EXPECT_EQ(plainNumber(QString::fromLatin1(c.value), &lost), QString::fromLatin1(c.text)) << c.value;
        EXPECT_EQ(lost, c.lost) << c.value;
    }
}
