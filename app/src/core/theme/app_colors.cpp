/*
 * Holds the light and dark palettes as constants and blends palettes channel by channel. A blend
 * runs from a whole palette down through its accents to single colours, where lerpChannel does the
 * arithmetic. Lookup by widget goes through AppTheme, which falls back on the two constant sets
 * here when a theme carries no palette.
 */
#include "core/theme/app_colors.h"

#include <cmath>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

int lerpChannel(int a, int b, double t) {
    // Rounds to the nearest step, where a bare cast would cut towards zero: 37 to 255 at t = 0.08
    // is 54.44, so 54. t is not clamped, so callers keep it within 0 to 1.
    return static_cast<int>(std::lround(a + (b - a) * t));
}

}  // namespace

QRgb lerpColor(QRgb a, QRgb b, double t) {
    return qRgba(lerpChannel(qRed(a), qRed(b), t), lerpChannel(qGreen(a), qGreen(b), t),
                 lerpChannel(qBlue(a), qBlue(b), t), lerpChannel(qAlpha(a), qAlpha(b), t));
}

AppAccent AppAccent::lerp(const AppAccent& a, const AppAccent& b, double t) {
    return {lerpColor(a.main, b.main, t), lerpColor(a.soft, b.soft, t), lerpColor(a.strong, b.strong, t)};
}

const AppColors& AppColors::light() {
    static const AppColors colors{
        .orange = {0xFFEA580C, 0xFFFDEDE3, 0xFF9A3412},
        .teal = {0xFF0D9488, 0xFFE0F4F1, 0xFF115E59},
        .blue = {0xFF2563EB, 0xFFEAF1FE, 0xFF1E40AF},
        .green = {0xFF16A34A, 0xFFE6F6EC, 0xFF15803D},
        .slate = {0xFF64748B, 0xFFEEF2F7, 0xFF334155},
        .success = {0xFF16A34A, 0xFFE6F6EC, 0xFF15803D},
        .warning = {0xFFB45309, 0xFFFEF3E2, 0xFF92400E},
        .danger = {0xFFC0392B, 0xFFFDEDE3, 0xFF991B1B},
        .surfaceMuted = 0xFFF1F4F8,
        .border = 0xFFDDE3EA,
    };
    return colors;
}

const AppColors& AppColors::dark() {
    static const AppColors colors{
        .orange = {0xFFFB8C4B, 0xFF2A1A10, 0xFFFDBA8A},
        .teal = {0xFF2DD4BF, 0xFF122A26, 0xFF7DE7D6},
        .blue = {0xFF4F8DF7, 0xFF16243B, 0xFF7FB0FF},
        .green = {0xFF4ADE80, 0xFF122A1C, 0xFF86EFAC},
        .slate = {0xFF9AA7B8, 0xFF232932, 0xFFC2CBD6},
        .success = {0xFF4ADE80, 0xFF122A1C, 0xFF86EFAC},
        .warning = {0xFFFBBF24, 0xFF2C2310, 0xFFFCD34D},
        .danger = {0xFFF87171, 0xFF2A1414, 0xFFFCA5A5},
        .surfaceMuted = 0xFF14181E,
        .border = 0xFF2A313B,
    };
    return colors;
}

AppColors AppColors::of(const QWidget* place) {
    return AppTheme::of(place).palette();
}

AppColors AppColors::lerp(const AppColors& other, double t) const {
    // The list is positional, so it must follow the order in which AppColors declares its fields;
    // two swapped accents would still compile.
    return {
        AppAccent::lerp(orange, other.orange, t),       AppAccent::lerp(teal, other.teal, t),
        AppAccent::lerp(blue, other.blue, t),           AppAccent::lerp(green, other.green, t),
        AppAccent::lerp(slate, other.slate, t),         AppAccent::lerp(success, other.success, t),
        AppAccent::lerp(warning, other.warning, t),     AppAccent::lerp(danger, other.danger, t),
        lerpColor(surfaceMuted, other.surfaceMuted, t), lerpColor(border, other.border, t),
    };
}

AppColors AppColors::lerp(const std::optional<AppColors>& other, double t) const {
    // Without another palette the result is this one, whatever t is.
    return other.has_value() ? lerp(*other, t) : *this;
}

}  // namespace tobrin
