/*
 * Pins the application's colours, fonts and style sheet to literal values, from the raw colour
 * schemes up to the pixels of a drawn widget. The schemes and accent palettes are compared first,
 * then the themes that combine them, then what a theme hands to Qt as a palette, a style sheet and
 * fonts. Two helpers serve these checks: one finds a scheme colour by its role name, the other
 * reads a single pixel of a rendered widget. Colours are written as 0xAARRGGBB, so a deliberate
 * change of a theme colour has to be repeated here.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "core/theme/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/theme/color_scheme.h"
#include "platform/widgets/toggle_switch.h"

namespace tobrin {
namespace {

// Searches the name and member-pointer pairs of colorRoles(), so the table below can address roles
// by text. qstrcmp compares the characters, not the pointers.
QRgb roleOf(const ColorScheme& scheme, const char* name) {
    for (const auto& [roleName, member] : colorRoles()) {
        if (qstrcmp(roleName, name) == 0) {
            return scheme.*member;
        }
    }
    // ADD_FAILURE records the failure and goes on, which a function with a return value needs, as
    // the fatal macros return void. The 0 returned has alpha 0 and so equals no expected colour in
    // the table.
    ADD_FAILURE() << "no role " << name;
    return 0;
}

TEST(ColorScheme, OwnRolesOverrideTheTonalSpotScheme) {
    struct Row {
        const char* role;
        QRgb light;
        QRgb dark;
    };
    const Row rows[] = {
        {"primary", 0xFF2563EB, 0xFF4F8DF7},
        {"onPrimary", 0xFFFFFFFF, 0xFFFFFFFF},
        {"primaryContainer", 0xFFEAF1FE, 0xFF16243B},
        {"onPrimaryContainer", 0xFF1E40AF, 0xFF7FB0FF},
        {"surface", 0xFFFFFFFF, 0xFF181C23},
        {"onSurface", 0xFF0F172A, 0xFFEEF2F7},
        {"surfaceContainerLowest", 0xFFFFFFFF, 0xFF0B0D10},
        {"surfaceContainerLow", 0xFFF7F9FC, 0xFF14181E},
        {"surfaceContainer", 0xFFF1F4F8, 0xFF1C2128},
        {"surfaceContainerHigh", 0xFFEAEEF3, 0xFF232932},
        {"surfaceContainerHighest", 0xFFE6EBF1, 0xFF2A313B},
        {"onSurfaceVariant", 0xFF64748B, 0xFF9AA7B8},
        {"outline", 0xFFDDE3EA, 0xFF2A313B},
        {"outlineVariant", 0xFFE6EBF1, 0xFF232932},
        {"error", 0xFFC0392B, 0xFFF87171},
        {"onError", 0xFFFFFFFF, 0xFF2A1414},
        {"inverseSurface", 0xFF0F172A, 0xFFEEF2F7},
        {"onInverseSurface", 0xFFEEF2F7, 0xFF0F172A},
        // Seeded roles that later screens use keep the tonal-spot values of FF2563EB.
        {"secondary", 0xFF595E72, 0xFFC1C5DD},
        {"secondaryContainer", 0xFFDDE1F9, 0xFF414659},
        {"tertiary", 0xFF745470, 0xFFE2BBDB},
        {"onTertiary", 0xFFFFFFFF, 0xFF422741},
        {"tertiaryContainer", 0xFFFFD6F8, 0xFF5A3D58},
        {"onTertiaryContainer", 0xFF5A3D58, 0xFFFFD6F8},
        {"errorContainer", 0xFFFFDAD6, 0xFF93000A},
        {"inversePrimary", 0xFFB4C5FF, 0xFF4B5C92},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(roleOf(ColorScheme::light(), row.role), row.light) << row.role;
        EXPECT_EQ(roleOf(ColorScheme::dark(), row.role), row.dark) << row.role;
    }
    EXPECT_FALSE(ColorScheme::light().isDark());
    EXPECT_TRUE(ColorScheme::dark().isDark());
    // Every role has a colour; none was left unset.
    for (const auto& [name, member] : colorRoles()) {
        // A role left at zero would have alpha 0 and fail here. The loop walks colorRoles()
        // itself, so it also reaches roles that the table above does not list.
        EXPECT_EQ(qAlpha(ColorScheme::light().*member), 255) << name;
        EXPECT_EQ(qAlpha(ColorScheme::dark().*member), 255) << name;
    }
}

TEST(AppColors, AccentTablesOfBothThemes) {
    const AppColors& light = AppColors::light();
    const AppColors& dark = AppColors::dark();
    // The parentheses around AppAccent{...} keep the preprocessor from splitting the macro
    // argument at the commas inside the braces.
    EXPECT_EQ(light.orange, (AppAccent{0xFFEA580C, 0xFFFDEDE3, 0xFF9A3412}));
    EXPECT_EQ(dark.orange, (AppAccent{0xFFFB8C4B, 0xFF2A1A10, 0xFFFDBA8A}));
    EXPECT_EQ(light.warning, (AppAccent{0xFFB45309, 0xFFFEF3E2, 0xFF92400E}));
    EXPECT_EQ(dark.warning, (AppAccent{0xFFFBBF24, 0xFF2C2310, 0xFFFCD34D}));
    EXPECT_EQ(light.slate, (AppAccent{0xFF64748B, 0xFFEEF2F7, 0xFF334155}));
    EXPECT_EQ(dark.danger, (AppAccent{0xFFF87171, 0xFF2A1414, 0xFFFCA5A5}));
    EXPECT_EQ(light.green, light.success);
    EXPECT_EQ(dark.green, dark.success);
    // These two repeat scheme values from the table above: F1F4F8 is the light surfaceContainer
    // and 2A313B the dark outline.
    EXPECT_EQ(light.surfaceMuted, 0xFFF1F4F8u);
    EXPECT_EQ(dark.border, 0xFF2A313Bu);
}

TEST(AppColors, OfFallsBackToTheBuiltInSetOfTheSchemeBrightness) {
    // With no palette given, the scheme's brightness decides which built-in set palette() returns.
    // The last two arguments are the page background and the message bar background.
    const AppTheme darkWithout(ColorScheme::dark(), std::nullopt, 0xFF0E1116, 0xFF232932);
    const AppTheme lightWithout(ColorScheme::light(), std::nullopt, 0xFFEEF2F7, 0xFF0F172A);
    EXPECT_EQ(darkWithout.palette().orange.main, 0xFFFB8C4Bu);
    EXPECT_EQ(lightWithout.palette().orange.main, 0xFFEA580Cu);

    // The theme is applied to the root only, and the lookup starts at the child, so it has to find
    // what was set on the ancestor. Applying a second theme must replace the first. The root owns
    // the child and deletes it.
    QWidget root;
    auto* child = new QWidget(&root);
    AppTheme::applyTo(&root, AppTheme::dark());
    EXPECT_EQ(AppColors::of(child), AppColors::dark());
    AppTheme::applyTo(&root, AppTheme::light());
    EXPECT_EQ(AppColors::of(child), AppColors::light());
}

TEST(AppColors, LerpIsChannelWise) {
    const AppColors& a = AppColors::light();
    const AppColors& b = AppColors::dark();
    // Both ends must be hit exactly, without rounding drift, because the whole palettes are
    // compared for equality.
    EXPECT_EQ(a.lerp(b, 0.0), a);
    EXPECT_EQ(a.lerp(b, 1.0), b);
    // Halves round up in each channel: EA and FB are 234 and 251, whose middle 242.5 becomes 243,
    // or F3; 0C and 4B are 12 and 75, giving 43.5 and so 44, or 2C.
    const AppColors mid = a.lerp(b, 0.5);
    // orange main: EA580C and FB8C4B
    EXPECT_EQ(mid.orange.main, qRgba(0xF3, 0x72, 0x2C, 0xFF));
    // Adding 1 before the integer division rounds halves up as well: (221 + 42 + 1) / 2 is 132, or
    // 84 in hex.
    EXPECT_EQ(mid.border, qRgba((0xDD + 0x2A + 1) / 2, (0xE3 + 0x31 + 1) / 2, (0xEA + 0x3B + 1) / 2, 0xFF));
    // Alpha is blended like the other channels, and colour is not weighted by it: 127.5 becomes
    // 128, or 80 in hex, in all four.
    EXPECT_EQ(lerpColor(0x00000000, 0xFFFFFFFF, 0.5), qRgba(0x80, 0x80, 0x80, 0x80));
    // Another kind of extension (none) leaves this palette.
    EXPECT_EQ(a.lerp(std::optional<AppColors>(), 0.7), a);
    EXPECT_EQ(AppAccent::lerp(a.teal, b.teal, 1.0), b.teal);
}

TEST(AppTheme, BuiltFromConstantsAndEqualWhenBuiltAgain) {
    // Equality has to go by content, since this is a separate object built from the same four
    // values.
    const AppTheme again(ColorScheme::light(), AppColors::light(), 0xFFEEF2F7, 0xFF0F172A);
    EXPECT_EQ(again, AppTheme::light());
    EXPECT_EQ(AppTheme::light().pageBackground(), 0xFFEEF2F7u);
    EXPECT_EQ(AppTheme::dark().pageBackground(), 0xFF0E1116u);
    EXPECT_EQ(AppTheme::light().messageBarBackground(), 0xFF0F172Au);
    EXPECT_EQ(AppTheme::dark().messageBarBackground(), 0xFF232932u);
    // The system mode is expected to resolve to the light theme; the dark one is requested
    // explicitly.
    EXPECT_EQ(AppTheme::forMode(ThemeMode::system), AppTheme::light());
    EXPECT_EQ(AppTheme::forMode(ThemeMode::dark), AppTheme::dark());
}

TEST(AppTheme, PaletteAndStyleSheetCarryTheRoles) {
    const AppTheme& dark = AppTheme::dark();
    const QPalette p = dark.qpalette();
    // Window takes the page background, while Base, Text and Highlight carry the scheme's surface,
    // onSurface and primary.
    EXPECT_EQ(p.color(QPalette::Window).rgba(), 0xFF0E1116u);
    EXPECT_EQ(p.color(QPalette::Base).rgba(), 0xFF181C23u);
    EXPECT_EQ(p.color(QPalette::Text).rgba(), 0xFFEEF2F7u);
    EXPECT_EQ(p.color(QPalette::Highlight).rgba(), 0xFF4F8DF7u);
    const QString css = dark.styleSheet();
    // The search is case-sensitive, so the style sheet must write its colours as lower-case hex
    // without alpha.
    EXPECT_TRUE(css.contains(QStringLiteral("#4f8df7"))) << "primary";
    EXPECT_TRUE(css.contains(QStringLiteral("#2a313b"))) << "border";
    EXPECT_TRUE(css.contains(QStringLiteral("border-radius: 14px"))) << "cards";
}

TEST(AppTheme, TextStylesFollowTheTypeScale) {
    const AppTheme& light = AppTheme::light();
    EXPECT_EQ(light.font(TextStyle::titleLarge).weight(), QFont::Bold);
    // At 1/64 px steps, -0.2 is stored as -12/64 or -13/64, that is -0.1875 or about -0.203; both
    // lie within the tolerance.
    EXPECT_NEAR(light.font(TextStyle::titleLarge).letterSpacing(), -0.2, 0.02);  // QFont keeps 1/64 px
    EXPECT_EQ(light.font(TextStyle::labelMedium).weight(), QFont::DemiBold);
    // The small styles use the muted colour, 64748B being the light onSurfaceVariant, while body
    // text uses onSurface.
    EXPECT_EQ(light.textColor(TextStyle::labelSmall), light.variantText());
    EXPECT_EQ(light.textColor(TextStyle::bodyMedium), light.scheme().onSurface);
    EXPECT_EQ(light.textColor(TextStyle::bodySmall), 0xFF64748Bu);
}

// Takes the point in logical coordinates and scales it to the image's physical pixels: at a ratio
// of 2, (12, 16) reads pixel (24, 32). Polishing first lets the style take effect before grab()
// renders the widget, which need not be shown.
QRgb pixelAt(QWidget& widget, QPoint point) {
    widget.ensurePolished();
    const QImage image = widget.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixel(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio));
}

TEST(ToggleSwitch, ThumbAndTrackTakeTheThemeColours) {
    struct Case {
        const AppTheme* theme;
        bool on;
        QRgb thumb;
        QRgb track;
    };
    // The table keeps the addresses of the themes, so the accessors must return references to
    // objects that outlive it.
    const Case cases[] = {
        {&AppTheme::light(), false, 0xFFFFFFFF, 0xFFE6EBF1},
        {&AppTheme::dark(), false, 0xFF9AA7B8, 0xFF2A313B},
        {&AppTheme::light(), true, 0xFFFFFFFF, 0xFF2563EB},
        {&AppTheme::dark(), true, 0xFFFFFFFF, 0xFF4F8DF7},
    };
    for (const Case& c : cases) {
        QWidget root;
        auto* toggle = new ToggleSwitch(&root);
        toggle->setChecked(c.on);
        AppTheme::applyTo(&root, *c.theme);
        // The size must be set before thumbCenter() is read and the widget is grabbed, as the
        // fixed track points below count on it.
        toggle->resize(toggle->sizeHint());
        // The reported colour and the painted one are checked separately, so the accessor cannot
        // drift from the drawing.
        EXPECT_EQ(toggle->thumbColor(), c.thumb);
        EXPECT_EQ(pixelAt(*toggle, toggle->thumbCenter()), c.thumb);
        // The track between the thumb and the far end.
        const QPoint track = c.on ? QPoint(12, 16) : QPoint(38, 16);
        // When on, the thumb sits at the right and x = 12 is bare track; when off it sits at the
        // left and x = 38 is.
        EXPECT_EQ(pixelAt(*toggle, track), c.track) << c.theme->isDark() << c.on;
    }
}

}  // namespace
}  // namespace tobrin
