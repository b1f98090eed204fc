/*
 * Finds the server company that belongs to a local profile, by INN first, then by name, then by
 * being the only one. Both sides go through the same key functions, so separators, outer spaces
 * and letter case do not prevent a match. Matching does not look at control digits; isValidInn()
 * checks those separately.
 */
#include "features/sync/domain/company_matching.h"

#include <array>

namespace tobrin {

namespace {

// The INN a company is compared by: normalised digits, else the text trimmed.
std::optional<QString> innKey(const std::optional<QString>& inn) {
    // "12-3456 7894" becomes "1234567894", while "12345" has the wrong length and is compared as
    // it stands.
    if (auto digits = normalizeServerInn(inn)) {
        return digits;
    }
    if (!inn) {
        return std::nullopt;
    }
    return inn->trimmed();
}

QString nameKey(const QString& name) { return name.trimmed().toLower(); }

template <std::size_t N>
int controlDigit(const QString& digits, const std::array<int, N>& weights) {
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i) {
        sum += (digits.at(static_cast<qsizetype>(i)).unicode() - u'0') * weights[i];
    }
    // A remainder of 10 becomes 0, so the result is always one digit.
    return sum % 11 % 10;
}

int digitAt(const QString& digits, qsizetype index) { return digits.at(index).unicode() - u'0'; }

}  // namespace

std::optional<QString> normalizeServerInn(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString digits;
    digits.reserve(text->size());
    for (const QChar c : *text) {
        // Only ASCII digits count; digits of other scripts are dropped like separators.
        if (c >= u'0' && c <= u'9') {
            digits.append(c);
        }
    }
    if (digits.size() != 10 && digits.size() != 12) {
        return std::nullopt;
    }
    return digits;
}

std::optional<CompanySummary> matchServerCompany(const QList<CompanySummary>& companies,
                                                 const std::optional<QString>& inn, const QString& name) {
    const std::optional<QString> key = innKey(inn);
    // A blank INN must not be used as a key, or it would match the first company whose INN is
    // blank too. The whole list is searched by INN before any name, so a later INN match wins over
    // an earlier name match.
    if (key && !key->isEmpty()) {
        for (const CompanySummary& company : companies) {
            const std::optional<QString> value = innKey(company.inn);
            if (value && *value == *key) {
                return company;
            }
        }
    }
    const QString wanted = nameKey(name);
    if (!wanted.isEmpty()) {
        for (const CompanySummary& company : companies) {
            if (nameKey(company.name) == wanted) {
                return company;
            }
        }
    }
    return std::nullopt;
}

std::optional<CompanySummary> resolveServerCompanyForLocalProfile(const QList<CompanySummary>& companies,
                                                                  const std::optional<QString>& inn,
                                                                  const QString& name) {
    if (auto match = matchServerCompany(companies, inn, name)) {
        return match;
    }
    // Accepted even though neither its INN nor its name matched.
    if (companies.size() == 1) {
        return companies.first();
    }
    return std::nullopt;
}

bool isValidInn(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty()) {
        return false;
    }
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    // For 1234567894 the weighted sum of the first nine digits is 279; 279 % 11 is 4, which equals
    // the last digit.
    if (digits.size() == 10) {
        static constexpr std::array<int, 9> kWeights{2, 4, 10, 3, 5, 9, 4, 6, 8};
        return controlDigit(digits, kWeights) == digitAt(digits, 9);
    }
    // The second control digit also covers the first. For 123456789047 the sums are 257 and 282,
    // giving 4 and 7.
    if (digits.size() == 12) {
        static constexpr std::array<int, 10> kFirst{7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
        static constexpr std::array<int, 11> kSecond{3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
        return controlDigit(digits, kFirst) == digitAt(digits, 10) &&
               controlDigit(digits, kSecond) == digitAt(digits, 11);
    }
    return false;
}

}  // namespace tobrin
