// A company profile belongs to the account that typed it. Another account's company, come back with a
// backup, is that account's unsent work: counted, set aside and offered back, never sent into the signed-in
// organisation nor made its active company. A company typed before the first sign-in with the INN of the
// organisation's company is that company: one row of it stays, active, with what was typed kept.

#include <QtConcurrent/QtConcurrentRun>

#include <map>

#include "accounts_fixture.h"
#include "features/dashboard/data/dashboard_data.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/domain/company_matching.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

const QString kNorthInn = QStringLiteral("7707083893");
const QString kWestInn = QStringLiteral("1234567894");

// The company rows the organisation of `account` holds on the server, live ones only, by id.
std::map<QString, Json> serverCompanies(const LocalSyncServer& server, const LocalSyncServer::Account& account) {
    const SyncApiClient client(server.baseUrl(), account.token);
    std::map<QString, Json> rows;
    qint64 cursor = 0;
    for (int page = 0; page < 50; ++page) {
        const PullResponse response = client.pull(cursor);
        for (const PullChange& change : response.changes) {
            if (change.table != QLatin1String("companies")) {
                continue;
            }
            const QString id = QString::fromStdString(change.data.value("id", std::string()));
            const auto deleted = change.data.find("deleted_at");
            if (deleted != change.data.end() && !deleted->is_null()) {
                rows.erase(id);
            } else {
                rows[id] = change.data;
            }
        }
        if (!response.hasMore) {
            break;
        }
        cursor = response.nextCursor;
    }
    return rows;
}

QString textOf(const Json& row, const char* column) {
    const auto value = row.find(column);
    return value != row.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// X's company, its primary employee and the organisation it is in, made on X's device and sent.
struct NorthOrganisation {
    LocalSyncServer server;
    LocalSyncServer::Account x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    QString company;

    void sendCompanyFrom(AccountDevice& device) {
        await(device.controller().signIn(server.baseUrl(), x.email, x.password));
        company = device.addProfile(QStringLiteral("ООО Север"), kNorthInn);
        device.repos().directories().save(QStringLiteral("employees"),
                                          {{QStringLiteral("company_id"), company},
                                           {QStringLiteral("full_name"), QStringLiteral("Иванов Иван")},
                                           {QStringLiteral("is_primary"), 1}});
        ASSERT_TRUE(device.settled());
        await(device.controller().syncNow());
        ASSERT_EQ(device.outboxCount(), 0);
    }
};

TEST(CompanyOfItsAccount, AnotherAccountsCompanyFromARestoredBackupIsItsWorkAndNeverX) {
    struct Case {
        const char* name;
        QString inn;
    };
    for (const Case& c : {Case{"the same INN as X's company", kNorthInn}, Case{"another INN", kWestInn}}) {
        SCOPED_TRACE(c.name);
        NorthOrganisation north;
        AccountDevice device(north.server);
        SyncController& controller = device.controller();
        north.sendCompanyFrom(device);

        // W, of no organisation, types its company on its own device and backs it up.
        const QString w = QStringLiteral("w@example.org");
        AccountDevice wDevice(north.server);
        wDevice.newAccount(w, QStringLiteral("w-password-1"));
        const QString wCompany = wDevice.addProfile(QStringLiteral("ИП Западов"), c.inn);
        const QString archive = wDevice.repos().backupService().createBackup().path;

        // X restores it here and signs in: W's company waits as W's work, and is set aside as it.
        device.restore(archive);
        ASSERT_TRUE(device.settled());
        if (device.token()) {
            await(controller.signOut());
        }
        const std::exception_ptr refused = failureOf(controller.signIn(north.server.baseUrl(), north.x.email,
                                                                       north.x.password));
        if (!refused) {
            ADD_FAILURE() << "X's sign-in took W's company over";
            continue;
        }
        try {
            std::rethrow_exception(refused);
        } catch (const DeviceHasUnsentWork& error) {
            EXPECT_EQ(error.ownerEmail(), w);
            EXPECT_GE(error.unsentRows(), 1);
        } catch (...) {
            ADD_FAILURE() << "refused with " << test::textOf(std::current_exception()).toStdString();
        }
        const std::optional<QString> set = await(controller.setAsideUnsentWork());
        ASSERT_TRUE(set.has_value());
        await(controller.signIn(north.server.baseUrl(), north.x.email, north.x.password));
        ASSERT_TRUE(device.settled());
        await(controller.syncNow());
        await(controller.syncNow());

        // Nothing of W's company is in X's organisation, and X's own company is X's active one.
        const std::map<QString, Json> onServer = serverCompanies(north.server, north.x);
        EXPECT_EQ(onServer.count(wCompany), 0u);
        EXPECT_EQ(onServer.size(), 1u);
        CompanyProfileRepository& companies = device.repos().companies();
        ASSERT_TRUE(companies.chosen().has_value());
        EXPECT_EQ(companies.chosen()->id, north.company);
        EXPECT_EQ(companies.chosen()->inn, kNorthInn);
        EXPECT_EQ(loadDashboardBrand(companies).companyName, QStringLiteral("ООО Север"));
        EXPECT_EQ(companies.list().size(), 1u);
        const QString report = device.repos().documentCreation().create(DocumentType::defectReport);
        const SqlRow row = *device.db()->queryOne(
            QStringLiteral("SELECT company_id, employee_name FROM documents WHERE id = ?"), {report});
        EXPECT_EQ(row.optionalText(QStringLiteral("company_id")), std::optional<QString>(north.company));
        EXPECT_EQ(row.optionalText(QStringLiteral("employee_name")), std::optional<QString>(QStringLiteral("Иванов Иван")));
        await(controller.syncNow());

        // W signs in here again: its company is offered and comes back as typed, W's alone.
        await(controller.signOut());
        await(controller.signIn(north.server.baseUrl(), w, QStringLiteral("w-password-1")));
        ASSERT_TRUE(device.settled());
        const std::vector<SetAsideSet> offered = await(controller.setAsideWorkOfOwner());
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_GE(await(controller.bringBackSetAsideWork(offered.front().file)), 1);
        const std::optional<CompanyProfile> back = companies.byId(wCompany);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->name, QStringLiteral("ИП Западов"));
        EXPECT_EQ(back->inn, c.inn);
        EXPECT_EQ(companies.list().size(), 1u);
        EXPECT_EQ(serverCompanies(north.server, north.x).count(wCompany), 0u);
    }
}

// Before the device's first sign-in the user types the company by its INN (under a name of their own,
// with an address the organisation's company lacks and another phone) and writes a report; then X signs
// in. One row of the company stays: the organisation's, active, with the INN, named on the report and
// holding the typed address; the typed phone gave way and is named as lost, not dropped unseen.
TEST(CompanyOfItsAccount, ACompanyTypedBeforeSigningInWithTheOrganisationsInnIsThatCompany) {
    NorthOrganisation north;
    {
        AccountDevice first(north.server);
        north.sendCompanyFrom(first);
        CompanyProfileDraft phone;
        phone.id = north.company;
        phone.name = QStringLiteral("ООО Север");
        phone.inn = kNorthInn;
        phone.phone = QStringLiteral("+7 900 000-00-01");
        phone.makeActive = true;
        first.repos().companies().save(phone);
        await(first.controller().syncNow());
        ASSERT_EQ(first.outboxCount(), 0);
    }

    AccountDevice device(north.server);
    CompanyProfileDraft typed;
    typed.name = QStringLiteral("Север");
    typed.inn = QStringLiteral(" 7707 083 893 ");
    typed.address = QStringLiteral("г. Мурманск, ул. Ленина, 1");
    typed.phone = QStringLiteral("+7 900 000-00-02");
    typed.makeActive = true;
    CompanyProfileRepository& companies = device.repos().companies();
    const QString typedId = companies.save(typed);
    const QString report = device.repos().documentCreation().create(DocumentType::defectReport);

    await(device.controller().signIn(north.server.baseUrl(), north.x.email, north.x.password));
    ASSERT_TRUE(device.settled());
    await(device.controller().syncNow());
    await(device.controller().syncNow());

    // Here: one profile, the organisation's, active with its INN; the report names it.
    const std::vector<CompanyProfile> listed = companies.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, north.company);
    ASSERT_TRUE(companies.chosen().has_value());
    EXPECT_EQ(companies.chosen()->id, north.company);
    EXPECT_EQ(normalizeServerInn(companies.chosen()->inn), std::optional<QString>(kNorthInn));
    EXPECT_EQ(companies.chosen()->address, std::optional<QString>(QStringLiteral("г. Мурманск, ул. Ленина, 1")));
    EXPECT_EQ(companies.chosen()->phone, std::optional<QString>(QStringLiteral("+7 900 000-00-01")));
    EXPECT_EQ(device.db()->queryValue(QStringLiteral("SELECT company_id FROM documents WHERE id = ?"), {report}).toText(),
              north.company);
    EXPECT_EQ(device.db()->queryValue(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id = ?"), {typedId}).toInt64(),
              0);
    // The typed phone gave way to the organisation's, and is named with its value.
    const std::vector<SyncLostFieldLog::Entry> lost = device.db()->withLease(
        [](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
    bool phoneNamed = false;
    for (const SyncLostFieldLog::Entry& entry : lost) {
        if (entry.field.table == QLatin1String("companies") && entry.field.column == QLatin1String("phone")) {
            phoneNamed = entry.field.id == north.company &&
                         entry.field.lostValue.toText() == QStringLiteral("+7 900 000-00-02");
        }
    }
    EXPECT_TRUE(phoneNamed);

    // On the server: one company of that INN in the organisation, with the typed address.
    const std::map<QString, Json> onServer = serverCompanies(north.server, north.x);
    int ofInn = 0;
    for (const auto& [id, row] : onServer) {
        if (normalizeServerInn(textOf(row, "inn")) == kNorthInn) {
            ++ofInn;
        }
        EXPECT_FALSE(textOf(row, "name").trimmed().isEmpty());
    }
    EXPECT_EQ(ofInn, 1);
    EXPECT_EQ(onServer.size(), 1u);
    ASSERT_EQ(onServer.count(north.company), 1u);
    EXPECT_EQ(textOf(onServer.at(north.company), "address"), QStringLiteral("г. Мурманск, ул. Ленина, 1"));
}

}  // namespace
}  // namespace tobrin
