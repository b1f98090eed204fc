// The shell's look: whole navigation labels at every width and language, the bottom bar's size and
// colours, keyboard focus on the start-up error screen, and language and theme changes in place.

#include <gtest/gtest.h>

#include <QScrollArea>

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/l10n/app_localizations.h"
#include "core/navigation/home_shell.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "core/theme/app_theme.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/presentation/companies_screen.h"
#include "features/documents/presentation/document_type_select_screen.h"
#include "features/security/startup_error_screen.h"
#include "features/settings/presentation/settings_screen.h"
#include "platform/widgets/keyboard_focus.h"
#include "platform/widgets/navigation_bars.h"
#include "platform/widgets/wrapping_button.h"
#include "running_app.h"
#include "support/screenshot.h"

using namespace tobrin;

namespace {

// 699 and 700, and 1199 and 1200, stand on both sides of the limits in formFor. The other widths
// lie inside the three ranges.
constexpr int kWidths[] = {360, 600, 699, 700, 900, 1199, 1200, 1300};

// The form expected at a window width, kept apart from the shell's own choice so that the two are
// compared: 699 gives the bottom bar, 700 and 1199 the rail, 1200 the extended rail.
NavigationBar::Form formFor(int width) {
    if (width < 700) {
        return NavigationBar::Form::bottomBar;
    }
    return width < 1200 ? NavigationBar::Form::rail : NavigationBar::Form::extendedRail;
}

// A home shell alone in a window with the given language and theme; its tabs are empty pages.
struct ShellWindow {
    ShellWindow(const QString& language, const AppTheme& theme) {
        // Language and theme are set on the window before the shell is made and laid into it, so
        // the shell finds both from the start.
        AppLocalizations::installOn(&window, std::make_shared<const AppLocalizations>(QLocale(language)));
        AppTheme::applyTo(&window, theme);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        shell = new HomeShell(NavTab::home, [](NavTab) { return new QWidget(); });
        layout->addWidget(shell);
        window.resize(900, 640);
        window.show();
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Resizes and waits until the shell shows the form that belongs to the width. The navigation
    // can be null or of the old form for a while, so callers fetch navigation() only after this
    // has returned true.
    bool resizeTo(int width, int height = 640) {
        window.resize(width, height);
        return test::waitUntil([&] {
            return shell->navigation() != nullptr && shell->navigation()->form() == formFor(width) &&
                   shell->navigation()->isVisible();
        });
    }

    QWidget window;
    // Owned by the window, which becomes its parent through the layout. The pointer is valid as
    // long as the window is.
    HomeShell* shell;
};

// How many pixels of `image` inside `box` are within `tolerance` of `color`.
int countNear(const QImage& image, const QRect& box, QRgb color, int tolerance = 24) {
    int count = 0;
    // The box is clipped to the image, so one that reaches outside is counted in part and one
    // wholly outside gives 0. bottom() and right() are the last pixels inside a QRect, hence the
    // <= in both loops. The box is in image pixels, which match widget coordinates at a device
    // pixel ratio of 1.
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y) {
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each channel is compared by itself and alpha is ignored. With a tolerance of 24 a
            // red of 100 matches 76 to 124, but a single channel outside its range rules the pixel
            // out.
            if (std::abs(qRed(p) - qRed(color)) <= tolerance &&
                std::abs(qGreen(p) - qGreen(color)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(color)) <= tolerance) {
                ++count;
            }
        }
    }
    return count;
}

// The same channel-by-channel comparison for two single colours. The small default leaves room for
// rounding only.
bool near(QRgb a, QRgb b, int tolerance = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Gives the colour as #rrggbb without alpha, so a failed comparison prints readable colours
// instead of plain integers.
QString hex(QRgb color) {
    return QColor::fromRgba(color).name();
}

}  // namespace

// Four windows, one for each language and theme, are each taken through the eight widths. The
// widths rise, so the same shell goes from bottom bar to rail to extended rail and has to lay its
// labels out anew each time.
TEST(ShellLook, EveryNavigationLabelIsShownWholeAtEveryWidthAndLanguage) {
    for (const char* language : {"ru", "en"}) {
        for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
            ShellWindow shell(QString::fromLatin1(language), *theme);
            const AppLocalizations l10n{QLocale(QString::fromLatin1(language))};
            for (const int width : kWidths) {
                SCOPED_TRACE(::testing::Message() << language << " " << width);
                ASSERT_TRUE(shell.resizeTo(width));
                // Fetched again at every width, because a change of form may bring another bar.
                // The metrics must come from that bar's own font.
                NavigationBar* bar = shell.shell->navigation();
                const QFontMetrics metrics(bar->labelFont());
                QRect previous;
                for (NavTab tab : kNavTabs) {
                    const int i = navTabIndex(tab);
                    // The lines are joined with a space, so a label may be wrapped only between
                    // words. A word split in the middle would come back with a space inside it and
                    // no longer equal the label.
                    const QString label = navTabLabel(l10n, tab);
                    // The painted lines put together are the label, and each fits its box.
                    EXPECT_EQ(bar->shownLabelLines(i).join(QLatin1Char(' ')), label);
                    const QRect box = bar->labelRect(i);
                    for (const QString& line : bar->shownLabelLines(i)) {
                        // Comparing the text is not enough, as a line can be complete and still be
                        // painted past its box. The next check rules out the ellipsis character of
                        // a shortened label.
                        EXPECT_LE(metrics.horizontalAdvance(line), box.width()) << line.toStdString();
                        EXPECT_FALSE(line.contains(QChar(0x2026)));
                    }
                    // Together with the line widths this closes the chain: each line fits its box,
                    // and the box lies inside the bar.
                    EXPECT_TRUE(bar->rect().contains(box)) << label.toStdString();
                    // Labels of the bar stand side by side without touching.
                    if (bar->form() == NavigationBar::Form::bottomBar && !previous.isNull()) {
                        // right() is the last pixel column inside the box, so a box ending at 119
                        // may be followed by one starting at 120 but not at 119. The first tab has
                        // no predecessor, which is why a null rectangle is skipped.
                        EXPECT_LT(previous.right(), box.left()) << label.toStdString();
                    }
                    previous = box;
                }
                if (bar->form() == NavigationBar::Form::rail) {
                    // The narrow rail is as wide as its longest word needs, and no wider than that.
                    EXPECT_LE(bar->width(), 160);
                }
                // The width fills %1 first, then the two strings fill %2 and %3 together, as in
                // shell_360_ru_dark.
                test::saveScreenshot(&shell.window, QStringLiteral("shell_%1_%2_%3")
                                                        .arg(width)
                                                        .arg(QString::fromLatin1(language),
                                                             theme->isDark() ? QStringLiteral("dark")
                                                                             : QStringLiteral("light")));
            }
        }
    }
}

TEST(ShellLook, TheBottomBarIs64HighWithTheThemesColours) {
    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        SCOPED_TRACE(theme->isDark() ? "dark" : "light");
        ShellWindow shell(QStringLiteral("ru"), *theme);
        ASSERT_TRUE(shell.resizeTo(600));
        NavigationBar* bar = shell.shell->navigation();
        EXPECT_EQ(bar->height(), 64);
        // The bar must touch the lower edge of the window: at a height of 640 its 64 rows are 576
        // to 639, and bottom() gives the last of them.
        EXPECT_EQ(bar->geometry().bottom(), shell.window.height() - 1);
        // The bar is grabbed alone, so the image starts at its own top left corner and labelRect
        // and indicatorRect can be used on it without conversion.
        const QImage image = bar->grab().toImage();
        const ColorScheme& scheme = theme->scheme();
        const int home = navTabIndex(NavTab::home);
        const int settings = navTabIndex(NavTab::settings);
        // Background: surface, with no tint, also between the destinations.
        EXPECT_EQ(hex(image.pixel(2, 2)), hex(scheme.surface));
        // A fifth of the width is the seam between the first two of five destinations: x = 120 in
        // a bar 600 wide. A divider or tint there would show.
        EXPECT_EQ(hex(image.pixel(bar->width() / 5, 60)), hex(scheme.surface));
        // The selected destination's indicator is primaryContainer.
        const QRect indicator = bar->indicatorRect(home);
        // Eight pixels in from the left end at mid height is inside the indicator but still clear
        // of the icon in its centre.
        EXPECT_EQ(hex(image.pixel(indicator.left() + 8, indicator.center().y())),
                  hex(scheme.primaryContainer));
        // The same row at an unselected destination must show the plain surface, so no indicator
        // is painted there.
        EXPECT_EQ(hex(image.pixel(bar->indicatorRect(settings).left() + 8, indicator.center().y())),
                  hex(scheme.surface));
        // Icon and label: primary when selected, the variant text colour otherwise, never the other one.
        const QRect homeIcon(indicator.center().x() - 12, indicator.center().y() - 12, 24, 24);
        EXPECT_GT(countNear(image, homeIcon, scheme.primary, 12), 20);
        // Thin text is mostly blended edge pixels, so a wide tolerance of 40 and a low count are
        // enough to prove its colour.
        EXPECT_GT(countNear(image, bar->labelRect(home), scheme.primary, 40), 10);
        // Here the tolerance is narrow, because blended pixels could otherwise come near the other
        // colour by chance. Only ink of nearly that exact colour counts, and none is allowed.
        EXPECT_EQ(countNear(image, bar->labelRect(home), scheme.onSurfaceVariant, 6), 0);
        EXPECT_GT(countNear(image, bar->labelRect(settings), scheme.onSurfaceVariant, 40), 10);
        EXPECT_EQ(countNear(image, bar->labelRect(settings), scheme.primary, 6), 0);
        const QRect settingsIndicator = bar->indicatorRect(settings);
        const QRect settingsIcon(settingsIndicator.center().x() - 12, settingsIndicator.center().y() - 12, 24,
                                 24);
        EXPECT_GT(countNear(image, settingsIcon, scheme.onSurfaceVariant, 12), 20);
        // Labels: labelSmall at 10.5 logical pixels, bold.
        EXPECT_NEAR(bar->labelFont().pointSizeF() * bar->logicalDpiY() / 72.0, 10.5, 0.01);
        EXPECT_EQ(bar->labelFont().weight(), QFont::Bold);
    }
}

TEST(ShellLook, KeyboardSelectsADestinationAndShowsItsRing) {
    installKeyboardFocus();
    ShellWindow shell(QStringLiteral("ru"), AppTheme::light());
    ASSERT_TRUE(shell.resizeTo(900));
    shell.window.activateWindow();
    NavigationBar* bar = shell.shell->navigation();
    // The reference image, taken before the button gets focus. The rail may already have pixels of
    // the primary colour in that area, so only the increase is judged.
    const QImage before = bar->grab().toImage();
    // The reason marks this as focus reached by keyboard, the case in which the ring is wanted.
    bar->button(navTabIndex(NavTab::company))->setFocus(Qt::TabFocusReason);
    const QImage focused = bar->grab().toImage();
    // The indicator's box grown by three pixels on each side, to take in a ring drawn around it.
    const QRect ring = bar->indicatorRect(navTabIndex(NavTab::company)).adjusted(-3, -3, 3, 3);
    // At least 41 more pixels are needed: with 5 before, 46 pass and 45 do not.
    EXPECT_GT(countNear(focused, ring, AppTheme::light().scheme().primary, 30),
              countNear(before, ring, AppTheme::light().scheme().primary, 30) + 40);
    QTest::keyClick(bar->button(navTabIndex(NavTab::company)), Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return shell.shell->selectedTab() == NavTab::company; }));
    // Sent to whatever holds the focus, so selecting the company tab must have left the focus on
    // its button. Otherwise this Tab would not lead to settings. Return and Space are each tried
    // once as the selecting key.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), bar->button(navTabIndex(NavTab::settings)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(test::waitUntil([&] { return shell.shell->selectedTab() == NavTab::settings; }));
}

TEST(ShellLook, TabFollowsReadingOrderRailFirstBarLast) {
    installKeyboardFocus();
    QWidget window;
    AppLocalizations::installOn(&window,
                                std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru"))));
    AppTheme::applyTo(&window, AppTheme::light());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each tab is a single line edit, so the content is exactly one stop for Tab and can be told
    // from the destinations by its type.
    auto* shell = new HomeShell(NavTab::home, [](NavTab tab) {
        auto* field = new QLineEdit();
        field->setObjectName(navTabName(tab));
        return field;
    });
    layout->addWidget(shell);
    // One shell goes from rail to bottom bar, so the order set up for the rail must be changed
    // when the form changes.
    for (const int width : {900, 600}) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() gives null while the window is not active, and each step
        // below depends on it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(test::waitUntil([&] {
            return shell->navigation() != nullptr && shell->navigation()->form() == formFor(width) &&
                   shell->navigation()->isVisible();
        }));
        window.setFocus(Qt::OtherFocusReason);  // Tab starts from the top of the window
        QStringList order;
        QWidget* from = &window;
        // Six presses make one full round: five destinations and one field.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(from, Qt::Key_Tab);
            from = QApplication::focusWidget();
            ASSERT_NE(from, nullptr);
            // Each stop is expected to be either the field or a button of the navigation, whose
            // text then names the destination.
            order << (qobject_cast<QLineEdit*>(from) != nullptr
                          ? QStringLiteral("content")
                          : qobject_cast<QAbstractButton*>(from)->text());
        }
        // From the top of the window: the home tab's field and the five destinations, each once, the rail
        // before the field and the bar after it.
        EXPECT_EQ(order.count(QStringLiteral("content")), 1);
        EXPECT_EQ(order.indexOf(QStringLiteral("История")) + 1, order.indexOf(QStringLiteral("Справочники")));
        // With a rail the field comes after all five destinations, at index 5. With the bottom bar
        // it comes before them, at index 0.
        EXPECT_EQ(order.indexOf(QStringLiteral("content")), width >= 700 ? 5 : 0)
            << order.join(',').toStdString();
    }
}

TEST(ShellLook, ATabBuiltAfterTheBarOrRailKeepsTheReadingOrder) {
    installKeyboardFocus();
    // Unlike the test above, each width gets a new window and shell, so the order comes from
    // building the tabs and not from a change of form.
    for (const int width : {900, 600}) {
        SCOPED_TRACE(width);
        QWidget window;
        AppLocalizations::installOn(&window,
                                    std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru"))));
        AppTheme::applyTo(&window, AppTheme::light());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Counts the calls of the page builder. Five means that every tab has its page, including
        // those made after the navigation.
        int built = 0;
        auto* shell = new HomeShell(NavTab::home, [&built](NavTab tab) {
            ++built;
            auto* field = new QLineEdit();
            field->setObjectName(navTabName(tab));
            return field;
        });
        layout->addWidget(shell);
        window.resize(width, 600);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The settings tab is made after the bar or rail (once the shell has been painted).
        ASSERT_TRUE(test::waitUntil([&] { return built == 5 && shell->navigation() != nullptr; }));
        ASSERT_EQ(shell->navigation()->form(), formFor(width));
        // The selected tab is now one built late. Its field was created after the navigation's
        // buttons, so Qt's default order, which follows creation, would put it behind them even
        // with the bottom bar.
        shell->selectTab(NavTab::settings);
        window.setFocus(Qt::OtherFocusReason);
        QStringList order;
        QWidget* from = &window;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(from, Qt::Key_Tab);
            from = QApplication::focusWidget();
            ASSERT_NE(from, nullptr);
            // The field is recorded under its tab's name, so a stop in the field of another,
            // hidden tab would show up as a different entry.
            order << (qobject_cast<QLineEdit*>(from) != nullptr ? from->objectName()
                                                                : qobject_cast<QAbstractButton*>(from)->text());
        }
        EXPECT_EQ(order.count(QStringLiteral("settings")), 1) << order.join(',').toStdString();
        EXPECT_EQ(order.indexOf(QStringLiteral("settings")), width >= 700 ? 5 : 0) << order.join(',').toStdString();
    }
}

namespace {

// The start-up error screen after a database failure, with the pre-migration copy offered.
bool openErrorScreenWithRestore(test::RunningApp& running) {
    // Waits until the start-up has gone to its own first page, so its navigation cannot replace
    // the error page opened below.
    if (!running.waitFor(QStringLiteral("/auth/welcome"))) {
        return false;
    }
    // The copy beside the database is what makes the screen offer the restore. The result of the
    // copying is not read here: without the file the restore button stays hidden and the wait at
    // the end returns false.
    QFile::copy(running.dir.filePath(QStringLiteral("tobrin_v0_001.sqlite")),
                running.dir.filePath(QStringLiteral("tobrin_v0_001.sqlite.pre_migration")));
    running.app->router().go(QStringLiteral("/startup-error?code=STARTUP_DB_FAILED"));
    // The cast gives null when the router has shown another page, and the function then returns
    // false instead of using it.
    auto* screen = qobject_cast<StartupErrorScreen*>(running.page());
    return screen != nullptr && test::waitUntil([&] { return screen->restoreButton()->isVisible(); });
}

}  // namespace

TEST(ShellLook, TheErrorScreenNeverCutsItsLabelsAndShowsTheChipsIcon) {
    test::RunningApp running;
    ASSERT_TRUE(openErrorScreenWithRestore(running));
    for (const char* language : {"ru", "en"}) {
        running.app->localeController().setLanguageCode(QString::fromLatin1(language));
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            running.app->themeController().setMode(mode);
            // The narrow size forces long labels to wrap, the wide one leaves them room. With two
            // languages and two themes this makes eight layouts of the same running screen.
            for (const QSize size : {QSize(360, 560), QSize(1024, 768)}) {
                SCOPED_TRACE(::testing::Message() << language << " " << size.width());
                running.app->resize(size);
                // themeAnimation() is null once the fade has ended, so the pictures below show the
                // final colours and not a blend.
                ASSERT_TRUE(test::waitUntil([&] { return running.app->themeAnimation() == nullptr; }, 3000));
                auto* screen = qobject_cast<StartupErrorScreen*>(running.page());
                ASSERT_NE(screen, nullptr);
                // Laid out at the new size.
                ASSERT_TRUE(test::waitUntil([&] { return screen->size() == running.app->size(); }));
                for (QPushButton* button :
                     {screen->retryButton(), screen->diagnosticsButton(), screen->restoreButton()}) {
                    // shownLines() exists only on the wrapping button, so each of the three must
                    // be of that type for its painted text to be checked.
                    auto* wrapping = qobject_cast<WrappingButton*>(button);
                    ASSERT_NE(wrapping, nullptr);
                    EXPECT_EQ(wrapping->shownLines().join(QLatin1Char(' ')), button->text());
                    const QFontMetrics metrics(button->font());
                    for (const QString& line : wrapping->shownLines()) {
                        EXPECT_LE(metrics.horizontalAdvance(line) + 40, button->width())
                            << line.toStdString();
                    }
                    // A label that wraps to more lines needs more height. The button must have
                    // received what it asks for at its present width.
                    EXPECT_GE(button->height(), wrapping->heightForWidth(button->width()));
                    const QRect onScreen(button->mapTo(running.app.get(), QPoint(0, 0)), button->size());
                    // Being inside the window is required only at 1024 by 768. At a height of 560
                    // a button may lie below the visible part.
                    EXPECT_TRUE(running.app->rect().contains(onScreen) || size.height() < 600);
                }
                EXPECT_TRUE(screen->restoreButton()->text().contains(QStringLiteral(" (")));
                auto* chip = screen->findChild<QAbstractButton*>(QStringLiteral("startupErrorCode"));
                ASSERT_NE(chip, nullptr);
                EXPECT_FALSE(chip->icon().isNull());
                // A chip narrower than its size hint would have to cut its text or icon.
                EXPECT_GE(chip->width(), chip->sizeHint().width());
                test::saveScreenshot(
                    running.app.get(),
                    QStringLiteral("startup_error_restore_%1x%2_%3_%4")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(QString::fromLatin1(language),
                             mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light")));
            }
        }
    }
    // The chip's tag icon is drawn: its left part has the icon's ink, not only the chip's fill.
    running.app->localeController().setLanguageCode(QStringLiteral("ru"));
    // The loop ended in English and dark, so both are set back before the ink is compared with the
    // light theme's colour.
    running.app->themeController().setMode(ThemeMode::light);
    auto* chip = running.page()->findChild<QAbstractButton*>(QStringLiteral("startupErrorCode"));
    ASSERT_NE(chip, nullptr);
    // Only the chip and its children are painted into this image, so nothing lying over the page
    // gets into it.
    const QImage image = chip->grab().toImage();
    // The box covers columns 10 to 27, where the icon stands, and leaves out two rows at the top
    // and bottom to keep clear of the chip's edge.
    EXPECT_GT(countNear(image, QRect(10, 2, 18, chip->height() - 4), AppTheme::light().variantText(), 30), 8);
}

TEST(ShellLook, TabVisitsEachButtonOfTheErrorScreenWithADrawnRing) {
    test::RunningApp running;
    ASSERT_TRUE(openErrorScreenWithRestore(running));
    running.app->resize(1024, 768);
    running.app->activateWindow();
    auto* screen = qobject_cast<StartupErrorScreen*>(running.page());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return screen->size() == running.app->size(); }));
    // The picture before the first Tab. Each ring is later measured as the increase against it.
    const QImage plain = running.app->grab().toImage();
    const QList<QPushButton*> expected = {screen->retryButton(), screen->diagnosticsButton(),
                                          screen->restoreButton()};
    const QRgb primary = AppTheme::light().scheme().primary;
    QList<QWidget*> visited;
    // With no focus left, the loop sends its first Tab to the app window, so the round starts at
    // the top and not at a widget that happened to have the focus.
    QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->clearFocus() : void();
    for (int i = 0; i < 6; ++i) {
        QWidget* from =
            QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : running.app.get();
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        ASSERT_NE(stop, nullptr);
        visited.append(stop);
        // Every stop is a visible control, and a ring is drawn around it.
        EXPECT_TRUE(stop->isVisible()) << stop->metaObject()->className();
        // A single current ring serves the whole application, so it must have moved to this stop
        // with the focus.
        ASSERT_NE(FocusRing::current(), nullptr) << stop->metaObject()->className();
        EXPECT_EQ(FocusRing::current()->target(), stop);
        const QImage ringed = running.app->grab().toImage();
        const QRect box(stop->mapTo(running.app.get(), QPoint(0, 0)), stop->size());
        const QRect rim = box.adjusted(-4, -4, 4, 4);
        // Only the rim outside the control counts: above and below it.
        const QRect above(rim.left() + 14, rim.top(), rim.width() - 28, 4);
        const QRect below(rim.left() + 14, box.bottom() + 1, rim.width() - 28, 4);
        // The increase must be more than the button's width. In the example a line one pixel thick
        // gives 180 above and 180 below, 360 against the 200 required, while the same line on one
        // side only would fail.
        EXPECT_GT(countNear(ringed, above, primary, 40) + countNear(ringed, below, primary, 40),
                  countNear(plain, above, primary, 40) + countNear(plain, below, primary, 40) + box.width())
            << stop->objectName().toStdString();
        if (i == 0) {
            test::saveScreenshot(running.app.get(), QStringLiteral("startup_error_focused_retry_light_ru"));
        }
    }
    // Reading order, round and round: Retry, Open diagnostics, Restore.
    const QList<QWidget*> order = {expected[0], expected[1], expected[2],
                                   expected[0], expected[1], expected[2]};
    // Six stops for three buttons: the second half shows that Tab goes from the last button back
    // to the first and meets nothing else on the way.
    EXPECT_EQ(visited, order);
    // Enter presses the focused button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The round ended on Restore, so the first extra Tab reaches Retry and this one Open
    // diagnostics.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), screen->diagnosticsButton());
    QTest::keyClick(screen->diagnosticsButton(), Qt::Key_Return);
    EXPECT_TRUE(running.waitFor(QStringLiteral("/settings/error-log")));
}

TEST(ShellLook, ALanguageSwitchKeepsThePagesTheTabAndWhatAFieldHolds) {
    test::RunningApp running;
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    // The token and server address must be stored before going to the root, which then leads to
    // the dashboard with the shell.
    test::signIn(running);
    running.app->router().go(QStringLiteral("/"));
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    auto* shell = qobject_cast<HomeShell*>(running.page());
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return shell->navigation() != nullptr; }));
    // A tab other than the first is chosen, so a shell that was built anew would be noticed by
    // falling back to home.
    QTest::mouseClick(shell->navigation()->button(navTabIndex(NavTab::company)), Qt::LeftButton);
    ASSERT_EQ(shell->selectedTab(), NavTab::company);
    // Pushed on top of the shell, not in its place, so the switch must reach both the visible page
    // and the one beneath it.
    running.app->router().push(QStringLiteral("/documents/new"));
    auto* editor = qobject_cast<DocumentTypeSelectScreen*>(running.page());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->appBar()->title(), QStringLiteral("Тип документа"));
    // The field is added by the test alone. A page built anew would not have it, nor the text
    // typed into it.
    auto* field = new QLineEdit(editor);
    editor->layout()->addWidget(field);
    field->show();
    field->setFocus();
    field->insert(QStringLiteral("ООО «Сервис»"));
    ASSERT_EQ(running.app->router().depth(), 2);

    running.app->localeController().setLanguageCode(QStringLiteral("en"));
    // Nothing is waited for, so the switch must be complete when setLanguageCode returns.
    EXPECT_EQ(running.app->router().depth(), 2);
    // Comparing the pointers proves that the page is the same object and was translated in place.
    EXPECT_EQ(running.page(), editor);
    EXPECT_EQ(field->text(), QStringLiteral("ООО «Сервис»"));
    EXPECT_EQ(editor->appBar()->title(), QStringLiteral("Document type"));
    test::saveScreenshot(running.app.get(), QStringLiteral("language_switch_two_deep_en"));

    // Theme change alike: nothing is rebuilt.
    running.app->themeController().setMode(ThemeMode::dark);
    EXPECT_EQ(running.page(), editor);
    EXPECT_EQ(field->text(), QStringLiteral("ООО «Сервис»"));

    running.app->router().pop();
    // The shell was covered during both changes. It must still be the same object with the same
    // tab, and its labels must have followed the language.
    EXPECT_EQ(running.page(), shell);
    EXPECT_EQ(shell->selectedTab(), NavTab::company);
    EXPECT_EQ(shell->navigation()->button(navTabIndex(NavTab::company))->text(), QStringLiteral("Company"));
    EXPECT_EQ(shell->navigation()->shownLabelLines(navTabIndex(NavTab::history)).join(QLatin1Char(' ')),
              QStringLiteral("History"));
    // The tabs are built afresh in the new language.
    auto* tab = qobject_cast<SettingsScreen*>(shell->content(NavTab::settings));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->appBar()->title(), QStringLiteral("Settings"));
    auto* companies = qobject_cast<CompaniesScreen*>(shell->content(NavTab::company));
    ASSERT_NE(companies, nullptr);
    EXPECT_EQ(companies->appBar()->title(), QStringLiteral("Companies"));
    running.app->themeController().setMode(ThemeMode::light);
}

TEST(ShellLook, AThemeChangeFadesThroughTheInterpolatedColoursIn200Ms) {
    test::RunningApp running;
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    running.app->themeController().setMode(ThemeMode::light);
    // No fade left, and the page laid out over the whole window, its content as wide as the view (no
    // scroll bar of a layout still running over the probe, which is on the page background).
    ASSERT_TRUE(test::waitUntil([&] {
        // The page can still have its old size while a layout is pending, and a probe taken then
        // might hit something else.
        if (running.app->themeAnimation() != nullptr || running.page()->size() != running.app->size()) {
            return false;
        }
        for (QScrollArea* area : running.page()->findChildren<QScrollArea*>()) {
            // Only visible areas that fit their content to the view are judged. A width that
            // differs from the viewport's means the layout has not settled yet.
            if (area->isVisible() && area->widgetResizable() && area->widget() != nullptr &&
                area->widget()->width() != area->viewport()->width()) {
                return false;
            }
        }
        return true;
    }));
    // Halfway across and three pixels above the lower edge, below the page's content.
    const QPoint probe(running.app->width() / 2, running.app->height() - 3);  // the page background
    const QRgb light = running.app->grab().toImage().pixel(probe);
    EXPECT_TRUE(near(light, AppTheme::light().pageBackground())) << hex(light).toStdString();
    running.app->themeController().setMode(ThemeMode::dark);
    // Read straight after setMode, so the fade must have begun within that call.
    QVariantAnimation* animation = running.app->themeAnimation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 200);
    // Paused so that the clock cannot move it on between setting the time and taking the picture.
    // 100 of 200 ms is the middle, where the progress must be 0.5 to match the expected colour: a
    // channel going from 250 to 18 would stand at 134.
    animation->pause();
    animation->setCurrentTime(100);
    const QRgb middle = running.app->grab().toImage().pixel(probe);
    const QRgb expected =
        lerpColor(AppTheme::light().pageBackground(), AppTheme::dark().pageBackground(), 0.5);
    EXPECT_TRUE(near(middle, expected, 4)) << hex(middle).toStdString() << " " << hex(expected).toStdString();
    // A paused animation never ends, so without this the wait below would run out.
    animation->resume();
    ASSERT_TRUE(test::waitUntil([&] { return running.app->themeAnimation() == nullptr; }, 3000));
    const QRgb dark = running.app->grab().toImage().pixel(probe);
    EXPECT_TRUE(near(dark, AppTheme::dark().pageBackground())) << hex(dark).toStdString();
    running.app->themeController().setMode(ThemeMode::light);
}

TEST(ShellLook, APageChangeDuringTheThemeFadeEndsTheFadeSoTheOldPageDoesNotShowThrough) {
    test::RunningApp running;
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/welcome")));
    running.app->themeController().setMode(ThemeMode::light);
    ASSERT_TRUE(test::waitUntil([&] { return running.app->themeAnimation() == nullptr; }, 3000));
    running.app->themeController().setMode(ThemeMode::dark);
    // Confirms that the fade is still running when the page changes. Without that the checks after
    // the push would prove nothing.
    ASSERT_NE(running.app->themeAnimation(), nullptr);
    running.app->router().push(QStringLiteral("/documents/history"));
    // Checked without waiting: the push itself must end the fade, not the fade's own 200 ms.
    EXPECT_EQ(running.app->themeAnimation(), nullptr);
    // findChild also finds a widget that is only hidden, so the transition widget must really have
    // left the app's tree.
    EXPECT_EQ(running.app->findChild<QWidget*>(QStringLiteral("themeTransition")), nullptr);
    running.app->themeController().setMode(ThemeMode::light);
}

// Under a real X display (the CTest "startup_ocr" run under xvfb-run): the shell at 900 pixels is read
// back by OCR, and each of the five labels must come out whole.
TEST(ShellOcr, TheRailAt900PixelsReadsAllFiveLabels) {
    // The test needs a real display and the OCR program, so an ordinary run skips it. When it is
    // asked for, a missing program is a failure and not another skip.
    if (qEnvironmentVariable("TOBRIN_OCR") != QLatin1String("1")) {
        GTEST_SKIP() << "runs as the startup_ocr test under xvfb-run";
    }
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    ASSERT_FALSE(tesseract.isEmpty()) << "tesseract-ocr is not installed";
    for (const char* language : {"ru", "en"}) {
        ShellWindow shell(QString::fromLatin1(language), AppTheme::light());
        ASSERT_TRUE(shell.resizeTo(900));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell.window));
        NavigationBar* rail = shell.shell->navigation();
        // What the display shows, once it shows the rail as the rail paints itself.
        const QImage painted = rail->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage shown;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                // Reads the window back from the display instead of painting it again. The display
                // can lag behind, so the grab is repeated until the part at the top left, where
                // the rail stands, equals the rail's own picture pixel for pixel.
                shown = shell.window.screen()
                            ->grabWindow(shell.window.winId())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
                return shown.copy(QRect(QPoint(0, 0), painted.size())) == painted;
            },
            10000));
        // Only the rail is kept, so text elsewhere in the window cannot stand in for a missing
        // label.
        shown = shown.copy(QRect(QPoint(0, 0), painted.size()));
        // Small print is hard for OCR, so the picture is made three times as large: a rail of 80
        // by 640 becomes 240 by 1920.
        shown = shown.scaled(shown.size() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Made inside the loop, so each language has its own folder, removed with the picture at
        // the end of the round.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rail.png"));
        ASSERT_TRUE(shown.save(path));
        test::saveScreenshot(&shell.window,
                             QStringLiteral("shell_ocr_900_%1").arg(QString::fromLatin1(language)));
        QProcess ocr;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"),
                           QStringLiteral("1"));  // steadier on a busy machine
        ocr.setProcessEnvironment(environment);
        // Both languages are given in each round, so the recogniser is not told which one to
        // expect. The text comes back on standard output, and mode 6 treats the picture as one
        // block of text.
        ocr.start(tesseract, {path, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("rus+eng"),
                              QStringLiteral("--psm"), QStringLiteral("6")});
        ASSERT_TRUE(ocr.waitForFinished(150000));
        const QString text = QString::fromUtf8(ocr.readAllStandardOutput());
        const AppLocalizations l10n{QLocale(QString::fromLatin1(language))};
        for (NavTab tab : kNavTabs) {
            const QString label = navTabLabel(l10n, tab);
            // The label must stand in the text unbroken. One read with a wrong letter or split
            // over two lines does not match, and the message then prints all that was read.
            EXPECT_TRUE(text.contains(label)) << label.toStdString() << " not in: " << text.toStdString();
        }
    }
}
