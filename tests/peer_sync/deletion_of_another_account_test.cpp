// A deletion made on a device by one account is not the next account's: when another account signs in on
// that device and a later edit made elsewhere undoes the deletion, the device says nothing of "your
// deletion", whether the edit comes straight over the local network or through a third device and the
// server, and whether or not the device had its first account recorded as its owner.

#include "peer_sync_fixture.h"

#include "../accounts/accounts_fixture.h"

#include <QDateTime>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/data/sync_api_client.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::PeerDevice;

// A member who joined the organisation by invitation, with the password "member-pass-1".
LocalSyncServer::Account joinedMember(LocalSyncServer& server, const QString& orgId, const QString& email) {
    SyncApiClient client(server.baseUrl());
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, true));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

// Signs `account` in on `device` as the sign-in screen does, and waits for the sync it starts.
void signInAsUser(PeerDevice& device, const LocalSyncServer& server, const LocalSyncServer::Account& account) {
    device.sync().setDefaultServerUrl(server.baseUrl());
    device.setTimeouts();
    test::await(device.repos().syncController().signIn(server.baseUrl(), account.email, account.password));
    ASSERT_TRUE(test::waitUntil(
        [&] { return device.repos().syncController().state().phase != SyncPhase::syncing; }, 30000));
}

TEST(DeletionOfAnotherAccount, IsNeverToldToTheAccountSignedInAfterIt) {
    struct Case {
        const char* name;
        bool ownerRecorded;  // X signed in through the sign-in screen, which records the device's owner
        bool straight;  // B's edit reaches the device over the local network, else through C and the server
    };
    const Case cases[] = {
        {"owner recorded, through C and the server", true, false},
        {"owner recorded, straight over the local network", true, true},
        {"no owner recorded, through C and the server", false, false},
        {"no owner recorded, straight over the local network", false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
        const auto x = joinedMember(server, admin.orgId, "x@example.org");
        const auto y = joinedMember(server, admin.orgId, "y@example.org");
        PeerDevice b{QString()};
        b.signIn(server, admin);
        PeerDevice c{QString()};
        c.signIn(server, admin);
        const QString report = b.repos().documentCreation().create(DocumentType::defectReport);
        b.syncNow();

        PeerDevice d{QString()};
        if (item.ownerRecorded) {
            signInAsUser(d, server, x);
        } else {
            d.signIn(server, x);
        }
        d.syncNow();
        ASSERT_EQ(d.count("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL", {report}), 1);
        d.repos().documents().remove(report);
        d.syncNow();
        ASSERT_EQ(d.outboxCount(), 0);
        ASSERT_EQ(d.count("SELECT COUNT(*) FROM deletions_made_here"), 1);
        test::clockMovesOn();

        // Y signs in on X's device; B, which never saw the deletion, edits the report after it.
        test::await(d.repos().syncController().signOut());
        signInAsUser(d, server, y);
        test::editDocument(b, report, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
        // B's edit goes over the local network to a device that holds the server's deletion, which sends it.
        if (!item.straight) {
            c.syncNow();
        }
        PeerDevice& holding = item.straight ? d : c;
        {
            auto host = b.host();
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(
                PeerSyncService(holding.peer()).syncWith(*client, {}, [](const PeerLosses&) { return true; }));
        }
        for (int round = 0; round < 2; ++round) {
            for (PeerDevice* device : {&c, &b, &d}) {
                device->syncNow();
            }
        }

        EXPECT_EQ(test::documentField(d, report, "conclusion"), "Вывод B");
        EXPECT_EQ(d.count("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL", {report}), 1);
        EXPECT_EQ(d.count("SELECT COUNT(*) FROM sync_lost_fields WHERE kind = 'delete_cancelled'"), 0);
    }
}

}  // namespace
}  // namespace tobrin
