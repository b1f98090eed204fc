#include "peer_sync_fixture.h"

// What a paired device may write and receive, tried from the network: raw requests of a session that
// knows the code, and two application cores whose users have different roles.

namespace tobrin {
namespace {

using test::PeerDevice;

Json rowJson(const std::string& table, const std::string& id, Json data,
             const std::string& updatedAt = "2026-05-01T10:00:00.000") {
    data["id"] = id;
    data["org_id"] = "org-1";
    if (!data.contains("updated_at")) {
        data["updated_at"] = updatedAt;
    }
    if (!data.contains("created_at")) {
        data["created_at"] = updatedAt;
    }
    return Json{{"table", table}, {"id", id}, {"updated_at", updatedAt}, {"rev", 2}, {"data", std::move(data)}};
}

int appliedOf(const httplib::Result& result) {
    if (!result || result->status != 200) {
        ADD_FAILURE() << (result ? std::to_string(result->status) + " " + result->body : std::string("no answer"));
        return -2;
    }
    return Json::parse(result->body).value("applied", -1);
}

// The one value `sql` selects (as "v").
QString textOf(PeerDevice& device, const QString& sql) {
    const std::optional<SqlRow> row = device.db()->queryOne(sql);
    return row ? row->value(QStringLiteral("v")).toText() : QStringLiteral("<none>");
}

// The administrator's device hosts; a session that says it is an employee's writes what the server would
// refuse that employee, and a manager's names an author nobody knows.
TEST(PeerRoles, AnEmployeeSessionCannotChangeTheCompanyNorDeleteClients) {
    PeerDevice device;
    test::insertRow(*device.db(), "companies",
                    {{"id", "c1"}, {"name", "Boss Co"}, {"inn", "7700000000"}, {"org_id", test::kPeerOrg},
                     {"created_at", "2026-03-01T10:00:00.000"}, {"updated_at", "2026-03-01T10:00:00.000"}, {"dirty", 0}});
    device.clients(3, QStringLiteral("cl"));
    test::insertRow(*device.db(), "employees",
                    {{"id", "e1"}, {"full_name", "Worker"}, {"account_user_id", "u-emp"},
                     {"created_at", "2026-03-01T10:00:00.000"}, {"updated_at", "2026-03-01T10:00:00.000"}, {"dirty", 0}});
    auto host = device.host();
    httplib::Client raw = test::rawClient(*host);
    auto employee = test::pairRaw(*host, host->code(), QStringLiteral("u-emp"), QStringLiteral("employee"));
    ASSERT_TRUE(employee);

    Json rows = Json::array();
    rows.push_back(rowJson("companies", "c1", {{"name", "Mine now"}, {"inn", "1234567890"}}));
    for (int i = 0; i < 3; ++i) {
        const std::string id = QStringLiteral("cl-%1").arg(i, 5, 10, QLatin1Char('0')).toStdString();
        rows.push_back(rowJson("clients", id, {{"name", "x"}, {"deleted_at", "2026-05-01T10:00:00.000"}}));
    }
    // A new client and a document of its own the employee may add; a document naming the administrator
    // becomes the employee's own.
    rows.push_back(rowJson("clients", "new-client", {{"name", "New"}}));
    rows.push_back(rowJson("documents", "d-emp",
                           {{"document_type", "defect_report"}, {"document_number", "1"}, {"status", "draft"},
                            {"language", "ru"}, {"created_at", "2026-05-01T10:00:00.000"},
                            {"created_by_user_id", "u-admin"}}));
    const std::string body = Json{{"rows", rows}}.dump();
    EXPECT_EQ(appliedOf(employee->post(raw, "/peer/apply", body)), 2);
    EXPECT_EQ(textOf(device, "SELECT name || ' ' || inn AS v FROM companies WHERE id = 'c1'"), "Boss Co 7700000000");
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id LIKE 'cl-%' AND deleted_at IS NULL"), 3);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'new-client'"), 1);
    EXPECT_EQ(textOf(device, "SELECT created_by_user_id AS v FROM documents WHERE id = 'd-emp'"), "u-emp");

    // A manager may name another author only when this device knows that account in the organisation.
    auto manager = test::pairRaw(*host, host->code(), QStringLiteral("u-man"), QStringLiteral("manager"));
    ASSERT_TRUE(manager);
    const auto document = [](const std::string& id, const std::string& author) {
        return rowJson("documents", id,
                       {{"document_type", "defect_report"}, {"document_number", "2"}, {"status", "draft"},
                        {"language", "ru"}, {"created_at", "2026-05-01T10:00:00.000"},
                        {"created_by_user_id", author}});
    };
    const std::string named =
        Json{{"rows", Json::array({document("d-ghost", "u-ghost"), document("d-worker", "u-emp")})}}.dump();
    EXPECT_EQ(appliedOf(manager->post(raw, "/peer/apply", named)), 2);
    EXPECT_EQ(textOf(device, "SELECT created_by_user_id AS v FROM documents WHERE id = 'd-ghost'"), "u-man");
    EXPECT_EQ(textOf(device, "SELECT created_by_user_id AS v FROM documents WHERE id = 'd-worker'"), "u-emp");
    // A held row keeps its author whoever writes it later.
    Json rewritten = document("d-worker", "u-man");
    rewritten["updated_at"] = "2026-05-02T10:00:00.000";
    rewritten["data"]["updated_at"] = "2026-05-02T10:00:00.000";
    EXPECT_EQ(appliedOf(manager->post(raw, "/peer/apply", Json{{"rows", Json::array({rewritten})}}.dump())), 1);
    EXPECT_EQ(textOf(device, "SELECT created_by_user_id AS v FROM documents WHERE id = 'd-worker'"), "u-emp");
}

// The employee's device hosts and the administrator's connects: the employee receives only their own
// documents (and their photos), and the host keeps to that even against a device that sends it all.
TEST(PeerRoles, AnEmployeeHostReceivesOnlyTheirOwnDocuments) {
    PeerDevice admin;
    admin.config().setUserId(QStringLiteral("u-admin"));
    admin.config().setIsAdmin(true);
    admin.document(QStringLiteral("d-emp"), QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral("u-emp"));
    admin.document(QStringLiteral("d-admin"), QStringLiteral("2026-03-01T10:00:00.000"), QStringLiteral("u-admin"));
    const QString adminPhoto = admin.photo(QStringLiteral("d-admin"), QStringLiteral("p-admin"), test::bytesOf(7));
    admin.db()->execute(QStringLiteral("UPDATE document_photos SET created_by_user_id = 'u-admin'"));
    PeerDevice employee;
    auto host = employee.host({}, PeerAccount{QStringLiteral("u-emp"), QStringLiteral("employee")});

    PeerClient client(test::baseUrlOf(*host), test::shortTimeouts());
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    EXPECT_EQ(client.host().role, QStringLiteral("employee"));
    PeerSyncService(admin.peer(), {}, PeerAccount{QStringLiteral("u-admin"), QStringLiteral("admin")})
        .syncWith(client, {});
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM documents WHERE id = 'd-emp'"), 1);
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM documents WHERE id = 'd-admin'"), 0);
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM document_photos"), 0);
    EXPECT_TRUE(employee.blobHashes().empty());

    // A device that ignores the host's role and sends everything: the host stores none of it.
    auto session = test::pairRaw(*host, host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    const std::string body =
        Json{{"rows", Json::array({rowJson("documents", "d-admin",
                                           {{"document_type", "defect_report"}, {"document_number", "1"},
                                            {"status", "draft"}, {"language", "ru"},
                                            {"created_at", "2026-03-01T10:00:00.000"},
                                            {"created_by_user_id", "u-admin"}})})}}
            .dump();
    EXPECT_EQ(appliedOf(session->post(raw, "/peer/apply", body)), 0);
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM documents WHERE id = 'd-admin'"), 0);
    const std::string put = "/peer/blobs/" + adminPhoto.toStdString();
    const QByteArray bytes = test::bytesOf(7);
    const std::string blobBody(bytes.constData(), static_cast<size_t>(bytes.size()));
    raw.Put(put.c_str(), session->sign("PUT", put, blobBody, adminPhoto.toLatin1()), blobBody,
            "application/octet-stream");
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM document_photos"), 0);
}

// A confirmation sent by someone who saw the session's id, before the user's own, spoils nothing.
TEST(PeerRoles, AForgedConfirmDoesNotSpoilThePairing) {
    PeerDevice device;
    auto host = device.host();
    httplib::Client raw = test::rawClient(*host);
    PeerPairing pairing(PeerPairing::Side::client, host->code());
    const auto answer = raw.Post("/peer/pair",
                                 Json{{"pake", pairing.message().toHex().toStdString()},
                                      {"account", "u-admin"},
                                      {"role", "admin"}}
                                     .dump(),
                                 "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    const Json body = Json::parse(answer->body);
    const std::string session = body["session"].get<std::string>();
    pairing.complete(QByteArray::fromHex(QByteArray::fromStdString(body["pake"].get<std::string>())));
    const auto confirm = [&](const QByteArray& proof) {
        const auto result = raw.Post("/peer/confirm",
                                     Json{{"session", session}, {"proof", proof.toHex().toStdString()}}.dump(),
                                     "application/json");
        return result ? result->status : 0;
    };
    EXPECT_EQ(confirm(QByteArray(32, 'f')), 403);
    EXPECT_EQ(confirm(QByteArray()), 403);
    const QByteArray proof = pairing.proofOf(
        PeerPairing::Side::client, peerClientProofContextV1(QString::fromStdString(session), "u-admin", "admin"));
    EXPECT_EQ(confirm(proof), 200);
    EXPECT_EQ(confirm(proof), 403);  // confirmed once
    EXPECT_EQ(host->failedAttempts(), 0);
}

}  // namespace
}  // namespace tobrin
