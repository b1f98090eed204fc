#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tobrin {

// Money amounts of work-order lines. Quantities, prices and totals are stored as the text the user
// typed; these functions read such text as a number and write numbers back as money text
// ("1 234,50" with U+00A0 between digit groups and a decimal comma).

// Reads an amount text. Every white-space character (U+00A0, U+202F and U+FEFF included) is removed
// wherever it stands. One "," or "." is the decimal point; with both, the later one is the decimal point
// and the other separates groups of three digits of the whole part ("2.850,50" and "2,850.50" are
// 2850.5); one of them standing more than once separates groups ("1.234.567"). The rest must be a plain
// decimal number: an optional sign, digits with at most one point, an optional exponent. Anything else,
// none, and a number too large for a double give 0. Never throws.
double parseWorkOrderAmount(const std::optional<QString>& text);

// Writes a number with exactly two decimals, rounded on its exact binary value to the nearest hundredth
// with ties away from zero ("0,13" for 0.125, "2,67" for 2.675). The digits of the whole part are grouped
// in threes from the right with U+00A0; a negative value carries its "-" in front of the digits and keeps
// it when it rounds to zero ("-0,00"). Values that are not finite give "NaN", "Infinity" or "-Infinity".
QString formatWorkOrderAmount(double value);

// True when the text is blank or reads as a number by parseWorkOrderAmount's rules without an exponent
// (so a typed amount that would count as 0 without being one, or "1e3", can be refused where it is typed).
bool isWorkOrderAmountText(const QString& text);

// What a money field (a unit price) takes: a blank text, or an amount (isWorkOrderAmountText) with at most
// two digits after its decimal separator. "12,345" is refused: printed as "12,35" it would not multiply to
// the total of its line.
bool isWorkOrderMoneyText(const QString& text);

// A stored amount as a form prints it: an amount (isWorkOrderAmountText) in the money form of
// formatWorkOrderAmount, with every decimal it has beyond the two ("12,345" stays "12,345", "1234.5" is
// "1 234,50"), so that the printed quantity times the printed price is the printed total to the kopeck.
// None, a blank text and a text that is no amount come back as they are.
std::optional<QString> printedWorkOrderAmount(const std::optional<QString>& text);

// The money text of quantity times unit price, or the empty text when either side is none or blank.
// A side that is not blank but does not read as a number counts as 0. The product is taken of the
// decimals as written and rounded once to the kopeck, ties away from zero (1,5 × 12,35 is 18,53, where
// the binary doubles gave 18,52).
QString multiplyWorkOrderAmount(const std::optional<QString>& quantity,
                                const std::optional<QString>& unitPrice);

// The exact sum of amount texts: each amount is taken at the decimal value the user typed, all of them are
// added as decimals of any size and precision, and only the sum is rounded to the kopeck (ties away from
// zero), so "0,005" + "0,005" is 0,01 and no sum drifts the way doubles do. What parseWorkOrderAmount reads
// as 0 adds nothing.
class WorkOrderAmountSum {
  public:
    void add(const std::optional<QString>& amount);
    // As formatWorkOrderAmount writes money: "1 234,50" with U+00A0, "-" in front of a negative sum (also
    // of one that rounds to "-0,00").
    QString format() const;

  private:
    bool negative_ = false;
    std::vector<std::uint32_t> limbs_;  // magnitude × 10^scale_ in base 10^9, least significant first
    std::int64_t scale_ = 0;            // decimal digits after the point
};

}  // namespace tobrin
