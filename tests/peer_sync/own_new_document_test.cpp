// A new document is the user's own: "create" hands out again only an untouched draft this user made on this
// device, never one that came from the server (a colleague's) or from another device on the local network
// (the same person's other computer).

#include "peer_sync_fixture.h"

#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/data/sync_api_client.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::LocalSyncServer;
using test::PeerDevice;

LocalSyncServer::Account joinedMember(LocalSyncServer& server, const QString& orgId, const QString& email,
                                      bool manager) {
    SyncApiClient client(server.baseUrl());
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, manager));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

QString create(const PeerDevice& device) {
    return device.repos().documentCreation().create(DocumentType::defectReport);
}

TEST(OwnNewDocument, AColleaguesBlankReportFromTheServerIsNeverHandedOutAsANewOne) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    const auto employee = joinedMember(server, admin.orgId, "employee@example.org", false);
    const auto manager = joinedMember(server, admin.orgId, "manager@example.org", true);
    PeerDevice colleague{QString()};
    PeerDevice creator{QString()};
    PeerDevice reader{QString()};  // a manager's device that only reads what the server holds
    colleague.signIn(server, employee);
    creator.signIn(server, admin);
    reader.signIn(server, manager);

    // The colleague's blank report reaches the administrator's device.
    const QString blank = create(colleague);
    colleague.syncNow();
    creator.syncNow();
    ASSERT_EQ(documentField(creator, blank, "id"), blank);
    ASSERT_EQ(documentField(creator, blank, "updated_at"), documentField(creator, blank, "created_at"));

    // "Create" makes the administrator's own report, and hands that one out again until it is edited.
    const QString mine = create(creator);
    EXPECT_NE(mine, blank);
    EXPECT_EQ(create(creator), mine);
    EXPECT_EQ(documentField(creator, mine, "created_by_user_id"), admin.userId);
    editDocument(creator, mine, QStringLiteral("conclusion"), QStringLiteral("Вывод администратора"));
    creator.syncNow();
    colleague.syncNow();
    reader.syncNow();

    // The server keeps each report with its author, and the colleague's stays blank everywhere.
    EXPECT_EQ(documentField(reader, mine, "created_by_user_id"), admin.userId);
    EXPECT_EQ(documentField(reader, mine, "conclusion"), QStringLiteral("Вывод администратора"));
    EXPECT_EQ(documentField(reader, blank, "created_by_user_id"), employee.userId);
    for (const PeerDevice* device : {&colleague, &creator, &reader}) {
        EXPECT_EQ(documentField(*device, blank, "conclusion"), QString());
    }
    EXPECT_EQ(colleague.count("SELECT COUNT(*) FROM documents WHERE id = ?", {mine}), 0);
}

TEST(OwnNewDocument, ABlankReportFromTheSamePersonsOtherComputerIsNeverHandedOutAsANewOne) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice first{QString()};
    PeerDevice second{QString()};
    first.signIn(server, account);
    second.signIn(server, account);

    // Made offline on the first computer and given to the second over the local network.
    const QString blank = create(first);
    {
        auto host = first.host();
        const auto client = test::pairedClient(*host);
        PeerSyncService(second.peer()).syncWith(*client, {});
    }
    ASSERT_EQ(documentField(second, blank, "id"), blank);

    const QString mine = create(second);
    EXPECT_NE(mine, blank);
    EXPECT_EQ(create(second), mine);
    editDocument(second, mine, QStringLiteral("conclusion"), QStringLiteral("Вывод со второго"));
    // The first computer still hands out its own blank report.
    EXPECT_EQ(create(first), blank);
    second.syncNow();
    first.syncNow();
    EXPECT_EQ(documentField(first, blank, "conclusion"), QString());
    EXPECT_EQ(documentField(first, mine, "conclusion"), QStringLiteral("Вывод со второго"));
}

// Signed in as another account, the drafts the previous one made here are not handed out either.
TEST(OwnNewDocument, ADraftMadeHereByAnotherAccountIsNotHandedOut) {
    PeerDevice device{QString()};
    device.config().setUserId(QStringLiteral("u-first"));
    const QString first = create(device);
    EXPECT_EQ(create(device), first);
    device.config().setUserId(QStringLiteral("u-second"));
    const QString second = create(device);
    EXPECT_NE(second, first);
    EXPECT_EQ(create(device), second);
    device.config().setUserId(std::nullopt);
    const QString offline = create(device);
    EXPECT_NE(offline, first);
    EXPECT_NE(offline, second);
    EXPECT_EQ(create(device), offline);
}

}  // namespace
}  // namespace tobrin
