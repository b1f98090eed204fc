/*
 * Saves pictures of the sync settings and the review queue in their various states, once for each
 * pairing of theme and language. Every variant starts a new application, sets language and theme
 * before a screen opens, and then walks through the states in a fixed order. The settings states
 * are first set straight on the panel, later reached by clicks and controller signals; those of
 * the queue come from the server and its faults. Assertions before a picture make sure that the
 * state has been reached.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "core/l10n/app_localizations.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/radio_entry.h"
#include "support/screenshot.h"
#include "sync_screens_app.h"

namespace tobrin {
namespace {

using test::click;
using test::SyncScreensApp;

// One look of the interface. Its suffix keeps the pictures of different variants apart: {true,
// false} turns "review_queue" into "review_queue_ru_dark".
struct Variant {
    bool dark;
    bool english;
    QString suffix() const { return QString(english ? "_en" : "_ru") + (dark ? "_dark" : "_light"); }
};

const Variant kVariants[] = {{false, false}, {true, false}, {false, true}, {true, true}};

void prepare(SyncScreensApp& running, const Variant& variant) {
    running.setEnglish(variant.english);
    running.setDark(variant.dark);
}

void shoot(SyncScreensApp& running, const QString& name, const Variant& variant) {
    // A few rounds of events let pending layout and painting finish before the window is captured.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    test::saveScreenshot(running.app.get(), name + variant.suffix());
}

// The summary, the error and the time of the last sync are left as SyncState makes them; callers
// fill in what their picture needs.
SyncState stateOf(SyncPhase phase, int processed = 0, int total = 0) {
    SyncState state;
    state.phase = phase;
    state.uploadProcessed = processed;
    state.uploadTotal = total;
    return state;
}

TEST(SyncScreensScreenshots, SyncSettings) {
    for (const Variant& variant : kVariants) {
        SyncScreensApp running(900, 1320);
        prepare(running, variant);
        // The clock is pinned to the same moment as lastSyncedAt below, so that the picture does
        // not depend on the day of the run.
        running.clock.set(LocalDateTime::fromParts(2026, 3, 1, 9, 5, 7));
        CompanyProfileDraft draft;
        draft.name = test::kOrgName;
        draft.makeActive = true;
        const QString company = running.repos().companies().save(draft);
        running.signIn();
        SyncSettingsScreen* screen = running.openSettings();
        ASSERT_NE(screen, nullptr);
        SignedIn* panel = running.settledPanel(screen);
        ASSERT_NE(panel, nullptr);
        // Whatever the automatic sync at start did, the shots show the states set here.
        panel->setState(stateOf(SyncPhase::idle));
        shoot(running, QStringLiteral("sync_settings_idle"), variant);

        SyncSummary summary{2, 0, 5, 1, 0, 0};
        SyncState done = stateOf(SyncPhase::idle);
        done.summary = summary;
        done.lastSyncedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7));
        panel->setState(done);
        shoot(running, QStringLiteral("sync_settings_summary"), variant);
        // The state holds its own copy of the summary, so the changed one has to be assigned and
        // handed to the panel again.
        summary.stuck = 2;
        done.summary = summary;
        panel->setState(done);
        shoot(running, QStringLiteral("sync_settings_stuck"), variant);
        panel->setState(stateOf(SyncPhase::syncing, 3, 10));
        shoot(running, QStringLiteral("sync_settings_uploading"), variant);
        SyncState failed = stateOf(SyncPhase::error);
        // The failure as the screen is given it: made in the interface's language.
        failed.error = variant.english
                           ? QStringLiteral("Could not reach 127.0.0.1. Check the internet connection and the server "
                                            "address in the “Sync” section.")
                           : QStringLiteral("Не удалось связаться с 127.0.0.1. Проверьте интернет и адрес сервера в "
                                            "разделе «Синхронизация».");
        panel->setState(failed);
        shoot(running, QStringLiteral("sync_settings_error"), variant);
        // Clears the error, so that it does not show in the pictures that follow.
        panel->setState(stateOf(SyncPhase::idle));

        click(panel->modeCard()->entry(SyncMode::interval));
        click(panel->modeCard()->chip(180));
        screen->waitForIdle();
        shoot(running, QStringLiteral("sync_settings_interval"), variant);

        running.repos().companies().remove(company);
        // The company was removed through the repository, so the controller's signal is emitted by
        // hand to make the panel look again. The hint line appearing shows that it has.
        emit running.repos().syncController().activeCompanyChanged();
        ASSERT_TRUE(test::waitUntil([&] { return !panel->hintLine()->isHidden(); }));
        shoot(running, QStringLiteral("sync_settings_no_company"), variant);

        running.config().setMustChangePassword(true);
        emit running.repos().syncController().accountChanged();
        ASSERT_TRUE(test::waitUntil([&] { return !panel->passwordCard()->isHidden(); }));
        shoot(running, QStringLiteral("sync_settings_password_due"), variant);
        // The flag is put back before signing out, so that the password demand does not carry over
        // into the form's picture.
        running.config().setMustChangePassword(false);

        click(panel->signOutButton());
        ASSERT_TRUE(test::waitUntil([&] { return screen->body() == SyncSettingsScreen::Body::form; }));
        // Removes a message that may still be showing, so it does not cover the form.
        running.clearSnack();
        test::enter(screen->emailField(), test::kAdminEmail);
        // The password is typed for the picture and never submitted.
        test::enter(screen->passwordField(), QStringLiteral("secret"));
        shoot(running, QStringLiteral("sync_settings_form"), variant);
    }
}

TEST(SyncScreensScreenshots, ReviewQueue) {
    for (const Variant& variant : kVariants) {
        SyncScreensApp running(900, 700);
        prepare(running, variant);
        test::EmployeeDevice employee(running.server, test::kOrgName);
        running.makeActiveCompany(test::kOrgName);
        // Two separate reports are sent, which gives the queue its two cards.
        employee.send(employee.report());
        employee.send(employee.report());
        running.signIn();
        ReviewQueueScreen* screen = running.openQueue();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->cards().size(), 2);
        shoot(running, QStringLiteral("review_queue"), variant);

        const bool opened = test::withOpenDialog(
            [&](QWidget* dialog) {
                test::typeKeys(dialog->findChild<QPlainTextEdit*>(), QStringLiteral("Нет фото насоса"));
                // The picture is taken from inside the callback because the dialog is open just
                // for that long.
                shoot(running, QStringLiteral("review_queue_return_dialog"), variant);
                // The button is found by its label, which differs between the languages, so the
                // label is looked up by key. Cancelling sends no decision and leaves the queue as
                // it was.
                const auto l10n = AppLocalizations::of(screen);
                click(test::dialogButton(dialog, l10n->text(QStringLiteral("cancel"))));
            },
            [&] { click(screen->cards().first()->returnButton()); });
        ASSERT_TRUE(opened);

        running.server.addFault(
            server::Fault{.route = "GET /auth/documents/pending-review",
                          .rewrite = [](const std::string&) { return R"({"documents":[]})"; }});
        const int before = screen->loadCount();
        click(screen->refreshButton());
        ASSERT_TRUE(running.waitForReload(screen, before));
        shoot(running, QStringLiteral("review_queue_empty"), variant);

        // The empty answer must go before the refusal is added, as both are set on the same route.
        running.server.clearFaults();
        running.server.addFault(
            test::failWith("GET /auth/documents/pending-review", 0, 403, R"({"detail":"no"})"));
        const int again = screen->loadCount();
        click(screen->refreshButton());
        // A refused load counts as a load too, so this wait ends although no list arrives. The 403
        // leads to the view without permission and not to the general failure view.
        ASSERT_TRUE(running.waitForReload(screen, again));
        ASSERT_EQ(screen->view(), ReviewQueueScreen::View::noPermission);
        shoot(running, QStringLiteral("review_queue_no_permission"), variant);
    }
}

}  // namespace
}  // namespace tobrin
