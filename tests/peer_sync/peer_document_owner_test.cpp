// The rows of a document belong to the document's author, whoever added them: a defect a manager added to
// an employee's report passes between that employee's two devices on the local network as the server
// gives it to both, while the rows of a document of someone else still stay where they are.

#include "peer_sync_fixture.h"

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/data/sync_api_client.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::PeerDevice;

// A member who joined the administrator's organisation by invitation.
LocalSyncServer::Account joinedMember(LocalSyncServer& server, const QString& orgId, const QString& email,
                                      bool manager) {
    SyncApiClient client(server.baseUrl());
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, manager));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

QString textOf(const PeerDevice& device, const QString& sql, const SqlParams& params = {}) {
    return device.db()->queryValue(sql, params).toText();
}

TEST(PeerDocumentOwner, AManagersDefectInAnEmployeesReportPassesBetweenTheEmployeesDevices) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    const auto manager = joinedMember(server, admin.orgId, "manager@example.org", true);
    const auto employee = joinedMember(server, admin.orgId, "employee@example.org", false);
    PeerDevice m{QString()};
    PeerDevice a{QString()};
    PeerDevice b{QString()};  // the employee's second device: it never reaches the server here
    m.signIn(server, manager);
    a.signIn(server, employee);
    b.signIn(server, employee);

    const QString report = a.repos().documentCreation().create(DocumentType::defectReport);
    const QString own = a.repos().defects().save(report, QStringLiteral("Трещина корпуса"), std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    a.syncNow();
    m.syncNow();
    const QString added = m.repos().defects().save(report, QStringLiteral("Течь масла"), std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    m.syncNow();
    a.syncNow();
    ASSERT_EQ(textOf(a, "SELECT created_by_user_id FROM defects WHERE id = ?", {added}), manager.userId);

    // A report of the manager that A holds (the computer was the manager's before): none of it is the
    // employee's to pass on, whoever added its rows.
    test::insertRow(*a.db(), "documents",
                    {{"id", "d-manager"},
                     {"document_type", "defect_report"},
                     {"document_number", "9"},
                     {"status", "draft"},
                     {"language", "ru"},
                     {"org_id", admin.orgId},
                     {"created_by_user_id", manager.userId},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
    for (const auto& [id, author] :
         {std::pair{"def-of-manager", manager.userId}, std::pair{"def-of-employee", employee.userId}}) {
        test::insertRow(*a.db(), "defects",
                        {{"id", id},
                         {"document_id", "d-manager"},
                         {"description", "Чужой дефект"},
                         {"number", 1},
                         {"org_id", admin.orgId},
                         {"created_by_user_id", author},
                         {"created_at", "2026-03-01T10:00:00.000"},
                         {"updated_at", "2026-03-01T10:00:00.000"},
                         {"dirty", 0}});
    }

    const PeerAccount account{employee.userId, QStringLiteral("employee")};
    auto host = a.host({}, account);
    PeerClient client(test::baseUrlOf(*host), test::shortTimeouts());
    client.pair(host->code(), employee.userId, QStringLiteral("employee"));
    PeerSyncService(b.peer(), {}, account).syncWith(client, {});

    EXPECT_EQ(textOf(b, "SELECT description FROM defects WHERE id = ? AND document_id = ?", {added, report}),
              QStringLiteral("Течь масла"));
    EXPECT_EQ(textOf(b, "SELECT description FROM defects WHERE id = ?", {own}),
              QStringLiteral("Трещина корпуса"));
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM documents WHERE id = 'd-manager'"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM defects WHERE document_id = 'd-manager'"), 0);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM sync_outbox"), 0);  // nothing B holds waits for the server
}

Json defectRow(const std::string& id, const std::string& document, const std::string& author,
               const std::string& description) {
    const std::string at = "2026-05-01T10:00:00.000";
    return Json{{"table", "defects"},
                {"id", id},
                {"updated_at", at},
                {"rev", 2},
                {"data",
                 {{"id", id},
                  {"document_id", document},
                  {"description", description},
                  {"number", 1},
                  {"org_id", test::kPeerOrg.toStdString()},
                  {"created_by_user_id", author},
                  {"created_at", "2026-03-01T10:00:00.000"},
                  {"updated_at", at}}}};
}

// What an employee's device takes from a session of that employee: the rows of the employee's documents,
// whoever added them, and nothing of another author's document, held here or not.
TEST(PeerDocumentOwner, AnEmployeeDeviceTakesTheRowsOfTheirDocumentsAndRefusesAnotherAuthors) {
    PeerDevice device;
    device.document(QStringLiteral("d-emp"), QStringLiteral("2026-03-01T10:00:00.000"),
                    QStringLiteral("u-emp"));
    device.document(QStringLiteral("d-other"), QStringLiteral("2026-03-01T10:00:00.000"),
                    QStringLiteral("u-other"));
    for (const auto& [id, document, author] :
         {std::tuple{"def-man", "d-emp", "u-man"}, std::tuple{"def-other", "d-other", "u-other"}}) {
        test::insertRow(*device.db(), "defects",
                        {{"id", id},
                         {"document_id", document},
                         {"description", "как было"},
                         {"number", 1},
                         {"org_id", test::kPeerOrg},
                         {"created_by_user_id", author},
                         {"created_at", "2026-03-01T10:00:00.000"},
                         {"updated_at", "2026-03-01T10:00:00.000"},
                         {"dirty", 0}});
    }
    auto host = device.host({}, PeerAccount{QStringLiteral("u-emp"), QStringLiteral("employee")});
    auto session = test::pairRaw(*host, host->code(), QStringLiteral("u-emp"), QStringLiteral("employee"));
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);

    const auto manifest = session->post(raw, "/peer/manifest", "{}");
    ASSERT_TRUE(manifest && manifest->status == 200);
    const Json offered = Json::parse(manifest->body)["manifest"];
    EXPECT_TRUE(offered.contains("defects|def-man"));
    EXPECT_FALSE(offered.contains("defects|def-other"));
    EXPECT_FALSE(offered.contains("documents|d-other"));

    const Json rows = Json::array({
        defectRow("def-man", "d-emp", "u-man", "изменено"),        // the manager's, in the employee's report
        defectRow("def-other", "d-other", "u-other", "изменено"),  // held, of another author's report
        defectRow("def-into-other", "d-other", "u-emp", "новый"),  // new, in another author's report
    });
    const auto answer = session->post(raw, "/peer/apply", Json{{"rows", rows}}.dump());
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : std::string());
    EXPECT_EQ(Json::parse(answer->body).value("applied", -1), 1);
    EXPECT_EQ(device.db()->queryValue("SELECT description FROM defects WHERE id = 'def-man'").toText(),
              QStringLiteral("изменено"));
    EXPECT_EQ(device.db()->queryValue("SELECT created_by_user_id FROM defects WHERE id = 'def-man'").toText(),
              QStringLiteral("u-man"));  // a held row keeps its author
    EXPECT_EQ(device.db()->queryValue("SELECT description FROM defects WHERE id = 'def-other'").toText(),
              QStringLiteral("как было"));
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM defects WHERE id = 'def-into-other'"), 0);

    // A row of the employee's report may not be moved into another author's report either.
    Json moved = defectRow("def-man", "d-other", "u-man", "перенесено");
    moved["updated_at"] = moved["data"]["updated_at"] = "2026-05-02T10:00:00.000";
    const auto refused = session->post(raw, "/peer/apply", Json{{"rows", Json::array({moved})}}.dump());
    ASSERT_TRUE(refused && refused->status == 200);
    EXPECT_EQ(Json::parse(refused->body).value("applied", -1), 0);
    EXPECT_EQ(device.db()->queryValue("SELECT document_id FROM defects WHERE id = 'def-man'").toText(),
              QStringLiteral("d-emp"));
}

}  // namespace
}  // namespace tobrin
