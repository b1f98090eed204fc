// A change of organisation on a device: refused while rows of the previous one wait to be sent, and after
// it nothing of the previous organisation goes to the new one.

#include "accounts_fixture.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "support/image_fixtures.h"
#include "support/killed_process.h"
#include "support/temp_documents_dir.h"
#include "features/security/startup_service.h"

#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// The ids of a table's rows on the server for one organisation's administrator (pulled from the start).
QStringList serverIds(const LocalSyncServer& server, const QString& token, const QString& table) {
    QStringList ids;
    const PullResponse page = SyncApiClient(server.baseUrl(), token).pull(0);
    for (const PullChange& change : page.changes) {
        if (change.table == table) {
            ids << QString::fromStdString(change.data.at("id").get<std::string>());
        }
    }
    return ids;
}

TEST(OrganisationChange, QueuedRowsKeepAnotherOrganisationOutAndNothingOfThePreviousOneReachesIt) {
    LocalSyncServer server;
    const auto north = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto south = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    AccountDevice device(server);
    SyncController& controller = device.controller();
    await(controller.signIn(server.baseUrl(), north.email, north.password));
    const QString northProfile = device.addProfile(QStringLiteral("ООО Север"));
    await(controller.syncNow());

    // A client and a document queued in the first organisation.
    const QString client = device.repos().directories().save(
        QStringLiteral("clients"), {{QStringLiteral("name"), QStringLiteral("ООО Ромашка")}});
    const QString document = device.repos().documentCreation().create(DocumentType::defectReport);
    const qint64 outbox = device.outboxCount();
    ASSERT_GE(outbox, 2);
    const std::optional<QString> token = device.token();

    const std::exception_ptr refused = failureOf(controller.joinByInvite(server.invite("ООО Юг")));
    try {
        std::rethrow_exception(refused);
    } catch (const DeviceHasUnsentWork& unsent) {
        EXPECT_EQ(unsent.unsentRows(), outbox);
        EXPECT_EQ(unsent.ownerEmail(), QStringLiteral("ООО Север"));
        EXPECT_TRUE(QString::fromUtf8(unsent.what())
                        .startsWith(QStringLiteral("Device holds %1 unsent rows").arg(outbox)));
    } catch (...) {
        ADD_FAILURE() << "expected DeviceHasUnsentWork, got " << test::textOf(refused).toStdString();
    }
    EXPECT_EQ(device.outboxCount(), outbox);
    EXPECT_EQ(device.token(), token);
    EXPECT_EQ(device.config().orgId(), north.orgId);

    // Sent to the first organisation, the rows no longer hold the device.
    await(controller.syncNow());
    EXPECT_EQ(device.outboxCount(), 0);
    const AuthSession joined = await(controller.joinByInvite(server.invite("ООО Юг")));
    EXPECT_EQ(joined.orgId, south.orgId);
    EXPECT_EQ(device.config().orgId(), south.orgId);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 0);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
    // The company profiles are this device's own and stay: the first organisation's keeps its company (a
    // company is never in two organisations), and the joined company has a profile of its own, now active.
    EXPECT_EQ(device.repos().companies().list().size(), 2u);
    EXPECT_EQ(device.repos().companies().chosen()->name, QStringLiteral("ООО Юг"));
    EXPECT_EQ(device.repos().companies().byId(northProfile)->name, QStringLiteral("ООО Север"));
    EXPECT_EQ(device.repos().companies().byId(northProfile)->orgId, north.orgId);

    // The sync that follows the join, and one more: the second organisation never sees the first one's rows.
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().phase != SyncPhase::syncing; }, 30000));
    await(controller.syncNow());
    EXPECT_FALSE(serverIds(server, south.token, QStringLiteral("clients")).contains(client));
    EXPECT_FALSE(serverIds(server, south.token, QStringLiteral("documents")).contains(document));
    EXPECT_TRUE(serverIds(server, north.token, QStringLiteral("documents")).contains(document));
}

TEST(OrganisationChange, TheRefusalOfAnotherOrganisationsProfileIsToldInTheInterfaceLanguage) {
    LocalSyncServer server;
    const auto north = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    AccountDevice device(server);
    SyncController& controller = device.controller();
    await(controller.signIn(server.baseUrl(), north.email, north.password));
    device.addProfile(QStringLiteral("ООО Север"));
    await(controller.syncNow());
    device.repos().directories().save(QStringLiteral("clients"),
                                      {{QStringLiteral("name"), QStringLiteral("ООО Ромашка")}});
    ASSERT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients'")),
              1);
    // The account's second organisation, and its profile made active here: the sync that follows selects it
    // and is refused while the client waits.
    SyncApiClient(server.baseUrl(), north.token)
        .createCompany(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("ООО Юг"));
    device.addProfile(QStringLiteral("ООО Юг"));

    struct Case {
        const char* language;
        QString message;
    };
    const Case cases[] = {
        {"ru",
         QStringLiteral("На устройстве остались изменения «ООО Север», которые ещё не приняли на сервере: 1. "
                        "Сначала синхронизируйте их.")},
        {"en",
         QStringLiteral("This device still holds changes of “ООО Север” that the server has not accepted "
                        "yet: 1. Sync them first.")},
    };
    for (const Case& c : cases) {
        AppLocalizations::setCurrent(
            std::make_shared<const AppLocalizations>(QLocale(QString::fromLatin1(c.language))));
        const std::exception_ptr refused = failureOf(controller.syncNow());
        ASSERT_TRUE(refused) << c.language;
        EXPECT_THROW(std::rethrow_exception(refused), DeviceHasUnsentWork) << c.language;
        EXPECT_EQ(controller.state().phase, SyncPhase::error) << c.language;
        EXPECT_EQ(controller.state().error.value_or(QString()), c.message) << c.language;
        EXPECT_EQ(device.config().orgId(), north.orgId) << c.language;
    }
    AppLocalizations::setCurrent(nullptr);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients'")),
              1);
}

TEST(OrganisationChange, AnotherActiveProfileNoLongerSendsThePreviousOne) {
    LocalSyncServer server;
    const auto north = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    AccountDevice device(server);
    await(device.controller().signIn(server.baseUrl(), north.email, north.password));
    const QString first = device.addProfile(QStringLiteral("ООО Север"));
    await(device.controller().syncNow());
    const QString second = device.addProfile(QStringLiteral("ИП Васильков"), std::nullopt, false);
    device.db()->execute(QStringLiteral("DELETE FROM sync_outbox"));
    device.repos().companies().setActive(second);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = ?"), {first}),
              0);
}

// The sign-out tells how many changes wait; the next account's refusal tells the same number, whatever
// tables the waiting rows are in.
TEST(OrganisationChange, TheSignOutAndTheNextAccountsRefusalCountTheSameWaitingRows) {
    struct Case {
        const char* what;
        bool reportEdited;
        int photos;
        int clients;
        int waiting;
    };
    const Case cases[] = {
        {"a report edited and a client", true, 0, 1, 2},
        {"a client alone", false, 0, 1, 1},
        {"a report edited, two photos and two clients", true, 2, 2, 5},
        {"a report edited alone", true, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalSyncServer server;
        const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
        const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
        AccountDevice device(server);
        SyncController& controller = device.controller();
        await(controller.signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(device.settled());
        const QString report = device.repos().documentCreation().create(DocumentType::defectReport);
        await(controller.syncNow());
        ASSERT_EQ(device.outboxCount(), 0);
        if (c.reportEdited) {
            device.repos().documents().autosave(report, {{"conclusion", QStringLiteral("Правка")}});
        }
        for (int i = 0; i < c.photos; ++i) {
            const QString source =
                device.dir.writeFile(QStringLiteral("in/%1.jpg").arg(i), test::patternJpeg(i + 3));
            device.repos().photos().addFromPath(std::nullopt, report, std::nullopt, std::nullopt, source);
        }
        for (int i = 0; i < c.clients; ++i) {
            device.repos().directories().save(QStringLiteral("clients"),
                                              {{QStringLiteral("name"), QStringLiteral("Клиент %1").arg(i)}});
        }
        ASSERT_EQ(device.outboxCount(), c.waiting);

        const int told = await(controller.signOut());
        EXPECT_EQ(told, c.waiting);
        const std::exception_ptr refused = failureOf(controller.signIn(server.baseUrl(), y.email, y.password));
        ASSERT_TRUE(refused);
        try {
            std::rethrow_exception(refused);
        } catch (const DeviceHasUnsentWork& error) {
            EXPECT_EQ(error.unsentRows(), c.waiting);
            if (std::string_view(c.what) == "a report edited and a client") {
                // What the user reads, in both languages: the same number twice.
                struct Shown {
                    const char* language;
                    QString signedOut;
                    QString refusal;
                };
                const Shown texts[] = {
                    {"ru",
                     QStringLiteral("Выход выполнен. На устройстве ждут отправки изменений: 2. Они остаются здесь "
                                    "и уйдут на сервер, когда вы снова войдёте; другой учётной записи, чтобы войти "
                                    "здесь, придётся сначала отложить их в файл — вы вернёте его при следующем "
                                    "входе."),
                     QStringLiteral("На устройстве остались изменения «x@example.org», которые ещё не приняли на "
                                    "сервере: 2. Сначала синхронизируйте их.")},
                    {"en",
                     QStringLiteral("Signed out. Changes waiting to be sent on this device: 2. They stay here and go "
                                    "to the server when you sign in again; another account that signs in here must "
                                    "first set them aside in a file, which you bring back at your next sign-in."),
                     QStringLiteral("This device still holds changes of “x@example.org” that the server has not "
                                    "accepted yet: 2. Sync them first.")},
                };
                for (const Shown& shown : texts) {
                    const auto l10n =
                        std::make_shared<const AppLocalizations>(QLocale(QString::fromLatin1(shown.language)));
                    AppLocalizations::setCurrent(l10n);
                    EXPECT_EQ(signedOutText(*l10n, told), shown.signedOut) << shown.language;
                    EXPECT_EQ(unsentWorkText(error), shown.refusal) << shown.language;
                }
                AppLocalizations::setCurrent(nullptr);
            }
        } catch (...) {
            ADD_FAILURE() << "another failure than the unsent work";
        }
    }
}

// A sign-in stopped before its organisation step leaves the device to the new account with no organisation
// yet; the start finishes the claim. What that account types then is its own work: its sign-in takes it to
// its organisation, and nothing of it goes to the previous one.
TEST(OrganisationChange, WorkTypedAfterASignInStoppedBeforeItsOrganisationGoesWithTheNewOwner) {
    struct Case {
        const char* what;
        int killBeforeEnd;  // the claim dies after the statement this many before its last; -1: it ends
    };
    const Case cases[] = {
        {"stopped half-way through the claim", -2},
        {"stopped as the claim was ending", 1},
        {"stopped once the claim had ended", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalSyncServer server;
        const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
        const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
        AccountDevice device(server);
        SyncController& controller = device.controller();
        await(controller.signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(device.settled());
        const QString previous = device.repos().documentCreation().create(DocumentType::defectReport);
        await(controller.syncNow());
        ASSERT_EQ(device.outboxCount(), 0);
        EXPECT_EQ(await(controller.signOut()), 0);
        device.core.reset();

        // The statements the claim runs here, counted on a copy; then y's sign-in dies in its claim.
        test::TempDocumentsDir copy;
        test::copyTree(device.dir.path(), copy.path() + QStringLiteral("/counted"));
        QProcess counting;
        counting.start(QStringLiteral(TOBRIN_KILLED_CLAIM),
                       {copy.path() + QStringLiteral("/counted"), y.email, QStringLiteral("1000000")});
        ASSERT_TRUE(counting.waitForFinished(120000));
        ASSERT_EQ(counting.exitCode(), 0) << counting.readAllStandardError().toStdString();
        const int statements = QString::fromUtf8(counting.readAllStandardOutput()).trimmed().split(' ')[0].toInt();
        ASSERT_GT(statements, 4);
        const int killAt = c.killBeforeEnd == -1   ? 1000000
                           : c.killBeforeEnd == -2 ? statements / 2
                                                   : statements - c.killBeforeEnd;
        // (The claim's transactions end when their slice of time is up: under load a run may take fewer
        // statements than the counted one and end before the point; it then stopped after its claim.)
        test::runKilled(QStringLiteral(TOBRIN_KILLED_CLAIM), {device.dir.path(), y.email, QString::number(killAt)});

        // The start finishes the claim; y, signed out, types a report.
        device.reopen();
        const StartupService* startup = &device.repos().startupService();
        QFuture<StartupResult> check = QtConcurrent::run([startup] { return startup->run(); });
        ASSERT_TRUE(test::waitForFuture(check, 60000));
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {previous}), 0);
        const QString typed = device.repos().documentCreation().create(DocumentType::defectReport);
        ASSERT_GT(device.outboxCount(), 0);

        // y signs in: the report is y's work and reaches y's organisation, never x's.
        const std::exception_ptr failure = failureOf(device.controller().signIn(server.baseUrl(), y.email, y.password));
        ASSERT_FALSE(failure) << test::textOf(failure).toStdString();
        ASSERT_TRUE(device.settled());
        await(device.controller().syncNow());
        EXPECT_EQ(device.outboxCount(), 0);
        EXPECT_EQ(device.config().orgId(), y.orgId);
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {typed}), 1);
        EXPECT_TRUE(serverIds(server, y.token, QStringLiteral("documents")).contains(typed));
        EXPECT_FALSE(serverIds(server, x.token, QStringLiteral("documents")).contains(typed));
        EXPECT_FALSE(serverIds(server, y.token, QStringLiteral("documents")).contains(previous));
    }
}

}  // namespace
}  // namespace tobrin
