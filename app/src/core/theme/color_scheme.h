#pragma once

#include <QRgb>

#include <array>
#include <utility>

namespace tobrin {

enum class Brightness { light, dark };

// The colour roles of the Material Design 3 colour system. Both schemes are the tonal-spot scheme of
// the seed colour FF2563EB for their brightness, with the application's own values for 18 roles.
// clang-format off
#define TOBRIN_COLOR_ROLES(X) \
    X(primary) X(onPrimary) X(primaryContainer) X(onPrimaryContainer) X(primaryFixed) X(primaryFixedDim) \
    X(onPrimaryFixed) X(onPrimaryFixedVariant) X(secondary) X(onSecondary) X(secondaryContainer) X(onSecondaryContainer) \
    X(secondaryFixed) X(secondaryFixedDim) X(onSecondaryFixed) X(onSecondaryFixedVariant) X(tertiary) X(onTertiary) \
    X(tertiaryContainer) X(onTertiaryContainer) X(tertiaryFixed) X(tertiaryFixedDim) X(onTertiaryFixed) X(onTertiaryFixedVariant) \
    X(error) X(onError) X(errorContainer) X(onErrorContainer) X(surface) X(onSurface) \
    X(surfaceDim) X(surfaceBright) X(surfaceContainerLowest) X(surfaceContainerLow) X(surfaceContainer) X(surfaceContainerHigh) \
    X(surfaceContainerHighest) X(onSurfaceVariant) X(outline) X(outlineVariant) X(inverseSurface) X(onInverseSurface) \
    X(inversePrimary) X(shadow) X(scrim) X(surfaceTint)
// clang-format on

struct ColorScheme {
    Brightness brightness = Brightness::light;
#define TOBRIN_DECLARE_ROLE(role) QRgb role = 0;
    TOBRIN_COLOR_ROLES(TOBRIN_DECLARE_ROLE)
#undef TOBRIN_DECLARE_ROLE

    static const ColorScheme& light();
    static const ColorScheme& dark();

    bool isDark() const {
        return brightness == Brightness::dark;
    }
    bool operator==(const ColorScheme&) const = default;
};

#define TOBRIN_COUNT_ROLE(role) +1
inline constexpr int kColorRoleCount = 0 TOBRIN_COLOR_ROLES(TOBRIN_COUNT_ROLE);
#undef TOBRIN_COUNT_ROLE

// Every role by name, for lookups and for checks over the whole scheme.
using ColorRoleMember = QRgb ColorScheme::*;
const std::array<std::pair<const char*, ColorRoleMember>, kColorRoleCount>& colorRoles();

}  // namespace tobrin
