// A report received on the local network before its author sent it, on the computer of an employee who
// may not see it on the server: what arrived and stayed as it came is the author's to send and leaves the
// employee's outbox, so another user can sign in there; what the employee typed into it stays held and
// told, as the employee's own work.

#include "peer_sync_fixture.h"

#include "../accounts/accounts_fixture.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/data/sync_api_client.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// A member who joined the organisation by invitation, with the password "member-pass-1".
test::LocalSyncServer::Account joinedMember(test::LocalSyncServer& server, const QString& orgId,
                                            const QString& email) {
    SyncApiClient client(server.baseUrl());
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, false));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

TEST(ReceivedRowsLeftToAuthor, OnlyWhatTheEmployeeChangedStaysHeldAndKeepsAnotherUserOut) {
    struct Case {
        const char* name;
        bool employeeTypes;
    };
    for (const Case& item : {Case{"received and left as it came", false}, Case{"the employee typed into it", true}}) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto admin = server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass");
        const auto employee = joinedMember(server, admin.orgId, "employee@example.org");
        const auto colleague = joinedMember(server, admin.orgId, "colleague@example.org");
        PeerDevice a{QString()};
        a.signIn(server, admin);
        PeerDevice e{QString()};
        e.sync().setDefaultServerUrl(server.baseUrl());
        e.setTimeouts();
        test::await(e.repos().syncController().signIn(server.baseUrl(), employee.email, employee.password));
        ASSERT_TRUE(test::waitUntil(
            [&] { return e.repos().syncController().state().phase != SyncPhase::syncing; }, 30000));

        // The administrator's report, with its two parties, reaches the employee's computer on the network,
        // then the server from the administrator's computer.
        const QString report = a.repos().documentCreation().create(DocumentType::defectReport);
        {
            auto host = a.host();
            const auto client = test::pairedClient(*host);
            PeerSyncService(e.peer()).syncWith(*client, {});
        }
        EXPECT_EQ(e.count("SELECT COUNT(*) FROM signatures WHERE document_id = ?", {report}), 2);
        EXPECT_EQ(e.outboxCount(), 3);
        if (item.employeeTypes) {
            test::editDocument(e, report, QStringLiteral("conclusion"), QStringLiteral("Вывод сотрудника"));
        }
        EXPECT_EQ(a.syncNow().stuck, 0);

        const SyncSummary summary = e.syncNow();
        EXPECT_EQ(summary.heldForAnotherAuthor, item.employeeTypes ? 1 : 0);
        EXPECT_EQ(summary.stuck, summary.heldForAnotherAuthor);
        EXPECT_EQ(e.outboxCount(), item.employeeTypes ? 1 : 0);
        // Nothing the device holds is dropped: the report and its parties stay as they are.
        EXPECT_EQ(e.count("SELECT COUNT(*) FROM signatures WHERE document_id = ? AND dirty = 0", {report}), 2);
        EXPECT_EQ(test::documentField(e, report, "conclusion"), item.employeeTypes ? "Вывод сотрудника" : "");

        // The second sync sends nothing again and holds nothing more.
        EXPECT_EQ(e.syncNow().heldForAnotherAuthor, item.employeeTypes ? 1 : 0);

        const std::exception_ptr refused = test::failureOf(
            e.repos().syncController().signIn(server.baseUrl(), colleague.email, colleague.password));
        if (item.employeeTypes) {
            EXPECT_TRUE(refused);
            EXPECT_THROW(std::rethrow_exception(refused), DeviceHasUnsentWork);
        } else {
            EXPECT_FALSE(refused) << test::textOf(refused).toStdString();
        }
    }
}

}  // namespace
}  // namespace tobrin
