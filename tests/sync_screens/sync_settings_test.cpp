/*
 * Drives the sync settings screen from the outside: each test builds a whole application against a
 * scripted server, opens the screen, works its widgets and then compares the texts shown, the
 * stored settings and the requests the server recorded. The screen has two bodies, the panel of a
 * signed-in account and the sign-in form, and signOutFromPanel is the way from the first to the
 * second. Work started by a click finishes later, so a test waits for a visible or stored result
 * before it checks exact values. Counting tests first clear the recorded requests, and snack texts
 * are cleared before a wait that accepts any message. Failures are staged through server faults or
 * through SQL that makes the settings table refuse a read or a write.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QProgressBar>
#include <QTest>

#include "app/app_core.h"
#include "core/diagnostics/crash_reporter.h"
#include "core/settings/app_preferences_repository.h"
#include "core/storage/content_hash.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/photo_picker_service.h"
#include "features/pilot/error_log_service.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "platform/future_task.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/radio_entry.h"
#include "platform/widgets/spinner_button.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"
#include "sync_screens_app.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin {
namespace {

using test::click;
using test::enter;
using test::SyncScreensApp;

// The application signed in as the administrator, with the company profile active here. Without
// automatic syncs, no window coming to the front starts one beside what a test counts.
struct SignedInApp : SyncScreensApp {
    // The order matters: the coordinator is disposed before the sign-in, so it cannot add a sync
    // of its own from that moment on, and the company is made active before the sign-in, because
    // without an active company the panel refuses to sync.
    explicit SignedInApp(bool autoSync = true) {
        if (!autoSync) {
            repos().autoSyncCoordinator().dispose();
        }
        makeActiveCompany(test::kOrgName);
        signIn();
    }
};

// Signs out from the panel and waits for the form.
void signOutFromPanel(SyncScreensApp& running, SyncSettingsScreen* screen) {
    // The panel must exist here, so callers wait for settledPanel first. A failed ASSERT leaves
    // only this helper, not the calling test: the test goes on, and its next checks may then fail
    // for the same reason.
    click(screen->panel()->signOutButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Выход выполнен")));
    ASSERT_TRUE(test::waitUntil([&] { return screen->body() == SyncSettingsScreen::Body::form; }));
}

TEST(SyncSettings, OpeningRunsTheReadinessCheckOnceAndBackPopsOrGoesToTheDashboard) {
    SignedInApp running(/*autoSync=*/false);
    // Clearing after the sign-in leaves only the requests caused by opening the screen, so the
    // count of 1 below cannot include the sign-in's own account read.
    running.server.clearRequests();
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(running.settledPanel(screen), nullptr);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Синхронизация"));
    // The organisation check reads the account once; the sign-in's sync has already chosen the
    // organisation, so nothing else asks for it.
    EXPECT_EQ(running.requestCount("GET /auth/account"), 1);
    EXPECT_EQ(screen->preparedCount(), 1);

    // System back (Alt+Left) pops to the dashboard below.
    QTest::keyClick(screen, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
    // A depth of 1 proves that back popped the settings; pushing a second dashboard on top would
    // reach the same location with a greater depth.
    EXPECT_EQ(running.router().depth(), 1);

    // Opened alone, back goes to the dashboard.
    running.router().go(QStringLiteral("/settings/sync"));
    // The screen opened first was popped, so its pointer is stale and the new screen has to be
    // fetched from the router.
    screen = running.current<SyncSettingsScreen>();
    ASSERT_NE(screen, nullptr);
    click(screen->appBar()->backButton());
    EXPECT_TRUE(running.waitFor(QStringLiteral("/dashboard")));
}

TEST(SyncSettings, APasswordDemandOfTheReadinessCheckLeadsToThePasswordScreenOtherFailuresStaySilent) {
    SignedInApp running;
    // Without a company profile the check fails silently: the panel says why.
    for (const CompanyProfile& profile : running.repos().companies().list()) {
        running.repos().companies().remove(profile.id);
    }
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(running.location(), QStringLiteral("/settings/sync"));
    // Silence has to be checked after the panel has settled; before that an empty snack could just
    // mean the check had not finished.
    EXPECT_TRUE(running.snackText().isEmpty());
    EXPECT_EQ(panel->companyTile()->subtitleLabel()->text(),
              QStringLiteral("Не выбрана — откройте «Компании»"));

    // The stored flag demands a new password (the session gate has not heard yet).
    running.router().go(QStringLiteral("/dashboard"));
    // The flag is written straight into the stored settings before the push, so it is the opening
    // of the screen that finds it and leads on to the password screen.
    running.config().setMustChangePassword(true);
    running.router().push(QStringLiteral("/settings/sync"));
    EXPECT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
}

TEST(SyncSettings, SignOutKeepsTheServerAndShowsTheFormWithTheTextsLastTyped) {
    SignedInApp running;
    // A stored address replaces the built-in one in the field, trimmed.
    const QString stored = QStringLiteral("http://localhost:%1").arg(running.server.port());
    // The spaces around the address are deliberate: two before and one after. The field shows the
    // address trimmed, while the stored value and the panel's server line keep it as written.
    running.config().setBaseUrl(QStringLiteral("  ") + stored + QStringLiteral(" "));
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(running.settledPanel(screen), nullptr);
    EXPECT_EQ(screen->serverField()->text(), stored);
    EXPECT_EQ(screen->serverField()->lineEdit()->placeholderText(), running.server.baseUrl());
    // The three spaces after the colon are one from the label and two from the stored value, so
    // the line shows the raw address.
    EXPECT_EQ(screen->panel()->serverLine()->text(),
              QStringLiteral("Сервер:   ") + stored + QStringLiteral(" "));

    signOutFromPanel(running, screen);
    // The panel accessor is null while the form is shown, so a panel pointer must be fetched again
    // after each sign-in.
    EXPECT_EQ(screen->panel(), nullptr);
    EXPECT_FALSE(running.hasToken());
    // The address survives the sign-out character for character, spaces included, while the token,
    // the organisation and the device number are dropped.
    EXPECT_EQ(running.config().baseUrl(), QStringLiteral("  ") + stored + QStringLiteral(" "));
    EXPECT_FALSE(running.config().orgId().has_value());
    EXPECT_FALSE(running.config().deviceId().has_value());
    EXPECT_EQ(running.repos().syncController().state().phase, SyncPhase::idle);

    // The form keeps the server and the e-mail typed across a sign-in and a sign-out; the password is
    // gone once it signed in, so the next person at the device cannot sign in as this account.
    enter(screen->serverField(), running.server.baseUrl());
    enter(screen->emailField(), test::kAdminEmail);
    enter(screen->passwordField(), QStringLiteral("secret-pass-1"));
    click(screen->signInButton());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Подключено")));
    ASSERT_NE(running.settledPanel(screen), nullptr);
    running.clearSnack();
    signOutFromPanel(running, screen);
    // A change of language keeps the screen and what was typed; its texts follow the language.
    running.setEnglish(true);
    // The same pointer proves that the texts were changed in place. A screen built anew for the
    // language would have lost what was typed.
    EXPECT_EQ(running.current<SyncSettingsScreen>(), screen);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Sync"));
    EXPECT_EQ(screen->passwordField()->label(), QStringLiteral("Password"));
    EXPECT_EQ(screen->signInButton()->text(), QStringLiteral("Sign in"));
    EXPECT_EQ(screen->emailField()->text(), test::kAdminEmail);
    EXPECT_EQ(screen->passwordField()->text(), QString());
    EXPECT_FALSE(screen->signInButton()->isHidden());
    running.setEnglish(false);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Синхронизация"));
}

TEST(SyncSettings, TheSignInFormSendsWhatIsTypedAndShowsEachOutcome) {
    SignedInApp running;
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(running.settledPanel(screen), nullptr);
    signOutFromPanel(running, screen);
    // The snack of the sign-out is removed because the next wait accepts any message, and an old
    // one would end it too early.
    running.clearSnack();
    EXPECT_EQ(screen->registerButton()->text(), QStringLiteral("Зарегистрировать организацию по коду"));

    // The form checks nothing itself: an empty e-mail goes to the server, whose refusal is shown.
    running.server.clearRequests();
    enter(screen->emailField(), QString());
    enter(screen->passwordField(), QStringLiteral("any"));
    click(screen->signInButton());
    // Both conditions are needed: the attempt must have ended and its message must be there. As
    // the snack was cleared before, any text found now belongs to this attempt.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && !running.snackText().isEmpty(); }));
    // The refusal is told in the interface's language, as the welcome screen tells it, never in the
    // server's words.
    EXPECT_EQ(running.snackText(), QStringLiteral("Неверный email или пароль"));
    // The exact body shows that the empty e-mail is sent as an empty string and is neither left
    // out nor stopped by the form.
    EXPECT_EQ(running.lastBody("POST /auth/login"), QStringLiteral(R"({"email":"","password":"any"})"));
    EXPECT_EQ(screen->body(), SyncSettingsScreen::Body::form);
    running.clearSnack();
    running.setEnglish(true);
    enter(screen->passwordField(), QStringLiteral("any"));
    click(screen->signInButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && !running.snackText().isEmpty(); }));
    EXPECT_EQ(running.snackText(), QStringLiteral("Invalid email or password"));
    running.setEnglish(false);

    // A plain http address of another computer fails before anything is sent.
    running.clearSnack();
    // The list is emptied so that finding it empty after the failure proves the address was
    // refused on the device, before any request went out.
    running.server.clearRequests();
    enter(screen->serverField(), QStringLiteral("http://sync.example.org"));
    click(screen->signInButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isBusy() && !running.snackText().isEmpty(); }));
    EXPECT_TRUE(running.snackText().startsWith(QStringLiteral("Ошибка входа: ")))
        << running.snackText().toStdString();
    EXPECT_TRUE(running.server.requests().empty());

    // A temporary password leads straight to the password screen, without "Подключено".
    running.clearSnack();
    enter(screen->serverField(), running.server.baseUrl());
    const SignupResponse signup =
        SyncApiClient(running.server.baseUrl()).signup(QStringLiteral("new@example.ru"));
    // The account was created through a separate client with a lower-case address. It is typed
    // here with capitals and spaces around it, and the sign-in must still find the account.
    enter(screen->emailField(), QStringLiteral(" New@Example.ru "));
    enter(screen->passwordField(), signup.tempPassword.value());
    click(screen->signInButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
    // The password screen may open before a late snack is delivered. One pass of the event loop
    // gives such a message its chance to appear, so the check for its absence means something.
    QCoreApplication::processEvents();
    EXPECT_NE(running.snackText(), QStringLiteral("Подключено"));
}

TEST(SyncSettings, SignInSucceedsToThePanelAndTheRegistrationLinkOpensOnTop) {
    SignedInApp running(/*autoSync=*/false);
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(running.settledPanel(screen), nullptr);
    signOutFromPanel(running, screen);

    // The depth is measured after the sign-out and compared relatively, so the test does not
    // depend on how many screens lie below.
    const int depth = running.router().depth();
    click(screen->registerButton());
    ASSERT_TRUE(running.waitFor(QStringLiteral("/settings/sync/register")));
    EXPECT_EQ(running.router().depth(), depth + 1);
    running.router().pop();
    // Coming back must show the same screen object, so the form under the registration screen was
    // kept and not rebuilt.
    ASSERT_EQ(running.current<SyncSettingsScreen>(), screen);

    running.server.clearRequests();
    enter(screen->emailField(), test::kAdminEmail);
    enter(screen->passwordField(), QStringLiteral("secret-pass-1"));
    // Return in the password field submits like the button. The busy state is read right after the
    // key press with no wait between, so it must be set while the key is handled; a later change
    // would leave room for a second submit.
    QTest::keyClick(screen->passwordField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(screen->signInButton()->isEnabled());
    EXPECT_FALSE(screen->registerButton()->isEnabled());
    ASSERT_TRUE(running.waitForSnack(QStringLiteral("Подключено")));
    // The form must be free again by the time the success message shows, so the busy state may not
    // outlast the snack.
    EXPECT_FALSE(screen->isBusy());
    EXPECT_TRUE(screen->registerButton()->isEnabled());
    EXPECT_EQ(screen->body(), SyncSettingsScreen::Body::panel);
    // The sign-in starts one sync; its organisation check also answers the screen's, and the sync reads
    // the account once more for the organisation's logo. Only reads with the new session count: a check
    // the screen started before the sign-out may still reach the server on a busy machine.
    const std::string bearer =
        "Bearer " + running.host.secureItems().value(QStringLiteral("sync_access_token")).toStdString();
    // Counts the account reads that carry the new session's token. A request without the header is
    // skipped, because the end check stands before the header is read. The comparison adds 0 or 1
    // to the count.
    const auto accountReads = [&] {
        int reads = 0;
        for (const server::RecordedRequest& request : running.server.requests()) {
            const auto header = request.headers.find("authorization");
            reads += request.route == "GET /auth/account" && header != request.headers.end() &&
                     header->second == bearer;
        }
        return reads;
    };
    // The wait accepts two or more reads and also requires the sync to be over. A surplus third
    // read then fails the exact comparison below instead of being missed or ending in a timeout.
    ASSERT_TRUE(test::waitUntil([&] {
        return accountReads() >= 2 && running.repos().syncController().state().phase != SyncPhase::syncing;
    }));
    EXPECT_EQ(running.requestCount("POST /auth/login"), 1);
    EXPECT_EQ(accountReads(), 2);
    EXPECT_EQ(running.location(), QStringLiteral("/settings/sync"));
}

TEST(SyncSettings, TheActiveCompanyLabelFollowsWhatIsRead) {
    // Three variants of one profile cover the INN: absent, filled and made of spaces only. The
    // last must read like the first, with no separator left hanging after the name.
    CompanyProfile profile;
    profile.name = QStringLiteral("ООО Ромашка");
    CompanyProfile withInn = profile;
    withInn.inn = QStringLiteral("1234567894");
    CompanyProfile blankInn = profile;
    blankInn.inn = QStringLiteral("   ");
    const struct {
        PendingCompany company;
        QString label;
    } cases[] = {
        {{PendingCompany::Status::pending, std::nullopt}, QStringLiteral("Загрузка…")},
        {{PendingCompany::Status::failed, std::nullopt}, QStringLiteral("Не удалось загрузить")},
        {{PendingCompany::Status::ready, std::nullopt}, QStringLiteral("Не выбрана — откройте «Компании»")},
        {{PendingCompany::Status::ready, withInn}, QStringLiteral("ООО Ромашка · ИНН 1234567894")},
        {{PendingCompany::Status::ready, blankInn}, QStringLiteral("ООО Ромашка")},
        {{PendingCompany::Status::ready, profile}, QStringLiteral("ООО Ромашка")},
    };
    // The label is checked here as a plain function, without a screen. For example, a ready
    // company with INN 1234567894 gives the name, a middle dot and the number, while a ready state
    // without a company gives the hint to open the companies.
    for (const auto& c : cases) {
        EXPECT_EQ(activeCompanyLabel(c.company), c.label);
    }

    // On the screen: the active profile with its INN; the tile opens the companies on top.
    SyncScreensApp running;
    CompanyProfileDraft draft;
    draft.name = QStringLiteral("ООО Ромашка");
    draft.inn = QStringLiteral("1234567894");
    draft.makeActive = true;
    running.repos().companies().save(draft);
    // The server's company has the same INN (the device adopts the server's profile on sign-in).
    SyncApiClient(running.server.baseUrl(), running.admin.token)
        .updateCompanyProfile(Json{{"inn", "1234567894"}});
    // The server's profile is changed with the administrator's token before the device signs in,
    // so the two INNs already agree when the sign-in compares or adopts profiles.
    running.signIn();
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->companyTile()->subtitleLabel()->text(), QStringLiteral("ООО Ромашка · ИНН 1234567894"));
    click(panel->companyTile());
    EXPECT_TRUE(running.waitFor(QStringLiteral("/settings/companies")));
}

// A state of the controller as the panel is given it.
SyncState stateOf(SyncPhase phase, std::optional<SyncSummary> summary = std::nullopt,
                  std::optional<QString> error = std::nullopt) {
    // Sets only the phase, the summary and the error; the other fields keep their defaults. A test
    // that needs a last sync time or file counts adds them to the result.
    SyncState state;
    state.phase = phase;
    state.summary = summary;
    state.error = std::move(error);
    return state;
}

TEST(SyncSettings, ThePanelShowsEachStateOfTheController) {
    SignedInApp running;
    running.clock.set(LocalDateTime::fromParts(2026, 3, 1, 9, 5, 7));
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    // The colour is taken from the panel's own theme, so the style check below follows the theme
    // in use and holds no fixed value.
    const QRgb errorColor = AppTheme::of(panel).scheme().error;

    // The values are positional. Read against the expected summary line, the 2 is what was sent,
    // the 5 what was received and the 1 the files uploaded. A change in the order of the fields
    // would show up as a wrong line.
    SyncSummary counts{2, 0, 5, 1, 0, 0};
    SyncSummary stuck = counts;
    stuck.stuck = 2;
    // The summary alone does not bring the last sync line; that needs lastSyncedAt. The error case
    // below has the same counts but no time, so its line stays hidden.
    SyncState summarised = stateOf(SyncPhase::idle, counts);
    summarised.lastSyncedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7));
    SyncState stuckState = summarised;
    stuckState.summary = stuck;
    SyncState counting = stateOf(SyncPhase::syncing);
    const QString stuckText = QStringLiteral(
        "Сервер не принимает изменений: 2. Остальное отправлено. Откройте эти записи и сохраните заново — "
        "попытки начнутся сначала.");
    // Each row gives a state and what the panel must make of it. In the error row the summary is
    // filled too, which proves that the error text wins over the counts.
    const struct {
        const char* name;
        SyncState state;
        QString line;
        QString last;
        bool stuck;
        bool enabled;
    } cases[] = {
        {"idle",
         stateOf(SyncPhase::idle),
         QStringLiteral("Готово к синхронизации с активной компанией"),
         {},
         false,
         true},
        {"syncing without files", counting, QStringLiteral("Синхронизация…"), {}, false, false},
        {"error",
         stateOf(SyncPhase::error, counts, QStringLiteral("Сервер не ответил")),
         QStringLiteral("Ошибка: Сервер не ответил"),
         {},
         false,
         true},
        {"summary", summarised, QStringLiteral("Отправлено 2, получено 5, конфликтов 0, файлы ↑1 ↓0"),
         QStringLiteral("Последняя синхронизация: 09:05:07"), false, true},
        {"stuck", stuckState, QStringLiteral("Отправлено 2, получено 5, конфликтов 0, файлы ↑1 ↓0"),
         QStringLiteral("Последняя синхронизация: 09:05:07"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is handed straight to the panel, past the controller, so no sync has to run.
        // The rows are applied to one panel in turn, so each must also undo what the row before it
        // showed.
        panel->setState(c.state);
        EXPECT_EQ(panel->stateLine()->text(), c.line);
        // isHidden reads the widget's own flag, whatever the state of its parents, so the check
        // holds even if the panel is scrolled away or not on the screen.
        EXPECT_FALSE(panel->stateLine()->isHidden());
        EXPECT_EQ(panel->lastSyncLine()->isHidden(), c.last.isEmpty());
        EXPECT_EQ(panel->lastSyncLine()->text(), c.last);
        EXPECT_EQ(!panel->stuckWarning()->isHidden(), c.stuck);
        if (c.stuck) {
            EXPECT_EQ(panel->stuckText()->text(), stuckText);
        }
        EXPECT_EQ(panel->syncButton()->isEnabled(), c.enabled);
        EXPECT_EQ(panel->progressBar()->isHidden(), c.state.phase != SyncPhase::syncing);
        EXPECT_TRUE(panel->hintLine()->isHidden());
        // The comparison works both ways: the error colour must be in the style during the error
        // phase and must be gone again in the rows that follow it.
        EXPECT_EQ(panel->stateLine()->styleSheet().contains(cssColor(errorColor)),
                  c.state.phase == SyncPhase::error);
    }
    // The bar runs without a measure while no file counts are known.
    panel->setState(counting);
    // QProgressBar shows a busy indicator instead of a percentage when its minimum and maximum are
    // both 0. A maximum above 0 belongs to the phase in which the number of files is known.
    EXPECT_EQ(panel->progressBar()->maximum(), 0);

    // A password change due: the card and the hint, and no sync.
    running.config().setMustChangePassword(true);
    // The signal is emitted by hand, and only after the flag is stored, so the panel finds the new
    // value when the signal makes it look again. The card may come a little later, hence the wait.
    emit running.repos().syncController().accountChanged();
    ASSERT_TRUE(test::waitUntil([&] { return !panel->passwordCard()->isHidden(); }));
    EXPECT_EQ(panel->hintLine()->text(),
              QStringLiteral("Смените временный пароль, затем повторите синхронизацию."));
    EXPECT_TRUE(panel->stateLine()->isHidden());
    EXPECT_FALSE(panel->syncButton()->isEnabled());
    // The card is only a frame around the tile that is clicked. The cast needs SettingsTile to be
    // a button; if the tile were missing or of another kind, it would give null.
    click(qobject_cast<QAbstractButton*>(panel->passwordCard()->findChild<SettingsTile*>()));
    EXPECT_TRUE(running.waitFor(QStringLiteral("/auth/change-password")));
}

TEST(SyncSettings, WithoutAnActiveCompanyTheHintReplacesTheStateAndNothingSyncs) {
    // The plain application is used on purpose: SignedInApp would make a company active, and this
    // test needs none.
    SyncScreensApp running;
    running.signIn();
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->canSync());
    EXPECT_EQ(
        panel->hintLine()->text(),
        QStringLiteral("Создайте компанию в разделе «Компании» и сделайте её активной — синхронизация пойдёт "
                       "с её данными автоматически."));
    EXPECT_TRUE(panel->stateLine()->isHidden());
    EXPECT_TRUE(panel->passwordCard()->isHidden());
    EXPECT_FALSE(panel->syncButton()->isEnabled());
    running.server.clearRequests();
    // QAbstractButton::click does nothing on a disabled button, so this call proves that the
    // disabled state really keeps the push from being sent.
    panel->syncButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(running.requestCount("POST /sync/push"), 0);
}

// Ten photo files on this device that the server does not have yet.
void tenPhotos(SyncScreensApp& running) {
    // The document row goes in first because the photo rows below refer to it by its id.
    running.db()->execute(
        QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, language, "
                       "created_at, updated_at) "
                       "VALUES ('d1', 'defect_report', '1', 'draft', 'ru', 'x', 'x')"));
    for (int i = 0; i < 10; ++i) {
        // The index goes into the picture so that the files differ. Uploads are addressed by
        // content hash, so equal pictures would share one address and the count of ten would no
        // longer hold.
        const QByteArray bytes = test::patternJpeg(i, 64, 48);
        const QString relative = QStringLiteral("tobrin/documents/d1/p%1.jpg").arg(i);
        running.dir.writeFile(relative, bytes);
        // The hash must be that of the very bytes written to the file, and the status 'local'
        // marks the photo as not yet uploaded. The path is stored relative to the data folder.
        running.db()->execute(
            QStringLiteral(
                "INSERT INTO document_photos (id, document_id, original_path, content_hash, blob_status, "
                "created_at, updated_at) VALUES (?, 'd1', ?, ?, 'local', 'x', 'x')"),
            {QStringLiteral("p%1").arg(i), relative, sha256OfBytes(bytes)});
    }
}

TEST(SyncSettings, SyncingNowShowsTheUploadThenTheSummaryOrTheError) {
    SignedInApp running;
    running.clock.set(LocalDateTime::fromParts(2026, 3, 1, 9, 5, 7));
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    // The photos are added only once the panel has settled, so the sync started by the click below
    // is the one that has to upload them.
    tenPhotos(running);

    // The server holds the fourth file.
    server::Fault hold;
    hold.route = "PUT /blobs/{hash}";
    hold.call = 4;
    hold.hold = true;
    running.server.addFault(hold);
    click(panel->syncButton());
    // First the server must have the fourth upload in hand; only then is the label awaited, since
    // the progress reaches the panel a little later. With three files finished and the fourth
    // held, the line reads 3 of 10 and stays so until the release.
    ASSERT_TRUE(test::waitUntil([&] { return running.server.heldCount() == 1; }, 30000));
    ASSERT_TRUE(test::waitUntil(
        [&] { return panel->stateLine()->text() == QStringLiteral("Отправка файлов: 3 из 10"); }))
        << panel->stateLine()->text().toStdString();
    EXPECT_FALSE(panel->progressBar()->isHidden());
    EXPECT_EQ(panel->progressBar()->maximum(), 10);
    EXPECT_EQ(panel->progressBar()->value(), 3);
    EXPECT_FALSE(panel->syncButton()->isEnabled());
    // The fault is removed before the held request is let go, so no later upload can run into it.
    running.server.clearFaults();
    running.server.releaseHeld();

    const SyncController& controller = running.repos().syncController();
    // Idle here cannot be the state from before the run, because the held upload has already shown
    // the sync under way. The longer limit leaves time for the remaining files.
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().phase == SyncPhase::idle; }, 60000));
    ASSERT_TRUE(controller.state().summary.has_value());
    EXPECT_EQ(controller.state().summary->uploaded, 10);
    // The expected text is built from the controller's own summary, because the other counts
    // depend on what else the sync exchanged. The exact wording is checked with fixed numbers in
    // the test of the states.
    EXPECT_EQ(panel->stateLine()->text(), summaryLine(*controller.state().summary));
    EXPECT_EQ(panel->lastSyncLine()->text(), QStringLiteral("Последняя синхронизация: 09:05:07"));
    EXPECT_TRUE(panel->progressBar()->isHidden());
    EXPECT_TRUE(panel->syncButton()->isEnabled());

    // A refusal of the server ends the run in the error colour.
    running.server.addFault(test::failWith("POST /sync/pull", 0, 500, R"({"detail":"Сбой хранилища"})"));
    click(panel->syncButton());
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().phase == SyncPhase::error; }, 60000));
    // The detail of the server's answer is shown as it came, after the prefix. This differs from a
    // refused sign-in, which is told in the interface's own words.
    EXPECT_EQ(panel->stateLine()->text(), QStringLiteral("Ошибка: Сбой хранилища"));
    EXPECT_TRUE(panel->stateLine()->styleSheet().contains(cssColor(AppTheme::of(panel).scheme().error)));
    EXPECT_TRUE(panel->syncButton()->isEnabled());
}

TEST(SyncSettings, TheModeCardStoresEachChoiceAndTheTimerFollows) {
    SignedInApp running;
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    AutoSyncModeCard* card = panel->modeCard();
    AutoSyncCoordinator& coordinator = running.repos().autoSyncCoordinator();

    const struct {
        SyncMode mode;
        const char* title;
        const char* subtitle;
    } entries[] = {
        {SyncMode::smartAuto, "Автоматически",
         "При открытии приложения, появлении сети и после готового документа"},
        {SyncMode::interval, "По расписанию", "Автоматически + повтор с выбранным интервалом"},
        {SyncMode::manual, "Только вручную", "Синхронизация только по кнопке"},
    };
    for (const auto& e : entries) {
        ASSERT_NE(card->entry(e.mode), nullptr);
        EXPECT_EQ(card->entry(e.mode)->titleLabel()->text(), QString::fromUtf8(e.title));
        EXPECT_EQ(card->entry(e.mode)->subtitleLabel()->text(), QString::fromUtf8(e.subtitle));
    }
    // A mode that is not offered has no entry and gives null, so code that looks up an entry for a
    // stored mode must be ready for that.
    EXPECT_EQ(card->entry(SyncMode::wifiOnly), nullptr);
    EXPECT_TRUE(card->entry(SyncMode::smartAuto)->isChecked());
    EXPECT_TRUE(card->intervalRow()->isHidden());

    // The row of intervals appears at once with the click, before the choice is known to be
    // stored; the waits further down are for the storing and the timer.
    click(card->entry(SyncMode::interval));
    EXPECT_FALSE(card->intervalRow()->isHidden());
    QStringList chips;
    for (int minutes : AutoSyncModeCard::kIntervals) {
        chips << card->chip(minutes)->text();
    }
    EXPECT_EQ(chips, (QStringList{"15 мин", "30 мин", "1 ч", "3 ч"}));
    // 30 minutes is the interval selected when none has been chosen yet.
    EXPECT_TRUE(card->chip(30)->isChecked());
    // The two chips are clicked with no wait between them, so the first choice may still be on its
    // way to storage when the second comes. The later one must win: 180 minutes, which is 10800000
    // milliseconds on the timer.
    click(card->chip(15));
    click(card->chip(180));
    EXPECT_TRUE(card->chip(180)->isChecked());
    EXPECT_FALSE(card->chip(15)->isChecked());
    ASSERT_TRUE(test::waitUntil([&] {
        return coordinator.intervalTimerPeriod() == std::chrono::milliseconds(std::chrono::minutes(180));
    }));
    EXPECT_EQ(running.config().syncIntervalMinutes(), 180);
    EXPECT_EQ(running.config().syncMode(), SyncMode::interval);

    click(card->entry(SyncMode::manual));
    EXPECT_TRUE(card->intervalRow()->isHidden());
    // An empty period means that no timer runs, which is how the manual mode differs from an
    // interval of any length.
    ASSERT_TRUE(test::waitUntil([&] { return !coordinator.intervalTimerPeriod().has_value(); }));
    EXPECT_EQ(running.config().syncMode(), SyncMode::manual);

    // Two quick choices: the last one is stored and one timer runs.
    click(card->entry(SyncMode::interval));
    click(card->entry(SyncMode::smartAuto));
    click(card->entry(SyncMode::interval));
    // The screen's own work ends first. After that the thread pool must be empty as well, because
    // a write still running there could bring a late change of mode.
    screen->waitForIdle();
    ASSERT_TRUE(test::waitUntil([&] {
        return BackgroundTask::pool()->activeThreadCount() == 0 &&
               coordinator.intervalTimerPeriod().has_value();
    }));
    // Results of background work come back through the event loop. Several passes let any leftover
    // ones arrive, so an older choice that overwrote the last, or a second timer, would be seen
    // below.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(running.config().syncMode(), SyncMode::interval);
    // The interval of 180 minutes was chosen before the switch to manual and back, so it must
    // outlive modes that do not use it.
    EXPECT_EQ(coordinator.intervalTimerPeriod(), std::chrono::milliseconds(std::chrono::minutes(180)));
    // Timers are counted as direct children of the coordinator, so one that was replaced but left
    // alive would raise the number to 2.
    EXPECT_EQ(coordinator.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST(SyncSettings, AStoredWifiOnlyModeSelectsNoEntryAndStaysUntilChosen) {
    SignedInApp running;
    // The mode is stored before the screen opens, since the card takes its selection from the
    // settings when it loads.
    running.config().setSyncMode(SyncMode::wifiOnly);
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    AutoSyncModeCard* card = panel->modeCard();
    for (SyncMode mode : AutoSyncModeCard::kOfferedModes) {
        EXPECT_FALSE(card->entry(mode)->isChecked());
    }
    EXPECT_TRUE(card->intervalRow()->isHidden());
    // Showing no selection must not write anything: merely opening the screen may not swap the
    // stored mode for one of those offered.
    EXPECT_EQ(running.config().syncMode(), SyncMode::wifiOnly);
    click(card->entry(SyncMode::manual));
    ASSERT_TRUE(test::waitUntil([&] { return running.config().syncMode() == SyncMode::manual; }));
    EXPECT_TRUE(card->entry(SyncMode::manual)->isChecked());
}

TEST(SyncSettings, ThePhotoCardStoresTheProfileForTheNextPick) {
    SignedInApp running;
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    PhotoQualityCard* card = panel->photoCard();
    const struct {
        PhotoQualityProfile profile;
        const char* title;
        const char* subtitle;
    } entries[] = {
        {PhotoQualityProfile::economy, "Экономный",
         "До 1600 px — минимум трафика, достаточно для документации"},
        {PhotoQualityProfile::standard, "Стандартный",
         "До 2048 px — чёткие фото в PDF при небольшом размере"},
        {PhotoQualityProfile::original, "Максимальный",
         "Без уменьшения — снимок целиком, трафик в разы больше"},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(card->entry(e.profile)->titleLabel()->text(), QString::fromUtf8(e.title));
        EXPECT_EQ(card->entry(e.profile)->subtitleLabel()->text(), QString::fromUtf8(e.subtitle));
        // With nothing stored, the standard profile is the selected one, and exactly that entry
        // may be checked.
        EXPECT_EQ(card->entry(e.profile)->isChecked(), e.profile == PhotoQualityProfile::standard);
    }
    click(card->entry(PhotoQualityProfile::economy));
    EXPECT_TRUE(card->entry(PhotoQualityProfile::economy)->isChecked());
    // The entry is checked as soon as it is clicked, but the value is stored later. The pick has
    // to wait for the stored value, or it could still use the old profile.
    ASSERT_TRUE(test::waitUntil([&] {
        return running.repos().preferences().read(AppPreferencesRepository::kPhotoQualityKey) ==
               QStringLiteral("economy");
    }));
    test::await(running.repos().photoPicker().chooseSingleFromGallery());
    const auto calls = running.host.callsOn(host_channels::kFileSelector);
    ASSERT_FALSE(calls.isEmpty());
    // The limit is read from the call recorded on the file selector channel: economy must give
    // 1600, the number in its subtitle. A missing argument would turn into 0 and fail here.
    EXPECT_EQ(calls.last().arguments.toMap().value(host_channels::kFileSelectorMaxWidth).toInt(), 1600);
}

TEST(SyncSettings, FailuresNobodyCatchesBecomeFatalEntriesAndTheCardsKeepLoading) {
    SignedInApp running(/*autoSync=*/false);
    running.core->crashReporter().installErrorHooks();
    // Reading the mode and the photo quality fails; every other setting reads as before.
    running.db()->execute(QStringLiteral("ALTER TABLE app_settings RENAME TO app_settings_rows"));
    // The view takes the table's name, so the application's queries run unchanged. For the two
    // keys it calls abs on the smallest 64-bit integer, which has no positive counterpart, and
    // SQLite raises an overflow error. For other keys the CASE returns the value without
    // evaluating abs.
    running.db()->execute(QStringLiteral(
        "CREATE VIEW app_settings AS SELECT key, CASE WHEN key IN ('sync_mode', 'photo_quality_profile') "
        "THEN abs(-9223372036854775807 - 1) ELSE value END AS value, updated_at FROM app_settings_rows"));
    // The two rows must exist, because the view computes a value only for rows it finds. Without
    // them the reads would return nothing and no error would occur.
    running.db()->execute(QStringLiteral(
        "INSERT INTO app_settings_rows (key, value, updated_at) VALUES ('sync_mode', 'manual', ''), "
        "('photo_quality_profile', 'economy', '')"));
    ErrorLogService& log = running.repos().errorLog();
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    // The two failed reads are fatal entries of the uncaught kind (the sync the opening may start can log
    // entries of its own beside them).
    const auto fatalEntries = [&] {
        // The list is kept in a variable so that both iterators belong to the same container; the
        // log is read anew at each call, so the lambda can be polled.
        const auto entries = log.list();
        return std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.level == QStringLiteral("fatal") && entry.category == QStringLiteral("zone");
        });
    };
    ASSERT_TRUE(test::waitUntil([&] { return screen->panel() != nullptr && fatalEntries() >= 2; }));
    SignedIn* panel = screen->panel();
    EXPECT_EQ(panel->modeCard()->loadingTile()->subtitleLabel()->text(), QStringLiteral("Загрузка…"));
    // Neither card may fall back to a default selection after a failed read, since that would show
    // the user a setting that was never read.
    EXPECT_FALSE(panel->modeCard()->isLoaded());
    EXPECT_FALSE(panel->photoCard()->isLoaded());
    EXPECT_TRUE(panel->modeCard()->loadingTile()->isVisible());

    // A sign-out that fails on the way leaves the panel and one more entry.
    running.db()->execute(QStringLiteral("DROP VIEW app_settings"));
    // Reads now work again, but this is still a view without triggers, and SQLite refuses to write
    // to a view. The sign-out therefore gets as far as its first write to the settings and fails
    // there.
    running.db()->execute(QStringLiteral("CREATE VIEW app_settings AS SELECT * FROM app_settings_rows"));
    const auto before = fatalEntries();
    click(panel->signOutButton());
    ASSERT_TRUE(test::waitUntil([&] { return fatalEntries() > before; }));
    // The success message would come through the event loop, so one more pass is made before its
    // absence is checked.
    QCoreApplication::processEvents();
    // The same pointer shows that the panel was neither replaced by the form nor built anew.
    EXPECT_EQ(screen->panel(), panel);
    EXPECT_NE(running.snackText(), QStringLiteral("Выход выполнен"));
    // Nothing of the session went: the device is signed in as before.
    const SyncConfigStore* config = &running.repos().syncConfigStore();
    // The token and the organisation are read in a background task, and the test waits for its
    // answer. The lambda copies only a pointer, which stays valid because the application lives
    // until the end of the test.
    EXPECT_TRUE(test::await(runInBackground<bool>([config] {
        return config->accessToken().has_value() && config->orgId().has_value();
    })));
}

TEST(SyncSettings, AChoiceThatCannotBeStoredIsAFatalEntryAndTheTimerStaysAsItWas) {
    SignedInApp running;
    running.core->crashReporter().installErrorHooks();
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    SignedIn* panel = running.settledPanel(screen);
    ASSERT_NE(panel, nullptr);
    // The trigger is created after the panel has settled, so the cards have loaded normally. It
    // aborts an insert of either key with a message of its own and lets other settings through;
    // reads are not touched.
    running.db()->execute(QStringLiteral(
        "CREATE TRIGGER refuse_choices BEFORE INSERT ON app_settings WHEN NEW.key IN ('sync_mode', "
        "'photo_quality_profile') BEGIN SELECT RAISE(ABORT, 'choice refused'); END"));
    ErrorLogService& log = running.repos().errorLog();
    const auto before = log.list().size();
    click(panel->modeCard()->entry(SyncMode::interval));
    click(panel->photoCard()->entry(PhotoQualityProfile::economy));
    screen->waitForIdle();
    // At least two new entries are awaited, one for each refused choice; entries from other work
    // may come on top, so the exact count is made further down by message.
    ASSERT_TRUE(test::waitUntil([&] { return log.list().size() >= before + 2; }));
    // The choices show; nothing was stored and no timer came.
    EXPECT_TRUE(panel->modeCard()->entry(SyncMode::interval)->isChecked());
    EXPECT_TRUE(panel->photoCard()->entry(PhotoQualityProfile::economy)->isChecked());
    // The settings still answer with their former values, smartAuto and standard, although the
    // cards show the new choices. The screen and the storage differ here, and the storage decides
    // what runs.
    EXPECT_EQ(running.config().syncMode(), SyncMode::smartAuto);
    EXPECT_EQ(running.repos().preferences().photoQuality(), PhotoQualityProfile::standard);
    EXPECT_FALSE(running.repos().autoSyncCoordinator().intervalTimerPeriod().has_value());
    // Only fatal entries that carry the trigger's message count, so unrelated entries cannot hide
    // a missing one. An entry without a technical message is treated as empty text. Two refused
    // writes must give exactly 2, so neither is logged twice.
    int refused = 0;
    for (const auto& entry : log.list()) {
        refused +=
            entry.level == QStringLiteral("fatal") &&
                    entry.technicalMessage.value_or(QString()).contains(QStringLiteral("choice refused"))
                ? 1
                : 0;
    }
    EXPECT_EQ(refused, 2);
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

TEST(SyncSettings, WorkOfTheAccountSetAsideHereShowsInACardThatBringsItBack) {
    test::SyncScreensApp running;
    running.makeActiveCompany(test::kOrgName);
    running.signIn();
    // A client of this account set aside while another account signed in here.
    const QString folder = running.repos().paths().pathIn({QStringLiteral("set_aside")});
    // The file holds one upsert of a client, and its owner is the account signed in here. The
    // single row gives the 1 in the card's text, the dialog and the snack, and set_at appears in
    // the dialog as 01.03.2026 10:00.
    running.repos().paths().writeFile(
        folder + QStringLiteral("/Tobrin_unsent_admin_example.ru_2026-03-01_10-00-00.json"),
        QByteArrayLiteral(R"({"app": "Tobrin", "type": "unsent_work", "owner": "admin@example.ru",
          "set_at": "2026-03-01T10:00:00", "rows": [{"table": "clients", "id": "c-aside", "operation": "upsert",
          "row": {"id": "c-aside", "name": "ООО Отложенный", "created_at": "T", "updated_at": "T", "dirty": 1}}]})"));
    SyncSettingsScreen* screen = running.openSettings();
    ASSERT_NE(screen, nullptr);
    // The card may not exist yet when the screen opens, so the null check has to come before the
    // question whether it is visible.
    ASSERT_TRUE(test::waitUntil(
        [&] { return screen->setAsideWorkCard() != nullptr && screen->setAsideWorkCard()->isVisible(); }));
    const QLabel* label = screen->setAsideWorkCard()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Ваша отложенная работа на этом устройстве: 1"));
    test::saveScreenshot(running.app.get(), QStringLiteral("set_aside_work_card_ru"));

    test::ScriptedDialogs dialogs;
    // The answer is queued before the click, so that it is ready when the click opens the dialog.
    // The object also records the request, which is checked afterwards.
    dialogs.answerNext(1);
    click(screen->bringBackSetAsideWorkButton());
    ASSERT_TRUE(test::waitUntil([&] { return !screen->setAsideWorkCard()->isVisible(); }));
    // The size is asserted first because the lines below read the first request, which an empty
    // list does not have.
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().first().title, QStringLiteral("Ваша отложенная работа на этом устройстве"));
    EXPECT_TRUE(
        dialogs.requests().first().message.contains(QStringLiteral(": 1, отложено 01.03.2026 10:00.")))
        << dialogs.requests().first().message.toStdString();
    EXPECT_TRUE(running.waitForSnack(QStringLiteral("Отложенная работа вернулась: 1")));
    // The client is back in the table under its old id, with the name taken from the file.
    EXPECT_EQ(
        running.db()->queryValue(QStringLiteral("SELECT name FROM clients WHERE id = 'c-aside'")).toText(),
        QStringLiteral("ООО Отложенный"));
    // Once its rows are back in the database the file must be gone, or the same work would be
    // found and offered again.
    EXPECT_FALSE(
        QFile::exists(folder + QStringLiteral("/Tobrin_unsent_admin_example.ru_2026-03-01_10-00-00.json")));
}

}  // namespace
}  // namespace tobrin
