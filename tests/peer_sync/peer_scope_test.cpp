/*
 * Checks what a hosting device serves and accepts when its database also holds rows a paired
 * session has no right to: those of another organisation, or reports by another author. Most
 * checks send raw signed requests, with rows built by row() and the answer reduced to a number by
 * appliedOf(), then read the host's database, so that both the answer and the stored state must
 * agree. The TwoAuthors fixture seeds one report for each of two authors; one of its tests runs a
 * whole exchange through the link controller, the other posts rows directly. A session must be
 * paired before anything is signed with it.
 */
#include "peer_sync_fixture.h"

#include "features/sync/application/local_data_revision.h"
#include "features/sync/peer/application/peer_link_controller.h"

#include <tuple>

namespace tobrin {
namespace {

using test::PeerDevice;

// Newer than the 2026-03-01 stamps of the rows inserted below, so a refused row cannot have lost
// merely for being older.
const QString kLater = QStringLiteral("2026-05-01T10:00:00.000");

// A failed request gives a null Json, in which contains() finds no key, so the checks for keys
// that must be present then fail.
Json manifestOf(test::RawSession& session, httplib::Client& raw) {
    auto answer = session.post(raw, "/peer/manifest", "{}");
    return answer && answer->status == 200 ? Json::parse(answer->body)["manifest"] : Json();
}

// Builds one row as text, ready to be joined into {"rows":[...]}. The id and time are written both
// outside and inside `data`, replacing what the caller put there, so the two places agree.
// created_at is not added: a caller that needs it passes it in.
std::string row(const std::string& table, const std::string& id, Json data) {
    data["id"] = id;
    data["updated_at"] = kLater.toStdString();
    return Json{{"table", table}, {"id", id}, {"updated_at", kLater.toStdString()}, {"dirty", true}, {"data", data}}
        .dump();
}

// Gives -1 when there is no answer or the status is not 200, which keeps a broken request apart
// from 0, an answered request that applied no row. A case that expects 0 therefore cannot pass on
// a failed request.
int appliedOf(const httplib::Result& answer) {
    return answer && answer->status == 200 ? Json::parse(answer->body)["applied"].get<int>() : -1;
}

// This device holds rows of another organisation too (it once worked for it); a paired peer of org-1
// relabels them as its own.
TEST(PeerScope, APairedPeerReadsAndWritesOnlyItsOwnOrganisation) {
    PeerDevice device;
    device.clients(1, QStringLiteral("ours"));
    device.document(QStringLiteral("d1"));
    // The two photos are made of different bytes, so their hashes differ and each file can be
    // asked for separately.
    const QString ourHash = device.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1));
    test::insertRow(*device.db(), "clients",
                    {{"id", "theirs"}, {"name", "Чужой"}, {"org_id", "org-2"}, {"created_at", "x"},
                     {"updated_at", "2026-03-01T10:00:00.000"}});
    test::insertRow(*device.db(), "documents",
                    {{"id", "their-doc"},
                     {"document_type", "defect_report"},
                     {"document_number", "7"},
                     {"status", "draft"},
                     {"language", "ru"},
                     {"org_id", "org-2"},
                     {"conclusion", "их текст"},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"}});
    const QString theirHash =
        device.photo(QStringLiteral("their-doc"), QStringLiteral("their-photo"), test::bytesOf(2));
    // A defect and a stage of each document.
    for (const auto& [suffix, document, org] :
         {std::tuple{"ours", "d1", "org-1"}, std::tuple{"theirs", "their-doc", "org-2"}}) {
        // Makes defect-ours on d1 and defect-theirs on their-doc, and the stages below follow the
        // same pattern. The photo cases further down name these ids as parents.
        test::insertRow(*device.db(), "defects",
                        {{"id", QStringLiteral("defect-%1").arg(QLatin1String(suffix))}, {"document_id", document},
                         {"number", 1}, {"description", "x"}, {"org_id", org}, {"created_at", "x"},
                         {"updated_at", "2026-03-01T10:00:00.000"}});
        test::insertRow(*device.db(), "inspection_stages",
                        {{"id", QStringLiteral("stage-%1").arg(QLatin1String(suffix))}, {"document_id", document},
                         {"number", 1}, {"title", "x"}, {"org_id", org}, {"created_at", "x"},
                         {"updated_at", "2026-03-01T10:00:00.000"}});
    }
    // Marks that call themselves org-1's: the one on their photo lies in org-2 through its photo's document.
    for (const auto& [mark, photo] : {std::pair{"our-mark", "p1"}, std::pair{"their-mark", "their-photo"}}) {
        test::insertRow(*device.db(), "photo_annotations",
                        {{"id", mark}, {"photo_id", photo}, {"org_id", "org-1"}, {"created_at", "x"},
                         {"updated_at", "2026-03-01T10:00:00.000"}});
    }
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    // Stops here if pairing failed, since every request below is signed through this session.
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);

    // What is served: only org-1's rows and files.
    const Json manifest = manifestOf(*session, raw);
    EXPECT_TRUE(manifest.contains("clients|ours-00000"));
    EXPECT_TRUE(manifest.contains("documents|d1"));
    EXPECT_TRUE(manifest.contains("document_photos|p1"));
    EXPECT_TRUE(manifest.contains("photo_annotations|our-mark"));
    for (const char* foreign :
         {"clients|theirs", "documents|their-doc", "document_photos|their-photo", "photo_annotations|their-mark"}) {
        EXPECT_FALSE(manifest.contains(foreign)) << foreign;
    }
    // Asks by name for two rows the manifest leaves out. Of the three keys only d1 comes back, so
    // knowing a foreign key is not enough to read its row.
    auto rows = session->post(raw, "/peer/rows", R"({"keys":["clients|theirs","documents|their-doc","documents|d1"]})");
    ASSERT_TRUE(rows);
    ASSERT_EQ(Json::parse(rows->body)["rows"].size(), 1u);
    EXPECT_EQ(Json::parse(rows->body)["rows"][0]["id"], "d1");
    // The signature covers the method, the path with the hash in it and an empty body, so each
    // file needs its own. A request without an answer counts as 0, which matches neither expected
    // status.
    const auto fileStatus = [&](const QString& hash) {
        const std::string path = "/peer/blobs/" + hash.toStdString();
        auto answer = raw.Get(path.c_str(), session->sign("GET", path, ""));
        return answer ? answer->status : 0;
    };
    EXPECT_EQ(fileStatus(ourHash), 200);
    // The file is on this device, yet the answer is the one for a file that does not exist.
    EXPECT_EQ(fileStatus(theirHash), 404);
    auto missing = session->post(
        raw, "/peer/blobs-missing", Json{{"hashes", {ourHash.toStdString(), theirHash.toStdString()}}}.dump());
    // The foreign hash is listed as missing although the device holds the file, in line with the
    // 404 above: the peer does not learn that it is there.
    EXPECT_EQ(Json::parse(missing->body)["missing"], Json::array({theirHash.toStdString()}));

    // What is written: nothing that replaces a row of org-2, whatever the row says about itself.
    const struct {
        const char* what;
        std::string row;
        // Each request carries a single row, so this is 0 for refused or 1 for stored.
        int applied;
    } cases[] = {
        {"client relabelled", row("clients", "theirs", {{"name", "Захвачен"}, {"org_id", "org-1"}}), 0},
        {"document soft-deleted and rewritten",
         row("documents", "their-doc",
             {{"org_id", "org-1"}, {"conclusion", "переписано"}, {"deleted_at", kLater.toStdString()},
              {"document_type", "defect_report"}, {"document_number", "7"}, {"status", "draft"}, {"language", "ru"}}),
         0},
        {"defect hung on their document", row("defects", "planted", {{"org_id", "org-1"}, {"document_id", "their-doc"}}), 0},
        {"photo moved onto their document",
         row("document_photos", "p1", {{"org_id", "org-1"}, {"document_id", "their-doc"}}), 0},
        {"mark hung on their photo",
         row("photo_annotations", "planted-mark", {{"org_id", "org-1"}, {"photo_id", "their-photo"}}), 0},
        {"their mark rewritten", row("photo_annotations", "their-mark", {{"org_id", "org-1"}, {"photo_id", "p1"}}), 0},
        {"mark on our photo",
         row("photo_annotations", "new-mark",
             {{"org_id", "org-1"}, {"photo_id", "p1"}, {"created_at", kLater.toStdString()}}),
         1},
        {"own client, newer", row("clients", "ours-00000", {{"name", "Обновлён"}, {"org_id", "org-1"}}), 1},
        {"photo naming their defect",
         row("document_photos", "p-their-defect",
             {{"org_id", "org-1"}, {"document_id", "d1"}, {"defect_id", "defect-theirs"}, {"created_at", "x"}}),
         0},
        {"photo naming their stage",
         row("document_photos", "p-their-stage",
             {{"org_id", "org-1"}, {"document_id", "d1"}, {"inspection_stage_id", "stage-theirs"}, {"created_at", "x"}}),
         0},
        {"own photo moved onto their defect",
         row("document_photos", "p1", {{"org_id", "org-1"}, {"document_id", "d1"}, {"defect_id", "defect-theirs"}}), 0},
        {"photo naming our defect and stage",
         row("document_photos", "p-our-defect",
             {{"org_id", "org-1"}, {"document_id", "d1"}, {"defect_id", "defect-ours"},
              {"inspection_stage_id", "stage-ours"}, {"created_at", "x"}}),
         1},
    };
    // The cases run in order on one database, and later ones rely on the earlier refusals: "mark
    // on our photo" needs p1 still to lie on d1. The cases expecting 1 show that the session can
    // write at all. For example, p-their-defect and p-our-defect both claim org-1 and hang on d1,
    // but the first names a defect of org-2 and gives 0, while the second names our own defect and
    // stage and gives 1.
    for (const auto& entry : cases) {
        EXPECT_EQ(appliedOf(session->post(raw, "/peer/apply", "{\"rows\":[" + entry.row + "]}")), entry.applied)
            << entry.what;
    }
    // From here the tables themselves are read, because the applied count is only what the host
    // says about its work.
    EXPECT_EQ(device.db()->queryValue("SELECT name FROM clients WHERE id = 'theirs'").toText(), "Чужой");
    EXPECT_EQ(device.db()->queryValue("SELECT org_id FROM clients WHERE id = 'theirs'").toText(), "org-2");
    // A count of 1 needs both halves of the refused row to have failed: the document is not
    // deleted and its text is the old one.
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE id = 'their-doc' AND deleted_at IS NULL AND "
                           "conclusion = 'их текст'"),
              1);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM defects WHERE id = 'planted'"), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM photo_annotations WHERE id = 'planted-mark'"), 0);
    // Had the mark moved to p1, it would have passed into org-1 through that photo's document.
    EXPECT_EQ(device.db()->queryValue("SELECT photo_id FROM photo_annotations WHERE id = 'their-mark'").toText(),
              "their-photo");
    EXPECT_EQ(device.db()->queryValue("SELECT document_id FROM document_photos WHERE id = 'p1'").toText(), "d1");
    // Covers the two new photos as well as p1, which a case tried to move onto the foreign defect.
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM document_photos WHERE defect_id = 'defect-theirs' OR "
                           "inspection_stage_id = 'stage-theirs'"),
              0);
    EXPECT_EQ(device.db()->queryValue("SELECT name FROM clients WHERE id = 'ours-00000'").toText(), "Обновлён");
}

// Admin A holds a report of their own and one of employee C; C's device connects with the code.
struct TwoAuthors : ::testing::Test {
    void SetUp() override {
        admin.document(QStringLiteral("a1"));
        admin.document(QStringLiteral("c1"));
        admin.photo(QStringLiteral("a1"), QStringLiteral("a1-photo"), test::bytesOf(11));
        admin.photo(QStringLiteral("c1"), QStringLiteral("c1-photo"), test::bytesOf(12));
        admin.clients(3, QStringLiteral("shared"));
        // Documents and photos each carry an author of their own, so both tables are set: a1 and
        // its photo belong to u-admin, c1 and its photo to u-emp.
        admin.db()->execute("UPDATE documents SET created_by_user_id = 'u-admin' WHERE id = 'a1'");
        admin.db()->execute("UPDATE document_photos SET created_by_user_id = 'u-admin' WHERE id = 'a1-photo'");
        admin.db()->execute("UPDATE documents SET created_by_user_id = 'u-emp' WHERE id = 'c1'");
        admin.db()->execute("UPDATE document_photos SET created_by_user_id = 'u-emp' WHERE id = 'c1-photo'");
        // The same id as the author of c1. With both role flags off the device counts as a plain
        // employee's.
        employee.config().setUserId(QStringLiteral("u-emp"));
        employee.config().setIsAdmin(false);
        employee.config().setIsManager(false);
    }
    // The host in both tests. The second test talks to it through a raw session and does not
    // connect `employee`.
    PeerDevice admin;
    PeerDevice employee;
};

TEST_F(TwoAuthors, AnEmployeeReceivesOnlyTheirOwnDocuments) {
    auto host = admin.host();
    // Through the screen's controller, which names the account and role the server gave this device.
    PeerLinkController& link = employee.repos().peerLinkController();
    link.setTimeouts(test::shortTimeouts());
    link.connectAndSync(test::baseUrlOf(*host), host->code());
    // The exchange goes on after connectAndSync() returns, so the test polls until the controller
    // is no longer busy, for at most 30 seconds.
    ASSERT_TRUE(test::waitUntil([&] { return !link.state().busy; }, 30000));
    // No longer being busy may also mean that the exchange failed; a summary is required, and
    // otherwise the error's text is printed.
    ASSERT_TRUE(link.state().summary) << (link.state().error ? link.state().error->text() : QString()).toStdString();
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM documents WHERE id = 'c1'"), 1);
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM documents WHERE id = 'a1'"), 0);
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM document_photos"), 1);
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM clients"), 3);  // the directory is shared
    // bytesOf(12) is the photo of c1. The files are compared too, because a foreign file could
    // arrive even when its row does not.
    EXPECT_EQ(employee.blobHashes(), std::vector<QString>{sha256OfBytes(test::bytesOf(12))});

    // The same device as a manager gets everything.
    employee.config().setIsManager(true);
    // Same host, same code and a database that has already synced once: a1 arrives now, so having
    // been left out the first time does not keep it out after the role changes.
    link.connectAndSync(test::baseUrlOf(*host), host->code());
    ASSERT_TRUE(test::waitUntil([&] { return !link.state().busy; }, 30000));
    EXPECT_EQ(employee.count("SELECT COUNT(*) FROM documents WHERE id = 'a1'"), 1);
}

TEST_F(TwoAuthors, AnEmployeeCannotRewriteSomeoneElsesDocument) {
    auto host = admin.host();
    auto session = test::pairRaw(*host, host->code(), QStringLiteral("u-emp"), QStringLiteral("employee"));
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    // The same body is sent for both documents, and it names u-emp as the author. Only the id
    // differs, so 0 for a1 and 1 for c1 must come from the author the host has stored, not from
    // the one the row claims.
    const Json document{{"org_id", "org-1"},   {"document_type", "defect_report"}, {"document_number", "1"},
                        {"status", "draft"},   {"language", "ru"},                 {"conclusion", "чужое"},
                        {"created_by_user_id", "u-emp"}};
    EXPECT_EQ(appliedOf(session->post(raw, "/peer/apply", "{\"rows\":[" + row("documents", "a1", document) + "]}")),
              0);
    EXPECT_EQ(appliedOf(session->post(raw, "/peer/apply", "{\"rows\":[" + row("documents", "c1", document) + "]}")),
              1);
    // Exactly one document has the new text: c1 took it and a1 did not.
    EXPECT_EQ(admin.count("SELECT COUNT(*) FROM documents WHERE conclusion = 'чужое'"), 1);
    EXPECT_EQ(admin.db()->queryValue("SELECT created_by_user_id FROM documents WHERE id = 'a1'").toText(), "u-admin");
    // Trying to write a1 has not made it visible to this session either.
    EXPECT_FALSE(manifestOf(*session, raw).contains("documents|a1"));
}

}  // namespace
}  // namespace tobrin
