/*
 * Turns one `companies` row into a CompanyProfile and maps logo shapes to and from their stored
 * texts. fromMap() reads the required texts first, then the optional columns with their older
 * fallbacks, and checks both timestamps last. A malformed row throws on the way, so a caller does
 * not receive a partly filled profile.
 */
#include "features/company_branding/domain/company_profile.h"

#include <array>

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "core/time/local_date_time.h"

namespace tobrin {
namespace {

// The order must match the enumerators of CompanyLogoType, because the position serves as the enum
// value in both directions: `vertical` is 2, and its text stands at index 2.
constexpr std::array<const char*, 4> kLogoTypes = {"square", "horizontal", "vertical", "unknown"};

// NULL fails here like any other value that is not text, while an empty text is accepted.
QString requiredText(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (!value.isText()) {
        throw FormatError(QStringLiteral("Column '%1' of companies must be text").arg(column));
    }
    return value.toText();
}

// The first column when it is not NULL, else the second (an empty text is taken as it is).
std::optional<QString> textOrFallback(const SqlRow& row, const QString& column, const QString& fallback) {
    const std::optional<QString> value = row.optionalText(column);
    return value ? value : row.optionalText(fallback);
}

// Keeps nothing of the value: the parse runs for its failure on malformed text alone, since
// CompanyProfile has no member for the timestamps.
void requireDateTime(const SqlRow& row, const QString& column) {
    const SqlValue& value = row.value(column);
    if (!value.isText()) {
        throw FormatError(QStringLiteral("Column '%1' of companies must be a date-time").arg(column));
    }
    LocalDateTime::parse(value.toText());
}

// An integer 1 means active and any other integer, such as 0 or 2, inactive. NULL counts as
// inactive too, but a text "1" is an error.
bool activeFlag(const SqlRow& row) {
    const SqlValue& value = row.value(QStringLiteral("is_active"));
    if (value.isNull()) {
        return false;
    }
    if (!value.isInteger()) {
        throw FormatError(QStringLiteral("Column 'is_active' of companies must be an integer"));
    }
    return value.toInt64() == 1;
}

}  // namespace

QString storageText(CompanyLogoType type) {
    return QString::fromLatin1(kLogoTypes[static_cast<std::size_t>(type)]);
}

CompanyLogoType companyLogoTypeFromStorage(const std::optional<QString>& text) {
    if (text) {
        for (std::size_t i = 0; i < kLogoTypes.size(); ++i) {
            if (*text == QLatin1String(kLogoTypes[i])) {
                return static_cast<CompanyLogoType>(i);
            }
        }
    }
    return CompanyLogoType::unknown;
}

CompanyProfile CompanyProfile::fromMap(const SqlRow& row, const AppPaths& paths) {
    CompanyProfile profile;
    profile.id = requiredText(row, QStringLiteral("id"));
    profile.name = requiredText(row, QStringLiteral("name"));
    profile.inn = textOrFallback(row, QStringLiteral("inn"), QStringLiteral("registration_number"));
    profile.address = row.optionalText(QStringLiteral("address"));
    profile.phone = row.optionalText(QStringLiteral("phone"));
    profile.email = row.optionalText(QStringLiteral("email"));
    profile.website = row.optionalText(QStringLiteral("website"));
    profile.logoOriginalPath = paths.resolveOrNull(row.optionalText(QStringLiteral("logo_original_path")));
    // The fallback is chosen before resolving, so a path from the older `logo_path` becomes
    // absolute in the same way.
    profile.logoOptimizedPath = paths.resolveOrNull(
        textOrFallback(row, QStringLiteral("logo_optimized_path"), QStringLiteral("logo_path")));
    profile.logoType = companyLogoTypeFromStorage(row.optionalText(QStringLiteral("logo_type")));
    profile.brandPrimaryColor =
        textOrFallback(row, QStringLiteral("brand_primary_color"), QStringLiteral("primary_color"));
    profile.brandAccentColor =
        textOrFallback(row, QStringLiteral("brand_accent_color"), QStringLiteral("secondary_color"));
    profile.isActive = activeFlag(row);
    profile.orgId = row.optionalText(QStringLiteral("org_id"));
    // Both an empty id and `local-default` become none, so callers need to test nothing but the
    // optional.
    if (profile.orgId && (profile.orgId->isEmpty() || *profile.orgId == QLatin1String("local-default"))) {
        profile.orgId.reset();
    }
    requireDateTime(row, QStringLiteral("created_at"));
    requireDateTime(row, QStringLiteral("updated_at"));
    return profile;
}

}  // namespace tobrin
