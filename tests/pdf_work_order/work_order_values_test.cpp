// The values the forms print: the exact total, surname and initials, the act's yes/no flags and the
// lines of the work periods.

#include <gtest/gtest.h>

#include <vector>

#include "features/documents/pdf/pdf_work_order_forms.h"
#include "features/work_order/domain/work_order_amount.h"

namespace tobrin {
namespace {

using Amounts = std::vector<std::optional<QString>>;

// Calls the text-making functions of PdfWorkOrderForms directly, with no PDF made, and compares
// what they return with tables of expected texts. Inputs are optional strings, as a stored field
// may be absent, and the tables set absent, empty and blank values beside each other because they
// must give the same result. Rows are checked with EXPECT, so one wrong row does not hide the rows
// after it, and the message names the row. Expected totals with digit groups must hold U+00A0
// between the groups, which money() puts in.
const QChar kNbsp(0x00A0);

// The money text with plain spaces where the total has U+00A0, for readable expectations.
QString money(const char* withSpaces) {
    QString text = QString::fromUtf8(withSpaces);
    // Every space is replaced, so "1 200,50" comes to match a total grouped with U+00A0, and a
    // total grouped with plain spaces fails the comparison.
    text.replace(u' ', kNbsp);
    return text;
}

// The rule behind the rows: a text that cannot be read as a number counts 0, the others are added
// as exact decimals, and the sum is rounded once to two digits, with ties going away from zero.
// For example 0,125 + 0,125 + 2,675 + 1,005 is exactly 3,93, while rounding each line first would
// give 0,13 + 0,13 + 2,68 + 1,01 = 3,95.
TEST(WorkOrderTotal, AddsCostsAndMaterialsToTheKopeck) {
    struct Case {
        const char* what;
        Amounts amounts;
        const char* expected;
    };
    // Some rows guard the number type used for adding. 90 000 000 000 000 000,01 is about 9,0e18
    // kopecks and still fits a signed 64-bit integer, but twice that does not. In the row with
    // exponents, 12345e-4 is 1,2345 and the other amount is 1,5, so 2,7345 becomes 2,73. The range
    // of a double still decides what is accepted: 1e400 counts 0, yet 4.9e-324 is added.
    const std::vector<Case> cases = {
        {"no lines", {}, "0,00"},
        {"the form's example: letters count 0",
         {QStringLiteral("1 000,50"), QStringLiteral("200"), QStringLiteral("abc")},
         "1 200,50"},
        {"none and blank count 0", {std::nullopt, QStringLiteral("   "), QString()}, "0,00"},
        {"typed with U+00A0 and a point",
         {QStringLiteral("1\u00A0000.25"), QStringLiteral("0,75")},
         "1 001,00"},
        {"exponent and sign",
         {QStringLiteral("1e3"), QStringLiteral("+2,5"), QStringLiteral("-0,5")},
         "1 002,00"},
        {"negative sum", {QStringLiteral("10"), QStringLiteral("-12,34")}, "-2,34"},
        {"a negative that cancels out is zero without sign",
         {QStringLiteral("-5"), QStringLiteral("5")},
         "0,00"},
        // The exact decimals are added and the sum is rounded once: rounding each line first gave 0,02,
        // 0,00 and -0,12 here.
        {"two half kopecks", {QStringLiteral("0,005"), QStringLiteral("0,005")}, "0,01"},
        {"three below half a kopeck",
         {QStringLiteral("0,004"), QStringLiteral("0,004"), QStringLiteral("0,004")},
         "0,01"},
        {"a tie of mixed signs, away from zero", {QStringLiteral("0,125"), QStringLiteral("-0,25")}, "-0,13"},
        // Rounded on the decimal the user typed, not on its nearest binary double (which for 2,675 and
        // 1,005 lies just below the tie).
        {"2,675 alone", {QStringLiteral("2,675")}, "2,68"},
        {"1,005 alone", {QStringLiteral("1,005")}, "1,01"},
        {"ties of the sum, not of the lines",
         {QStringLiteral("0,125"), QStringLiteral("0,125"), QStringLiteral("2,675"), QStringLiteral("1,005")},
         "3,93"},
        {"a negative tie away from zero", {QStringLiteral("-0,005")}, "-0,01"},
        {"negatives below a kopeck add up", {QStringLiteral("-0,005"), QStringLiteral("-0,004")}, "-0,01"},
        {"a negative sum below half a kopeck keeps its sign", {QStringLiteral("-0,004")}, "-0,00"},
        {"below a kopeck, and just below a tie",
         {QStringLiteral("0,002"), QStringLiteral("2e-3"), QStringLiteral("0,0009999")},
         "0,00"},
        {"just below a tie, in many digits",
         {QStringLiteral("0,0049999999999999999999"), QStringLiteral("0,0000000000000000000000999")},
         "0,00"},
        {"a tie reached in many digits",
         {QStringLiteral("0,0049999999999999999999"), QStringLiteral("0,0000000000000000000001")},
         "0,01"},
        {"trailing zeros change nothing", {QStringLiteral("1,50000000000000000000")}, "1,50"},
        {"exponent shifting the point",
         {QStringLiteral("12345e-4"), QStringLiteral("0.00000000000000000000000000015e28")},
         "2,73"},
        {"thousands written with e3",
         {QStringLiteral("1e3"), QStringLiteral("2,5E3"), QStringLiteral("1e+3")},
         "4 500,00"},
        {"a kopeck written with e-2, a tie with e-3",
         {QStringLiteral("1e-2"), QStringLiteral("5E-3")},
         "0,02"},
        {"the smallest amount a double holds is added exactly",
         {QStringLiteral("4.9e-324"), QStringLiteral("0,004999")},
         "0,00"},
        {"too large for a double counts 0", {QStringLiteral("1e400"), QStringLiteral("7")}, "7,00"},
        {"two of the largest amounts people type",
         {QStringLiteral("9 999 999 999 999,99"), QStringLiteral("9 999 999 999 999,99")},
         "19 999 999 999 999,98"},
        // Past 2^46 a double can no longer hold every kopeck: the sum must still end in the right digits.
        {"beyond the kopecks a double holds",
         {QStringLiteral("99 999 999 999 999,99"), QStringLiteral("99 999 999 999 999,99"),
          QStringLiteral("0,01")},
         "199 999 999 999 999,99"},
        {"10^14 scale: a tie carried through every digit",
         {QStringLiteral("99 999 999 999 999,995"), QStringLiteral("0,000")},
         "100 000 000 000 000,00"},
        {"10^14 scale of both signs",
         {QStringLiteral("123 456 789 012 345,675"), QStringLiteral("-23 456 789 012 345,67"),
          QStringLiteral("-0,0025")},
         "100 000 000 000 000,00"},
        {"beyond 64-bit kopecks",
         {QStringLiteral("90 000 000 000 000 000,01"), QStringLiteral("90 000 000 000 000 000,01")},
         "180 000 000 000 000 000,02"},
        {"the largest a double holds, cancelled",
         {QStringLiteral("1e308"), QStringLiteral("-1e308"), QStringLiteral("1")},
         "1,00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfWorkOrderForms::workOrderTotalForTest(c.amounts), money(c.expected)) << c.what;
    }
}

// Guards against errors that build up over many lines, which the short lists above would not show.
// The first list is 1000 times 0,10, which is 100,00; the text has no digit groups, so money() is
// not needed.
TEST(WorkOrderTotal, ManySmallAmountsDoNotDrift) {
    const Amounts thousandDimes(1000, QStringLiteral("0,10"));
    EXPECT_EQ(PdfWorkOrderForms::workOrderTotalForTest(thousandDimes), QStringLiteral("100,00"));

    // Adding in doubles drifts here: 0.1 has no exact binary form.
    Amounts mixed;
    // Each round adds one kopeck and a large amount that cancels itself, so 30 000 amounts come to
    // 10 000 × 0,01 = 100,00. The large pair makes a running sum swing between magnitudes, where a
    // binary sum loses its low digits.
    for (int i = 0; i < 10000; ++i) {
        mixed.push_back(QStringLiteral("0,01"));
        mixed.push_back(QStringLiteral("1 234 567,89"));
        mixed.push_back(QStringLiteral("-1 234 567,89"));
    }
    EXPECT_EQ(PdfWorkOrderForms::workOrderTotalForTest(mixed), QStringLiteral("100,00"));
}

TEST(WorkOrderTotal, WritesExactlyWhatFormatWorkOrderAmountWrites) {
    // The total is set in the same form as every other amount of the program (U+00A0 groups, decimal
    // comma), byte for byte.
    const char* const amounts[] = {"0",      "0,01", "-0,01",      "12",
                                   "999,99", "1000", "-1 000 000", "123456789,12"};
    for (const char* amount : amounts) {
        const QString text = QString::fromUtf8(amount);
        // A list of one amount with at most two decimals leaves nothing to add or round, so any
        // difference from formatWorkOrderAmount lies in how the number is written.
        const QString total = PdfWorkOrderForms::workOrderTotalForTest({text});
        EXPECT_EQ(total, formatWorkOrderAmount(parseWorkOrderAmount(text))) << amount;
        EXPECT_EQ(total.toUtf8(), formatWorkOrderAmount(parseWorkOrderAmount(text)).toUtf8()) << amount;
    }
    // The loop above only shows that the two ways of writing agree; this pins the bytes
    // themselves, with C2 A0 as the UTF-8 form of U+00A0 and 1234,5 padded to two decimals. The
    // literal is split after \xA0 because a hex escape takes in every hex digit that follows, and
    // would swallow the 234.
    EXPECT_EQ(PdfWorkOrderForms::workOrderTotalForTest({QStringLiteral("1234,5")}).toUtf8(),
              QByteArray("1\xC2\xA0"
                         "234,50"));
}

// The name is split at any run of white space, including tabs, line breaks and U+00A0. The first
// word stays whole, and each later one is cut to its first character and a full stop: "Иванов Иван
// Петрович" gives "Иванов И. П.". A single word is returned without initials.
TEST(WorkOrderNames, SurnameAndInitials) {
    const std::pair<std::optional<QString>, QString> cases[] = {
        {QStringLiteral("  Сидоров   Пётр  "), QStringLiteral("Сидоров П.")},
        {QStringLiteral("Иванов Иван Петрович"), QStringLiteral("Иванов И. П.")},
        {QStringLiteral("Петров"), QStringLiteral("Петров")},
        {QStringLiteral("\tКузнецова\u00A0Анна\nСергеевна "), QStringLiteral("Кузнецова А. С.")},
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
        {std::nullopt, QString()},
        // A first letter outside the basic plane stays one whole character.
        {QStringLiteral("Doe \U0001D4D0lice"), QStringLiteral("Doe \U0001D4D0.")},
    };
    for (const auto& [name, expected] : cases) {
        // QString compares a null and an empty string as equal, so for blank names the check
        // accepts either.
        EXPECT_EQ(PdfWorkOrderForms::surnameInitials(name), expected)
            << name.value_or("<none>").toStdString();
    }
}

// The stored text is trimmed and compared without regard to case, Cyrillic included, and must
// match as a whole: "  YES " is "Да", but "y" and "yes please" are not. Whatever is not a known
// yes, an absent value among it, prints "Нет".
TEST(WorkOrderFlags, YesAndNo) {
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {QStringLiteral("  YES "), "Да"},
        {QStringLiteral("Да"), "Да"},
        {QStringLiteral("1"), "Да"},
        {QStringLiteral("true"), "Да"},
        {QStringLiteral("ДА"), "Да"},
        {QStringLiteral("True"), "Да"},
        {QStringLiteral("no"), "Нет"},
        {QStringLiteral("нет"), "Нет"},
        {QStringLiteral("0"), "Нет"},
        {QString(), "Нет"},
        {std::nullopt, "Нет"},
        {QStringLiteral("y"), "Нет"},
        {QStringLiteral("yes please"), "Нет"},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(PdfWorkOrderForms::flagValue(stored), QString::fromUtf8(expected))
            << stored.value_or("<none>").toStdString();
    }
}

// Date, start and end are each left out on their own when absent or blank, and the remaining parts
// are trimmed. A comment follows after a full stop, even straight after the heading words when
// there is neither date nor time; without a comment the line ends with no full stop.
TEST(WorkOrderPeriods, LineOfOnePeriod) {
    const auto period = [](std::optional<QString> date, std::optional<QString> start,
                           std::optional<QString> end, std::optional<QString> comment) {
        WorkOrderPeriod p;
        p.workDate = std::move(date);
        p.startTime = std::move(start);
        p.endTime = std::move(end);
        p.comment = std::move(comment);
        return p;
    };
    struct Case {
        WorkOrderPeriod period;
        // Holds no value when all four fields are absent or blank: such a period gives no line at
        // all, not the bare heading words.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {period(std::nullopt, QStringLiteral("09:00"), std::nullopt, std::nullopt),
         QStringLiteral("Время выполнения работ с 09:00")},
        {period(QStringLiteral(" 05.03.2026 "), QStringLiteral("09:00"), QStringLiteral("17:30"),
                QStringLiteral(" выезд ")),
         QStringLiteral("Время выполнения работ 05.03.2026 с 09:00 до 17:30. выезд")},
        {period(QStringLiteral("05.03.2026"), std::nullopt, QStringLiteral("12:00"), std::nullopt),
         QStringLiteral("Время выполнения работ 05.03.2026 до 12:00")},
        {period(std::nullopt, QString(), QStringLiteral("  "), QStringLiteral("ожидание запчастей")),
         QStringLiteral("Время выполнения работ. ожидание запчастей")},
        {period(QStringLiteral(" "), QString(), std::nullopt, QStringLiteral("\t")), std::nullopt},
        {period(std::nullopt, std::nullopt, std::nullopt, std::nullopt), std::nullopt},
    };
    for (const Case& c : cases) {
        // Two optionals are compared, so an empty string returned where no line is expected fails
        // the check.
        EXPECT_EQ(PdfWorkOrderForms::periodLine(c.period), c.expected)
            << c.expected.value_or("<none>").toStdString();
    }
}

}  // namespace
}  // namespace tobrin
