/*
 * Turns a colour scheme and palette into a QPalette and a style sheet, and puts them on the whole
 * application or on one part of the widget tree. The application's theme is kept as a pointer to a
 * built-in theme, while a part's theme is kept as a property on its root widget, which `of` finds
 * by walking up the parents. Both apply functions record the theme before they touch palette or
 * style sheet, so code that runs on the resulting change events already gets the new one from
 * `of`. Fonts, label rules and text colours draw on the same small table of text styles.
 */
#include "core/theme/app_theme.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

namespace tobrin {

namespace {

// Dynamic property on the root of a themed part: true for dark, false for light. An unset property
// reads as an invalid QVariant, which keeps "no theme here" apart from "light".
constexpr const char* kThemeProperty = "tobrinThemeDark";

// Gives a reference to the pointer itself so that applyToApplication can reassign it. It points
// only at the static light and dark themes, so it cannot dangle, and it starts as light.
const AppTheme*& applicationTheme() {
    static const AppTheme* theme = &AppTheme::light();
    return theme;
}

// Whether a theme was ever applied to a part of the widget tree: until then every widget is in the
// application's theme, and `of` need not ask each parent up to the window (a look-up by name each).
bool& themeAppliedToPart() {
    // Set by the first applyTo and not cleared again, so from then on `of` walks the parents.
    static bool applied = false;
    return applied;
}

// Size in pixels, weight and letter spacing in pixels; zero spacing means that the base font's own
// is kept.
struct StyleLook {
    int pixelSize;
    QFont::Weight weight;
    double letterSpacing;
};

// The one source of sizes and weights for both font() and the label rules in styleSheet(), so
// painted text and labels agree.
StyleLook lookOf(TextStyle style) {
    switch (style) {
        case TextStyle::titleLarge:
            return {22, QFont::Bold, -0.2};
        case TextStyle::titleMedium:
            return {16, QFont::Bold, 0};
        case TextStyle::titleSmall:
            return {14, QFont::Bold, 0};
        case TextStyle::labelLarge:
            return {14, QFont::Bold, 0};
        case TextStyle::labelMedium:
            return {12, QFont::DemiBold, 0};
        case TextStyle::labelSmall:
            return {11, QFont::DemiBold, 0};
        case TextStyle::bodyLarge:
            return {16, QFont::Normal, 0};
        case TextStyle::bodyMedium:
            return {14, QFont::Normal, 0};
        case TextStyle::bodySmall:
            return {12, QFont::Normal, 0};
    }
    // Reached only by a value outside the enumeration; it equals bodyMedium, as does the fallback
    // in styleName.
    return {14, QFont::Normal, 0};
}

// These strings are the values a label puts in its textStyle property. The style sheet matches
// them exactly, so renaming one here leaves labels with the old name unstyled.
const char* styleName(TextStyle style) {
    switch (style) {
        case TextStyle::titleLarge:
            return "titleLarge";
        case TextStyle::titleMedium:
            return "titleMedium";
        case TextStyle::titleSmall:
            return "titleSmall";
        case TextStyle::labelLarge:
            return "labelLarge";
        case TextStyle::labelMedium:
            return "labelMedium";
        case TextStyle::labelSmall:
            return "labelSmall";
        case TextStyle::bodyLarge:
            return "bodyLarge";
        case TextStyle::bodyMedium:
            return "bodyMedium";
        case TextStyle::bodySmall:
            return "bodySmall";
    }
    return "bodyMedium";
}

// styleSheet() writes one label rule for each entry, so a new text style has to be added here as
// well as to the two switches above.
constexpr TextStyle kAllStyles[] = {TextStyle::titleLarge, TextStyle::titleMedium, TextStyle::titleSmall,
                                    TextStyle::labelLarge, TextStyle::labelMedium, TextStyle::labelSmall,
                                    TextStyle::bodyLarge,  TextStyle::bodyMedium,  TextStyle::bodySmall};

int cssWeight(QFont::Weight weight) {
    // Relies on QFont::Weight using the CSS scale: DemiBold gives 600 and Bold gives 700.
    return static_cast<int>(weight);
}

// Fusion without its dotted focus rectangles: the keyboard focus shows as the theme's ring.
class ThemeStyle : public QProxyStyle {
  public:
    // The proxy takes ownership of the Fusion style it wraps.
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the focus frame is dropped; every other primitive goes on to Fusion. Text fields
        // show their focus through the :focus rules in styleSheet().
        if (element == PE_FrameFocusRect) {
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // A drop-down opens its list under (or over) the box as a plain list, never as a menu laid over the
    // current entry: that mode pads the list with scroll strips and scrolls a list that would fit.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ComboBox_Popup) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The application's style: Fusion without focus rectangles. `fresh` replaces it (a theme applied to the
// whole application, whose style sheet is replaced too: widgets polished under the previous pair keep no
// state of a style that stays behind); otherwise it is installed only when the application has none of
// ours (QApplication deletes it when another style replaces it).
void installThemeStyle(bool fresh) {
    // QPointer turns null when the style object is deleted, which is how a replacement by some
    // other style is noticed on the next call.
    static QPointer<QStyle> style;
    // Without a QApplication there is no style to set, so the call does nothing, even when `fresh`
    // is true.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && (fresh || style == nullptr)) {
        style = new ThemeStyle();
        // QApplication takes ownership of the new style and deletes the one before it. The pointer
        // already holds the new style by then, so that deletion does not clear it.
        QApplication::setStyle(style);
    }
}

// Schedules a repaint of the root and all its descendants, as findChildren searches recursively.
// Widgets that paint with colours from `of` need this, since no palette or style sheet change has
// to reach them.
void polishTree(QWidget* root) {
    root->update();
    for (QWidget* child : root->findChildren<QWidget*>()) {
        child->update();
    }
}

}  // namespace

QString themeModeName(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::system:
            return QStringLiteral("system");
        case ThemeMode::light:
            return QStringLiteral("light");
        case ThemeMode::dark:
            return QStringLiteral("dark");
    }
    return QStringLiteral("light");
}

QString cssColor(QRgb color) {
    // HexRgb leaves out the alpha channel, so this form suits opaque colours: 0xFF2563EB becomes
    // "#2563eb".
    return QColor::fromRgba(color).name(QColor::HexRgb);
}

// The last component is on the 0 to 255 scale, not 0 to 1. The colour's own alpha is multiplied by
// the opacity and cut to an integer: 255 at 0.12 is 30.6, written as 30.
QString cssColor(QRgb color, double opacity) {
    const QColor c = QColor::fromRgba(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(static_cast<int>(c.alpha() * opacity));
}

AppTheme::AppTheme(ColorScheme scheme, std::optional<AppColors> extension, QRgb pageBackground,
                   QRgb messageBarBackground)
    : scheme_(scheme),
      extension_(std::move(extension)),
      pageBackground_(pageBackground),
      messageBarBackground_(messageBarBackground) {}

// A single instance, built on first use; applicationTheme() keeps its address, so it has to stay
// static.
const AppTheme& AppTheme::light() {
    static const AppTheme theme(ColorScheme::light(), AppColors::light(), 0xFFEEF2F7, 0xFF0F172A);
    return theme;
}

const AppTheme& AppTheme::dark() {
    static const AppTheme theme(ColorScheme::dark(), AppColors::dark(), 0xFF0E1116, 0xFF232932);
    return theme;
}

const AppTheme& AppTheme::forMode(ThemeMode mode) {
    return mode == ThemeMode::dark ? dark() : light();
}

AppColors AppTheme::palette() const {
    if (extension_.has_value()) {
        return *extension_;
    }
    return isDark() ? AppColors::dark() : AppColors::light();
}

QFont AppTheme::font(TextStyle style) const {
    const StyleLook look = lookOf(style);
    // Starts from the application's font so that family and other traits carry over; only size,
    // weight and, where given, spacing are replaced.
    QFont f = QApplication::font();
    f.setPixelSize(look.pixelSize);
    f.setWeight(look.weight);
    // Of the styles in the table only titleLarge has a spacing, -0.2 pixels.
    if (look.letterSpacing != 0) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, look.letterSpacing);
    }
    return f;
}

// The three smallest styles use the secondary text colour and the rest the main one. The label
// rules in styleSheet() take their colours from here too.
QRgb AppTheme::textColor(TextStyle style) const {
    switch (style) {
        case TextStyle::labelMedium:
        case TextStyle::labelSmall:
        case TextStyle::bodySmall:
            return variantText();
        default:
            return scheme_.onSurface;
    }
}

QPalette AppTheme::qpalette() const {
    const ColorScheme& s = scheme_;
    QPalette p;
    // fromRgba keeps the alpha channel, which the plain QColor(QRgb) constructor ignores.
    auto set = [&p](QPalette::ColorRole role, QRgb color) { p.setColor(role, QColor::fromRgba(color)); };
    set(QPalette::Window, pageBackground_);
    set(QPalette::WindowText, s.onSurface);
    set(QPalette::Base, s.surface);
    set(QPalette::AlternateBase, s.surfaceContainerLow);
    set(QPalette::Text, s.onSurface);
    set(QPalette::Button, s.surface);
    set(QPalette::ButtonText, s.onSurface);
    set(QPalette::BrightText, s.onPrimary);
    set(QPalette::Highlight, s.primary);
    set(QPalette::HighlightedText, s.onPrimary);
    set(QPalette::ToolTipBase, s.inverseSurface);
    set(QPalette::ToolTipText, s.onInverseSurface);
    set(QPalette::PlaceholderText, s.onSurfaceVariant);
    set(QPalette::Link, s.primary);
    set(QPalette::LinkVisited, s.primary);
    set(QPalette::Light, s.surfaceContainerLowest);
    set(QPalette::Midlight, s.surfaceContainerHigh);
    set(QPalette::Mid, palette().border);
    set(QPalette::Dark, s.outline);
    set(QPalette::Shadow, s.shadow);
    // The text colour moved 62% of the way to the surface. In the light theme 0F172A towards white
    // gives A4A7AE; red, for example, is 15 + 240 * 0.62 = 163.8, so 164.
    const QColor disabled = QColor::fromRgba(lerpColor(s.onSurface, s.surface, 0.62));
    // setColor without a group fills all groups, the disabled one included, so these overrides
    // must come after the calls above.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

// The order of the rules matters: where two selectors are equally specific, the later one wins. An
// attribute such as [variant="text"] counts as much as a state such as :hover.
QString AppTheme::styleSheet() const {
    const ColorScheme& s = scheme_;
    const AppColors colors = palette();
    const QString border = cssColor(colors.border);
    const QString variant = cssColor(variantText());
    QString css;
    auto rule = [&css](const QString& selector, const QString& body) {
        css += selector + QStringLiteral(" {") + body + QStringLiteral("}\n");
    };
    // Text styles for labels that name theirs.
    for (TextStyle style : kAllStyles) {
        const StyleLook look = lookOf(style);
        rule(QStringLiteral("QLabel[textStyle=\"%1\"]").arg(QLatin1String(styleName(style))),
             QStringLiteral("font-size: %1px; font-weight: %2; color: %3;")
                 .arg(look.pixelSize)
                 .arg(cssWeight(look.weight))
                 .arg(cssColor(textColor(style))));
    }
    // Comes after the textStyle rules, so a label that sets both properties keeps its size and
    // weight but takes the secondary colour.
    rule(QStringLiteral("QLabel[variantText=\"true\"]"), QStringLiteral("color: %1;").arg(variant));
    // Cards, dividers, banners.
    rule(QStringLiteral("QFrame[card=\"true\"]"),
         QStringLiteral("background: %1; border: 1px solid %2; border-radius: 14px;")
             .arg(cssColor(s.surface), border));
    rule(QStringLiteral("QFrame[divider=\"true\"]"),
         QStringLiteral("background: %1; border: none; min-height: 1px; max-height: 1px;").arg(border));
    rule(QStringLiteral("QFrame[banner=\"true\"]"),
         QStringLiteral("background: %1; border: 1px solid %2; border-radius: 12px;")
             .arg(cssColor(colors.surfaceMuted), border));
    // Buttons: filled by default, outlined and text by property.
    rule(QStringLiteral("QPushButton"),
         QStringLiteral("background: %1; color: %2; border: none; border-radius: 12px; min-height: 50px; "
                        "min-width: 48px; padding: 0 20px; font-size: 14px; font-weight: 700;")
             .arg(cssColor(s.primary), cssColor(s.onPrimary)));
    // An opaque blend rather than a translucent colour, which would replace the fill and let the
    // background show through. In the light theme 2563EB moved 8% towards white gives 366FED.
    rule(QStringLiteral("QPushButton:hover"),
         QStringLiteral("background: %1;").arg(cssColor(lerpColor(s.primary, s.onPrimary, 0.08))));
    rule(QStringLiteral("QPushButton:disabled"),
         QStringLiteral("background: %1; color: %2;")
             .arg(cssColor(s.onSurface, 0.12), cssColor(s.onSurface, 0.38)));
    // As specific as QPushButton:hover and :disabled but later, so its transparent background
    // beats theirs; the flat variants therefore have hover and disabled rules of their own. The
    // height is 48 because the 1px border above and below brings it to the 50 of the filled
    // button.
    rule(QStringLiteral("QPushButton[variant=\"outlined\"]"),
         QStringLiteral("background: transparent; color: %1; border: 1px solid %2; min-height: 48px;")
             .arg(cssColor(s.onSurface), border));
    rule(QStringLiteral("QPushButton[variant=\"outlined\"]:hover"),
         QStringLiteral("background: %1;").arg(cssColor(s.onSurface, 0.06)));
    rule(
        QStringLiteral("QPushButton[variant=\"text\"]"),
        QStringLiteral("background: transparent; color: %1; border: none; min-height: 40px; padding: 0 12px;")
            .arg(cssColor(s.primary)));
    // The zero minimums undo the 50px and 48px of the general button rule, letting the button
    // shrink to its text.
    rule(QStringLiteral("QPushButton[variant=\"compactText\"]"),
         QStringLiteral("background: transparent; color: %1; border: none; min-height: 0; min-width: 0; "
                        "padding: 2px 4px;")
             .arg(cssColor(s.primary)));
    rule(QStringLiteral("QPushButton[variant=\"text\"]:hover, QPushButton[variant=\"compactText\"]:hover"),
         QStringLiteral("background: %1;").arg(cssColor(s.primary, 0.08)));
    // Follows the hover rules, so the disabled look wins where both states match.
    rule(QStringLiteral(
             "QPushButton[variant=\"text\"]:disabled, QPushButton[variant=\"compactText\"]:disabled, "
             "QPushButton[variant=\"outlined\"]:disabled"),
         QStringLiteral("background: transparent; color: %1;").arg(cssColor(s.onSurface, 0.38)));
    rule(QStringLiteral("QPushButton[variant=\"fab\"]"),
         QStringLiteral("background: %1; color: %2; border-radius: 16px; min-height: 56px; min-width: 56px;")
             .arg(cssColor(s.primary), cssColor(s.onPrimary)));
    rule(
        QStringLiteral("QToolButton"),
        QStringLiteral("background: transparent; border: none; border-radius: 20px; color: %1; padding: 8px;")
            .arg(cssColor(s.onSurface)));
    rule(QStringLiteral("QToolButton:hover"),
         QStringLiteral("background: %1;").arg(cssColor(s.onSurface, 0.08)));
    // A button that opens a menu shows no arrow of its own: its icon says what it does.
    rule(QStringLiteral("QToolButton::menu-indicator, QPushButton::menu-indicator"),
         QStringLiteral("image: none; width: 0px;"));
    // Text fields.
    const QString fields =
        QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox");
    // Border and padding add up to 14px vertically and 16px horizontally, a sum that the focus
    // rule below has to keep.
    rule(fields, QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 12px; "
                                "padding: 13px 15px; selection-background-color: %4; selection-color: %5;")
                     .arg(cssColor(s.surface), cssColor(s.onSurface), border, cssColor(s.primary),
                          cssColor(s.onPrimary)));
    // The border grows by 1px and the padding shrinks by 1px (2 + 12 = 1 + 13 and 2 + 14 = 1 +
    // 15), so the text does not move when a field gains focus.
    rule(QStringLiteral(
             "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus, "
             "QDoubleSpinBox:focus"),
         QStringLiteral("border: 2px solid %1; padding: 12px 14px;").arg(cssColor(s.primary)));
    rule(QStringLiteral(
             "QLineEdit[error=\"true\"], QPlainTextEdit[error=\"true\"], QTextEdit[error=\"true\"]"),
         QStringLiteral("border: 1px solid %1;").arg(cssColor(s.error)));
    // Needed because the error rule above would otherwise override the focus border with its 1px
    // one. The padding still comes from the plain focus rule, which matches the 2px width.
    rule(QStringLiteral("QLineEdit[error=\"true\"]:focus, QPlainTextEdit[error=\"true\"]:focus, "
                        "QTextEdit[error=\"true\"]:focus"),
         QStringLiteral("border: 2px solid %1;").arg(cssColor(s.error)));
    // Dialogs, menus, tooltips, lists.
    rule(QStringLiteral("QDialog, QMessageBox"), QStringLiteral("background: %1;").arg(cssColor(s.surface)));
    rule(QStringLiteral("QMenu"),
         QStringLiteral("background: %1; color: %2; border: 1px solid %3; padding: 4px;")
             .arg(cssColor(s.surfaceContainer), cssColor(s.onSurface), border));
    rule(QStringLiteral("QMenu::item:selected"),
         QStringLiteral("background: %1;").arg(cssColor(s.onSurface, 0.08)));
    rule(QStringLiteral("QToolTip"),
         QStringLiteral("background: %1; color: %2; border: none; padding: 4px 8px;")
             .arg(cssColor(s.inverseSurface), cssColor(s.onInverseSurface)));
    // A drop-down's list matches here too and takes its colours from this rule; its own rule
    // further down names two types, is more specific and so sets the border and square corners.
    rule(QStringLiteral("QListView, QListWidget, QTreeView, QTableView"),
         QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 12px;")
             .arg(cssColor(s.surface), cssColor(s.onSurface), border));
    rule(QStringLiteral("QComboBox::drop-down"), QStringLiteral("border: none; width: 32px;"));
    // The list as a plain list under the box (the style sheet answers this before any style does).
    rule(QStringLiteral("QComboBox"), QStringLiteral("combobox-popup: 0;"));
    // A drop-down's list: rows a finger's height, square corners so no row is clipped by a rounding.
    rule(QStringLiteral("QComboBox QAbstractItemView"),
         QStringLiteral("border: 1px solid %1; border-radius: 0px; padding: 0px;").arg(border));
    rule(QStringLiteral("QComboBox QAbstractItemView::item"),
         QStringLiteral("min-height: 36px; padding: 0 12px;"));
    rule(QStringLiteral("QScrollArea"), QStringLiteral("background: transparent; border: none;"));
    return css;
}

// A null `place` skips the walk and gives the application's theme.
const AppTheme& AppTheme::of(const QWidget* place) {
    if (!themeAppliedToPart()) {
        return *applicationTheme();
    }
    // Starts at the widget itself, so the nearest themed ancestor wins. parentWidget() also
    // crosses from a dialog to the widget that owns it, so a dialog takes on the theme of the part
    // it was opened from.
    for (const QWidget* w = place; w != nullptr; w = w->parentWidget()) {
        const QVariant dark = w->property(kThemeProperty);
        if (dark.isValid()) {
            // The property records brightness alone, so the answer is one of the two built-in
            // themes.
            return dark.toBool() ? AppTheme::dark() : AppTheme::light();
        }
    }
    return *applicationTheme();
}

// `root` must not be null. The style is installed first, and the flag and property are set before
// palette and style sheet, because those send change events in which a widget may already call
// `of`.
void AppTheme::applyTo(QWidget* root, const AppTheme& theme) {
    installThemeStyle(false);
    themeAppliedToPart() = true;
    root->setProperty(kThemeProperty, theme.isDark());
    root->setPalette(theme.qpalette());
    // A child widget does not normally paint its own background; without this the parent's would
    // show through instead of this theme's page colour.
    root->setAutoFillBackground(true);
    root->setStyleSheet(theme.styleSheet());
    polishTree(root);
}

void AppTheme::applyToApplication(const AppTheme& theme) {
    // Stores the address of a built-in theme rather than of the argument, so a caller may pass a
    // temporary. This happens even without a QApplication, so `of` still answers correctly.
    applicationTheme() = theme.isDark() ? &AppTheme::dark() : &AppTheme::light();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // A new style goes in before the palette and style sheet, so widgets are polished against
        // the new set.
        installThemeStyle(true);
        QApplication::setPalette(theme.qpalette());
        app->setStyleSheet(theme.styleSheet());
        // Repaints widgets that draw with colours from `of`. Parts themed through applyTo keep
        // their property, so `of` still gives them their own theme.
        for (QWidget* w : QApplication::allWidgets()) {
            w->update();
        }
    }
}

}  // namespace tobrin
