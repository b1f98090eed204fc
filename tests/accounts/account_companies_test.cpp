// One device, several accounts: the company profiles of one account never become another account's,
// and the server never holds one company in two organisations.

#include <QFileInfo>

#include <sqlite3.h>

#include "accounts_fixture.h"
#include "features/dashboard/data/dashboard_data.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/device_owner.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// The ids of company profiles the server holds in more than one organisation.
QStringList companiesInTwoOrganisations(const LocalSyncServer& server) {
    QStringList ids;
    sqlite3* db = nullptr;
    const QByteArray path = (server.dataDir() + QStringLiteral("/server.sqlite")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("<the server's database could not be opened>")};
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id FROM rows WHERE table_name = 'companies' GROUP BY id "
                       "HAVING COUNT(DISTINCT org_id) > 1",
                       -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        ids << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ids;
}

// An account on the server that belongs to no organisation, with its own password.
void accountWithoutOrganisation(const LocalSyncServer& server, const QString& email,
                                const QString& password) {
    SyncApiClient client(server.baseUrl());
    const SignupResponse signup = client.signup(email);
    client.setToken(client.login(email, signup.tempPassword.value()).accessToken);
    client.changePassword(password);
}

// The company profile row as the device stores it: what another account must never change.
QString companyRow(const AccountDevice& device, const QString& id) {
    const std::optional<SqlRow> row = device.db()->queryOne(
        QStringLiteral("SELECT name, inn, org_id, is_active, deleted_at FROM companies WHERE id = ?"), {id});
    if (!row) {
        return QStringLiteral("<gone>");
    }
    QStringList values;
    for (const QString& column : row->columnNames()) {
        values << column + QLatin1Char('=') +
                      (row->isNull(column) ? QStringLiteral("NULL") : row->text(column));
    }
    return values.join(QLatin1Char(' '));
}

// What an account sees of the companies on the device: the dashboard's title, the active company and
// the company a new document is issued by.
struct Seen {
    std::optional<QString> title;
    std::optional<QString> active;
    std::optional<QString> documentCompany;
    std::optional<QString> documentOrg;
    std::size_t listed = 0;
};

Seen seenBy(AccountDevice& device) {
    Seen seen;
    seen.title = loadDashboardBrand(device.repos().companies()).companyName;
    if (const std::optional<CompanyProfile> active = device.repos().companies().active()) {
        seen.active = active->id;
    }
    seen.listed = device.repos().companies().list().size();
    const QString document = device.repos().documentCreation().create(DocumentType::inspectionAct);
    const SqlRow row = *device.db()->queryOne(
        QStringLiteral("SELECT company_id, org_id FROM documents WHERE id = ?"), {document});
    seen.documentCompany = row.optionalText(QStringLiteral("company_id"));
    seen.documentOrg = row.optionalText(QStringLiteral("org_id"));
    return seen;
}

TEST(AccountCompanies, AnotherAccountSigningInNeverGetsRenamesOrSendsThePreviousAccountsCompany) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Рога и Копыта", "x@example.org", "x-password");
    const auto z = server.registerOrganisation("ООО Юг", "z@example.org", "z-password");
    const QString y = QStringLiteral("y@example.org");
    accountWithoutOrganisation(server, y, QStringLiteral("y-password"));

    // X's device: X's company sent to X's organisation, and work of X not sent yet.
    AccountDevice device(server);
    SyncController& controller = device.controller();
    await(controller.signIn(server.baseUrl(), x.email, x.password));
    const QString xCompany =
        device.addProfile(QStringLiteral("ООО Рога и Копыта"), QStringLiteral("1234567894"));
    ASSERT_TRUE(device.settled());
    await(controller.syncNow());
    ASSERT_EQ(device.outboxCount(), 0);
    device.repos().documentCreation().create(DocumentType::defectReport);
    const int waiting = DeviceOwner(device.repos().database(), device.config()).unsentRows();
    ASSERT_GT(waiting, 0);
    const QString xRow = companyRow(device, xCompany);
    ASSERT_NE(xRow.indexOf(QStringLiteral("org_id=") + x.orgId), -1) << xRow.toStdString();

    // The sign-out tells how many changes wait.
    EXPECT_EQ(await(controller.signOut()), waiting);

    // Y, of no organisation, sets X's work aside and signs in: nothing of X's company is Y's.
    EXPECT_THROW(std::rethrow_exception(
                     failureOf(controller.signIn(server.baseUrl(), y, QStringLiteral("y-password")))),
                 DeviceHasUnsentWork);
    ASSERT_TRUE(await(controller.setAsideUnsentWork()).has_value());
    await(controller.signIn(server.baseUrl(), y, QStringLiteral("y-password")));
    const Seen byY = seenBy(device);
    EXPECT_EQ(byY.title, std::nullopt);
    EXPECT_EQ(byY.active, std::nullopt);
    EXPECT_EQ(byY.listed, 0u);
    EXPECT_EQ(byY.documentCompany, std::nullopt);
    EXPECT_NE(byY.documentOrg.value_or(QString()), x.orgId);
    EXPECT_EQ(companyRow(device, xCompany), xRow);
    // Y's work, set aside when the next account comes, is Y's alone: no organisation is named with it.
    EXPECT_EQ(DeviceOwner(device.repos().database(), device.config()).organisation(), std::nullopt);

    // Z, of another organisation, comes next: X's company is neither renamed to Z's nor sent to it.
    EXPECT_GT(await(controller.signOut()), 0);
    EXPECT_THROW(std::rethrow_exception(failureOf(controller.signIn(server.baseUrl(), z.email, z.password))),
                 DeviceHasUnsentWork);
    const std::optional<QString> ySet = await(controller.setAsideUnsentWork());
    ASSERT_TRUE(ySet.has_value());
    EXPECT_NE(QFileInfo(*ySet).fileName().indexOf(QStringLiteral("y_example.org")), -1)
        << ySet->toStdString();
    await(controller.signIn(server.baseUrl(), z.email, z.password));
    ASSERT_TRUE(device.settled());
    await(controller.syncNow());
    const Seen byZ = seenBy(device);
    EXPECT_EQ(byZ.title, std::nullopt);
    EXPECT_EQ(byZ.documentCompany, std::nullopt);
    EXPECT_EQ(companyRow(device, xCompany), xRow);
    await(controller.syncNow());
    EXPECT_EQ(companiesInTwoOrganisations(server), QStringList());

    // X again: X's own company, as it was, is the active one and goes on to X's organisation only.
    await(controller.syncNow());
    await(controller.signOut());
    await(controller.signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(device.settled());
    ASSERT_TRUE(device.repos().companies().chosen().has_value());
    EXPECT_EQ(device.repos().companies().chosen()->id, xCompany);
    EXPECT_EQ(loadDashboardBrand(device.repos().companies()).companyName,
              QStringLiteral("ООО Рога и Копыта"));
    await(controller.syncNow());
    EXPECT_EQ(device.config().orgId(), x.orgId);
    EXPECT_EQ(companiesInTwoOrganisations(server), QStringList());
}

TEST(AccountCompanies, TheServerRefusesACompanyThatAnotherOrganisationHolds) {
    LocalSyncServer server;
    const auto north = server.registerOrganisation("ООО Север", "n@example.org", "n-password");
    const auto south = server.registerOrganisation("ООО Юг", "s@example.org", "s-password");
    const auto company = [](const QString& id, const QString& name) {
        PushEvent event;
        event.table = QStringLiteral("companies");
        event.id = id;
        event.operation = QStringLiteral("upsert");
        event.data = Json{{"id", id.toStdString()}, {"name", name.toStdString()}};
        return event;
    };
    SyncApiClient northClient(server.baseUrl(), north.token);
    SyncApiClient southClient(server.baseUrl(), south.token);
    const PushResponse first =
        northClient.push({company(QStringLiteral("c-1"), QStringLiteral("ООО Север"))});
    ASSERT_EQ(first.results.size(), 1);
    EXPECT_FALSE(first.results.front().isConflict());

    struct Case {
        const char* what;
        SyncApiClient* client;
        QString id;
        std::optional<int> refusedWith;
    };
    const Case cases[] = {
        {"the same organisation again", &northClient, QStringLiteral("c-1"), std::nullopt},
        {"another organisation", &southClient, QStringLiteral("c-1"), 409},
        {"another organisation, a company of its own", &southClient, QStringLiteral("c-2"), std::nullopt},
    };
    for (const Case& c : cases) {
        PushEvent event = company(c.id, QStringLiteral("ООО Юг"));
        if (c.client == &northClient) {
            event.baseRev = first.results.front().serverRev;
        }
        try {
            c.client->push({event});
            EXPECT_FALSE(c.refusedWith.has_value()) << c.what;
        } catch (const SyncApiException& error) {
            EXPECT_EQ(std::optional<int>(error.statusCode()), c.refusedWith) << c.what;
            EXPECT_NE(error.body().indexOf(QStringLiteral("belongs to another organisation")), -1)
                << error.body().toStdString();
        }
    }
    EXPECT_EQ(companiesInTwoOrganisations(server), QStringList());
    // The refused push changed nothing of the row the first organisation holds.
    bool seen = false;
    for (const PullChange& change : northClient.pull(0).changes) {
        if (change.table == QLatin1String("companies") && change.data.at("id") == "c-1") {
            seen = true;
            EXPECT_EQ(change.data.at("org_id"), north.orgId.toStdString());
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tobrin
