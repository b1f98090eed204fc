#include "core/theme/color_scheme.h"

namespace tobrin {

const ColorScheme& ColorScheme::light() {
    static const ColorScheme scheme = [] {
        ColorScheme s;
        s.brightness = Brightness::light;
        s.primary = 0xFF2563EB;             // tonal spot: FF4B5C92
        s.onPrimary = 0xFFFFFFFF;           // tonal spot: FFFFFFFF
        s.primaryContainer = 0xFFEAF1FE;    // tonal spot: FFDBE1FF
        s.onPrimaryContainer = 0xFF1E40AF;  // tonal spot: FF324478
        s.primaryFixed = 0xFFDBE1FF;
        s.primaryFixedDim = 0xFFB4C5FF;
        s.onPrimaryFixed = 0xFF00174B;
        s.onPrimaryFixedVariant = 0xFF324478;
        s.secondary = 0xFF595E72;
        s.onSecondary = 0xFFFFFFFF;
        s.secondaryContainer = 0xFFDDE1F9;
        s.onSecondaryContainer = 0xFF414659;
        s.secondaryFixed = 0xFFDDE1F9;
        s.secondaryFixedDim = 0xFFC1C5DD;
        s.onSecondaryFixed = 0xFF161B2C;
        s.onSecondaryFixedVariant = 0xFF414659;
        s.tertiary = 0xFF745470;
        s.onTertiary = 0xFFFFFFFF;
        s.tertiaryContainer = 0xFFFFD6F8;
        s.onTertiaryContainer = 0xFF5A3D58;
        s.tertiaryFixed = 0xFFFFD6F8;
        s.tertiaryFixedDim = 0xFFE2BBDB;
        s.onTertiaryFixed = 0xFF2B122B;
        s.onTertiaryFixedVariant = 0xFF5A3D58;
        s.error = 0xFFC0392B;    // tonal spot: FFBA1A1A
        s.onError = 0xFFFFFFFF;  // tonal spot: FFFFFFFF
        s.errorContainer = 0xFFFFDAD6;
        s.onErrorContainer = 0xFF93000A;
        s.surface = 0xFFFFFFFF;    // tonal spot: FFFAF8FF
        s.onSurface = 0xFF0F172A;  // tonal spot: FF1A1B21
        s.surfaceDim = 0xFFDAD9E0;
        s.surfaceBright = 0xFFFAF8FF;
        s.surfaceContainerLowest = 0xFFFFFFFF;   // tonal spot: FFFFFFFF
        s.surfaceContainerLow = 0xFFF7F9FC;      // tonal spot: FFF4F3FA
        s.surfaceContainer = 0xFFF1F4F8;         // tonal spot: FFEEEDF4
        s.surfaceContainerHigh = 0xFFEAEEF3;     // tonal spot: FFE8E7EF
        s.surfaceContainerHighest = 0xFFE6EBF1;  // tonal spot: FFE3E2E9
        s.onSurfaceVariant = 0xFF64748B;         // tonal spot: FF45464F
        s.outline = 0xFFDDE3EA;                  // tonal spot: FF757680
        s.outlineVariant = 0xFFE6EBF1;           // tonal spot: FFC5C6D0
        s.inverseSurface = 0xFF0F172A;           // tonal spot: FF2F3036
        s.onInverseSurface = 0xFFEEF2F7;         // tonal spot: FFF1F0F7
        s.inversePrimary = 0xFFB4C5FF;
        s.shadow = 0xFF000000;
        s.scrim = 0xFF000000;
        s.surfaceTint = 0xFF4B5C92;
        return s;
    }();
    return scheme;
}

const ColorScheme& ColorScheme::dark() {
    static const ColorScheme scheme = [] {
        ColorScheme s;
        s.brightness = Brightness::dark;
        s.primary = 0xFF4F8DF7;             // tonal spot: FFB4C5FF
        s.onPrimary = 0xFFFFFFFF;           // tonal spot: FF1A2D60
        s.primaryContainer = 0xFF16243B;    // tonal spot: FF324478
        s.onPrimaryContainer = 0xFF7FB0FF;  // tonal spot: FFDBE1FF
        s.primaryFixed = 0xFFDBE1FF;
        s.primaryFixedDim = 0xFFB4C5FF;
        s.onPrimaryFixed = 0xFF00174B;
        s.onPrimaryFixedVariant = 0xFF324478;
        s.secondary = 0xFFC1C5DD;
        s.onSecondary = 0xFF2B3042;
        s.secondaryContainer = 0xFF414659;
        s.onSecondaryContainer = 0xFFDDE1F9;
        s.secondaryFixed = 0xFFDDE1F9;
        s.secondaryFixedDim = 0xFFC1C5DD;
        s.onSecondaryFixed = 0xFF161B2C;
        s.onSecondaryFixedVariant = 0xFF414659;
        s.tertiary = 0xFFE2BBDB;
        s.onTertiary = 0xFF422741;
        s.tertiaryContainer = 0xFF5A3D58;
        s.onTertiaryContainer = 0xFFFFD6F8;
        s.tertiaryFixed = 0xFFFFD6F8;
        s.tertiaryFixedDim = 0xFFE2BBDB;
        s.onTertiaryFixed = 0xFF2B122B;
        s.onTertiaryFixedVariant = 0xFF5A3D58;
        s.error = 0xFFF87171;    // tonal spot: FFFFB4AB
        s.onError = 0xFF2A1414;  // tonal spot: FF690005
        s.errorContainer = 0xFF93000A;
        s.onErrorContainer = 0xFFFFDAD6;
        s.surface = 0xFF181C23;    // tonal spot: FF121318
        s.onSurface = 0xFFEEF2F7;  // tonal spot: FFE3E2E9
        s.surfaceDim = 0xFF121318;
        s.surfaceBright = 0xFF38393F;
        s.surfaceContainerLowest = 0xFF0B0D10;   // tonal spot: FF0D0E13
        s.surfaceContainerLow = 0xFF14181E;      // tonal spot: FF1A1B21
        s.surfaceContainer = 0xFF1C2128;         // tonal spot: FF1E1F25
        s.surfaceContainerHigh = 0xFF232932;     // tonal spot: FF292A2F
        s.surfaceContainerHighest = 0xFF2A313B;  // tonal spot: FF34343A
        s.onSurfaceVariant = 0xFF9AA7B8;         // tonal spot: FFC5C6D0
        s.outline = 0xFF2A313B;                  // tonal spot: FF8F909A
        s.outlineVariant = 0xFF232932;           // tonal spot: FF45464F
        s.inverseSurface = 0xFFEEF2F7;           // tonal spot: FFE3E2E9
        s.onInverseSurface = 0xFF0F172A;         // tonal spot: FF2F3036
        s.inversePrimary = 0xFF4B5C92;
        s.shadow = 0xFF000000;
        s.scrim = 0xFF000000;
        s.surfaceTint = 0xFFB4C5FF;
        return s;
    }();
    return scheme;
}
const std::array<std::pair<const char*, ColorRoleMember>, kColorRoleCount>& colorRoles() {
#define TOBRIN_ROLE_ENTRY(role) std::pair<const char*, ColorRoleMember>{#role, &ColorScheme::role},
    static const std::array<std::pair<const char*, ColorRoleMember>, kColorRoleCount> roles{
        {TOBRIN_COLOR_ROLES(TOBRIN_ROLE_ENTRY)}};
#undef TOBRIN_ROLE_ENTRY
    return roles;
}

}  // namespace tobrin
