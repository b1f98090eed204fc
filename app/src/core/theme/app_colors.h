#pragma once

#include <QColor>
#include <QRgb>

#include <optional>

class QWidget;

namespace tobrin {

// One accent: the colour itself, a soft background tint of it and a strong foreground for text on the
// soft colour. All 32-bit ARGB.
struct AppAccent {
    QRgb main = 0;
    QRgb soft = 0;
    QRgb strong = 0;

    static AppAccent lerp(const AppAccent& a, const AppAccent& b, double t);
    bool operator==(const AppAccent&) const = default;
};

// Channel-wise linear interpolation of two ARGB colours (t = 0 gives a, t = 1 gives b).
QRgb lerpColor(QRgb a, QRgb b, double t);

// The application's own palette beside the standard colour roles: eight accents that colour-code
// document types, statuses and severities, a muted surface for banners and a border colour.
struct AppColors {
    AppAccent orange;
    AppAccent teal;
    AppAccent blue;
    AppAccent green;
    AppAccent slate;
    AppAccent success;
    AppAccent warning;
    AppAccent danger;
    QRgb surfaceMuted = 0;
    QRgb border = 0;

    static const AppColors& light();
    static const AppColors& dark();

    // The palette of the theme in effect at `place`; never fails.
    static AppColors of(const QWidget* place);
    AppColors lerp(const AppColors& other, double t) const;
    // Against a theme's extension slot: another kind of extension (none here) leaves this palette.
    AppColors lerp(const std::optional<AppColors>& other, double t) const;

    bool operator==(const AppColors&) const = default;
};

}  // namespace tobrin
