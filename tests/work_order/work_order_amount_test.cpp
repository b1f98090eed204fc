#include "features/work_order/domain/work_order_amount.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tobrin {
namespace {

// Test tables write the group separator as "_"; every "_" stands for one U+00A0.
QString money(const char* text) {
    return QString::fromUtf8(text).replace(u'_', QChar(0x00A0));
}

TEST(WorkOrderAmountFormat, Table) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0,00"},
        {100, "100,00"},
        {1234.5, "1_234,50"},
        {999.999, "1_000,00"},
        {1000000, "1_000_000,00"},
        {1234567.5, "1_234_567,50"},
        {0.125, "0,13"},   // an exact tie goes away from zero
        {2.675, "2,67"},   // the binary value lies just below the tie
        {-0.001, "-0,00"}, // a negative value keeps its sign when it rounds to zero
        {-1234.5, "-1_234,50"},
        {-123456, "-123_456,00"},  // the sign stands in front of the digit groups
        {-999.995, "-1_000,00"},   // binary magnitude just above the tie
        {-0.125, "-0,13"},
        {0.005, "0,01"},  // binary value just above 0.005
        {1.005, "1,00"},  // binary value just below 1.005
        {0.375, "0,38"},
        {-2.5, "-2,50"},
        {12.3456, "12,35"},
        {99999.995, "99_999,99"},
        {-0.0, "0,00"},
        {1e21, "1_000_000_000_000_000_000_000,00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatWorkOrderAmount(c.value), money(c.expected)) << c.value;
    }
}

TEST(WorkOrderAmountFormat, GroupSeparatorIsNoBreakSpaceByteWise) {
    const QByteArray utf8 = formatWorkOrderAmount(1234.5).toUtf8();
    EXPECT_EQ(utf8, QByteArray("1\xC2\xA0" "234,50"));
    EXPECT_EQ(formatWorkOrderAmount(-123456).toUtf8(), QByteArray("-123\xC2\xA0" "456,00"));
}

TEST(WorkOrderAmountFormat, NotFiniteGivesWords) {
    EXPECT_EQ(formatWorkOrderAmount(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(formatWorkOrderAmount(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(formatWorkOrderAmount(-std::numeric_limits<double>::infinity()), "-Infinity");
}

TEST(WorkOrderAmountParse, Table) {
    struct Case {
        std::optional<QString> text;
        double expected;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {QString(), 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("abc"), 0},
        {QStringLiteral("  12,5  "), 12.5},
        {QStringLiteral("-42"), -42},
        {QStringLiteral("+42"), 42},
        {QStringLiteral("1.5e3"), 1500},
        {QStringLiteral("2E-2"), 0.02},
        {QStringLiteral(".5"), 0.5},
        {QStringLiteral("5."), 5},
        {QStringLiteral("1 234 567,89"), 1234567.89},
        {money("1_234_567,89"), 1234567.89},
        {QStringLiteral("1\u202F234,5"), 1234.5},   // narrow no-break space
        {QStringLiteral("\uFEFF12,5"), 12.5},        // byte-order mark
        {QStringLiteral("1\t2\n3\r4"), 1234},
        {QStringLiteral("- 123 456,00"), -123456},  // the older form with a space after the sign
        // Point or comma between digit groups when the other one is the decimal separator.
        {QStringLiteral("1.234,56"), 1234.56},
        {QStringLiteral("1,234.56"), 1234.56},
        {QStringLiteral("2.850,50"), 2850.5},
        {QStringLiteral("-1.234.567,5"), -1234567.5},
        {QStringLiteral("1.234.567"), 1234567},
        {QStringLiteral("1,234,567"), 1234567},
        {QStringLiteral("12.34,5"), 0},     // a group of two
        {QStringLiteral("1234.567,5"), 0},  // a first group of four
        {QStringLiteral("1.234,5,6"), 0},   // two decimal commas
        {QStringLiteral("1,5.234"), 0},     // a group separator after the decimal one
        {QStringLiteral("1.2.3"), 0},
        {QStringLiteral("1e"), 0},
        {QStringLiteral("e5"), 0},
        {QStringLiteral("."), 0},
        {QStringLiteral("+-1"), 0},
        {QStringLiteral("NaN"), 0},
        {QStringLiteral("Infinity"), 0},
        {QStringLiteral("inf"), 0},
        {QStringLiteral("0x10"), 0},
        {QStringLiteral("1e400"), 0},  // beyond a double
        {QStringLiteral("١٢"), 0},     // digits of another script
        {QStringLiteral("12 руб"), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseWorkOrderAmount(c.text), c.expected) << (c.text ? c.text->toStdString() : "none");
    }
}

TEST(WorkOrderAmountText, TellsNumbersFromTextsThatWouldCountAsZero) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},        {"   ", true},      {"0", true},         {"12,5", true},     {"2.850,50", true},
        {"1 234,50", true}, {"1.234.567", true}, {"-3", true},       {"12,5.0", false},
        {"1.2.3", false},  {"12.34,5", false}, {"abc", false},      {"1e400", false},   {",", false},
        // What a person mistypes: a letter in the digits (a Cyrillic «О» for a zero), an exponent.
        {"1e3", false},    {"1E3", false},     {"2О0", false},      {"12a", false},     {"2,850,50", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWorkOrderAmountText(QString::fromUtf8(c.text)), c.valid) << c.text;
    }
}

TEST(WorkOrderAmountMultiply, Table) {
    struct Case {
        std::optional<QString> quantity;
        std::optional<QString> unitPrice;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("2"), QStringLiteral("1 500,5"), "3_001,00"},
        {QStringLiteral("2"), money("1_500,5"), "3_001,00"},
        {QStringLiteral(""), QStringLiteral("10"), ""},
        {QStringLiteral("3"), QStringLiteral("   "), ""},
        {QStringLiteral("3"), money("__"), ""},
        {std::nullopt, QStringLiteral("10"), ""},
        {QStringLiteral("10"), std::nullopt, ""},
        {QStringLiteral("0"), QStringLiteral("99,99"), "0,00"},
        {QStringLiteral("abc"), QStringLiteral("10"), "0,00"},
        {QStringLiteral("1,5"), QStringLiteral("-3"), "-4,50"},
        {QStringLiteral("0,5"), QStringLiteral("0,25"), "0,13"},  // 0.125 exactly: away from zero
        {QStringLiteral("1,25"), QStringLiteral("2.850,50"), "3_563,13"},
        {QStringLiteral("1.25"), QStringLiteral("2,850.50"), "3_563,13"},
        // The product of the decimals as written, rounded once: the binary doubles of these lie just
        // below the tie and gave 18,52, 37,03 and 1,00.
        {QStringLiteral("1,5"), QStringLiteral("12,35"), "18,53"},
        {QStringLiteral("3"), QStringLiteral("12,345"), "37,04"},
        {QStringLiteral("1,005"), QStringLiteral("1"), "1,01"},
        {QStringLiteral("10"), QStringLiteral("12,345"), "123,45"},
        {QStringLiteral("-0,5"), QStringLiteral("0,25"), "-0,13"},
        {QStringLiteral("-0,001"), QStringLiteral("1"), "-0,00"},
        {QStringLiteral("-2"), QStringLiteral("-1 000,5"), "2_001,00"},
        {QStringLiteral("1e400"), QStringLiteral("2"), "0,00"},  // beyond a double counts 0
        {QStringLiteral("123456789012,34"), QStringLiteral("1000"), "123_456_789_012_340,00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multiplyWorkOrderAmount(c.quantity, c.unitPrice), money(c.expected))
            << (c.quantity ? c.quantity->toStdString() : "none") << " x "
            << (c.unitPrice ? c.unitPrice->toStdString() : "none");
    }
}

// What a money field takes: a number with at most two digits after its decimal separator.
TEST(WorkOrderAmountMoney, AFieldTakesAtMostTwoDecimals) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"", true},          {"  ", true},         {"12", true},         {"12,3", true},
        {"12,35", true},     {"1 234,50", true},   {"2.850,50", true},   {"1,234.50", true},
        {"1.234.567", true}, {"-0,01", true},      {"12,345", false},    {"12,350", false},
        {"0,001", false},    {"2.850,505", false}, {"1 234,567", false}, {"12a", false},
        {"1e3", false},      {"12,3.5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWorkOrderMoneyText(QString::fromUtf8(c.text)), c.taken) << c.text;
    }
}

// A stored amount is printed with every decimal it has: a price of an import or an older version with
// three decimals prints as stored, so the printed product still gives the printed total.
TEST(WorkOrderAmountPrinted, KeepsEveryDecimalAndTheMoneyForm) {
    const struct {
        std::optional<QString> stored;
        std::optional<QString> printed;
    } cases[] = {
        {QStringLiteral("12,345"), money("12,345")},
        {QStringLiteral("12.345"), money("12,345")},
        {QStringLiteral("12,3450"), money("12,345")},  // zeros beyond the last digit say nothing
        {QStringLiteral("1234.5"), money("1_234,50")},
        {QStringLiteral("2.850,50"), money("2_850,50")},
        {QStringLiteral("1 234,5678"), money("1_234,5678")},
        {QStringLiteral("0,005"), money("0,005")},
        {QStringLiteral("-0,125"), money("-0,125")},
        {QStringLiteral("150"), money("150,00")},
        {QStringLiteral("0"), money("0,00")},
        {QStringLiteral("abc"), QStringLiteral("abc")},  // no amount: as stored
        {QStringLiteral("1e3"), QStringLiteral("1e3")},
        {QStringLiteral("  "), QStringLiteral("  ")},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printedWorkOrderAmount(c.stored), c.printed)
            << (c.stored ? c.stored->toStdString() : "none");
    }
}

// Printed quantity × printed price, worked out by hand to the kopeck, is the total the editor stores.
// Quantities with up to three decimals, prices with up to three (as older data may hold them); the
// expected kopecks come from whole-number arithmetic.
TEST(WorkOrderAmountPrinted, PrintedQuantityTimesPrintedPriceIsTheTotal) {
    QRandomGenerator random(20261216);
    const auto decimalText = [](std::int64_t units, int decimals) {
        QString text = QString::number(units);
        if (decimals > 0) {
            text = text.rightJustified(decimals + 1, u'0');
            text.insert(text.size() - decimals, u',');
        }
        return text;
    };
    for (int i = 0; i < 20000; ++i) {
        const int quantityDecimals = static_cast<int>(random.bounded(4));
        const int priceDecimals = static_cast<int>(random.bounded(4));
        const auto quantity = static_cast<std::int64_t>(random.bounded(100000));
        const auto price = static_cast<std::int64_t>(random.bounded(10000000));
        const QString quantityText = decimalText(quantity, quantityDecimals);
        const QString priceText = decimalText(price, priceDecimals);
        // quantity × price in units of 10^-(qd + pd), rounded half up to kopecks.
        const int scale = quantityDecimals + priceDecimals;
        std::int64_t divisor = 1;
        for (int d = 2; d < scale; ++d) {
            divisor *= 10;
        }
        std::int64_t kopecks = quantity * price;
        if (scale < 2) {
            kopecks *= scale == 0 ? 100 : 10;
        } else {
            kopecks = (kopecks + divisor / 2) / divisor;
        }
        const QString expected = formatWorkOrderAmount(static_cast<double>(kopecks) / 100.0);
        ASSERT_EQ(multiplyWorkOrderAmount(quantityText, priceText), expected)
            << quantityText.toStdString() << " x " << priceText.toStdString();
        // The form prints the price with all its digits: the same product.
        ASSERT_EQ(multiplyWorkOrderAmount(quantityText, printedWorkOrderAmount(priceText)), expected)
            << priceText.toStdString();
    }
}

// parse(format(x)) gives x rounded to two decimals. The values are built from a whole number of cents and
// an offset inside the cent that stays clear of the tie, so the expected rounding is known independently.
TEST(WorkOrderAmountRoundTrip, RandomValuesOfBothSigns) {
    QRandomGenerator random(20261214);
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(random.bounded(12));
        const auto limit = static_cast<std::int64_t>(std::pow(10.0, digits));
        const std::int64_t cents = static_cast<std::int64_t>(random.bounded(static_cast<quint64>(limit)));
        const double offset = (random.generateDouble() - 0.5) * 0.98;  // strictly inside (-0.49, 0.49)
        const bool negative = random.bounded(2) == 1;
        const double magnitude = (static_cast<double>(cents) + offset) / 100.0;
        const double value = negative ? -magnitude : magnitude;
        const double expected = (negative ? -1.0 : 1.0) * static_cast<double>(cents) / 100.0;

        const QString text = formatWorkOrderAmount(value);
        ASSERT_EQ(parseWorkOrderAmount(text), expected) << value << " -> " << text.toStdString();
    }
}

// Values already on a cent (as users type them) survive the round trip exactly.
TEST(WorkOrderAmountRoundTrip, TypedAmountsStayExact) {
    QRandomGenerator random(7);
    for (int i = 0; i < 5000; ++i) {
        const auto cents = static_cast<std::int64_t>(random.bounded(static_cast<quint64>(100'000'000'000LL)));
        const double value = (random.bounded(2) == 1 ? -1.0 : 1.0) * static_cast<double>(cents) / 100.0;
        ASSERT_EQ(parseWorkOrderAmount(formatWorkOrderAmount(value)), value) << value;
    }
}

}  // namespace
}  // namespace tobrin
