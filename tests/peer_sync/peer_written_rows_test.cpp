// A row another device sends is written as a row from the server is: a photo whose file changed there
// (allowed by this device's user) waits for its new file here (the copies drawn from the old one dropped) and outdates its document's PDF,
// and a new row that lacks a column every row must have is refused alone, the rest of the exchange written.

#include "peer_sync_fixture.h"

namespace tobrin {
namespace {

using test::PeerDevice;

const std::string kLater = "2026-05-01T10:00:00.000";

Json rowOf(const std::string& table, const std::string& id, Json data) {
    data["id"] = id;
    data["org_id"] = test::kPeerOrg.toStdString();
    data["updated_at"] = kLater;
    if (!data.contains("created_at")) {
        data["created_at"] = kLater;
    }
    return Json{{"table", table}, {"id", id}, {"updated_at", kLater}, {"rev", 2}, {"data", std::move(data)}};
}

int appliedOf(const httplib::Result& answer) {
    if (!answer || answer->status != 200) {
        ADD_FAILURE() << (answer ? std::to_string(answer->status) + " " + answer->body
                                 : std::string("no answer"));
        return -1;
    }
    return Json::parse(answer->body).value("applied", -1);
}

TEST(PeerWrittenRows, APhotoWhoseFileChangedElsewhereWaitsForTheNewFileAndOutdatesThePdf) {
    PeerDevice device;
    device.document(QStringLiteral("d1"));
    const QString oldHash = device.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1));
    device.db()->execute(QStringLiteral("UPDATE document_photos SET blob_status = 'uploaded', blob_key = ?, "
                                        "optimized_path = 'documents/d1/p1-small.jpg' WHERE id = 'p1'"),
                         {oldHash});
    device.db()->execute(
        QStringLiteral("UPDATE documents SET pdf_path = 'documents/d1/report.pdf', "
                       "is_pdf_outdated = 0 WHERE id = 'd1'"));
    std::mutex mutex;
    std::optional<PeerHostQuestion> asked;
    auto host = device.host({}, {}, [&](const PeerHostQuestion& question) {
        std::lock_guard lock(mutex);
        asked = question;
    });
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);

    const QString newHash = sha256OfBytes(test::bytesOf(2));
    const Json photo = rowOf("document_photos", "p1",
                             {{"document_id", "d1"},
                              {"content_hash", newHash.toStdString()},
                              {"created_at", "2026-03-01T10:00:00.000"}});
    // A photo's file replaced is asked about here first, as where it is received; allowed, it is written.
    const auto refused = session->post(raw, "/peer/apply", Json{{"rows", Json::array({photo})}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(device.db()->queryValue(QStringLiteral("SELECT content_hash FROM document_photos WHERE id = 'p1'")).toText(),
              oldHash);
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->losses.files, 1);
        host->allowChanges(*asked);
    }
    // The device runs its exchange again (paired anew).
    auto again = test::pairRaw(*host, host->code());
    ASSERT_TRUE(again);
    EXPECT_EQ(appliedOf(again->post(raw, "/peer/apply", Json{{"rows", Json::array({photo})}}.dump())), 1);

    const std::optional<SqlRow> held = device.db()->queryOne(QStringLiteral(
        "SELECT content_hash, blob_status, blob_key, optimized_path FROM document_photos WHERE id = 'p1'"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->value(QStringLiteral("content_hash")).toText(), newHash);
    EXPECT_EQ(held->value(QStringLiteral("blob_status")).toText(), QStringLiteral("remote"));
    EXPECT_TRUE(held->value(QStringLiteral("blob_key")).isNull());
    EXPECT_TRUE(held->value(QStringLiteral("optimized_path")).isNull());
    EXPECT_EQ(device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = 'd1'")), 1);
    EXPECT_EQ(device.peer().missingBlobs(), QStringList{newHash});
}

TEST(PeerWrittenRows, ANewRowLackingARequiredColumnIsRefusedAloneAndTheRestIsWritten) {
    PeerDevice device;
    for (const QString& document : {QStringLiteral("d1"), QStringLiteral("d2")}) {
        device.document(document);
        device.db()->execute(
            QStringLiteral("UPDATE documents SET pdf_path = 'documents/' || id || '/report.pdf', "
                           "is_pdf_outdated = 0 WHERE id = ?"),
            {document});
    }
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);

    const Json rows = Json::array({
        rowOf("clients", "new-client", {{"name", "Новый клиент"}}),
        rowOf("defects", "no-number", {{"document_id", "d2"}, {"description", "Без номера"}}),
        rowOf("defects", "numbered", {{"document_id", "d1"}, {"description", "С номером"}, {"number", 1}}),
    });
    EXPECT_EQ(appliedOf(session->post(raw, "/peer/apply", Json{{"rows", rows}}.dump())), 2);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = 'new-client'")), 1);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id = 'numbered'")), 1);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id = 'no-number'")), 0);
    // The defect written outdates its document's PDF; the one refused leaves its document's as it was.
    EXPECT_EQ(device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = 'd1'")), 1);
    EXPECT_EQ(device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = 'd2'")), 0);
}

}  // namespace
}  // namespace tobrin
