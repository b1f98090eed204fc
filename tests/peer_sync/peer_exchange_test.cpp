#include "peer_sync_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/storage/file_hashes.h"
#include "features/sync/peer/application/peer_link_controller.h"

namespace tobrin {
namespace {

using test::PeerDevice;

struct Progress {
    std::vector<std::tuple<PeerSyncStage, int, int>> reports;
    PeerSyncService::Progress callback() {
        return [this](PeerSyncStage stage, int done, int total) { reports.emplace_back(stage, done, total); };
    }
};

PeerSyncSummary exchange(PeerDevice& connecting, PeerHost& host, Progress* progress = nullptr) {
    const auto client = test::pairedClient(host);
    Progress ignored;
    return PeerSyncService(connecting.peer()).syncWith(*client, (progress ? progress : &ignored)->callback());
}

// Two devices with overlapping data: rows and photos of their own and some in common.
TEST(PeerExchange, OneExchangeMakesBothSidesEqualAndASecondFindsNothing) {
    PeerDevice here;
    PeerDevice there;
    here.clients(2000, QStringLiteral("a"));
    there.clients(1500, QStringLiteral("b"));
    here.clients(20, QStringLiteral("shared"));
    there.clients(20, QStringLiteral("shared"));
    here.document(QStringLiteral("d1"));
    there.document(QStringLiteral("d2"));
    for (int i = 0; i < 40; ++i) {
        here.photo(QStringLiteral("d1"), QStringLiteral("h%1").arg(i), test::bytesOf(i));
    }
    for (int i = 0; i < 30; ++i) {
        // The first ten have the same bytes as photos of the other device.
        there.photo(QStringLiteral("d2"), QStringLiteral("t%1").arg(i), test::bytesOf(i < 10 ? i : 1000 + i));
    }
    // Besides the rows above, the built-in rows that each device made when it was set up differ in time.
    const PeerManifestDiff diff = diffManifests(here.peer().manifest(), there.peer().manifest());
    const struct {
        int pull;
        int push;
    } expected{static_cast<int>(diff.pull.size()), static_cast<int>(diff.push.size())};
    EXPECT_GE(expected.pull, 1500 + 1 + 30);
    EXPECT_GE(expected.push, 2000 + 1 + 40);

    int appliedThere = 0;
    auto host = there.host([&](int count) { appliedThere += count; });
    Progress progress;
    const PeerSyncSummary summary = exchange(here, *host, &progress);

    EXPECT_EQ(summary.rowsIn, expected.pull);
    EXPECT_EQ(summary.rowsOut, expected.push);
    EXPECT_EQ(summary.filesIn, 20);   // the 20 photos of the other device with bytes new here
    EXPECT_EQ(summary.filesOut, 30);  // 40 here, 10 of them already there by content
    EXPECT_EQ(appliedThere, expected.push);
    EXPECT_TRUE(test::sameManifests(here.peer().manifest(), there.peer().manifest()));
    EXPECT_EQ(here.blobHashes(), there.blobHashes());
    // Every photo finds its file through the file locator, also one whose bytes were here already
    // under another document's photo.
    for (const PeerDevice* device : {&here, &there}) {
        const auto files = test::referencedFiles(*device);
        EXPECT_EQ(files.size(), 70u);
        for (const auto& [row, bytes] : files) {
            EXPECT_NE(bytes, "<none>") << row;
        }
    }
    EXPECT_TRUE(here.peer().missingBlobs().isEmpty());
    EXPECT_TRUE(there.peer().missingBlobs().isEmpty());
    // Rows received here were applied in chunks of 100 keys.
    int receivingReports = 0;
    for (const auto& [stage, done, total] : progress.reports) {
        receivingReports += stage == PeerSyncStage::receiving ? 1 : 0;
    }
    EXPECT_EQ(receivingReports, (expected.pull + 99) / 100);
    EXPECT_EQ(std::get<0>(progress.reports.back()), PeerSyncStage::done);

    Progress second;
    const PeerSyncSummary again = exchange(here, *host, &second);
    EXPECT_EQ(again.rowsIn + again.rowsOut + again.filesIn + again.filesOut, 0);
    ASSERT_EQ(second.reports.size(), 2u);
    EXPECT_EQ(std::get<0>(second.reports[0]), PeerSyncStage::comparing);
    EXPECT_EQ(std::get<0>(second.reports[1]), PeerSyncStage::done);
}

TEST(PeerExchange, ApplyWritesOnlyNewerRowsQueuesDirtyOnesAndSkipsOrphans) {
    PeerDevice device;
    device.clients(1, QStringLiteral("c"), QStringLiteral("2026-03-01T10:00:00.000"));
    PeerRepository& repo = device.peer();
    const auto row = [](const QString& table, const QString& id, const QString& stamp, Json data,
                        bool dirty = false) {
        PeerRow peerRow;
        peerRow.table = table;
        peerRow.id = id;
        peerRow.updatedAt = stamp;
        peerRow.rev = 3;
        peerRow.dirty = dirty;
        data["id"] = id.toStdString();
        data["created_at"] = stamp.toStdString();
        data["updated_at"] = stamp.toStdString();
        data["org_id"] = test::kPeerOrg.toStdString();  // every row names the organisation of the exchange
        peerRow.data = std::move(data);
        return peerRow;
    };
    const QString same = QStringLiteral("2026-03-01T10:00:00.000");
    const QString later = QStringLiteral("2026-03-05T10:00:00.000");
    // Equal stamps are not written.
    EXPECT_EQ(repo.applyRows({row("clients", "c-00000", same, {{"name", "changed"}})}), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE name = 'changed'"), 0);
    // A newer dirty deletion is written and queued as a delete; a true becomes 1; unknown columns drop.
    EXPECT_EQ(repo.applyRows({row(
                  "clients", "c-00000", later,
                  {{"name", "newer"}, {"deleted_at", later.toStdString()}, {"no_such_column", 1}}, true)}),
              1);
    EXPECT_EQ(
        device.count("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = 'c-00000' AND operation = 'delete'"),
        1);
    // A photo whose document is not here is skipped and offered again later.
    EXPECT_EQ(repo.applyRows({row("document_photos", "p1", later, {{"document_id", "nowhere"}})}), 0);
    device.document(QStringLiteral("d1"));
    EXPECT_EQ(repo.applyRows({row("document_photos", "p1", later, {{"document_id", "d1"}})}), 1);
    // A new generated file waits for its file: empty path, "remote".
    const QByteArray pdf = test::bytesOf(7);
    const QString hash = sha256OfBytes(pdf);
    EXPECT_EQ(repo.applyRows({row("generated_files", "g1", later,
                                  {{"document_id", "d1"},
                                   {"file_type", "pdf"},
                                   {"file_name", "a.pdf"},
                                   {"content_hash", hash.toStdString()},
                                   {"file_path", "/etc/passwd"}})}),
              1);
    EXPECT_EQ(device.db()->queryValue("SELECT file_path FROM generated_files WHERE id = 'g1'").toText(),
              QString(""));
    EXPECT_EQ(device.db()->queryValue("SELECT blob_status FROM generated_files WHERE id = 'g1'").toText(),
              QStringLiteral("remote"));
    repo.storeBlob(hash, pdf);
    EXPECT_EQ(device.db()->queryValue("SELECT file_path FROM generated_files WHERE id = 'g1'").toText(),
              QStringLiteral("sync_blobs/") + hash);
}

TEST(PeerExchange, RowsFromALyingPeerNeverReachSqlOrPathsOutside) {
    PeerDevice device;
    device.document(QStringLiteral("d1"));
    const QString later = QStringLiteral("2026-03-05T10:00:00.000");
    std::vector<PeerRow> rows;
    for (const QString& table : {QStringLiteral("app_settings"), QStringLiteral("sync_outbox"),
                                 QStringLiteral("x\"; DROP TABLE documents; --")}) {
        PeerRow bad;
        bad.table = table;
        bad.id = QStringLiteral("k");
        bad.updatedAt = later;
        bad.data = Json{{"id", "k"}, {"key", "sync_org_id"}, {"value", "evil"}};
        rows.push_back(bad);
    }
    PeerRow foreign;
    foreign.table = QStringLiteral("clients");
    foreign.id = QStringLiteral("foreign");
    foreign.updatedAt = later;
    foreign.data = Json{{"id", "foreign"}, {"name", "x"}, {"org_id", "org-2"}};
    rows.push_back(foreign);
    for (const char* path : {"/etc/passwd", "../../x"}) {
        PeerRow photo;
        photo.table = QStringLiteral("document_photos");
        photo.id = QString::fromLatin1(path).replace('/', '_');
        photo.updatedAt = later;
        photo.data = Json{{"document_id", "d1"},
                          {"org_id", "org-1"},
                          {"created_at", "x"},
                          {"updated_at", "x"},
                          {"optimized_path", path},
                          {"annotated_path", path}};
        rows.push_back(photo);
    }
    PeerRow company;
    company.table = QStringLiteral("companies");
    company.id = QStringLiteral("co");
    company.updatedAt = later;
    company.data = Json{{"id", "co"},        {"name", "Компания"}, {"created_at", "x"},
                        {"updated_at", "x"}, {"is_active", 1},     {"logo_path", "logos/a.png"},
                        {"org_id", "org-1"}};
    rows.push_back(company);

    EXPECT_EQ(device.peer().applyRows(rows), 3);  // two photos and the company
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents"), 1);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM app_settings WHERE value = 'evil'"), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'foreign'"), 0);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM document_photos WHERE optimized_path IS NULL AND "
                           "annotated_path IS NULL"),
              2);
    EXPECT_EQ(device.count("SELECT is_active FROM companies WHERE id = 'co'"), 0);
    EXPECT_EQ(device.db()->queryValue("SELECT logo_path FROM companies WHERE id = 'co'").toText(),
              QStringLiteral("logos/a.png"));

    // Files: only a content hash names a blob, and only bytes with that hash are kept.
    for (const QString& hash :
         {QStringLiteral("../x"), QStringLiteral("a/b"), QString(64, QLatin1Char('A'))}) {
        EXPECT_THROW(device.peer().storeBlob(hash, "x"), ArgumentError);
    }
    const QString hash = sha256OfBytes("right");
    EXPECT_THROW(device.peer().storeBlob(hash, "wrong"), FormatError);
    EXPECT_FALSE(QFile::exists(device.paths().root() + "/sync_blobs/" + hash));
    EXPECT_EQ(QDir(device.paths().root() + "/sync_blobs").entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// The host goes away while the rows it sent are written: what was written stays, the next run completes.
TEST(PeerExchange, AHostStoppedMidExchangeKeepsWhatWasWrittenAndTheNextRunCompletes) {
    PeerDevice here;
    PeerDevice there;
    there.clients(450, QStringLiteral("b"));
    auto host = there.host();
    const auto client = test::pairedClient(*host);
    int chunks = 0;
    try {
        PeerSyncService(here.peer()).syncWith(*client, [&](PeerSyncStage stage, int, int) {
            if (stage == PeerSyncStage::receiving && ++chunks == 2) {
                host->stop();
            }
        });
        ADD_FAILURE() << "the exchange went on without its host";
    } catch (const std::exception& error) {
        EXPECT_EQ(
            peerReadableError(std::current_exception()),
            QStringLiteral("Не удалось соединиться. Проверьте адрес и что оба устройства в одной сети."))
            << error.what();
    }
    // Every row came before any was written (they were counted first): what was received is written.
    EXPECT_EQ(here.count("SELECT COUNT(*) FROM clients"), 450);
    host->start();
    exchange(here, *host);
    EXPECT_EQ(here.count("SELECT COUNT(*) FROM clients"), 450);
    EXPECT_TRUE(test::sameManifests(here.peer().manifest(), there.peer().manifest()));
}

TEST(PeerExchange, FilesWithWrongBytesAreSkippedAndLogged) {
    PeerDevice here;
    PeerDevice there;
    here.document(QStringLiteral("d1"));
    there.document(QStringLiteral("d1"));
    const QByteArray truth = test::bytesOf(3);
    const QString hash = there.photo(QStringLiteral("d1"), QStringLiteral("p1"), truth);
    // This device knows the row but not the file.
    test::insertRow(*here.db(), "document_photos",
                    {{"id", "p1"},
                     {"document_id", "d1"},
                     {"content_hash", hash},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
    // The other device's file is replaced by other bytes under the same name.
    QFile file(there.paths().root() + "/documents/d1/p1.jpg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a lie");
    file.close();
    auto host = there.host();
    // The host serves only bytes that hash to the name: the file is simply not there.
    EXPECT_FALSE(there.peer().blobFile(hash).has_value());
    const PeerSyncSummary summary = exchange(here, *host);
    EXPECT_EQ(summary.filesIn, 0);
    EXPECT_FALSE(QFile::exists(here.paths().root() + "/sync_blobs/" + hash));
}

// The host answers which files it lacks from the hashes it knows (taken when a file was written or first
// read), also after a restart; a file replaced since then counts by its new content.
TEST(PeerExchange, TheMissingFilesAnswerReadsNoFileAgainAndFollowsAReplacedFile) {
    PeerDevice there;
    there.document(QStringLiteral("d1"));
    const QByteArray bytes = test::bytesOf(7);
    const QString hash = there.photo(QStringLiteral("d1"), QStringLiteral("p1"), bytes);
    const QString absent = sha256OfBytes("a file nobody has");
    EXPECT_EQ(there.peer().blobsNotHere({hash, absent}), QStringList{absent});

    there.reopen();
    {
        auto host = there.host();
        const auto client = test::pairedClient(*host);
        EXPECT_EQ(client->blobsMissingThere({hash, absent}), QSet<QString>{absent});
        EXPECT_EQ(there.paths().fileHashes().filesRead(), 0) << "the restarted host read a file to answer";

        // Other bytes of the same size under the same name and time (written aside and renamed over it).
        const QString file = there.paths().root() + "/documents/d1/p1.jpg";
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
        const QString aside = there.paths().root() + "/documents/d1/aside";
        QFile replacement(aside);
        ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
        replacement.write(test::bytesOf(8, static_cast<int>(bytes.size())));
        replacement.close();
        const timespec times[2] = {before.st_mtim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(aside).constData(), times, 0), 0);
        ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(file).constData()), 0);

        EXPECT_EQ(client->blobsMissingThere({hash, absent}), (QSet<QString>{hash, absent}));
    }
}

}  // namespace
}  // namespace tobrin
