// A loss is named once, on the device where the text was typed. A person's version reaches their second
// computer over the local network; another device's change of the same field reaches the server first: the
// text that gives way is named (and kept) on the device that typed it, not again on the one that only
// passed it on, in whichever order the two reach the server. A text the second computer typed over it
// itself is its own loss.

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

LocalSyncServer::Account joinedManager(LocalSyncServer& server, const QString& orgId) {
    SyncApiClient client(server.baseUrl());
    const QString email = QStringLiteral("manager@example.org");
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, true));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

// The losses a device recorded, as "column=value" (the value that gave way there).
QStringList lossesOf(const PeerDevice& device) {
    QStringList losses;
    for (const SqlRow& row : device.db()->query(
             "SELECT column_name, lost_value FROM sync_lost_fields WHERE kind = 'field' ORDER BY id")) {
        losses << row.textOr("column_name", QString()) + "=" +
                      row.textOr("lost_value", QStringLiteral("<none>"));
    }
    return losses;
}

// `connecting` exchanges with `hosting` over the local network, both signed in as `account`.
void exchange(PeerDevice& connecting, PeerDevice& hosting, const LocalSyncServer::Account& account) {
    const PeerAccount own{account.userId, QStringLiteral("manager")};
    auto host = hosting.host({}, own);
    PeerClient client(test::baseUrlOf(*host), test::shortTimeouts());
    client.pair(host->code(), account.userId, QStringLiteral("manager"));
    PeerSyncService(connecting.peer(), {}, own).syncWith(client, {});
}

TEST(LossNamedOnce, ATextPassedOnOverTheNetworkIsNamedOnlyWhereItWasTyped) {
    struct Case {
        const char* name;
        bool secondSyncsFirst;    // the second computer reaches the server before the first one
        const char* secondTypes;  // what the second computer types over the received text, if anything
    };
    const Case cases[] = {
        {"the second computer syncs first", true, nullptr},
        {"the first computer syncs first", false, nullptr},
        {"the second computer typed its own text", true, "Цех B2"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
        const auto manager = joinedManager(server, admin.orgId);
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        PeerDevice b2{QString()};  // the manager's second computer
        a.signIn(server, admin);
        b.signIn(server, manager);
        b2.signIn(server, manager);
        const QString report = b.repos().documentCreation().create(DocumentType::defectReport);
        b.syncNow();
        a.syncNow();
        b2.syncNow();
        ASSERT_EQ(documentField(a, report, "id"), report);
        ASSERT_EQ(documentField(b2, report, "id"), report);

        // A and B change «Место»; B also writes the conclusion. B's version reaches B2 over the network.
        editDocument(a, report, QStringLiteral("inspection_location"), QStringLiteral("Цех A"));
        editDocument(b, report, QStringLiteral("inspection_location"), QStringLiteral("Цех B"));
        editDocument(b, report, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
        exchange(b2, b, manager);
        ASSERT_EQ(documentField(b2, report, "inspection_location"), QStringLiteral("Цех B"));
        if (item.secondTypes != nullptr) {
            editDocument(b2, report, QStringLiteral("inspection_location"),
                         QString::fromUtf8(item.secondTypes));
        }

        // A reaches the server first; then both of the manager's computers, in the case's order.
        a.syncNow();
        if (item.secondSyncsFirst) {
            b2.syncNow();
            b.syncNow();
        } else {
            b.syncNow();
            b2.syncNow();
        }
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
            b2.syncNow();
        }
        exchange(b2, b, manager);

        EXPECT_EQ(lossesOf(b), QStringList{QStringLiteral("inspection_location=Цех B")});
        if (item.secondTypes != nullptr) {
            EXPECT_EQ(lossesOf(b2), QStringList{QStringLiteral("inspection_location=") + item.secondTypes});
        } else {
            EXPECT_EQ(lossesOf(b2), QStringList{});
        }
        EXPECT_EQ(lossesOf(a), QStringList{});
        for (const PeerDevice* device : {&a, &b, &b2}) {
            EXPECT_EQ(documentField(*device, report, "inspection_location"), QStringLiteral("Цех A"));
            EXPECT_EQ(documentField(*device, report, "conclusion"), QStringLiteral("Вывод B"));
            EXPECT_EQ(device->outboxCount(), 0);
        }
    }
}

}  // namespace
}  // namespace tobrin
