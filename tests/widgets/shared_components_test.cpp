/*
 * Checks the shared components the way a screen uses them, through their accessors, through clicks
 * and through the colours they paint. Root supplies the theme and the language; a component is
 * built without a parent and takes both up when it joins the root's layout, which also hands its
 * ownership to the root. The title bar tests place a router's view in such a root, go back by the
 * button or by the system request, and then read the router's location. The expected labels are
 * Russian wherever a test does not choose a language, and the colours are compared with the
 * theme's own values, not with numbers written here.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/brand_badge.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/section_header.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/router/router.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/pill.h"
#include "widget_pixels.h"

namespace tobrin {
namespace {

// Makes a new object on each call, so the roots of different tests share no language state.
std::shared_ptr<const AppLocalizations> localizations(const char* code) {
    return std::make_shared<const AppLocalizations>(QLocale(QString::fromLatin1(code)));
}

// A root with a theme and a language, as the application view gives every screen.
struct Root {
    // Theme and language are installed before anything can be added to the layout, so a component
    // meets both as soon as it joins. A bare Root is light and Russian, and many expectations
    // below count on that.
    explicit Root(const AppTheme& theme = AppTheme::light(), const char* code = "ru") {
        AppTheme::applyTo(&widget, theme);
        AppLocalizations::installOn(&widget, localizations(code));
        layout = new QVBoxLayout(&widget);
    }
    QWidget widget;
    // Owned by widget, on which it is installed; never delete it here.
    QVBoxLayout* layout;
};

// Pages of a small route table, each with a title bar whose fallback is "/dashboard".
std::unique_ptr<Router> makeRouter(bool showBack = true, bool systemBack = true) {
    // One builder serves all three routes and puts the path in the title. The flags are captured
    // by value because the router calls the builder long after makeRouter has returned; references
    // would dangle.
    auto page = [showBack, systemBack](const RouteState& state) -> QWidget* {
        auto* w = new QWidget();
        auto* column = new QVBoxLayout(w);
        column->addWidget(
            new TobrinAppBar(state.path(), QStringLiteral("/dashboard"), {}, showBack, systemBack));
        return w;
    };
    QList<RouteDefinition> routes{{QStringLiteral("/dashboard"), page, {}, {}},
                                  {QStringLiteral("/settings"), page, {}, {}},
                                  {QStringLiteral("/settings/about"), page, {}, {}}};
    // The callback answers with no other location for any state, so each go and push ends where it
    // was sent.
    return std::make_unique<Router>(routes, [](const RouteState&) { return std::optional<QString>(); });
}

// Looks up the bar of the page shown at this moment. Call it again after each navigation: a
// pointer taken earlier may belong to a page that is gone. The result is null if the page holds no
// such bar.
TobrinAppBar* barOf(Router& router) {
    return router.currentPage()->findChild<TobrinAppBar*>();
}

// The router's pages shown in a root, "/settings/about" pushed over "/settings".
struct AboutOverSettings {
    // The view is in a visible root before the first navigation. go opens "/settings" and push
    // lays "/settings/about" over it, so a test starts at depth 2 with one page to pop.
    AboutOverSettings() {
        root.layout->addWidget(router->view());
        root.widget.show();
        router->go(QStringLiteral("/settings"));
        router->push(QStringLiteral("/settings/about"));
    }
    // Declared before root and therefore destroyed after it: the root's widget goes first and
    // takes the router's view with it while the router still exists. The tests that build the two
    // by hand keep the same order.
    std::unique_ptr<Router> router = makeRouter();
    Root root;
};

// Two presses show both ways back. The first pops "/settings/about" and leaves "/settings" at
// depth 1; the second finds nothing under it and goes to the fallback "/dashboard". The bar is
// looked up anew for each press because the page changes in between.
TEST(TobrinAppBar, BackPopsAPushedScreenAndOtherwiseGoesToTheFallback) {
    AboutOverSettings shown;
    Router* router = shown.router.get();
    ASSERT_NE(barOf(*router)->backButton(), nullptr);
    EXPECT_EQ(barOf(*router)->backButton()->toolTip(), QStringLiteral("Назад"));
    QTest::mouseClick(barOf(*router)->backButton(), Qt::LeftButton);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/settings"));
    EXPECT_EQ(router->depth(), 1);
    // Opened by go: nothing to pop, so the fallback.
    QTest::mouseClick(barOf(*router)->backButton(), Qt::LeftButton);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/dashboard"));
}

// Three routers with different flags. handleSystemBack returns true when the bar or the router's
// own pop took the request, and false when nobody did; in that case the location has to stay as it
// was.
TEST(TobrinAppBar, TakesTheSystemBackRequestOnlyWithBothFlags) {
    {
        auto router = makeRouter(true, true);
        Root root;
        root.layout->addWidget(router->view());
        root.widget.show();
        router->go(QStringLiteral("/settings"));
        EXPECT_TRUE(router->handleSystemBack());  // nothing to pop: the bar goes to its fallback
        EXPECT_EQ(router->currentLocation(), QStringLiteral("/dashboard"));
    }
    {
        // The system flag is on but the back button is missing, and that alone is enough for the
        // bar to leave the request alone. With a single page open the router has nothing to pop
        // either, so the answer is false.
        auto router = makeRouter(false, true);  // a tab of the home shell
        Root root;
        root.layout->addWidget(router->view());
        root.widget.show();
        router->go(QStringLiteral("/settings"));
        EXPECT_EQ(barOf(*router)->backButton(), nullptr);
        EXPECT_FALSE(router->handleSystemBack());  // left to the platform and the router
        EXPECT_EQ(router->currentLocation(), QStringLiteral("/settings"));
    }
    {
        auto router = makeRouter(true, false);  // a screen that guards leaving itself
        Root root;
        root.layout->addWidget(router->view());
        root.widget.show();
        router->go(QStringLiteral("/settings"));
        // A second page is needed here: the bar takes no part, so only a page to pop can make the
        // request succeed.
        router->push(QStringLiteral("/settings/about"));
        EXPECT_FALSE(barOf(*router)->takesSystemBack());
        EXPECT_TRUE(router->handleSystemBack());  // the router's own pop
        EXPECT_EQ(router->currentLocation(), QStringLiteral("/settings"));
    }
}

// Goes through the life of a handler: one that stays, one that leaves the screen, and one that is
// set and then cleared. The counter tells whether the handler ran, the location whether the bar
// moved by itself.
TEST(TobrinAppBar, ABackHandlerTakesTheButtonAndSystemBackUntilItIsCleared) {
    AboutOverSettings shown;
    Router* router = shown.router.get();
    QCoreApplication::processEvents();
    // The pointer may be kept over the next requests because the first handler does not leave the
    // page.
    TobrinAppBar* bar = barOf(*router);
    // The screen asks first (here: it stays, as when the user cancels the leave dialog).
    int asked = 0;
    bar->setBackHandler([&] { ++asked; });
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    // True although the location does not change: a request given to the handler counts as taken,
    // so the router must not pop the page after it.
    EXPECT_TRUE(router->handleSystemBack());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/settings/about"));
    // A handler that leaves the screen ends the bar on the way; the press still completes.
    bar->setBackHandler([&] { router->go(QStringLiteral("/dashboard")); });
    // go replaces both open pages, hence the depth of 1 below. The bar's page is left during its
    // own click, so the pointer is not used after this line.
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/dashboard"));
    EXPECT_EQ(router->depth(), 1);
    // Without a handler the bar goes back itself again.
    router->push(QStringLiteral("/settings"));
    QCoreApplication::processEvents();
    barOf(*router)->setBackHandler([&] { ++asked; });
    // An empty function clears the handler. The count therefore stays at 2 from the first part,
    // and back returns to the "/dashboard" page that lies under "/settings".
    barOf(*router)->setBackHandler({});
    EXPECT_TRUE(router->handleSystemBack());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/dashboard"));
}

// With no router above the bar, goBackOrFallback finds nowhere to go and reports false instead of
// failing. Height and title do not depend on a router either.
TEST(TobrinAppBar, OutsideARouterBackDoesNothing) {
    Root root;
    auto* bar = new TobrinAppBar(QStringLiteral("Настройки"), QStringLiteral("/dashboard"));
    root.layout->addWidget(bar);
    EXPECT_FALSE(goBackOrFallback(bar, QStringLiteral("/dashboard")));
    EXPECT_EQ(bar->sizeHint().height(), 56);
    EXPECT_EQ(bar->title(), QStringLiteral("Настройки"));
}

TEST(AppListCard, SubtitleOnlyWhenGivenAndLongTitlesCutToOneLine) {
    Root root;
    int taps = 0;
    int longPresses = 0;
    // An empty subtitle counts as none: no label is made for it, where a label without text would
    // push the title up from the middle.
    auto* plain =
        new AppListCard(AppColors::light().orange, AppIcon::document, QStringLiteral("ДВ-2026-000001"),
                        QStringLiteral(""), nullptr, [&] { ++taps; });
    auto* full = new AppListCard(
        AppColors::light().teal, AppIcon::document,
        QStringLiteral(
            "Акт осмотра техники: гидрораспределитель секционный с электрогидравлическим управлением"),
        QStringLiteral("ООО «Ромашка»"), new QLabel(QStringLiteral(">")), [&] { ++taps; },
        [&] { ++longPresses; });
    root.layout->addWidget(plain);
    root.layout->addWidget(full);
    // At a width of 360 the second title cannot fit, which the check for elision needs. Both cards
    // must be laid out and shown before their geometry is read.
    root.widget.resize(360, 300);
    root.widget.show();
    EXPECT_EQ(plain->subtitleLabel(), nullptr);
    ASSERT_NE(full->subtitleLabel(), nullptr);
    // The lone title stands in the vertical middle of the card.
    const QRect title = plain->titleLabel()->geometry();
    // The tolerance of 2 covers the rounding of whole-pixel centres and of the halved height.
    EXPECT_NEAR(title.center().y(), plain->height() / 2, 2);
    EXPECT_TRUE(full->titleLabel()->isElided());
    // The height asked for is that of one line of the font, so a long title is cut and never wraps
    // to make the card taller.
    EXPECT_EQ(full->titleLabel()->sizeHint().height(), full->titleLabel()->fontMetrics().height());

    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // The long press is given as a context menu event. sendEvent delivers it before it returns, so
    // the counters can be read at once: longPresses becomes 1, and taps stays at 1 from the click
    // on the other card.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 10));
    QCoreApplication::sendEvent(full, &menu);
    EXPECT_EQ(longPresses, 1);
    EXPECT_EQ(taps, 1);
    // The stripe and the tile in the accent's colours.
    EXPECT_EQ(test::pixelAt(*full, QPoint(1, full->height() / 2)), AppColors::light().teal.main);
    const QRect tile = full->iconTile()->geometry();
    // Sampled in the middle of the tile's width, 3 pixels below its top edge: away from the
    // corners at the sides and above the glyph, where the soft fill shows.
    EXPECT_EQ(test::pixelAt(*full, tile.topLeft() + QPoint(tile.width() / 2, 3)),
              AppColors::light().teal.soft);
}

TEST(EmptyState, ButtonOnlyWithBothLabelAndAction) {
    // The four combinations of label and action, with the expected button. A label without an
    // action, or an action without a label, gives no button.
    struct Case {
        std::optional<QString> label;
        bool action;
        bool button;
    };
    const Case cases[] = {{QStringLiteral("Добавить"), true, true},
                          {QStringLiteral("Добавить"), false, false},
                          {std::nullopt, true, false},
                          {std::nullopt, false, false}};
    for (const Case& c : cases) {
        Root root;
        int runs = 0;
        // Left empty unless the case has an action; an empty function is how a caller says there
        // is none.
        std::function<void()> action;
        if (c.action) {
            action = [&] { ++runs; };
        }
        auto* empty = new EmptyState(AppIcon::inbox, QStringLiteral("Документов пока нет"), c.label, action);
        root.layout->addWidget(empty);
        EXPECT_EQ(empty->actionButton() != nullptr, c.button);
        if (empty->actionButton() != nullptr) {
            QTest::mouseClick(empty->actionButton(), Qt::LeftButton);
            EXPECT_EQ(runs, 1);
        }
        // Checked in all four cases, as the disc is there with or without a button.
        EXPECT_EQ(empty->disc()->backgroundColor(), AppTheme::light().scheme().surfaceContainerHigh);
    }
}

// Only the title is put in upper case, Cyrillic included; the button keeps its text as given. A
// label without an action still makes a button, but a disabled one.
TEST(SectionHeader, UpperCaseTitleAndDisabledButtonWithoutAction) {
    Root root;
    auto* without = new SectionHeader(QStringLiteral("Последние"), QStringLiteral("Вся история"));
    int runs = 0;
    auto* with = new SectionHeader(QStringLiteral("Recent"), QStringLiteral("All history"), [&] { ++runs; });
    root.layout->addWidget(without);
    root.layout->addWidget(with);
    EXPECT_EQ(without->titleLabel()->text(), QStringLiteral("ПОСЛЕДНИЕ"));
    EXPECT_FALSE(without->actionButton()->isEnabled());
    EXPECT_EQ(without->actionButton()->text(), QStringLiteral("Вся история"));
    QTest::mouseClick(with->actionButton(), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
}

TEST(AgreementStatusChip, LabelsAndAccentsOfStoredValues) {
    struct Case {
        const char* status;
        bool shown;
        const char* label;
        AppAccent accent;
    };
    const AppColors& c = AppColors::light();
    // The stored value is matched exactly, case included: "pending" gets its label and the warning
    // accent, while "Pending" is unknown and appears as it is in slate. Unknown values stay
    // readable this way, and an empty or blank one hides the chip. The accents are the light ones
    // because the Root below is light.
    const Case cases[] = {
        {"pending", true, "На согласовании", c.warning},
        {"approved", true, "Согласован", c.success},
        {"rejected", true, "На доработке", c.slate},
        {"on_hold", true, "on_hold", c.slate},
        {"Pending", true, "Pending", c.slate},
        {"   ", false, "", c.slate},
        {"", false, "", c.slate},
    };
    for (const Case& k : cases) {
        Root root;
        auto* chip = new AgreementStatusChip(QString::fromUtf8(k.status));
        root.layout->addWidget(chip);
        // Needed for the visibility check: a child of a window that is not shown is never visible,
        // so without this the shown rows would fail and the hidden ones would prove nothing.
        root.widget.show();
        SCOPED_TRACE(k.status);
        EXPECT_EQ(chip->isVisible(), k.shown);
        if (k.shown) {
            // The table holds UTF-8 bytes, so the Cyrillic labels must be read with fromUtf8;
            // fromLatin1 would garble them.
            EXPECT_EQ(chip->pill()->text(), QString::fromUtf8(k.label));
            EXPECT_EQ(chip->pill()->accent(), k.accent);
        } else {
            EXPECT_EQ(chip->sizeHint().isValid() && chip->isVisible(), false);
        }
    }
}

// The pill takes its accent: soft fill, main dot, strong text.
TEST(AgreementStatusChip, PixelsTakeTheAccentColours) {
    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        Root root(*theme);
        auto* chip = new AgreementStatusChip(QStringLiteral("pending"));
        root.layout->addWidget(chip);
        root.widget.show();
        Pill* pill = chip->pill();
        const AppAccent accent = theme->palette().warning;
        SCOPED_TRACE(theme->isDark() ? "dark" : "light");
        EXPECT_EQ(test::pixelAt(*pill, pill->dotRect().center()), accent.main);
        // Four pixels in from the right end at half height: inside the capsule but past the label,
        // so only the fill is there.
        EXPECT_EQ(test::pixelAt(*pill, QPoint(pill->width() - 4, pill->height() / 2)), accent.soft);
        // Where a letter's stroke falls depends on the font, and its edges blend into the fill. So
        // the test counts pixels close to the strong colour and asks for more than 10, instead of
        // reading a single point.
        EXPECT_GT(test::countPixelsNear(*pill, accent.strong, 10), 10) << "label in the strong colour";
    }
}

TEST(DocumentStatusChip, EveryStatusWithItsLabelAndAccent) {
    struct Case {
        DocumentStatus status;
        const char* ru;
        const char* en;
        // A pointer to a member, not a colour: one row names its accent once, and the check reads
        // it from the palette of whichever theme is being tried.
        AppAccent AppColors::*accent;
    };
    const Case cases[] = {
        {DocumentStatus::draft, "Черновик", "Draft", &AppColors::slate},
        {DocumentStatus::readyForReview, "Готов к проверке", "Ready for review", &AppColors::warning},
        {DocumentStatus::pdfGenerated, "PDF сформирован", "PDF generated", &AppColors::success},
        {DocumentStatus::changedAfterPdfGeneration, "Изменен после PDF", "Changed after PDF",
         &AppColors::warning},
        {DocumentStatus::sent, "Отправлен", "Sent", &AppColors::success},
        {DocumentStatus::waitingForSync, "Ожидает синхронизации", "Waiting for sync", &AppColors::warning},
        {DocumentStatus::synced, "Синхронизирован", "Synced", &AppColors::success},
    };
    // Seven statuses, two themes and two languages make 28 roots. None is shown, since label and
    // accent must be right as soon as the chip has joined the layout, before any painting.
    for (const Case& c : cases) {
        for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
            for (const char* code : {"ru", "en"}) {
                Root root(*theme, code);
                auto* chip = new DocumentStatusChip(c.status);
                root.layout->addWidget(chip);
                // qstrcmp compares the characters; == on two char pointers would compare
                // addresses.
                EXPECT_EQ(chip->pill()->text(), QString::fromUtf8(qstrcmp(code, "ru") == 0 ? c.ru : c.en));
                EXPECT_EQ(chip->pill()->accent(), theme->palette().*c.accent);
            }
        }
    }
}

// A document status chip paints its accent: the dot in main, the capsule in soft, the label in strong.
TEST(DocumentStatusChip, PixelsTakeTheAccentColours) {
    // The same three samples as for the agreement chip, here with the success accent of a synced
    // document. The root has to be shown first so that the pill has its final size when the points
    // are worked out from its width and height.
    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        Root root(*theme);
        auto* chip = new DocumentStatusChip(DocumentStatus::synced);
        root.layout->addWidget(chip);
        root.widget.show();
        Pill* pill = chip->pill();
        const AppAccent accent = theme->palette().success;
        EXPECT_EQ(test::pixelAt(*pill, pill->dotRect().center()), accent.main);
        EXPECT_EQ(test::pixelAt(*pill, QPoint(pill->width() - 4, pill->height() / 2)), accent.soft);
        EXPECT_GT(test::countPixelsNear(*pill, accent.strong, 10), 10);
        EXPECT_EQ(pill->width(), pill->sizeHint().width());  // only as wide as its content
    }
}

TEST(BrandBadge, DiscInPrimaryContainerWithTheMark) {
    Root root(AppTheme::dark());
    auto* badge = new BrandBadge();
    root.layout->addWidget(badge);
    EXPECT_EQ(badge->sizeHint(), QSize(88, 88));
    // In a badge 88 wide and high the centre is at 44, so this point lies 36 above it: inside a
    // disc of radius 44 and over the mark, where only the disc is painted.
    EXPECT_EQ(test::pixelAt(*badge, QPoint(44, 8)), AppTheme::dark().scheme().primaryContainer);
    EXPECT_EQ(badge->glyphColor(), AppTheme::dark().scheme().onPrimaryContainer);
    // The mark itself is found by counting pixels near its colour, so the test does not depend on
    // its exact outline.
    EXPECT_GT(test::countPixelsNear(*badge, AppTheme::dark().scheme().onPrimaryContainer, 10), 20);
}

TEST(SharedComponents, FollowAThemeAppliedAfterTheyWereBuilt) {
    Root root(AppTheme::light());
    auto* badge = new BrandBadge();
    auto* chip = new AgreementStatusChip(QStringLiteral("approved"));
    root.layout->addWidget(badge);
    root.layout->addWidget(chip);
    // The reverse of the order in Root: the components are already in place when the theme
    // changes. They have to take the new colours by themselves, and without being shown, so a
    // colour kept from construction would fail here.
    AppTheme::applyTo(&root.widget, AppTheme::dark());
    EXPECT_EQ(badge->backgroundColor(), AppTheme::dark().scheme().primaryContainer);
    EXPECT_EQ(chip->pill()->accent(), AppColors::dark().success);
}

}  // namespace
}  // namespace tobrin
