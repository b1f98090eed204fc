// The sync controller over a real core and the project's own sync server: the account operations from
// sign-up to sign-out, the readiness check with its limit, visible runs and their states and messages.

#include <QSignalSpy>

#include <QDir>

#include "accounts_fixture.h"
#include "features/sync/application/set_aside_work.h"
#include "core/sync/change_recorder.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/error_log_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_error_text.h"
#include "platform/http/http_client.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;
using test::textOf;

// Begins with a full stop because it is joined directly to a sentence without one, as in "host не
// ответил вовремя" followed by this text.
const QString kNetworkAdvice =
    QStringLiteral(". Проверьте интернет и адрес сервера в разделе «Синхронизация».");
// Expected when the readiness limit runs out. Unlike the messages for a failed request it does not
// name the server.
const QString kTooSlow = QStringLiteral("Сервер не ответил вовремя. Проверьте интернет и повторите.");

// The phases a state spy saw, without repeats (progress keeps the phase).
std::vector<SyncPhase> phasesOf(const QSignalSpy& spy) {
    std::vector<SyncPhase> phases;
    for (const QList<QVariant>& call : spy) {
        const SyncPhase phase = call.at(0).value<SyncState>().phase;
        // Compares with the last kept phase alone, so a later return to a phase is kept: syncing,
        // syncing, idle, syncing gives syncing, idle, syncing. That is how two runs in a row stay
        // visible.
        if (phases.empty() || phases.back() != phase) {
            phases.push_back(phase);
        }
    }
    return phases;
}

TEST(SyncErrorText, ServerLabelAndMessagesOfFailedRuns) {
    // The scheme, the port and the path are dropped, along with the spaces around the address. A
    // missing or blank address gives the general word, and text that has no host in it is shown
    // trimmed, as the user typed it.
    EXPECT_EQ(syncServerLabel(QStringLiteral(" https://host:8443/api ")), QStringLiteral("host"));
    EXPECT_EQ(syncServerLabel(std::nullopt), QStringLiteral("Сервер"));
    EXPECT_EQ(syncServerLabel(QStringLiteral("   ")), QStringLiteral("Сервер"));
    EXPECT_EQ(syncServerLabel(QStringLiteral(" мой сервер ")), QStringLiteral("мой сервер"));

    const QString host = syncServerLabel(QStringLiteral("https://host:8443/api"));
    struct Case {
        const char* what;
        std::exception_ptr error;
        QString message;
    };
    // The type decides between the two network messages: TimeoutError says that the host did not
    // answer in time, while a plain runtime_error whose text has "timed out" counts as a failed
    // connection. A server answer is cut down to its "detail", and a leading "Exception: " is
    // removed. Of the two numbers given for work too large to set aside, just the count of
    // changes, 60000, reaches the user.
    const Case cases[] = {
        {"time-out", std::make_exception_ptr(TimeoutError("GET https://host:8443/api/auth/account: timeout")),
         QStringLiteral("host не ответил вовремя") + kNetworkAdvice},
        {"refused", std::make_exception_ptr(TransportError("POST https://host:8443/api/sync/push: refused")),
         QStringLiteral("Не удалось связаться с host") + kNetworkAdvice},
        {"a text that tells of a time-out",
         std::make_exception_ptr(std::runtime_error("Operation timed out")),
         QStringLiteral("Не удалось связаться с host") + kNetworkAdvice},
        {"a socket failure", std::make_exception_ptr(std::runtime_error("Socket closed by peer")),
         QStringLiteral("Не удалось связаться с host") + kNetworkAdvice},
        {"signed out", std::make_exception_ptr(SyncNotConfigured()),
         QStringLiteral("Войдите в аккаунт в разделе «Синхронизация».")},
        {"no company", std::make_exception_ptr(SyncNoActiveCompany()),
         QStringLiteral("Выберите активную компанию в разделе «Компании».")},
        {"the password demand", std::make_exception_ptr(SyncMustChangePassword()),
         QStringLiteral(
             "Сначала смените временный пароль: Настройки → смена пароля или выйдите и пройдите вход "
             "заново.")},
        {"a server answer",
         std::make_exception_ptr(SyncApiException(500, QStringLiteral("{\"detail\":\"Сбой\"}"))),
         QStringLiteral("Сбой")},
        {"a general failure", std::make_exception_ptr(AppError("Exception: Диск заполнен")),
         QStringLiteral("Диск заполнен")},
        {"unsent work", std::make_exception_ptr(DeviceHasUnsentWork(QStringLiteral("x@example.org"), 2)),
         QStringLiteral(
             "На устройстве остались изменения «x@example.org», которые ещё не приняли на сервере: 2. "
             "Сначала синхронизируйте их.")},
        {"work too large to set aside",
         std::make_exception_ptr(SetAsideWorkTooLarge(QStringLiteral("x@example.org"), 60000, 300000000)),
         QStringLiteral("Неотправленной работы x@example.org слишком много, чтобы её отложить (изменений: "
                        "60000). Пусть x@example.org войдёт на этом устройстве и синхронизирует её, затем "
                        "войдите снова.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncFailureMessage(c.error, host), c.message) << c.what;
    }
    // No value means that the error is not a network failure, so its wording has to come from
    // elsewhere.
    EXPECT_EQ(syncNetworkErrorMessage(std::make_exception_ptr(SyncNotConfigured()), host), std::nullopt);
}

TEST(SyncControllerAccounts, ANewUserSignsUpChangesThePasswordJoinsByInvitationSyncsAndSignsOut) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    AccountDevice device(server);
    SyncController& controller = device.controller();
    // Connected before the sign-up, so the count of 1 below also shows that the sign-up by itself
    // does not announce an account change.
    QSignalSpy accountChanged(&controller, &SyncController::accountChanged);

    const SignupResponse signup = await(controller.signup(QStringLiteral(" New@Example.RU ")));
    // Ends the test if there is no password, because the sign-in below dereferences it.
    ASSERT_TRUE(signup.tempPassword.has_value());

    const AuthSession first =
        await(controller.signIn(server.baseUrl(), QStringLiteral("new@example.ru"), *signup.tempPassword));
    EXPECT_TRUE(first.mustChangePassword);
    EXPECT_FALSE(first.hasCompany());
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), true);
    EXPECT_EQ(device.repos().syncSessionGate().mustChangePassword(), true);
    EXPECT_EQ(accountChanged.count(), 1);

    // Lifts the demand on the server and in the session gate alike. The account still has no
    // company, which is why the invitation comes next.
    const AccountInfo changed = await(controller.changePassword(QStringLiteral("long-password-1")));
    EXPECT_FALSE(changed.mustChangePassword);
    EXPECT_TRUE(changed.companies.isEmpty());
    EXPECT_EQ(device.repos().syncSessionGate().mustChangePassword(), false);

    const QString code = server.invite(QStringLiteral("ООО Север"));
    // Spaces are put around the code to show that a pasted code is accepted.
    const AuthSession joined = await(controller.joinByInvite(QStringLiteral("  %1 ").arg(code)));
    EXPECT_EQ(joined.orgId, admin.orgId);
    EXPECT_EQ(device.setting(QStringLiteral("sync_org_id")), admin.orgId);
    EXPECT_TRUE(device.setting(QStringLiteral("sync_device_id")).has_value());
    EXPECT_NE(device.token(), joined.accessToken);  // the device-bound token replaced the join's

    const SyncAccountStatus status = await(controller.accountStatus());
    EXPECT_TRUE(status.signedIn);
    EXPECT_TRUE(status.hasCompany);
    // An invited member does not get the wider view; the test of a founder below expects the
    // opposite.
    EXPECT_FALSE(status.canViewAllDocuments);
    EXPECT_FALSE(status.mustChangePassword);
    EXPECT_EQ(status.email, QStringLiteral("new@example.ru"));
    EXPECT_EQ(status.baseUrl, server.baseUrl());
    EXPECT_EQ(status.deviceId, device.setting(QStringLiteral("sync_device_id")));

    // The profile's name differs from "ООО Север", the organisation just joined, and the run still
    // has to end without conflicts.
    device.addProfile(QStringLiteral("Моя компания"));
    const SyncSummary summary = await(controller.syncNow());
    EXPECT_EQ(summary.conflicts, 0);
    EXPECT_EQ(controller.state().phase, SyncPhase::idle);
    EXPECT_TRUE(controller.state().lastSyncedAt.has_value());

    await(controller.signOut());
    EXPECT_FALSE(device.token().has_value());
    EXPECT_EQ(device.setting(QStringLiteral("sync_base_url")), server.baseUrl());
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), false);
    EXPECT_EQ(controller.state().phase, SyncPhase::idle);
    // The time of the last sync was set a few lines above, so its absence shows that the sign-out
    // resets the controller's state and not just the stored session.
    EXPECT_FALSE(controller.state().lastSyncedAt.has_value());
    EXPECT_FALSE(await(controller.accountStatus()).signedIn);
}

TEST(SyncControllerAccounts, RegisteringAnOrganisationSignsInAndRunsAFullSync) {
    LocalSyncServer server;
    AccountDevice founder(server);
    // Comes before the registration because the registration itself goes on to a sync, and the
    // company has to be there by then.
    founder.addProfile(QStringLiteral("ООО Восход"));
    await(founder.controller().registerOrganization(server.baseUrl(), QStringLiteral("boss@example.org"),
                                                    server.registrationCode(), QStringLiteral("ООО Восход"),
                                                    QStringLiteral("boss-password")));
    ASSERT_TRUE(founder.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_EQ(founder.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
    EXPECT_EQ(founder.setting(QStringLiteral("device_owner_account")), QStringLiteral("boss@example.org"));
    // The founder chose the password, so there is no demand to change it, unlike after a sign-up
    // with a temporary one.
    EXPECT_FALSE(founder.setting(QStringLiteral("sync_must_change_password")).has_value());
    EXPECT_EQ(founder.controller().state().phase, SyncPhase::idle);
    // The test does not call syncNow, so a summary can come from nowhere but the run that the
    // registration starts. It is already present when the registration's future ends.
    EXPECT_TRUE(founder.controller().state().summary.has_value());
    EXPECT_TRUE(await(founder.controller().accountStatus()).canViewAllDocuments);
    EXPECT_EQ(founder.repos().syncSessionGate().signedIn(), true);
}

TEST(SyncControllerAccounts, AReadinessCheckCreatesTheCompanyAndARequestByItsInnWaitsForTheAdministrator) {
    LocalSyncServer server;
    AccountDevice founder(server);
    const SignupResponse boss = await(founder.controller().signup(QStringLiteral("boss@example.org")));
    await(founder.controller().signIn(server.baseUrl(), QStringLiteral("boss@example.org"),
                                      *boss.tempPassword));
    // Has to come before the readiness check, which refuses with SyncMustChangePassword while the
    // temporary password stands.
    await(founder.controller().changePassword(QStringLiteral("boss-password")));
    founder.addProfile(QStringLiteral("ООО Восход"), QStringLiteral("1234 567 894"));
    // The account has no company yet, so the check creates one from the active profile, with the
    // number "1234 567 894" sent without its spaces. The employee's request below finds the
    // company by that number.
    await(founder.controller().ensureSyncReady());
    ASSERT_TRUE(founder.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_EQ(founder.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));

    AccountDevice employee(server);
    const SignupResponse signup = await(employee.controller().signup(QStringLiteral("worker@example.org")));
    await(employee.controller().signIn(server.baseUrl(), QStringLiteral("worker@example.org"),
                                       *signup.tempPassword));
    await(employee.controller().changePassword(QStringLiteral("worker-password")));
    // Asking by number yields a request and not a membership: the session comes back with one
    // pending entry and no company, and no organisation id is stored until the administrator
    // decides.
    const AuthSession asked = await(employee.controller().joinByInn(QStringLiteral(" 1234567894 ")));
    EXPECT_FALSE(asked.hasCompany());
    ASSERT_EQ(asked.pending.size(), 1);
    EXPECT_EQ(asked.pending.front().name, QStringLiteral("ООО Восход"));
    EXPECT_FALSE(employee.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_FALSE(await(employee.controller().accountStatus()).hasCompany);
}

// The server is declared before the account and the device because both are set up from it. The
// tests drive the device's own controller, except for the one that builds a second controller with
// a short limit.
class SyncControllerRunsTest : public ::testing::Test {
  protected:
    SyncControllerRunsTest()
        : admin(server.registerOrganisation("ООО Север", "admin@example.org", "admin-password")) {}

    void signIn() {
        await(controller().signIn(server.baseUrl(), QStringLiteral("admin@example.org"),
                                  QStringLiteral("admin-password")));
        // Waits for the work that follows a sign-in, so that none of its requests land after the
        // record is cleared and spoil the counts. An ASSERT here ends this helper but not the test
        // that called it.
        ASSERT_TRUE(device.settled());
        server.clearRequests();
        // Named like the organisation on the server, so the readiness check of later runs finds a
        // match and creates nothing.
        device.addProfile(QStringLiteral("ООО Север"));
    }
    SyncController& controller() const { return device.controller(); }

    // Photos of a new document, queued for upload; returns their number.
    int addPhotos(int count) {
        const QString documentId = device.repos().documentCreation().create(DocumentType::defectReport);
        for (int i = 0; i < count; ++i) {
            // The index goes into the file name and the picture. Files are sent to /blobs/{hash},
            // so photos with equal content could share one upload and the returned number would no
            // longer fit the totals.
            const QString source =
                device.dir.writeFile(QStringLiteral("in/%1.jpg").arg(i), test::patternJpeg(i, 64, 48));
            device.repos().photos().addFromPath(std::nullopt, documentId, std::nullopt, std::nullopt, source);
        }
        return count;
    }

    LocalSyncServer server;
    LocalSyncServer::Account admin;
    AccountDevice device{server};
};

TEST_F(SyncControllerRunsTest, SignedOutSyncNowEndsInAnErrorWhileSendForApprovalLeavesTheState) {
    QSignalSpy states(&controller(), &SyncController::stateChanged);
    const std::exception_ptr sync = failureOf(controller().syncNow());
    EXPECT_THROW(std::rethrow_exception(sync), SyncNotConfigured);
    // The run reports syncing first and fails afterwards, so even a run that cannot start is
    // visible to the user, with its message in the state.
    EXPECT_EQ(phasesOf(states), (std::vector<SyncPhase>{SyncPhase::syncing, SyncPhase::error}));
    EXPECT_EQ(controller().state().error, QStringLiteral("Войдите в аккаунт в разделе «Синхронизация»."));

    states.clear();
    // The session is checked before the document: "doc" does not exist, yet the failure is the
    // missing sign-in. The spy was cleared, so the count of 0 concerns this call alone.
    const std::exception_ptr send = failureOf(controller().sendForApproval(QStringLiteral("doc")));
    EXPECT_THROW(std::rethrow_exception(send), SyncNotConfigured);
    EXPECT_EQ(states.count(), 0);

    // Sign-out returns a failed state to the initial one.
    await(controller().signOut());
    EXPECT_EQ(controller().state().phase, SyncPhase::idle);
    EXPECT_FALSE(controller().state().error.has_value());
    EXPECT_FALSE(controller().state().summary.has_value());
    EXPECT_FALSE(controller().state().lastSyncedAt.has_value());
}

TEST_F(SyncControllerRunsTest, WithoutAnActiveCompanyTheRunFailsWithItsMessage) {
    // Does not use the fixture's signIn, which would add a profile; this test needs a device
    // without one.
    await(controller().signIn(server.baseUrl(), QStringLiteral("admin@example.org"),
                              QStringLiteral("admin-password")));
    device.config().setOrgId(std::nullopt);  // a session without a company, and no profile here
    EXPECT_THROW(std::rethrow_exception(failureOf(controller().syncNow())), SyncNoActiveCompany);
    EXPECT_EQ(controller().state().error, QStringLiteral("Выберите активную компанию в разделе «Компании»."));
}

TEST_F(SyncControllerRunsTest, ASecondSyncStartsItsCycleAfterTheFirstHasEnded) {
    signIn();
    server::Fault hold;
    hold.route = "POST /sync/pull";
    // Holds the first pull alone, so the second run can pass once the first is let go.
    hold.call = 1;
    hold.hold = true;
    server.addFault(hold);
    QSignalSpy states(&controller(), &SyncController::stateChanged);
    QFuture<SyncSummary> first = controller().syncNow();
    QFuture<SyncSummary> second = controller().syncNow();
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    // The condition cannot come true, so this is a pause of 200 ms. It gives a second run that
    // does not wait the time to send its account query.
    test::waitUntil([] { return false; }, 200);
    // The second run has not even checked the readiness yet.
    EXPECT_EQ(test::requestsOf(server, "GET /auth/account"), 1);
    server.releaseHeld();
    await(first);
    await(second);
    // Two full pairs in this order show that the runs do not overlap. If the second had been
    // merged into the first there would be one pair, and one pull instead of two.
    EXPECT_EQ(phasesOf(states), (std::vector<SyncPhase>{SyncPhase::syncing, SyncPhase::idle,
                                                        SyncPhase::syncing, SyncPhase::idle}));
    EXPECT_EQ(test::requestsOf(server, "POST /sync/pull"), 2);
}

TEST_F(SyncControllerRunsTest, AReadinessCheckDuringASyncTakesTheSyncsCheckUntilTheCompanyChanges) {
    signIn();
    server::Fault hold;
    hold.route = "POST /sync/pull";
    hold.call = 1;
    hold.hold = true;
    server.addFault(hold);
    QFuture<SyncSummary> run = controller().syncNow();
    // A held pull means that the run is past its readiness check, so its one account query is
    // already counted when the assertions begin.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }));
    ASSERT_EQ(test::requestsOf(server, "GET /auth/account"), 1);

    // The run checked the organisation with this session and this company: asking again reads nothing.
    EXPECT_EQ(failureOf(controller().ensureSyncReady()), nullptr);
    EXPECT_EQ(test::requestsOf(server, "GET /auth/account"), 1);

    // Another active company makes the run's check stale.
    controller().notifyActiveCompanyChanged();
    // The same call now goes to the server, and the count rises from 1 to 2, even though the run
    // is still held.
    EXPECT_EQ(failureOf(controller().ensureSyncReady()), nullptr);
    EXPECT_EQ(test::requestsOf(server, "GET /auth/account"), 2);

    server.releaseHeld();
    await(run);
    // After the run nothing is shared any more.
    const int before = test::requestsOf(server, "GET /auth/account");
    // Compared with the count taken just before, because the run itself may have added queries
    // after its release.
    EXPECT_EQ(failureOf(controller().ensureSyncReady()), nullptr);
    EXPECT_EQ(test::requestsOf(server, "GET /auth/account"), before + 1);
}

TEST_F(SyncControllerRunsTest, UploadProgressShowsWhileFilesGoAndStaysAfterAFailureWithoutCounting) {
    signIn();
    QSignalSpy states(&controller(), &SyncController::stateChanged);
    // Besides showing that a run without files reports no progress, this leaves the summary of a
    // good run, which the failed run below must not erase.
    await(controller().syncNow());  // nothing to upload
    for (const QList<QVariant>& call : states) {
        EXPECT_FALSE(call.at(0).value<SyncState>().hasUploadProgress());
    }

    const int photos = addPhotos(3);
    // The second upload is refused with 403, which ends the whole run with an error. A 503 on a
    // file, as in the next test, leaves that file behind and lets the run go on.
    server.addFault(test::failWith("PUT /blobs/{hash}", 2, 403, R"({"detail":"Not allowed"})"));
    states.clear();
    EXPECT_TRUE(failureOf(controller().syncNow()));
    bool sawProgress = false;
    for (const QList<QVariant>& call : states) {
        sawProgress = sawProgress || call.at(0).value<SyncState>().hasUploadProgress();
    }
    EXPECT_TRUE(sawProgress);
    const SyncState failed = controller().state();
    EXPECT_EQ(failed.phase, SyncPhase::error);
    EXPECT_EQ(failed.uploadTotal, photos);
    // A lower bound, because the number finished by the time of the failure is not fixed.
    EXPECT_GE(failed.uploadProcessed, 1);
    // The counts remain in the state, but they are no longer shown as progress once the phase is
    // error.
    EXPECT_FALSE(failed.hasUploadProgress());
    EXPECT_TRUE(failed.summary.has_value());  // the last good run's summary stays
}

TEST_F(SyncControllerRunsTest, ACycleThatLeftFilesBehindIsAFailedSyncWithItsSummary) {
    signIn();
    await(controller().syncNow());
    const std::optional<QDateTime> lastGood = controller().state().lastSyncedAt;
    addPhotos(2);
    // One of the two photos meets a 503 and the other goes through, which gives one failed and one
    // uploaded file.
    server.addFault(test::failWith("HEAD /blobs/{hash}", 1, 503));
    // The future succeeds although files were left behind. A caller who wants to know whether
    // everything went has to look at the summary or the controller's state.
    const SyncSummary partial = await(controller().syncNow());
    EXPECT_EQ(partial.failedFiles, 1);
    EXPECT_EQ(partial.uploaded, 1);
    const SyncState state = controller().state();
    EXPECT_EQ(state.phase, SyncPhase::error);
    EXPECT_EQ(state.error,
              QStringLiteral("Не все файлы синхронизированы (1). Повторите синхронизацию позже."));
    ASSERT_TRUE(state.summary.has_value());
    EXPECT_EQ(state.summary->failedFiles, 1);
    // A partial run replaces the summary but not the time of the last sync, which still names the
    // last complete run.
    EXPECT_EQ(state.lastSyncedAt, lastGood);

    // The next cycle sends the file and the state is clean again.
    server.clearFaults();
    // The failed file stayed queued, so an ordinary run is enough to send it.
    EXPECT_TRUE(await(controller().syncNow()).complete());
    EXPECT_EQ(controller().state().phase, SyncPhase::idle);
    EXPECT_FALSE(controller().state().error.has_value());
}

TEST_F(SyncControllerRunsTest, ASendForApprovalKeepsTheSummaryOfTheLastSync) {
    signIn();
    const SyncSummary synced = await(controller().syncNow());
    const QString documentId = device.repos().documentCreation().create(DocumentType::defectReport);
    ChangeRecorder recorder(device.repos().clock());
    // The update goes straight to the table and so past the repositories; markUpsert records the
    // change for sync. Both are in one transaction, so the edit cannot be committed without its
    // record.
    device.db()->transaction([&](Transaction& tx) {
        tx.execute("UPDATE documents SET client_id = 'client-1' WHERE id = ?", {documentId});
        recorder.markUpsert(tx, "documents", documentId);
    });
    const ApprovalRequest request = await(controller().sendForApproval(documentId));
    EXPECT_EQ(request.status, QStringLiteral("pending"));
    EXPECT_EQ(request.notifiedEmail, QStringLiteral("admin@example.org"));
    EXPECT_EQ(controller().state().phase, SyncPhase::idle);
    ASSERT_TRUE(controller().state().summary.has_value());
    // The counts are those of the earlier syncNow, so the approval's own work does not replace
    // what the user saw about the last sync.
    EXPECT_EQ(controller().state().summary->pulled, synced.pulled);
    EXPECT_EQ(controller().state().summary->pushed, synced.pushed);
}

TEST_F(SyncControllerRunsTest, NetworkFailuresNameTheServerHost) {
    signIn();
    // Time-out: the server answers the account query later than the client waits.
    device.sync().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                                              std::chrono::milliseconds(300)});
    server::Fault slow;
    slow.route = "GET /auth/account";
    slow.delay = std::chrono::milliseconds(1500);
    server.addFault(slow);
    EXPECT_THROW(std::rethrow_exception(failureOf(controller().syncNow())), TimeoutError);
    // The label is the bare host, without the port from the server's address.
    EXPECT_EQ(controller().state().error, QStringLiteral("127.0.0.1 не ответил вовремя") + kNetworkAdvice);

    // Refused: nobody listens any more.
    server.clearFaults();
    server.stop();
    EXPECT_THROW(std::rethrow_exception(failureOf(controller().syncNow())), TransportError);
    EXPECT_EQ(controller().state().error,
              QStringLiteral("Не удалось связаться с 127.0.0.1") + kNetworkAdvice);
}

TEST_F(SyncControllerRunsTest, FailedRunsReachTheErrorLogWithTheirReasonAndNoSecrets) {
    signIn();
    // Reads the log anew on each call so that it can be polled. Entries without a message for the
    // user are left out, so what is counted is the failed runs as the user was told of them.
    const auto syncEntries = [&] {
        std::vector<ErrorLogEntry> found;
        for (const ErrorLogEntry& entry : device.repos().errorLog().list()) {
            if (entry.category == QStringLiteral("sync") && entry.userMessage.has_value()) {
                found.push_back(entry);
            }
        }
        return found;
    };
    // The server refuses with words that echo a token and a password; the log keeps the reason, not them.
    server.addFault(test::failWith(
        "POST /sync/push", 0, 500,
        R"({"detail":"Сбой записи","access_token":"secret-token-1","password":"admin-password","auth":"Bearer secret-token-2"})"));
    // Gives the run something to push; without a change it might not reach the route that fails.
    device.repos().documentCreation().create(DocumentType::defectReport);
    EXPECT_NE(failureOf(controller().syncNow()), nullptr);
    // Polled, because the entry may be written after the run's future has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !syncEntries().empty(); }));
    const ErrorLogEntry refused = syncEntries().front();
    const QString technical = refused.technicalMessage.value_or(QString());
    EXPECT_EQ(refused.action, QStringLiteral("sync"));
    // The log keeps the very words that the user saw, so a report from a user can be matched with
    // its entry.
    EXPECT_EQ(refused.userMessage, controller().state().error);
    EXPECT_TRUE(technical.contains(QStringLiteral("Сбой записи"))) << technical.toStdString();
    // The values appear in three forms: a token under its own key, a token after "Bearer" inside
    // another value, and a password under its own key.
    for (const char* secret : {"secret-token-1", "secret-token-2", "admin-password"}) {
        EXPECT_FALSE(technical.contains(QLatin1String(secret))) << technical.toStdString();
        EXPECT_FALSE(refused.userMessage->contains(QLatin1String(secret)));
    }

    // A server nobody answers: the network failure, named.
    server.clearFaults();
    server.stop();
    EXPECT_NE(failureOf(controller().syncNow()), nullptr);
    // One entry for each of the two failed runs, so a failure is not logged twice.
    ASSERT_TRUE(test::waitUntil([&] { return syncEntries().size() == 2; }));
    const ErrorLogEntry unreachable = syncEntries().front();  // the newest first
    EXPECT_EQ(unreachable.userMessage, QStringLiteral("Не удалось связаться с 127.0.0.1") + kNetworkAdvice);
    EXPECT_FALSE(unreachable.technicalMessage.value_or(QString()).isEmpty());
}

TEST_F(SyncControllerRunsTest, TheReadinessWaitIsBoundedWhileTheCheckGoesOnAndStoresItsSession) {
    // An account that does not have an organisation yet, so the check must create one and arrives
    // at the held request.
    device.newAccount(QStringLiteral("boss@example.org"));
    device.addProfile(QStringLiteral("ООО Восход"), QStringLiteral("1234567894"));
    SyncController::Options options;
    options.readinessLimit = std::chrono::milliseconds(200);
    // A second controller over the same service, settings and session gate as the device's own.
    // What the check stores after the limit is therefore visible through the device.
    SyncController bounded(device.sync(), device.config(), device.repos().syncSessionGate(),
                           device.repos().companies(), options);
    server::Fault hold;
    hold.route = "POST /auth/companies";
    hold.hold = true;
    server.addFault(hold);

    // After 200 ms the caller gets an error while the creation is still unanswered. The limit ends
    // the wait and not the check, so nothing is stored yet and nothing is cancelled.
    const std::exception_ptr late = failureOf(bounded.ensureSyncReady());
    EXPECT_EQ(textOf(late), kTooSlow);
    EXPECT_FALSE(device.setting(QStringLiteral("sync_org_id")).has_value());

    // A visible run shows the same words.
    EXPECT_TRUE(failureOf(bounded.syncNow()));
    EXPECT_EQ(bounded.state().error, kTooSlow);

    server.releaseHeld();
    // The first caller has already been given its error, so no future is left to await, and the
    // stored device id is polled for instead.
    ASSERT_TRUE(
        test::waitUntil([&] { return device.setting(QStringLiteral("sync_device_id")).has_value(); }));
    EXPECT_TRUE(device.setting(QStringLiteral("sync_org_id")).has_value());
    EXPECT_EQ(test::requestsOf(server, "POST /auth/companies"), 1);  // the second run joined the held check
    EXPECT_EQ(device.setting(QStringLiteral("sync_is_admin")), QStringLiteral("true"));
    // The next cycle runs after the stored session, under the new organisation.
    EXPECT_EQ(await(device.sync().syncNow()).conflicts, 0);
}

TEST_F(SyncControllerRunsTest, TwoReadinessChecksAtOnceMakeOneOrganisation) {
    device.newAccount(QStringLiteral("boss@example.org"));
    device.addProfile(QStringLiteral("ООО Восход"), QStringLiteral("1234567894"));
    QSignalSpy activeCompany(&controller(), &SyncController::activeCompanyChanged);
    QFuture<void> first = controller().ensureSyncReady();
    // Started while the first is still under way. With two independent checks both could see an
    // account without companies and both create one.
    QFuture<void> second = controller().ensureSyncReady();
    await(first);
    await(second);
    EXPECT_EQ(test::requestsOf(server, "POST /auth/companies"), 1);
    EXPECT_EQ(SyncApiClient(server.baseUrl(), device.token()).accountInfo().companies.size(), 1);
    // A lower bound: the creation has to be announced, but the number of announcements is not part
    // of the rule.
    EXPECT_GE(activeCompany.count(), 1);
}

TEST_F(SyncControllerRunsTest, RefusedReadinessShowsTheServersWordsAndTheStatesThatAreNotReady) {
    device.newAccount(QStringLiteral("boss@example.org"));
    device.addProfile(QStringLiteral("ООО Восход"), QStringLiteral("1234567894"));
    // The sequence is: the first account read shows no company, the creation gets 409, and the
    // second read, meant to find the company, gets 500. The caller sees the failure of that last
    // step and not the conflict.
    server.addFault(test::failWith("POST /auth/companies", 0, 409, R"({"detail":"inn: taken"})"));
    server.addFault(test::failWith("GET /auth/account", 2, 500, ""));
    EXPECT_EQ(textOf(failureOf(controller().ensureSyncReady())), QStringLiteral("Ошибка сервера (500)"));

    // Set after the failed check, so the second call must stop at the demand, with its own
    // exception type instead of a server message.
    device.config().setMustChangePassword(true);
    EXPECT_THROW(std::rethrow_exception(failureOf(controller().ensureSyncReady())), SyncMustChangePassword);
}

TEST_F(SyncControllerRunsTest, BackgroundReadinessLogsRealFailuresOnly) {
    QStringList uncaught;
    // The hook is global and this one refers to a local list, so the previous hook must be put
    // back before the test ends.
    const engine::ErrorHook previous =
        engine::setErrorHook(engine::ErrorSource::Zone,
                             [&uncaught](const engine::UncaughtError& error) { uncaught << error.message; });
    controller().ensureSyncReadyInBackground();  // signed out: not ready, not a failure
    // A pause of 300 ms in which a wrong report would have time to arrive.
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(uncaught.isEmpty());

    signIn();
    server.addFault(test::failWith("GET /auth/account", 0, 500, R"({"detail":"Сбой"})"));
    controller().ensureSyncReadyInBackground();
    // An EXPECT and not an ASSERT, because leaving the test here would skip the line that restores
    // the hook.
    EXPECT_TRUE(test::waitUntil([&] { return !uncaught.isEmpty(); }));
    engine::setErrorHook(engine::ErrorSource::Zone, previous);
    // QStringList::value gives an empty string when the list has no entry, so a missing report
    // fails the check instead of reading out of range.
    EXPECT_TRUE(uncaught.value(0).contains(QStringLiteral("Сбой")));
}

TEST_F(SyncControllerRunsTest, AnotherAccountsUnsentWorkStopsTheSignIn) {
    signIn();
    // Creating the document is enough to leave an unsent change, since no sync runs before the
    // sign-out.
    const QString documentId = device.repos().documentCreation().create(DocumentType::defectReport);
    Q_UNUSED(documentId);
    await(controller().signOut());
    const auto other = server.registerOrganisation("ООО Юг", "south@example.org", "south-password");
    QSignalSpy accountChanged(&controller(), &SyncController::accountChanged);
    // The password is the right one, so the refusal is about the work left by the previous account
    // and not about the login.
    const std::exception_ptr refused =
        failureOf(controller().signIn(server.baseUrl(), QStringLiteral("south@example.org"), other.password));
    try {
        std::rethrow_exception(refused);
    } catch (const DeviceHasUnsentWork& unsent) {
        EXPECT_EQ(unsent.ownerEmail(), QStringLiteral("admin@example.org"));
    } catch (...) {
        ADD_FAILURE() << textOf(refused).toStdString();
    }
    // The spy was created after the sign-out, so the count covers the refused sign-in alone.
    // Listeners are not told of an account that did not take over the device.
    EXPECT_EQ(accountChanged.count(), 0);
    EXPECT_FALSE(device.token().has_value());
    EXPECT_EQ(device.repos().syncSessionGate().signedIn(), false);
}

}  // namespace
}  // namespace tobrin
