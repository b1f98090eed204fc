/*
 * Checks how theme, language and photo quality are kept in the app_settings table and shown by
 * their controllers. AppPreferencesRepository reads and writes the rows directly, while
 * ThemeController and LocaleController start with defaults, load the stored value later and write
 * changes without making the caller wait. Tests therefore call waitLoaded() before they expect a
 * stored value to show, and waitForIdle() before they look for a written one in the table. Each
 * test works on its own database, and a restart is played by opening a second AppDatabase on the
 * same paths.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/database/app_database.h"
#include "core/settings/app_preferences_repository.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "core/storage/app_paths.h"
#include "support/test_database.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::TestDatabase;
using test::waitUntil;

// Goes past the repository, so a test can store words that the typed setters cannot be given, such
// as "sepia".
void storeRaw(TestDatabase& t, const QString& key, const QString& value) {
    t.connection()->execute(
        QStringLiteral("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES (?, ?, ?)"),
        {key, value, QStringLiteral("2026-01-01T00:00:00.000")});
}

int rowsOf(TestDatabase& t, const QString& key) {
    return static_cast<int>(
        t.connection()
            ->queryValue(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE key = ?"), {key})
            .toInt64());
}

// In gtest a failed ASSERT leaves only the function it stands in, so a timeout here fails the test
// but the calling test body still goes on.
template <typename Controller>
void waitLoaded(Controller& controller) {
    ASSERT_TRUE(waitUntil([&] { return controller.isLoaded(); }, 10000));
}

TEST(ThemeController, StoredValuesAndWhatTheViewsShow) {
    // `read` is the repository's answer and `shown` the controller's. They differ where the
    // repository finds nothing usable: "sepia" reads as nullopt and is shown as light. "system" is
    // a known word, yet reads as light.
    struct Case {
        std::optional<QString> stored;
        std::optional<ThemeMode> read;
        ThemeMode shown;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ThemeMode::light},
        {QStringLiteral("dark"), ThemeMode::dark, ThemeMode::dark},
        {QStringLiteral("light"), ThemeMode::light, ThemeMode::light},
        {QStringLiteral("system"), ThemeMode::light, ThemeMode::light},
        {QStringLiteral("Dark"), std::nullopt, ThemeMode::light},  // compared exactly
        {QStringLiteral("DARK"), std::nullopt, ThemeMode::light},
        {QStringLiteral(""), std::nullopt, ThemeMode::light},
        {QStringLiteral("sepia"), std::nullopt, ThemeMode::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<missing>")).toStdString());
        TestDatabase t;
        if (c.stored.has_value()) {
            storeRaw(t, QStringLiteral("ui_theme_mode"), *c.stored);
        }
        AppPreferencesRepository repository(*t.database, t.clock);
        EXPECT_EQ(repository.themeMode(), c.read);
        ThemeController controller(&repository);
        EXPECT_EQ(controller.mode(), ThemeMode::light);  // the first state, before the load
        waitLoaded(controller);
        EXPECT_EQ(controller.mode(), c.shown);
    }
}

TEST(LocaleController, StoredCodeOrRussian) {
    struct Case {
        std::optional<QString> stored;
        QString shown;
    };
    const Case cases[] = {{std::nullopt, QStringLiteral("ru")},
                          {QStringLiteral(""), QStringLiteral("ru")},
                          {QStringLiteral("en"), QStringLiteral("en")},
                          {QStringLiteral("ru"), QStringLiteral("ru")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<missing>")).toStdString());
        TestDatabase t;
        if (c.stored.has_value()) {
            storeRaw(t, QStringLiteral("ui_locale"), *c.stored);
        }
        AppPreferencesRepository repository(*t.database, t.clock);
        // The repository returns the stored code unchanged, the empty string included; it is the
        // controller that turns both "" and a missing row into "ru".
        EXPECT_EQ(repository.localeCode(), c.stored);
        LocaleController controller(&repository);
        EXPECT_EQ(controller.languageCode(), QStringLiteral("ru"));
        waitLoaded(controller);
        EXPECT_EQ(controller.languageCode(), c.shown);
    }
}

TEST(AppPreferencesRepository, WritingReplacesTheOneRowOfTheKey) {
    TestDatabase t;
    AppPreferencesRepository repository(*t.database, t.clock);
    repository.setThemeMode(ThemeMode::dark);
    // Separates the first write from the later two. If replacing the row left updated_at alone, it
    // would still hold the time from five seconds before and the comparison with now() below would
    // fail.
    t.clock.advanceSeconds(5);
    repository.setThemeMode(ThemeMode::light);
    repository.setThemeMode(ThemeMode::dark);
    EXPECT_EQ(rowsOf(t, QStringLiteral("ui_theme_mode")), 1);
    const auto row = t.connection()->queryOne(
        QStringLiteral("SELECT value, updated_at FROM app_settings WHERE key = 'ui_theme_mode'"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->text(QStringLiteral("value")), QStringLiteral("dark"));
    EXPECT_EQ(row->text(QStringLiteral("updated_at")), t.clock.now().toIsoString());
    // The word is stored as given although themeMode() reads "system" as light, hence the raw
    // read() here.
    repository.setThemeMode(ThemeMode::system);
    EXPECT_EQ(repository.read(QStringLiteral("ui_theme_mode")), QStringLiteral("system"));
    EXPECT_EQ(repository.read(QStringLiteral("no_such_key")), std::nullopt);
}

TEST(PreferenceControllers, WritesThatNobodyAwaitsLandInOrder) {
    TestDatabase t;
    AppPreferencesRepository repository(*t.database, t.clock);
    ThemeController theme(&repository);
    LocaleController locale(&repository);
    theme.setMode(ThemeMode::dark);
    theme.setMode(ThemeMode::light);
    // The loop ends on "ru", since i = 49 is odd, so the "en" set after it survives only if the
    // last of the 51 writes also lands last.
    for (int i = 0; i < 50; ++i) {
        locale.setLanguageCode(i % 2 == 0 ? QStringLiteral("en") : QStringLiteral("ru"));
    }
    locale.setLanguageCode(QStringLiteral("en"));
    EXPECT_EQ(theme.mode(), ThemeMode::light);  // shown at once
    // The new mode is visible before its write is done, so the table may be read only after both
    // controllers are idle.
    theme.waitForIdle();
    locale.waitForIdle();
    EXPECT_EQ(repository.read(QStringLiteral("ui_theme_mode")), QStringLiteral("light"));
    EXPECT_EQ(repository.localeCode(), QStringLiteral("en"));
    EXPECT_EQ(rowsOf(t, QStringLiteral("ui_locale")), 1);
}

TEST(PreferenceControllers, ThemeAndLocaleSurviveARestart) {
    TestDatabase t;
    {
        // Declared before the controllers, so it is destroyed after them and is still there for
        // the writes they finish on their way out.
        AppPreferencesRepository repository(*t.database, t.clock);
        ThemeController theme(&repository);
        LocaleController locale(&repository);
        waitLoaded(theme);
        QSignalSpy modeSpy(&theme, &ThemeController::modeChanged);
        theme.setMode(ThemeMode::dark);
        locale.setLocale(QLocale(QStringLiteral("en_US")));
        EXPECT_EQ(modeSpy.count(), 1);
    }  // the controllers finish their writes before they go
    t.database->close();

    AppDatabase reopened(t.paths, t.clock);
    AppPreferencesRepository repository(reopened, t.clock);
    ThemeController theme(&repository);
    LocaleController locale(&repository);
    // Connected before the wait so that it catches the change the load makes: from the default
    // light to the stored dark is one signal.
    QSignalSpy modeSpy(&theme, &ThemeController::modeChanged);
    waitLoaded(theme);
    waitLoaded(locale);
    EXPECT_EQ(theme.mode(), ThemeMode::dark);
    EXPECT_EQ(modeSpy.count(), 1);
    EXPECT_EQ(locale.languageCode(), QStringLiteral("en"));
    EXPECT_EQ(locale.locale().language(), QLocale::English);
}

TEST(PreferenceControllers, AChangeMadeBeforeTheLoadFinishesIsKept) {
    TestDatabase t;
    storeRaw(t, QStringLiteral("ui_theme_mode"), QStringLiteral("dark"));
    AppPreferencesRepository repository(*t.database, t.clock);
    ThemeController theme(&repository);
    // Light is also the default, so this call does not alter what is shown. It must still count as
    // a choice: the late "dark" may not replace it, and the stored row has to change to "light".
    theme.setMode(ThemeMode::light);  // the user chose before the stored value arrived
    waitLoaded(theme);
    theme.waitForIdle();
    EXPECT_EQ(theme.mode(), ThemeMode::light);
    EXPECT_EQ(repository.read(QStringLiteral("ui_theme_mode")), QStringLiteral("light"));
}

TEST(PreferenceControllers, ADatabaseThatCannotOpenLeavesTheDefaults) {
    AppPaths noRoot;  // no documents directory: every open fails
    test::ManualClock clock;
    AppDatabase database(noRoot, clock);
    AppPreferencesRepository repository(database, clock);
    EXPECT_ANY_THROW(repository.themeMode());  // the repository passes the error on
    ThemeController theme(&repository);
    LocaleController locale(&repository);
    // A failed load must also set isLoaded(), or this wait would time out; the controllers keep
    // the error the repository throws to themselves.
    waitLoaded(theme);
    waitLoaded(locale);
    EXPECT_EQ(theme.mode(), ThemeMode::light);
    EXPECT_EQ(locale.languageCode(), QStringLiteral("ru"));
    theme.setMode(ThemeMode::dark);  // shown for this run, the failed write is swallowed
    theme.waitForIdle();
    EXPECT_EQ(theme.mode(), ThemeMode::dark);
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

TEST(AppPreferencesRepository, PhotoQualityReadsBackAndFallsBackToStandard) {
    TestDatabase t;
    AppPreferencesRepository repository(*t.database, t.clock);
    EXPECT_EQ(repository.photoQuality(), PhotoQualityProfile::standard);  // no row
    for (PhotoQualityProfile profile : kAllPhotoQualityProfiles) {
        repository.setPhotoQuality(profile);
        EXPECT_EQ(repository.photoQuality(), profile);
    }
    // Holds the value from the loop's last pass, so this line relies on kAllPhotoQualityProfiles
    // ending with the original profile.
    EXPECT_EQ(repository.read(QStringLiteral("photo_quality_profile")), QStringLiteral("original"));
    for (const char* stored : {"Economy", "", "best"}) {
        storeRaw(t, QStringLiteral("photo_quality_profile"), QString::fromLatin1(stored));
        EXPECT_EQ(repository.photoQuality(), PhotoQualityProfile::standard) << stored;
    }
    EXPECT_EQ(rowsOf(t, QStringLiteral("photo_quality_profile")), 1);
}

}  // namespace
}  // namespace tobrin
