// The automatic sync: its policy, and the coordinator on a real core against the project's own sync
// server, with a monotonic clock the test moves and the host's connectivity faked. Syncs are counted
// by the pulls the server received.

#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "accounts_fixture.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/host/connectivity_monitor.h"
#include "support/manual_monotonic_clock.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin {
namespace {

using namespace std::chrono_literals;
using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

// Crosses the four modes with the four triggers, 16 rows, and asks shouldSync(online, wifi, mode,
// trigger) three times for each. A mode or trigger added later is not covered until its rows are
// added by hand.
TEST(AutoSyncPolicy, FollowsTheModeTheTriggerAndTheConnection) {
    using T = SyncTrigger;
    // The three flags are expected answers, not inputs: `offline` is what shouldSync must say
    // without a connection, `mobile` when online without wifi, `wifi` when online with it.
    struct Row {
        SyncMode mode;
        SyncTrigger trigger;
        bool offline;
        bool mobile;
        bool wifi;
    };
    // The row wifiOnly with appResume reads false, false, true: refused offline and on mobile
    // data, allowed on wifi. The first flag is false in every row, so no mode may sync offline,
    // and intervalTimer gets a yes only in interval mode.
    const Row rows[] = {
        {SyncMode::smartAuto, T::appResume, false, true, true},
        {SyncMode::smartAuto, T::networkRegained, false, true, true},
        {SyncMode::smartAuto, T::documentCompleted, false, true, true},
        {SyncMode::smartAuto, T::intervalTimer, false, false, false},
        {SyncMode::wifiOnly, T::appResume, false, false, true},
        {SyncMode::wifiOnly, T::networkRegained, false, false, true},
        {SyncMode::wifiOnly, T::documentCompleted, false, false, true},
        {SyncMode::wifiOnly, T::intervalTimer, false, false, false},
        {SyncMode::interval, T::appResume, false, true, true},
        {SyncMode::interval, T::networkRegained, false, true, true},
        {SyncMode::interval, T::documentCompleted, false, true, true},
        {SyncMode::interval, T::intervalTimer, false, true, true},
        {SyncMode::manual, T::appResume, false, false, false},
        {SyncMode::manual, T::networkRegained, false, false, false},
        {SyncMode::manual, T::documentCompleted, false, false, false},
        {SyncMode::manual, T::intervalTimer, false, false, false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure; without it a failed check in the loop would not tell which
        // mode and trigger it was about.
        const QString what =
            syncModeText(row.mode) + QStringLiteral(" trigger %1").arg(static_cast<int>(row.trigger));
        EXPECT_EQ(AutoSyncPolicy::shouldSync(false, false, row.mode, row.trigger), row.offline)
            << what.toStdString();
        EXPECT_EQ(AutoSyncPolicy::shouldSync(true, false, row.mode, row.trigger), row.mobile)
            << what.toStdString();
        EXPECT_EQ(AutoSyncPolicy::shouldSync(true, true, row.mode, row.trigger), row.wifi)
            << what.toStdString();
    }
}

TEST(ConnectivityReadings, OnlineUnlessOnlyNoConnectionWifiMeansWifiOrEthernet) {
    struct Case {
        QStringList kinds;
        bool online;
        bool wifi;
    };
    // An empty list counts as offline just as "none" does. One wifi or ethernet entry is enough
    // for wifi(), whatever stands beside it, as in {"wifi", "mobile"}.
    const Case cases[] = {
        {{"none"}, false, false},         {{}, false, false},
        {{"mobile"}, true, false},        {{"ethernet"}, true, true},
        {{"wifi", "mobile"}, true, true}, {{"other"}, true, false},  // an unknown state counts as online
        {{"bluetooth"}, true, false},
    };
    for (const Case& c : cases) {
        const ConnectivityReading reading{c.kinds};
        EXPECT_EQ(reading.online(), c.online) << c.kinds.join(u',').toStdString();
        EXPECT_EQ(reading.wifi(), c.wifi) << c.kinds.join(u',').toStdString();
    }
    // The state text leans the same way as the kinds: "offline" is the one taken as no connection
    // here, while an unknown state still lets syncs through.
    EXPECT_FALSE(ConnectivityReading::fromState(QStringLiteral("offline")).online());
    EXPECT_TRUE(ConnectivityReading::fromState(QStringLiteral("unknown")).online());
}

TEST(ConnectivityMonitor, ReadsTheKindsOnDemandAndEveryChangeAndFallsBackToTheState) {
    test::FakeHostServices host;
    ConnectivityMonitor monitor(*host.messenger());
    QSignalSpy changed(&monitor, &ConnectivityMonitor::changed);
    host.setConnectionKinds({QStringLiteral("mobile"), QStringLiteral("ethernet")});
    // The change reaches the monitor through the host's channel, so the test waits for the signal
    // instead of reading the spy at once.
    ASSERT_TRUE(test::waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(changed.at(0).at(0).value<ConnectivityReading>().kinds,
              (QStringList{QStringLiteral("mobile"), QStringLiteral("ethernet")}));
    EXPECT_EQ(await(monitor.check()).kinds,
              (QStringList{QStringLiteral("mobile"), QStringLiteral("ethernet")}));

    // A host that only tells the state.
    host.setReply(host_channels::kConnectivity, host_channels::kConnectivityKinds,
                  engine::ChannelReply::unknownMethod(host_channels::kConnectivity,
                                                       host_channels::kConnectivityKinds));
    // With the kinds call answered as an unknown method, check() has to get its answer from the
    // state, so this "offline" is what it reports.
    host.setConnectivity(QStringLiteral("offline"));
    EXPECT_FALSE(await(monitor.check()).online());
    // Now neither call gives an answer. The failure must come out of the future as a StateError
    // and not pass for an offline reading, which callers could not tell from a real one.
    host.setReply(host_channels::kConnectivity, host_channels::kConnectivityCheck,
                  engine::ChannelReply::error(QStringLiteral("broken"), QStringLiteral("No monitor")));
    EXPECT_THROW(await(monitor.check()), StateError);
}

TEST(LocalDataRevision, StartsAtZeroAndEachBumpNotifiesOnce) {
    LocalDataRevision revision;
    QSignalSpy changed(&revision, &LocalDataRevision::changed);
    EXPECT_EQ(revision.value(), 0);
    EXPECT_EQ(revision.bump(), 1);
    EXPECT_EQ(revision.bump(), 2);
    EXPECT_EQ(revision.value(), 2);
    ASSERT_EQ(changed.count(), 2);
    // The signal carries the new value, so the second one brings 2, the same number the second
    // bump() returned.
    EXPECT_EQ(changed.at(1).at(0).toInt(), 2);
}

// Holds one signed-in device and a coordinator that is not started. trigger() and
// refreshIntervalTimer() work without start(); tests about network changes call start()
// themselves.
class AutoSyncCoordinatorTest : public ::testing::Test {
  protected:
    AutoSyncCoordinatorTest()
        : admin(server.registerOrganisation("ООО Север", "admin@example.org", "admin-password")) {
        await(device.sync().signIn(server.baseUrl(), QStringLiteral("pc"),
                                   QStringLiteral("admin@example.org"), QStringLiteral("admin-password")));
        device.addProfile(QStringLiteral("ООО Север"));
        // Drops the requests made while signing in, so that syncs() counts from 0 in each test.
        server.clearRequests();
    }

    // Counts pull requests received, including those the server answers with a fault; the test of
    // the failing sync relies on that.
    int syncs() const { return test::requestsOf(server, "POST /sync/pull"); }
    // Waits a little for syncs that must not come.
    void settle() {
        // The condition is never true, so this lasts the full 300 ms and gives an unwanted sync
        // time to show up before the count is checked.
        test::waitUntil([] { return false; }, 300);
    }
    // Without `minutes` the stored interval stays as it was. The minutes are written as raw text
    // under their key, which lets a test store a value that is not a number.
    void setMode(SyncMode mode, std::optional<QString> minutes = std::nullopt) {
        device.config().setSyncMode(mode);
        if (minutes) {
            device.config().writeKey(QStringLiteral("sync_interval_minutes"), *minutes);
        }
    }

    // The order of these members matters: the device needs the server's address, and the
    // coordinator holds on to the device's parts and the clock, so it is built last and destroyed
    // first.
    LocalSyncServer server;
    LocalSyncServer::Account admin;
    AccountDevice device{server};
    test::ManualMonotonicClock clock;
    AutoSyncCoordinator coordinator{device.controller(), device.config(), *device.host.messenger(), clock};
};

TEST_F(AutoSyncCoordinatorTest, TriggersWithinTheGapSyncOnceAndAfterItAgain) {
    // Two at one moment start one sync.
    QFuture<void> first = coordinator.trigger(SyncTrigger::documentCompleted);
    // Asked for before the first future is awaited, so both triggers are under way together; the
    // single pull shows that the second does not slip past the gap.
    QFuture<void> same = coordinator.trigger(SyncTrigger::documentCompleted);
    await(first);
    await(same);
    EXPECT_EQ(syncs(), 1);
    // The gap is measured on the manual clock. Refused after 10 s and allowed after 46 s, the
    // triggers place its length between those two.
    clock.advance(10s);
    await(coordinator.trigger(SyncTrigger::documentCompleted));
    EXPECT_EQ(syncs(), 1);
    clock.advance(36s);  // 46 s after the first
    await(coordinator.trigger(SyncTrigger::appResume));
    EXPECT_EQ(syncs(), 2);
    EXPECT_EQ(device.controller().state().phase, SyncPhase::idle);

    // A trigger still reading the mode when the coordinator is disposed starts nothing; one after does.
    clock.advance(60s);
    // The future of a trigger cut off by dispose() must still end, or the await below would time
    // out. The clock does not move before the next trigger, so that one syncing also shows that
    // the cut trigger did not use up the gap.
    QFuture<void> cut = coordinator.trigger(SyncTrigger::appResume);
    coordinator.start();
    coordinator.dispose();
    await(cut);
    EXPECT_EQ(syncs(), 2);
    await(coordinator.trigger(SyncTrigger::appResume));
    EXPECT_EQ(syncs(), 3);
}

TEST_F(AutoSyncCoordinatorTest, AFailingSyncStillCountsForTheGapAndDoesNotFailTheTrigger) {
    server.addFault(test::failWith("POST /sync/pull", 0, 500));
    // await() throws again whatever the future failed with, so this line also checks that the
    // trigger itself ends well; the failure shows only in the controller's phase.
    await(coordinator.trigger(SyncTrigger::documentCompleted));
    EXPECT_EQ(device.controller().state().phase, SyncPhase::error);
    clock.advance(20s);
    await(coordinator.trigger(SyncTrigger::documentCompleted));
    // Still one pull after 20 s: the failed attempt opened the gap too, which keeps a broken
    // server from being asked again at every trigger.
    EXPECT_EQ(syncs(), 1);
}

TEST_F(AutoSyncCoordinatorTest, TheModeAndTheConnectionDecide) {
    setMode(SyncMode::manual);
    await(coordinator.trigger(SyncTrigger::appResume));
    EXPECT_EQ(syncs(), 0);
    await(device.controller().syncNow());  // a user's sync still runs
    EXPECT_EQ(syncs(), 1);

    setMode(SyncMode::wifiOnly);
    device.host.setConnectionKinds({QStringLiteral("mobile")});
    await(coordinator.trigger(SyncTrigger::documentCompleted));
    EXPECT_EQ(syncs(), 1);
    device.host.setConnectionKinds({QStringLiteral("ethernet")});
    // The clock has not moved since the user's sync, yet this one runs: neither syncNow() nor a
    // refused trigger opens the coordinator's gap.
    await(coordinator.trigger(SyncTrigger::documentCompleted));
    EXPECT_EQ(syncs(), 2);

    setMode(SyncMode::smartAuto);
    // Moves past the gap of the ethernet sync, so the two refusals below come from the policy:
    // first smart mode refuses the interval timer, then the missing connection refuses the resume.
    clock.advance(60s);
    await(coordinator.trigger(SyncTrigger::intervalTimer));
    device.host.setConnectivity(QStringLiteral("offline"));
    await(coordinator.trigger(SyncTrigger::appResume));
    EXPECT_EQ(syncs(), 2);
}

TEST_F(AutoSyncCoordinatorTest, TheNetworkComingBackSyncsOnceAndStayingOnlineDoesNot) {
    coordinator.start();
    device.host.setConnectionKinds({QStringLiteral("wifi")});  // online from the start: nothing
    settle();
    EXPECT_EQ(syncs(), 0);
    // Only the step from offline to online triggers a sync, so the loss has to be reported before
    // the wifi comes back.
    device.host.setConnectivity(QStringLiteral("offline"));
    device.host.setConnectionKinds({QStringLiteral("wifi")});
    ASSERT_TRUE(test::waitUntil([&] { return syncs() == 1; }));
    // Puts the gap behind, for otherwise it could hide a wrong sync on the change from wifi to
    // ethernet, or on the network's return after dispose().
    clock.advance(60s);
    device.host.setConnectionKinds({QStringLiteral("ethernet")});
    settle();
    EXPECT_EQ(syncs(), 1);

    coordinator.dispose();
    // A second dispose() must do no harm; afterwards connectivity changes no longer reach the
    // coordinator.
    coordinator.dispose();
    device.host.setConnectivity(QStringLiteral("offline"));
    device.host.setConnectivity(QStringLiteral("online"));
    settle();
    EXPECT_EQ(syncs(), 1);
}

TEST_F(AutoSyncCoordinatorTest, TheIntervalTimerFollowsTheModePauseAndResume) {
    coordinator.start();  // smart mode: no timer
    settle();
    EXPECT_EQ(coordinator.intervalTimerPeriod(), std::nullopt);

    setMode(SyncMode::interval, QStringLiteral("15"));
    // The refresh reads the stored mode and minutes before it sets the timer, so the period is
    // checked only once its future has ended: "15" gives 15 minutes.
    await(coordinator.refreshIntervalTimer());
    EXPECT_EQ(coordinator.intervalTimerPeriod(), std::chrono::milliseconds(15min));
    coordinator.onLifecycleChanged(Qt::ApplicationInactive);  // losing the focus is no pause
    EXPECT_EQ(coordinator.intervalTimerPeriod(), std::chrono::milliseconds(15min));
    // Hiding stops the timer before the call returns; the check that follows does not wait.
    coordinator.onLifecycleChanged(Qt::ApplicationHidden);
    EXPECT_EQ(coordinator.intervalTimerPeriod(), std::nullopt);

    // Resumed while offline: the timer comes back, no sync starts.
    device.host.setConnectivity(QStringLiteral("offline"));
    coordinator.onLifecycleChanged(Qt::ApplicationActive);
    ASSERT_TRUE(test::waitUntil([&] { return coordinator.intervalTimerPeriod().has_value(); }));
    settle();
    EXPECT_EQ(syncs(), 0);
    coordinator.onLifecycleChanged(Qt::ApplicationSuspended);
    EXPECT_EQ(coordinator.intervalTimerPeriod(), std::nullopt);

    // Text that is not a number and an interval of zero both fall back to 30 minutes. The last
    // lifecycle state here is still suspended, so an explicit refresh sets the timer regardless of
    // it.
    for (const char* stored : {"abc", "0"}) {
        setMode(SyncMode::interval, QString::fromLatin1(stored));
        await(coordinator.refreshIntervalTimer());
        EXPECT_EQ(coordinator.intervalTimerPeriod(), std::chrono::milliseconds(30min)) << stored;
    }
    // Two refreshes at once leave one timer.
    QFuture<void> a = coordinator.refreshIntervalTimer();
    QFuture<void> b = coordinator.refreshIntervalTimer();
    await(a);
    await(b);
    // A timer left over from the overlapping refresh would go on ticking beside the new one. The
    // count covers every QTimer below the coordinator, so another child timer added there would
    // break this check.
    EXPECT_EQ(coordinator.findChildren<QTimer*>().size(), 1);
}

TEST_F(AutoSyncCoordinatorTest, ATickOfTheIntervalTimerSyncsWhenOnline) {
    setMode(SyncMode::interval, QStringLiteral("15"));
    await(coordinator.refreshIntervalTimer());
    auto* timer = coordinator.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    // The QTimer runs in real time while the manual clock stands still. Ticks come every 5 ms, but
    // for the gap no time passes, so only the first can sync.
    timer->start(5);  // the period shortened: one tick is enough
    ASSERT_TRUE(test::waitUntil([&] { return syncs() >= 1; }));
    timer->stop();
    settle();
    EXPECT_EQ(syncs(), 1);  // the next ticks fell within the gap
}

TEST(AutoSyncRevision, ACycleWhosePullWroteRowsBumpsTheRevisionOnce) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    test::SyncDevice a;
    test::SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);
    LocalDataRevision& revision = b.repos().localDataRevision();
    // Attached after both sign-ins, so it hears only later bumps; the value of 1 at the end shows
    // that none came before it either.
    QSignalSpy bumped(&revision, &LocalDataRevision::changed);

    test::queueClients(a, 3);
    a.syncNow();
    EXPECT_EQ(b.syncNow().pulled, 3);
    // Three pulled rows give one signal: the bump belongs to the cycle, not to the row. Screens
    // that listen thus reload once per sync.
    ASSERT_TRUE(test::waitUntil([&] { return bumped.count() == 1; }));
    b.syncNow();  // nothing new
    // Gives a late second signal 200 ms to arrive before the count is checked again.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(bumped.count(), 1);
    EXPECT_EQ(revision.value(), 1);
}

TEST(AutoSyncRevision, AnOpenHistoryShowsADocumentAnotherDevicePulledIn) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    test::SyncDevice a;
    test::SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);
    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(QStringLiteral("ru"))));
    DocumentsHistoryScreen history(b.repos(), true);
    history.resize(1280, 800);
    history.show();
    // The first load must be over and empty before the other device creates anything; otherwise
    // that load could pick the document up and the test would pass without any refresh.
    ASSERT_TRUE(test::waitUntil([&] { return history.isLoaded(); }));
    EXPECT_EQ(history.model()->rowCount(), 0);

    a.repos().documentCreation().create(DocumentType::defectReport);
    // The order matters: the first device has to send its document before the second one pulls.
    a.syncNow();
    b.syncNow();
    // Nothing here tells the screen to reload, so the row appears only if the screen follows the
    // pulled data by itself.
    EXPECT_TRUE(test::waitUntil([&] { return history.model()->rowCount() == 1; }));
}

}  // namespace
}  // namespace tobrin
