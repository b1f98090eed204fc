#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

#include <optional>

#include "core/theme/app_colors.h"
#include "core/theme/color_scheme.h"

class QWidget;

namespace tobrin {

// The toolkit's three theme modes; the application uses light and dark, and system shows light.
enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);

// The text styles of the Material type scale that the screens use.
enum class TextStyle {
    titleLarge,
    titleMedium,
    titleSmall,
    labelLarge,
    labelMedium,
    labelSmall,
    bodyLarge,
    bodyMedium,
    bodySmall
};

// One of the two visual themes: the colour scheme, the application palette (`AppColors`, the theme's
// single extension), the page and message-bar backgrounds, text styles and the settings of the
// standard controls, applied as one QPalette and one style sheet.
class AppTheme {
  public:
    static const AppTheme& light();
    static const AppTheme& dark();
    static const AppTheme& forMode(ThemeMode mode);

    AppTheme(ColorScheme scheme, std::optional<AppColors> extension, QRgb pageBackground,
             QRgb messageBarBackground);

    const ColorScheme& scheme() const { return scheme_; }
    bool isDark() const { return scheme_.isDark(); }
    const std::optional<AppColors>& extension() const { return extension_; }
    // The extension, or the built-in set of the scheme's brightness when the theme carries none.
    AppColors palette() const;
    QRgb pageBackground() const { return pageBackground_; }
    QRgb messageBarBackground() const { return messageBarBackground_; }
    QRgb messageBarText() const { return 0xFFEEF2F7; }
    // Secondary text: onSurfaceVariant.
    QRgb variantText() const { return scheme_.onSurfaceVariant; }
    // The switch thumb when off: white in the light theme, the variant text colour in the dark one.
    QRgb switchThumbOff() const { return isDark() ? variantText() : 0xFFFFFFFF; }

    QFont font(TextStyle style) const;
    QRgb textColor(TextStyle style) const;

    QPalette qpalette() const;
    QString styleSheet() const;

    // The theme in effect at `place`: the nearest one applied to it or a parent, else the application's.
    static const AppTheme& of(const QWidget* place);
    // Applies the theme to `root` and everything below it.
    static void applyTo(QWidget* root, const AppTheme& theme);
    // Applies the theme to the whole application (palette, style sheet, and the default for `of`).
    static void applyToApplication(const AppTheme& theme);

    bool operator==(const AppTheme&) const = default;

  private:
    ColorScheme scheme_;
    std::optional<AppColors> extension_;
    QRgb pageBackground_;
    QRgb messageBarBackground_;
};

// "#RRGGBB" or "rgba(r, g, b, a)" for style sheets.
QString cssColor(QRgb color);
QString cssColor(QRgb color, double opacity);

}  // namespace tobrin
