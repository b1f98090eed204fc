// What the server keeps and refuses: a device's own push whose answer was lost, numbers no device can read,
// authors of documents, an employee's deletions, and blob files that are no longer what their name says.

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <limits>
#include <mutex>

#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;

PushEvent deletion(const char* table, const QString& id, qint64 baseRev, Json data) {
    data["deleted_at"] = "2026-05-05T10:00:00";
    return PushEvent{QString::fromLatin1(table), id, "delete", baseRev, data};
}

// The row `id` as a pull from the start gives it to `client`.
PullChange pulled(const SyncApiClient& client, const QString& id) {
    for (const PullChange& change : client.pull(0).changes) {
        if (change.data.value("id", "") == id.toStdString()) {
            return change;
        }
    }
    ADD_FAILURE() << "not pulled: " << id.toStdString();
    return PullChange{};
}

Json pulledRow(const SyncApiClient& client, const QString& id) {
    return pulled(client, id).data;
}

TEST(SyncServerRules, ARowResentByTheDeviceWhosePushMadeTheCurrentVersionIsAnUpdate) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient device(server.baseUrl(),
                         SyncApiClient(server.baseUrl(), admin.token).registerDevice("A").accessToken);
    SyncApiClient other(server.baseUrl(),
                        SyncApiClient(server.baseUrl(), admin.token).registerDevice("B").accessToken);

    // A new row and an edit whose answers never arrived: the device sends again from the same bases.
    const auto client = [](const char* name) { return Json{{"id", "c-1"}, {"name", name}}; };
    const qint64 lost =
        device.push({event("clients", "c-1", std::nullopt, client("v1"))}).results[0].serverRev;
    const PushResult inserted = device.push({event("clients", "c-1", std::nullopt, client("v2"))}).results[0];
    EXPECT_EQ(inserted.status, "accepted");
    EXPECT_GT(inserted.serverRev, lost);
    const qint64 first = inserted.serverRev;
    const qint64 edited = device.push({event("clients", "c-1", first, client("v3"))}).results[0].serverRev;
    const PushResponse again = device.push({event("clients", "c-1", first, client("v4"))});
    EXPECT_EQ(again.results[0].status, "accepted");
    EXPECT_GT(again.results[0].serverRev, edited);
    EXPECT_EQ(pulledRow(other, "c-1")["name"], "v4");

    // Another device's stale copy, the same device with a base older than its own push, and the device
    // after another device's version: conflicts, the server's row kept.
    const qint64 current = again.results[0].serverRev;
    const std::vector<std::pair<SyncApiClient*, std::optional<qint64>>> stale = {
        {&other, first}, {&other, std::nullopt}, {&device, std::nullopt}};
    for (const auto& [sender, base] : stale) {
        const PushResult result = sender->push({event("clients", "c-1", base, client("stale"))}).results[0];
        EXPECT_TRUE(result.isConflict());
        EXPECT_EQ(result.serverRev, current);
    }
    EXPECT_EQ(other.push({event("clients", "c-1", current, client("B"))}).results[0].status, "accepted");
    EXPECT_TRUE(device.push({event("clients", "c-1", first, client("late"))}).results[0].isConflict());
    EXPECT_EQ(pulledRow(other, "c-1")["name"], "B");
    // A version the server made itself (sending for approval) is nobody's own push either.
    device.push({event("documents", "d-1", std::nullopt,
                       documentRow("d-1", "defect_report", Json{{"client_id", "c-1"}}))});
    device.sendForApproval("d-1");
    EXPECT_TRUE(device.push({event("documents", "d-1", std::nullopt, documentRow("d-1", "defect_report"))})
                    .results[0]
                    .isConflict());
}

TEST(SyncServerRules, NumbersNoDeviceCanReadAreRefusedAndNothingOfTheRequestIsKept) {
    std::mutex logMutex;
    std::vector<std::string> log;
    LocalSyncServer::Options options;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        log.push_back(line);
    };
    LocalSyncServer server(options);
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), admin.token);
    const qint64 before = client.pull(0).nextCursor;

    const auto push = [&](const std::string& value, const std::string& baseRev = "null") {
        return rawPost(
                   server, "/sync/push",
                   QByteArray::fromStdString(
                       R"({"events":[{"table":"clients","id":"ok","operation":"upsert","base_rev":null,)"
                       R"("data":{"id":"ok"}},{"table":"clients","id":"n","operation":"upsert","base_rev":)" +
                       baseRev + R"(,"data":{"id":"n","inn":)" + value + "}}]}"),
                   admin.token)
            .status;
    };
    EXPECT_EQ(push("9223372036854775808"), 422);   // 2^63
    EXPECT_EQ(push("18446744073709551615"), 422);  // 2^64 - 1
    EXPECT_EQ(push("1", "9223372036854775808"), 422);
    EXPECT_EQ(client.pull(0).nextCursor, before);  // not even the good event
    EXPECT_EQ(push("1e400"), 400);
    EXPECT_EQ(push("-1e400"), 400);
    EXPECT_EQ(client.pull(0).nextCursor, before);
    EXPECT_EQ(rawPost(server, "/sync/pull", R"({"cursor":9223372036854775808})", admin.token).status, 422);

    // 1e400 on every endpoint: open, signed-in, with and without a route.
    for (const char* path : {"/auth/login", "/auth/signup", "/sync/pull", "/auth/company/profile",
                             "/auth/documents/x/review", "/sync/nothing"}) {
        SCOPED_TRACE(path);
        const int status = rawPost(server, path, R"({"email":"a@b.cd","cursor":1e400})", admin.token).status;
        EXPECT_EQ(status, std::string(path) == "/sync/nothing" ? 404 : 400);
    }

    // The limits themselves are kept and read back.
    EXPECT_EQ(push("9223372036854775807"), 200);
    EXPECT_EQ(push("-9223372036854775808"), 200);
    EXPECT_EQ(pulledRow(client, "n")["inn"], std::numeric_limits<std::int64_t>::min());
    std::lock_guard lock(logMutex);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("1e400"), std::string::npos) << line;
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
}

TEST(SyncServerRules, DocumentsKeepTheirAuthorAndEmployeesCannotDeleteTheDirectory) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient boss(server.baseUrl(), admin.token);
    SyncApiClient anonymous(server.baseUrl());
    anonymous.registerOrganization(server.registrationCode(), "x@example.org", "Other", "other-pass-1");
    const QString temporary = *anonymous.signup("worker@example.org").tempPassword;
    SyncApiClient worker(server.baseUrl(), anonymous.login("worker@example.org", temporary).accessToken);
    worker.changePassword("worker-pass-1");
    const AuthSession joined = worker.joinByInvite(server.invite(admin.orgId));
    worker.setToken(joined.accessToken);
    const std::string workerId = joined.userId->toStdString();
    const std::string bossId = admin.userId.toStdString();

    // The employee cannot hand its document to the administrator, nor write another author in.
    const PushResponse own = worker.push(
        {event("documents", "d-1", std::nullopt,
               documentRow("d-1", "work_order", Json{{"created_by_user_id", bossId}})),
         event("defects", "f-1", std::nullopt, Json{{"id", "f-1"}, {"created_by_user_id", "someone"}})});
    EXPECT_EQ(pulledRow(boss, "d-1")["created_by_user_id"], workerId);
    EXPECT_EQ(pulledRow(boss, "f-1")["created_by_user_id"], workerId);
    const qint64 docRev = own.results[0].serverRev;
    EXPECT_EQ(worker
                  .push({event("documents", "d-1", docRev,
                               documentRow("d-1", "work_order", Json{{"created_by_user_id", bossId}}))})
                  .results[0]
                  .status,
              "accepted");
    // An administrator's edit keeps the employee as the author: the document stays the employee's.
    EXPECT_EQ(boss.push({event("documents", "d-1", pulled(boss, "d-1").serverRev,
                               documentRow("d-1", "work_order",
                                           Json{{"created_by_user_id", bossId}, {"conclusion", "checked"}}))})
                  .results[0]
                  .status,
              "accepted");
    EXPECT_EQ(pulledRow(worker, "d-1")["conclusion"], "checked");
    EXPECT_EQ(pulledRow(worker, "d-1")["created_by_user_id"], workerId);
    EXPECT_EQ(worker.ownedDocumentIds(), QStringList{"d-1"});

    // The directory: an employee edits clients and employees but cannot delete them, by "delete" or by
    // setting deleted_at, and cannot change the company profile at all; the device gets the row back. Its
    // own documents it may delete; an administrator changes and deletes anything.
    std::map<std::string, qint64> revs;
    for (const char* table : {"companies", "clients", "employees", "equipment"}) {
        const std::string id = std::string(table) + "-1";
        revs[table] = boss.push({event(table, QString::fromStdString(id), std::nullopt,
                                       Json{{"id", id}, {"name", table}})})
                          .results[0]
                          .serverRev;
    }
    for (const char* table : {"companies", "clients", "employees"}) {
        SCOPED_TRACE(table);
        const QString id = QString::fromLatin1(table) + "-1";
        const Json row{{"id", id.toStdString()}, {"name", table}};
        const PushResult byDelete = worker.push({deletion(table, id, revs[table], row)}).results[0];
        ASSERT_TRUE(byDelete.isConflict());
        ASSERT_TRUE(byDelete.serverRow);
        EXPECT_TRUE(byDelete.serverRow->value("deleted_at", Json()).is_null());
        Json marked = row;
        marked["deleted_at"] = "2026-05-05T10:00:00";
        EXPECT_TRUE(worker.push({event(table, id, revs[table], marked)}).results[0].isConflict());
        EXPECT_TRUE(pulledRow(boss, id).value("deleted_at", Json()).is_null());
        Json renamed = row;
        renamed["name"] = "renamed";
        const PushResult edit = worker.push({event(table, id, revs[table], renamed)}).results[0];
        const bool profile = std::string(table) == "companies";
        EXPECT_EQ(edit.status, profile ? "conflict" : "accepted");
        EXPECT_EQ(pulledRow(boss, id)["name"], profile ? table : "renamed");
        EXPECT_EQ(boss.push({deletion(table, id, profile ? revs[table] : edit.serverRev, renamed)}).results[0].status,
                  "accepted");
        EXPECT_FALSE(pulledRow(worker, id)["deleted_at"].is_null());
    }
    EXPECT_EQ(worker
                  .push({deletion("equipment", "equipment-1", revs["equipment"],
                                  Json{{"id", "equipment-1"}, {"name", "equipment"}})})
                  .results[0]
                  .status,
              "accepted");
    EXPECT_EQ(worker
                  .push({deletion("documents", "d-1", pulled(worker, "d-1").serverRev,
                                  documentRow("d-1", "work_order"))})
                  .results[0]
                  .status,
              "accepted");
}

// A device sends its change of a defect, made on the version before the report's deletion, after that
// deletion reached the server. Not received by the deleting device (by what the two versions know of the
// row's changes; versions that know nothing are ordered by the stamps the devices write), the change undoes it: the defect, its report and every row deleted with the report live
// again, a photo deleted on its own stays deleted, and the device is answered with the defect and the report
// brought back, to merge its change into and send again. Made at the deletion's time or before it, or without a stamp, the
// deletion stands.
TEST(SyncServerRules, AChangeSentAfterItsRowsDeletionUndoesItOnlyWhenMadeAfterIt) {
    struct Case {
        const char* name;
        Json updatedAt;
        const char* description;
        bool undone;
        // What the versions know of the row's changes (none: versions of devices that keep no knowledge,
        // ordered by their stamps). Where either tells, the stamps decide nothing.
        const char* changeKnows = nullptr;
        const char* deletionKnows = nullptr;
    };
    const Case cases[] = {
        {"a millisecond after the deletion", "2026-05-05T10:00:00.001", "Течь, уточнено", true},
        {"a day after it, a fraction of six digits", "2026-05-06T10:00:00.000001", "Течь, уточнено", true},
        {"at the deletion's time", "2026-05-05T10:00:00.000", "Течь, уточнено", false},
        {"a second before it", "2026-05-05T09:59:59.000", "Течь, уточнено", false},
        {"without a stamp", nullptr, "Течь, уточнено", false},
        {"not received by the deleting device, stamped a day before", "2026-05-04T10:00:00.000",
         "Течь, уточнено", true, R"({"b":1})", R"({"a":2})"},
        {"received by the deleting device, stamped a day after", "2026-05-06T10:00:00.000", "Течь, уточнено",
         false, R"({"a":1,"b":1})", R"({"a":2,"b":1})"},
        {"one change more than the deleting device received", "2026-05-04T10:00:00.000", "Течь, уточнено", true,
         R"({"a":1,"b":2})", R"({"a":2,"b":1})"},
        {"an unreadable knowledge of the change", "2026-05-06T10:00:00.000", "Течь, уточнено", false,
         "{not json", R"({"a":2})"},
        // A version that carries no knowledge (null: work left unsent over an upgrade from a build that kept
        // none, or a deletion made by one) against one that does: knowledge on one side says nothing of the
        // other, so their stamps decide.
        {"work unsent over an upgrade, typed after the deletion", "2026-05-06T10:00:00.000", "Течь, уточнено",
         true, "null", R"({"a":2,"b":1})"},
        {"work unsent over an upgrade, typed before the deletion", "2026-05-04T10:00:00.000", "Течь, уточнено",
         false, "null", R"({"a":2})"},
        {"a deletion by an earlier build, made after the change", "2026-05-04T10:00:00.000", "Течь, уточнено",
         false, R"({"a":1,"b":1})", "null"},
        {"a deletion by an earlier build, made before the change", "2026-05-06T10:00:00.000", "Течь, уточнено",
         true, R"({"b":1})", "null"},
    };
    const auto knowledgeOf = [](const char* text) { return std::string_view(text) == "null" ? Json() : Json(text); };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto admin = server.registerOrganisation("Org", "admin@example.org");
        SyncApiClient a(server.baseUrl(),
                        SyncApiClient(server.baseUrl(), admin.token).registerDevice("A").accessToken);
        SyncApiClient b(server.baseUrl(),
                        SyncApiClient(server.baseUrl(), admin.token).registerDevice("B").accessToken);
        const auto row = [](const char* id, Json extra) {
            Json data{{"id", id}, {"created_at", "2026-05-04T09:00:00.000"}, {"updated_at", "2026-05-04T09:00:00.000"}};
            data.update(extra);
            return data;
        };
        std::map<std::string, std::pair<const char*, Json>> rows;
        rows["d-1"] = {"documents", documentRow("d-1", "defect_report")};
        rows["f-1"] = {"defects", row("f-1", {{"document_id", "d-1"}, {"description", "Течь"}})};
        rows["s-1"] = {"inspection_stages", row("s-1", {{"document_id", "d-1"}, {"title", "Осмотр"}})};
        rows["p-1"] = {"document_photos", row("p-1", {{"document_id", "d-1"}, {"defect_id", "f-1"}})};
        rows["p-2"] = {"document_photos", row("p-2", {{"document_id", "d-1"}, {"defect_id", "f-1"}})};
        rows["m-1"] = {"photo_annotations", row("m-1", {{"photo_id", "p-1"}})};
        std::map<std::string, qint64> revs;
        for (const char* id : {"d-1", "f-1", "s-1", "p-1", "p-2", "m-1"}) {
            const auto& [table, data] = rows[id];
            revs[id] = a.push({event(table, QString::fromLatin1(id), std::nullopt, data)}).results[0].serverRev;
        }
        // A deletes one photo on its own, then the report with the rest.
        Json own = rows["p-2"].second;
        own["deleted_at"] = own["updated_at"] = "2026-05-05T09:00:00.000";
        ASSERT_EQ(a.push({PushEvent{"document_photos", "p-2", "delete", revs["p-2"], own}}).results[0].status,
                  "accepted");
        for (const char* id : {"m-1", "p-1", "f-1", "s-1", "d-1"}) {
            Json data = rows[id].second;
            data["deleted_at"] = "2026-05-05T10:00:00.000";
            if (item.deletionKnows != nullptr) {
                data["change_knowledge"] = knowledgeOf(item.deletionKnows);
            }
            ASSERT_EQ(a.push({PushEvent{QString::fromLatin1(rows[id].first), QString::fromLatin1(id), "delete",
                                        revs[id], data}})
                          .results[0]
                          .status,
                      "accepted");
        }

        // B sends its copy of the report (unchanged since before the deletion) with its change of the defect.
        Json edited = rows["f-1"].second;
        edited["description"] = item.description;
        edited["updated_at"] = item.updatedAt;
        if (item.changeKnows != nullptr) {
            edited["change_knowledge"] = knowledgeOf(item.changeKnows);
        }
        const PushResponse answers = b.push(
            {event("documents", "d-1", revs["d-1"], rows["d-1"].second), event("defects", "f-1", revs["f-1"], edited)});
        ASSERT_EQ(answers.results.size(), 2u);
        ASSERT_TRUE(answers.results[0].isConflict() && answers.results[0].serverRow);
        EXPECT_EQ(answers.results[0].serverRow->value("deleted_at", Json()).is_null(), item.undone)
            << "the report as the whole request left it";
        const PushResult answer = answers.results[1];
        ASSERT_TRUE(answer.isConflict());
        ASSERT_TRUE(answer.serverRow);
        EXPECT_EQ(answer.serverRow->value("deleted_at", Json()).is_null(), item.undone);
        EXPECT_EQ(answer.serverRow->value("description", Json()), "Течь") << "the defect as it was deleted";
        for (const char* id : {"d-1", "f-1", "s-1", "p-1", "m-1"}) {
            EXPECT_EQ(pulledRow(a, QString::fromLatin1(id)).value("deleted_at", Json()).is_null(), item.undone)
                << id;
        }
        EXPECT_FALSE(pulledRow(a, "p-2").value("deleted_at", Json()).is_null()) << "deleted on its own";
        if (item.undone) {
            // The device's change, merged into the defect brought back, is taken.
            Json merged = *answer.serverRow;
            merged["description"] = item.description;
            merged["updated_at"] = item.updatedAt;
            EXPECT_EQ(b.push({event("defects", "f-1", answer.serverRev, merged)}).results[0].status, "accepted");
            EXPECT_EQ(pulledRow(a, "f-1")["description"], item.description);
        }
    }
}

// A change of a directory row that approved documents print, pushed by a device that never took the approval
// away itself (it had not received it): the server takes it away from each document printing the row, and
// from none other; a change of a column no PDF prints leaves every approval.
TEST(SyncServerRules, ThePrintedChangeOfADirectoryRowTakesAwayTheApprovalsOfTheDocumentsPrintingIt) {
    const struct {
        const char* name;
        const char* table;
        const char* column;
        const char* value;
        bool printed;
    } cases[] = {
        {"a client renamed", "clients", "name", "ООО Ромашка-Плюс", true},
        {"a machine's model changed", "equipment", "model", "PC300", true},
        {"a client's phone changed", "clients", "phone", "+7 900 000-00-02", false},
        {"a client's comment changed", "clients", "comment", "Звонить с утра", false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const auto admin = server.registerOrganisation("Org", "admin@example.org");
        const SyncApiClient boss(server.baseUrl(), admin.token);
        const SyncApiClient device(server.baseUrl(), boss.registerDevice("B").accessToken);
        const Json client{{"id", "c-1"},
                          {"name", "ООО Ромашка"},
                          {"phone", "+7 900 000-00-01"},
                          {"comment", nullptr},
                          {"created_at", "2026-05-04T09:00:00"},
                          {"updated_at", "2026-05-04T09:00:00"}};
        const Json machine{{"id", "e-1"},
                           {"brand", "Komatsu"},
                           {"model", "PC200"},
                           {"created_at", "2026-05-04T09:00:00"},
                           {"updated_at", "2026-05-04T09:00:00"}};
        std::map<std::string, qint64> revs;
        revs["c-1"] = device.push({event("clients", "c-1", std::nullopt, client)}).results[0].serverRev;
        revs["e-1"] = device.push({event("equipment", "e-1", std::nullopt, machine)}).results[0].serverRev;
        // Two documents print the client and the machine; a third prints neither.
        for (const char* id : {"d-1", "d-2", "d-3"}) {
            const bool prints = std::string_view(id) != "d-3";
            device.push({event("documents", QString::fromLatin1(id), std::nullopt,
                               documentRow(QString::fromLatin1(id), "defect_report",
                                           Json{{"client_id", prints ? "c-1" : "c-2"},
                                                {"equipment_id", prints ? Json("e-1") : Json()}}))});
            if (!prints) {
                device.push({event("clients", "c-2", std::nullopt,
                                   Json{{"id", "c-2"}, {"name", "ООО Лютик"}, {"created_at", "2026-05-04T09:00:00"},
                                        {"updated_at", "2026-05-04T09:00:00"}})});
            }
            device.sendForApproval(QString::fromLatin1(id));
            ASSERT_EQ(boss.decideReview(QString::fromLatin1(id), true, std::nullopt), "approved");
        }

        const bool isClient = std::string_view(item.table) == "clients";
        Json changed = isClient ? client : machine;
        changed[item.column] = item.value;
        changed["updated_at"] = "2026-05-05T09:00:00";
        ASSERT_EQ(device.push({event(item.table, QString::fromLatin1(isClient ? "c-1" : "e-1"),
                                     revs[isClient ? "c-1" : "e-1"], changed)})
                      .results[0]
                      .status,
                  "accepted");
        for (const char* id : {"d-1", "d-2", "d-3"}) {
            const bool prints = std::string_view(id) != "d-3";
            EXPECT_EQ(pulledRow(boss, QString::fromLatin1(id)).value("agreement_status", Json()),
                      prints && item.printed ? Json() : Json("approved"))
                << id;
        }
    }
}

// A member of the administrator's organisation, signed in with a company: its client and user id.
std::pair<std::unique_ptr<SyncApiClient>, std::string> member(LocalSyncServer& server, const QString& orgId,
                                                              const QString& email, bool manager) {
    SyncApiClient anonymous(server.baseUrl());
    const QString temporary = *anonymous.signup(email).tempPassword;
    auto client =
        std::make_unique<SyncApiClient>(server.baseUrl(), anonymous.login(email, temporary).accessToken);
    client->changePassword("member-pass-1");
    const AuthSession joined = client->joinByInvite(server.invite(orgId, manager));
    client->setToken(joined.accessToken);
    return {std::move(client), joined.userId->toStdString()};
}

TEST(SyncServerRules, AnEmployeeReceivesEveryRowOfTheirOwnDocumentsWhoeverWroteIt) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient boss(server.baseUrl(), admin.token);
    SyncApiClient anonymous(server.baseUrl());
    const QString temporary = *anonymous.signup("worker@example.org").tempPassword;
    SyncApiClient worker(server.baseUrl(), anonymous.login("worker@example.org", temporary).accessToken);
    worker.changePassword("worker-pass-1");
    worker.setToken(worker.joinByInvite(server.invite(admin.orgId)).accessToken);

    worker.push({event("documents", "d-own", std::nullopt, documentRow("d-own", "defect_report"))});
    boss.push({event("documents", "d-boss", std::nullopt, documentRow("d-boss", "defect_report")),
               event("defects", "f-added", std::nullopt, Json{{"id", "f-added"}, {"document_id", "d-own"}}),
               event("document_photos", "p-added", std::nullopt, Json{{"id", "p-added"}, {"document_id", "d-own"}}),
               event("photo_annotations", "a-added", std::nullopt, Json{{"id", "a-added"}, {"photo_id", "p-added"}}),
               event("defects", "f-boss", std::nullopt, Json{{"id", "f-boss"}, {"document_id", "d-boss"}})});
    const auto pulledIds = [](const SyncApiClient& client) {
        QStringList ids;
        for (const PullChange& change : client.pull(0).changes) {
            ids.append(QString::fromStdString(change.data.value("id", std::string())));
        }
        ids.sort();
        return ids;
    };
    const QStringList expected{"a-added", "d-own", "f-added", "p-added"};
    EXPECT_EQ(pulledIds(worker), expected);
    // The employee may change what was added to their document.
    const PushResponse edited = worker.push(
        {event("defects", "f-added", pulled(boss, "f-added").serverRev,
               Json{{"id", "f-added"}, {"document_id", "d-own"}, {"description", "исправлено"}})});
    EXPECT_EQ(edited.results.at(0).status, "accepted");

    // A folder written before the server knew each row's document author learns it when it opens.
    server.stop();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server.dataDir() + "/server.sqlite").toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE rows DROP COLUMN owner_user_id", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    server.restart();
    EXPECT_EQ(pulledIds(SyncApiClient(server.baseUrl(), *worker.token())), expected);
}

TEST(SyncServerRules, ARowCarriedToTheServerByAnotherMemberKeepsItsAuthorWhenThatMemberMayCarryIt) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient boss(server.baseUrl(), admin.token);
    auto [employee, employeeId] = member(server, admin.orgId, "employee@example.org", false);
    auto [colleague, colleagueId] = member(server, admin.orgId, "colleague@example.org", false);
    auto [manager, managerId] = member(server, admin.orgId, "manager@example.org", true);
    const std::string outsiderId =
        server.registerOrganisation("Other", "other@example.org").userId.toStdString();
    const std::string bossId = admin.userId.toStdString();

    struct Case {
        const char* name;
        SyncApiClient* carrier;
        Json claimed;
        std::string author;
    };
    const std::vector<Case> cases = {
        {"an administrator carries an employee's report", &boss, employeeId, employeeId},
        {"a manager carries an employee's report", manager.get(), employeeId, employeeId},
        {"an administrator carries a manager's report", &boss, managerId, managerId},
        {"the author carries their own", employee.get(), employeeId, employeeId},
        {"an employee carries a colleague's report", colleague.get(), employeeId, colleagueId},
        {"an employee names the administrator", employee.get(), bossId, employeeId},
        {"an administrator names someone who is not a member", &boss, "not-a-member", bossId},
        {"an administrator names a member of another organisation", &boss, outsiderId, bossId},
        {"an administrator names no one", &boss, nullptr, bossId},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("carried-%1").arg(++n);
        const QString defect = id + "-defect";
        const PushResponse answer =
            c.carrier->push({event("documents", id, std::nullopt,
                                   documentRow(id, "defect_report", Json{{"created_by_user_id", c.claimed}})),
                             event("defects", defect, std::nullopt,
                                   Json{{"id", defect.toStdString()},
                                        {"document_id", id.toStdString()},
                                        {"created_by_user_id", c.claimed}})});
        ASSERT_EQ(answer.results.size(), 2U);
        EXPECT_EQ(answer.results[0].status, "accepted");
        EXPECT_EQ(pulledRow(boss, id)["created_by_user_id"], c.author);
        EXPECT_EQ(pulledRow(boss, defect)["created_by_user_id"], c.author);
    }
    // The employee sees the report an administrator carried, and its next edit of it is an edit.
    const PullChange carried = pulled(*employee, "carried-1");
    EXPECT_EQ(
        employee
            ->push({event("documents", "carried-1", carried.serverRev,
                          documentRow("carried-1", "defect_report",
                                      Json{{"created_by_user_id", employeeId}, {"conclusion", "mine"}}))})
            .results[0]
            .status,
        "accepted");
    EXPECT_EQ(pulledRow(boss, "carried-1")["conclusion"], "mine");
    EXPECT_TRUE(employee->ownedDocumentIds().contains("carried-1"));
}

TEST(SyncServerRules, AStoredBlobThatNoLongerMatchesItsNameIsRemovedAndUploadedAgain) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), admin.token);
    const QByteArray photo(100000, 'p');
    const QString hash = sha256(photo);
    client.putBlob(hash, photo);
    const QString file = server.dataDir() + "/blobs/" + hash;
    ASSERT_TRUE(QFile::exists(file));

    // Cut short: the question already answers 404, and the file goes.
    ASSERT_TRUE(QFile::resize(file, 1000));
    EXPECT_FALSE(client.blobExists(hash));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(statusOf([&] { client.getBlob(hash); }), 404);
    client.putBlob(hash, photo);
    EXPECT_EQ(client.getBlob(hash), photo);

    // Same size, other bytes: found when read, removed, and then missing for the question too.
    QFile changed(file);
    ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
    changed.seek(500);
    changed.write("x");
    changed.close();
    EXPECT_TRUE(client.blobExists(hash));
    EXPECT_EQ(statusOf([&] { client.getBlob(hash); }), 404);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(client.blobExists(hash));
    client.putBlob(hash, photo);
    EXPECT_EQ(client.getBlob(hash), photo);

    // What a crash left of an upload is removed when the server starts again; blobs stay.
    QFile leftover(server.dataDir() + "/blobs/.upload-0123456789abcdef");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("half a file");
    leftover.close();
    server.restart();
    EXPECT_EQ(QDir(server.dataDir() + "/blobs").entryList(QDir::Files | QDir::Hidden), QStringList{hash});
    EXPECT_EQ(client.getBlob(hash), photo);
}

// A stored blob is served as it was checked when it came, without reading it first; a file that changed
// on disk since (another modification time or size) is read and checked again before it is served. Damage
// that leaves no trace in the file's stamp reaches the device, which checks every file it receives.
TEST(SyncServerRules, AStoredBlobIsServedAsCheckedUntilItsFileChanges) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient client(server.baseUrl(), admin.token);
    const QByteArray photo(300000, 'p');
    const QString hash = sha256(photo);
    client.putBlob(hash, photo);
    const QByteArray file = QFile::encodeName(server.dataDir() + "/blobs/" + hash);
    struct stat stored {};
    ASSERT_EQ(::stat(file.constData(), &stored), 0);
    EXPECT_EQ(client.getBlob(hash), photo);

    // The same size, inode and modification time, other bytes: served as stored, and refused by the
    // device's own check of what it receives.
    QByteArray damaged = photo;
    damaged[1000] = 'x';
    {
        QFile changed(QString::fromLocal8Bit(file));
        ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
        changed.seek(1000);
        changed.write("x");
        changed.close();
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, stored.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
    const QByteArray served = client.getBlob(hash);
    EXPECT_EQ(served, damaged);
    EXPECT_NE(sha256(served), hash);

    // Its modification time moves: the server reads it, finds it damaged, removes it and answers 404; the
    // devices send it again.
    const struct timespec later[2] = {{0, UTIME_OMIT}, {stored.st_mtim.tv_sec + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), later, 0), 0);
    EXPECT_EQ(statusOf([&] { client.getBlob(hash); }), 404);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(file)));
    EXPECT_FALSE(client.blobExists(hash));
    client.putBlob(hash, photo);
    EXPECT_EQ(client.getBlob(hash), photo);

    // A file the server did not write itself (an older server's, a restored folder) is checked when it is
    // first served; once it has held still it is served as checked.
    const QByteArray copy = QFile::encodeName(server.dataDir() + "/blobs/copy");
    ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(file), QString::fromLocal8Bit(copy)));
    const struct timespec settled[2] = {{0, UTIME_OMIT}, {stored.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.constData(), settled, 0), 0);
    ASSERT_EQ(::rename(copy.constData(), file.constData()), 0);
    EXPECT_EQ(client.getBlob(hash), photo);
    {
        QFile changed(QString::fromLocal8Bit(file));
        ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
        changed.seek(10);
        changed.write("y");
        changed.close();
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), settled, 0), 0);
    EXPECT_NE(client.getBlob(hash), photo);  // its checked stamp, other bytes: as above, the device refuses
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;

// An employee who knows the id of a document they cannot see adds nothing to it: a defect, a photo, a mark
// on a photo of it (also when the mark names a document of the employee's own beside it), a defect of their
// own moved into it, or a defect put into a document not on the server yet, which the administrator sends
// later, is refused, and neither the document's author nor a manager pulls it. Added to their own document,
// the same rows are taken.
TEST(SyncServerRules, AnEmployeeAddsNothingToADocumentTheyCannotSee) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    SyncApiClient boss(server.baseUrl(), admin.token);
    auto [employee, employeeId] = member(server, admin.orgId, "employee@example.org", false);
    auto [manager, managerId] = member(server, admin.orgId, "manager@example.org", true);
    boss.push({event("documents", "d-boss", std::nullopt, documentRow("d-boss", "defect_report")),
               event("document_photos", "p-boss", std::nullopt, Json{{"id", "p-boss"}, {"document_id", "d-boss"}})});
    employee->push({event("documents", "d-own", std::nullopt, documentRow("d-own", "defect_report")),
                    event("defects", "f-own", std::nullopt, Json{{"id", "f-own"}, {"document_id", "d-own"}})});
    const qint64 ownRev = pulled(*employee, "f-own").serverRev;

    const PushResponse answer = employee->push(
        {event("defects", "f-sneak", std::nullopt,
               Json{{"id", "f-sneak"}, {"document_id", "d-boss"}, {"description", "999 999"}}),
         event("document_photos", "p-sneak", std::nullopt, Json{{"id", "p-sneak"}, {"document_id", "d-boss"}}),
         event("photo_annotations", "a-sneak", std::nullopt, Json{{"id", "a-sneak"}, {"photo_id", "p-boss"}}),
         event("defects", "f-own", ownRev, Json{{"id", "f-own"}, {"document_id", "d-boss"}}),
         event("photo_annotations", "a-beside", std::nullopt,
               Json{{"id", "a-beside"}, {"photo_id", "p-boss"}, {"document_id", "d-own"}}),
         event("defects", "f-early", std::nullopt, Json{{"id", "f-early"}, {"document_id", "d-later"}}),
         event("defects", "f-mine", std::nullopt, Json{{"id", "f-mine"}, {"document_id", "d-own"}})});
    ASSERT_EQ(answer.results.size(), 7U);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(answer.results[i].status, "accepted");
    }
    EXPECT_EQ(answer.results[6].status, "accepted");
    boss.push({event("documents", "d-later", std::nullopt, documentRow("d-later", "defect_report"))});
    for (const SyncApiClient* reader : {&boss, manager.get()}) {
        QStringList ids;
        for (const PullChange& change : reader->pull(0).changes) {
            ids.append(QString::fromStdString(change.data.value("id", std::string())));
        }
        for (const char* id : {"f-sneak", "p-sneak", "a-sneak", "a-beside", "f-early"}) {
            EXPECT_FALSE(ids.contains(QString::fromLatin1(id))) << id;
        }
        EXPECT_TRUE(ids.contains(QStringLiteral("f-mine")));
    }
    EXPECT_EQ(pulledRow(boss, "f-own")["document_id"], "d-own");
}

// Every column that names another row is checked against the row it names, whoever writes it: a client,
// a machine, a company or a parent document held by another organisation only, a photo's defect or stage
// of another document. The same columns naming the organisation's own rows, or rows not on the server,
// are taken.
TEST(SyncServerRules, ARowNamingAnotherOrganisationsOrDocumentsRowIsRefused) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const auto stranger = server.registerOrganisation("Other", "other@example.org");
    SyncApiClient boss(server.baseUrl(), admin.token);
    SyncApiClient other(server.baseUrl(), stranger.token);
    other.push({event("clients", "c-theirs", std::nullopt, Json{{"id", "c-theirs"}, {"name", "Theirs"}}),
                event("equipment", "e-theirs", std::nullopt, Json{{"id", "e-theirs"}}),
                event("companies", "co-theirs", std::nullopt, Json{{"id", "co-theirs"}, {"name", "Theirs"}}),
                event("documents", "d-theirs", std::nullopt, documentRow("d-theirs", "defect_report"))});
    boss.push({event("clients", "c-ours", std::nullopt, Json{{"id", "c-ours"}, {"name", "Ours"}}),
               event("documents", "d-1", std::nullopt, documentRow("d-1", "defect_report")),
               event("documents", "d-2", std::nullopt, documentRow("d-2", "defect_report")),
               event("defects", "f-2", std::nullopt, Json{{"id", "f-2"}, {"document_id", "d-2"}}),
               event("inspection_stages", "s-2", std::nullopt, Json{{"id", "s-2"}, {"document_id", "d-2"}}),
               event("defects", "f-1", std::nullopt, Json{{"id", "f-1"}, {"document_id", "d-1"}})});
    struct Case {
        const char* table;
        const char* id;
        Json data;
        bool taken;
    };
    const Case cases[] = {
        {"documents", "d-a", documentRow("d-a", "defect_report", {{"client_id", "c-theirs"}}), false},
        {"documents", "d-b", documentRow("d-b", "work_order", {{"work_order_owner_id", "c-theirs"}}), false},
        {"documents", "d-c", documentRow("d-c", "defect_report", {{"equipment_id", "e-theirs"}}), false},
        {"documents", "d-d", documentRow("d-d", "defect_report", {{"company_id", "co-theirs"}}), false},
        {"documents", "d-e", documentRow("d-e", "defect_report", {{"parent_document_id", "d-theirs"}}), false},
        {"equipment", "e-a", Json{{"id", "e-a"}, {"client_id", "c-theirs"}}, false},
        {"document_photos", "p-a", Json{{"id", "p-a"}, {"document_id", "d-1"}, {"defect_id", "f-2"}}, false},
        {"document_photos", "p-b", Json{{"id", "p-b"}, {"document_id", "d-1"}, {"inspection_stage_id", "s-2"}},
         false},
        {"documents", "d-f", documentRow("d-f", "defect_report", {{"client_id", "c-ours"}}), true},
        {"documents", "d-g", documentRow("d-g", "defect_report", {{"client_id", "c-not-yet"}}), true},
        {"document_photos", "p-c", Json{{"id", "p-c"}, {"document_id", "d-1"}, {"defect_id", "f-1"}}, true},
    };
    std::vector<PushEvent> events;
    for (const Case& item : cases) {
        events.push_back(event(item.table, QString::fromLatin1(item.id), std::nullopt, item.data));
    }
    const PushResponse answer = boss.push(events);
    ASSERT_EQ(answer.results.size(), std::size(cases));
    const QStringList ids = idsOf(boss.pull(0));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(answer.results[i].status == "accepted", cases[i].taken);
        EXPECT_EQ(ids.contains(QString::fromLatin1(cases[i].id)), cases[i].taken);
    }
}

}  // namespace
}  // namespace tobrin
