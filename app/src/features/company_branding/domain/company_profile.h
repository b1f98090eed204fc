#pragma once

#include <QString>

#include <optional>

#include "core/database/sql_row.h"

namespace tobrin {

class AppPaths;

// The shape of a company logo.
enum class CompanyLogoType { square, horizontal, vertical, unknown };

// "square", "horizontal", "vertical", "unknown".
QString storageText(CompanyLogoType type);
// The type whose storage text equals `text` exactly (case-sensitive); `unknown` for any other text and
// for none.
CompanyLogoType companyLogoTypeFromStorage(const std::optional<QString>& text);

// An organisation that issues documents, read from one row of `companies`. The logo paths are absolute
// (resolved from their stored relative form); the colours are texts such as "#071B3A".
struct CompanyProfile {
    QString id;
    QString name;
    std::optional<QString> inn;
    std::optional<QString> address;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> website;
    std::optional<QString> logoOriginalPath;
    std::optional<QString> logoOptimizedPath;
    CompanyLogoType logoType = CompanyLogoType::unknown;
    std::optional<QString> brandPrimaryColor;
    std::optional<QString> brandAccentColor;
    bool isActive = false;
    // The server organisation whose company the profile is; none for a profile of this device only.
    std::optional<QString> orgId;

    // Reads a `companies` row. The older columns stand in where the newer ones are NULL: `inn` falls back
    // to `registration_number`, `logo_optimized_path` to `logo_path`, `brand_primary_color` to
    // `primary_color` and `brand_accent_color` to `secondary_color`. Throws FormatError when `id` or
    // `name` is not text, `is_active` is neither an integer nor NULL, or `created_at` or `updated_at` is
    // not a date-time.
    static CompanyProfile fromMap(const SqlRow& row, const AppPaths& paths);

    friend bool operator==(const CompanyProfile&, const CompanyProfile&) = default;
};

}  // namespace tobrin
