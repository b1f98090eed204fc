/*
 * Translates each photo quality profile to its stored text, its size limit and its JPEG quality,
 * and reads a stored text back by comparing it with the text of each profile. The switches have no
 * default label, so a compiler can warn when a new enumerator lacks a case.
 */
#include "features/documents/domain/photo_quality_profile.h"

namespace tobrin {

QString storageText(PhotoQualityProfile profile) {
    switch (profile) {
        case PhotoQualityProfile::economy:
            return QStringLiteral("economy");
        case PhotoQualityProfile::standard:
            return QStringLiteral("standard");
        case PhotoQualityProfile::original:
            return QStringLiteral("original");
    }
    // Reached only by a value outside the enumerators; it then counts as standard, as in the two
    // functions below.
    return QStringLiteral("standard");
}

PhotoQualityProfile photoQualityProfileFromStorage(const std::optional<QString>& text) {
    if (text) {
        for (const PhotoQualityProfile profile : kAllPhotoQualityProfiles) {
            // Case and spaces count: "Economy" matches nothing and ends as standard.
            if (storageText(profile) == *text) {
                return profile;
            }
        }
    }
    return PhotoQualityProfile::standard;
}

std::optional<int> maxDimension(PhotoQualityProfile profile) {
    switch (profile) {
        case PhotoQualityProfile::economy:
            return 1600;
        case PhotoQualityProfile::standard:
            return 2048;
        case PhotoQualityProfile::original:
            // No limit at all, which callers must tell apart from a number.
            return std::nullopt;
    }
    return 2048;
}

int imageQuality(PhotoQualityProfile profile) {
    switch (profile) {
        case PhotoQualityProfile::economy:
            return 75;
        case PhotoQualityProfile::standard:
            return 80;
        case PhotoQualityProfile::original:
            return 92;
    }
    return 80;
}

}  // namespace tobrin
