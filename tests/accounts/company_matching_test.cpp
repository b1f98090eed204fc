/*
 * Checks the rules that tie a company known to the server to an INN or a name. One INN check is
 * strict and verifies control digits, while the other only reduces server text to its digits.
 * Matching runs on a list of companies by INN first and by name second, and the resolving call
 * adds one more fallback on top, the sole company in the list. Results are compared by
 * organisation id, with an empty optional standing for no match.
 */
#include <gtest/gtest.h>

#include "features/sync/domain/company_matching.h"

using namespace tobrin;

namespace {

CompanySummary company(const QString& orgId, const QString& name, std::optional<QString> inn = std::nullopt) {
    CompanySummary summary;
    summary.orgId = orgId;
    summary.name = name;
    summary.inn = std::move(inn);
    return summary;
}

// Keeps "no match" as nullopt instead of an empty string, so a miss can't be confused with a match
// whose id is empty.
std::optional<QString> orgOf(const std::optional<CompanySummary>& match) {
    return match ? std::optional<QString>(match->orgId) : std::nullopt;
}

}  // namespace

TEST(CompanyMatching, ValidInnFollowsTheControlDigits) {
    struct Case {
        QString text;
        bool valid;
    };
    // For 1234567894 the weights 2, 4, 10, 3, 5, 9, 4, 6, 8 give the sum 279, and 279 mod 11 = 4,
    // the last digit; ending in 0 it fails. Outer blanks are accepted, an inner one is not.
    const Case cases[] = {
        {QStringLiteral("1234567894"), true},
        {QStringLiteral("123456789047"), true},
        {QStringLiteral("1000000010"), true},  // weighted sum 10: remainder 10 gives control digit 0
        {QStringLiteral(" 1234567894 "), true},
        {QStringLiteral("1234567890"), false},
        {QStringLiteral("1234 567894"), false},
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("12345678901"), false},
        {QStringLiteral("123456789048"), false},  // second control digit wrong
        {QStringLiteral("123456789037"), false},  // first control digit wrong
        {QStringLiteral("１２３４５６７８９４"), false},  // full-width digits are not ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidInn(c.text), c.valid) << c.text.toStdString();
    }
}

TEST(CompanyMatching, NormalisedInnKeepsOnlyTenOrTwelveDigits) {
    // Control digits play no part here: separators and letters drop out and only the count of
    // remaining digits decides, so eleven digits give nullopt.
    EXPECT_EQ(normalizeServerInn(QStringLiteral("1234 567 894")), QStringLiteral("1234567894"));
    EXPECT_EQ(normalizeServerInn(QStringLiteral("ИНН 1234-5678-9047")), QStringLiteral("123456789047"));
    EXPECT_EQ(normalizeServerInn(QStringLiteral("12345678901")), std::nullopt);
    EXPECT_EQ(normalizeServerInn(QString()), std::nullopt);
    EXPECT_EQ(normalizeServerInn(std::nullopt), std::nullopt);
}

TEST(CompanyMatching, ServerCompanyMatchedByInnThenName) {
    // The order matters: "by-name" stands first, so a search that took the first hit on either key
    // would return it in the case where the INN must win.
    const QList<CompanySummary> companies{
        company(QStringLiteral("by-name"), QStringLiteral("ООО Ромашка "), QStringLiteral("7700000000")),
        company(QStringLiteral("spaced"), QStringLiteral("Другая"), QStringLiteral("1234 567 894")),
        company(QStringLiteral("eleven"), QStringLiteral("Третья"), QStringLiteral(" 12345678901 ")),
    };
    struct Case {
        const char* what;
        std::optional<QString> inn;
        QString name;
        std::optional<QString> org;
    };
    // Eleven digits don't normalise, so the texts themselves are compared: " 12345678901 " trimmed
    // equals "12345678901", but "1234567890 1" keeps its inner blank and misses.
    const Case cases[] = {
        {"INN with spaces on the server", QStringLiteral("1234567894"), QString(), QStringLiteral("spaced")},
        {"11 digits compared as trimmed text", QStringLiteral("12345678901"), QString(), QStringLiteral("eleven")},
        {"11 digits must match exactly", QStringLiteral("1234567890 1"), QString(), std::nullopt},
        {"name any case, blanks trimmed", std::nullopt, QStringLiteral("ооо ромашка"), QStringLiteral("by-name")},
        {"INN wins over an earlier name match", QStringLiteral("1234567894"), QStringLiteral("ООО Ромашка"),
         QStringLiteral("spaced")},
        {"unknown INN falls back to the name", QStringLiteral("5000000000"), QStringLiteral("Третья"),
         QStringLiteral("eleven")},
        {"nothing matches", QStringLiteral("5000000000"), QStringLiteral("Нет такой"), std::nullopt},
        {"empty name and no INN", std::nullopt, QStringLiteral("  "), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orgOf(matchServerCompany(companies, c.inn, c.name)), c.org) << c.what;
    }
}

TEST(CompanyMatching, ResolveFallsBackToTheOnlyCompany) {
    // Neither the name nor an INN fits this company; being the only one is what selects it.
    const QList<CompanySummary> one{company(QStringLiteral("only"), QStringLiteral("Единственная"))};
    EXPECT_EQ(orgOf(resolveServerCompanyForLocalProfile(one, std::nullopt, QStringLiteral("Другая"))),
              QStringLiteral("only"));
    // With two companies the fallback would be a guess, so the same query now gives nothing, and
    // only a real name match resolves.
    const QList<CompanySummary> two{one.first(), company(QStringLiteral("second"), QStringLiteral("Вторая"))};
    EXPECT_EQ(orgOf(resolveServerCompanyForLocalProfile(two, std::nullopt, QStringLiteral("Другая"))), std::nullopt);
    EXPECT_EQ(orgOf(resolveServerCompanyForLocalProfile(two, std::nullopt, QStringLiteral("вторая"))),
              QStringLiteral("second"));
    EXPECT_EQ(orgOf(resolveServerCompanyForLocalProfile({}, QStringLiteral("1234567894"), QStringLiteral("x"))),
              std::nullopt);
}
