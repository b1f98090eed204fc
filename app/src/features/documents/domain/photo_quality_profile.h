#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tobrin {

// How far new photos are reduced: the longest side and the JPEG quality. Stored in the setting
// "photo_quality_profile".
enum class PhotoQualityProfile { economy, standard, original };

inline constexpr std::array<PhotoQualityProfile, 3> kAllPhotoQualityProfiles = {
    PhotoQualityProfile::economy, PhotoQualityProfile::standard, PhotoQualityProfile::original};

QString storageText(PhotoQualityProfile profile);
// The profile whose storage text equals `text` exactly; anything else, and none, gives standard.
PhotoQualityProfile photoQualityProfileFromStorage(const std::optional<QString>& text);
// 1600, 2048 or none (no reduction).
std::optional<int> maxDimension(PhotoQualityProfile profile);
// 75, 80 or 92.
int imageQuality(PhotoQualityProfile profile);

}  // namespace tobrin
