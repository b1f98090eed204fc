// File blobs against the local sync server, and the re-linking of PDF paths.

#include <QDir>
#include <QFileInfo>

#include <future>

#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "features/sync/application/document_pdf_linker.h"
#include "features/sync/application/sync_blob_service.h"
#include "support/test_wait.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

class SyncBlobTest : public ::testing::Test {
  protected:
    SyncBlobTest() : account(server.registerOrganisation("ООО Север", "admin@example.org")) {
        device.signIn(server, account);
        test::insertRow(*device.db(), "documents",
                        {{"id", "d1"},
                         {"document_type", "defect_report"},
                         {"document_number", "1"},
                         {"status", "draft"},
                         {"language", "ru"},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
        server.clearRequests();
    }

    SyncApiClient client() const {
        return SyncApiClient(server.baseUrl(), account.token,
                             SyncApiTimeouts{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500),
                                             std::chrono::milliseconds(1000)});
    }
    std::unique_ptr<SyncBlobService> blobs() {
        api = std::make_unique<SyncApiClient>(client());
        return std::make_unique<SyncBlobService>(device.core->database(), *api, device.paths(),
                                                 device.repos().clock(),
                                                 [this](const QString& line) { logged << line; });
    }
    // A photo row with a file of `bytes` at `relative` (no file when relative is empty).
    QString photo(const QString& id, const QByteArray& bytes, const QString& relative,
                  const QString& status = "local", std::optional<QString> hash = std::nullopt) {
        if (!relative.isEmpty() && !relative.startsWith('/')) {
            device.dir.writeFile(relative, bytes);
        }
        test::insertRow(*device.db(), "document_photos",
                        {{"id", id},
                         {"document_id", "d1"},
                         {"original_path", relative.isEmpty() ? SqlValue() : SqlValue(relative)},
                         {"content_hash", hash.value_or(sha256OfBytes(bytes))},
                         {"blob_status", status},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
        return hash.value_or(sha256OfBytes(bytes));
    }
    QString status(const QString& id) {
        return device.db()->queryValue("SELECT blob_status FROM document_photos WHERE id = ?", {id}).toText();
    }
    QString path(const QString& id) {
        return device.db()
            ->queryValue("SELECT original_path FROM document_photos WHERE id = ?", {id})
            .toText();
    }

    LocalSyncServer server;
    LocalSyncServer::Account account;
    SyncDevice device;
    std::unique_ptr<SyncApiClient> api;
    QStringList logged;
};

TEST_F(SyncBlobTest, UploadSendsWhatTheServerLacksAndSkipsMissingAndChangedFiles) {
    photo("sent", "first bytes", "documents/d1/a.jpg");
    const QString known = photo("known", "known bytes", "documents/d1/b.jpg");
    client().putBlob(known, "known bytes");
    photo("changed", "original", "documents/d1/c.jpg");
    device.dir.writeFile("documents/d1/c.jpg", "edited afterwards");
    photo("nofile", "never written", "");
    photo("outside", QByteArray(), "/etc/hosts", "local",
          sha256OfFile("/etc/hosts").value_or(QString(64, 'a')));
    server.clearRequests();

    std::vector<std::pair<int, int>> progress;
    auto service = blobs();
    EXPECT_EQ(service->uploadPending([&](int done, int total) { progress.emplace_back(done, total); }), 2);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    EXPECT_EQ(test::requestsOf(server, "PUT /blobs/{hash}"), 1);
    EXPECT_EQ(status("sent"), "uploaded");
    EXPECT_EQ(status("known"), "uploaded");
    EXPECT_EQ(status("changed"), "local");
    EXPECT_EQ(status("nofile"), "local");
    EXPECT_EQ(status("outside"), "local");
    // No file with the row's content here: changed afterwards, never written, outside the documents folder
    // (not read).
    EXPECT_EQ(service->report().missing, 3);

    // Rows already uploaded under their hash are neither read nor asked about again.
    server.clearRequests();
    progress.clear();
    EXPECT_EQ(blobs()->uploadPending([&](int done, int total) { progress.emplace_back(done, total); }), 0);
    EXPECT_EQ(progress.front(), std::make_pair(0, 3));
    EXPECT_EQ(test::requestsOf(server, "HEAD /blobs/{hash}"), 0);
}

TEST_F(SyncBlobTest, AFileFailingAloneIsSkippedAndThreeInARowStopTheRun) {
    for (int i = 0; i < 4; ++i) {
        photo(QStringLiteral("p%1").arg(i), QByteArray("bytes ") + QByteArray::number(i),
              QStringLiteral("documents/d1/%1.jpg").arg(i));
    }
    server.addFault(test::failWith("PUT /blobs/{hash}", 1, 500));
    auto service = blobs();
    EXPECT_EQ(service->uploadPending(), 3);
    EXPECT_EQ(service->report().failed, 1);
    EXPECT_EQ(status("p0"), "local");

    server.clearFaults();
    server.addFault(test::failWith("HEAD /blobs/{hash}", 0, 503));
    for (int i = 4; i < 8; ++i) {
        photo(QStringLiteral("p%1").arg(i), QByteArray("more ") + QByteArray::number(i),
              QStringLiteral("documents/d1/%1.jpg").arg(i));
    }
    auto stopping = blobs();
    EXPECT_THROW(stopping->uploadPending(), SyncApiException);
    EXPECT_EQ(stopping->report().failed, 3);

    server.clearFaults();
    server.addFault(test::failWith("HEAD /blobs/{hash}", 1, 401));
    auto denied = blobs();
    EXPECT_THROW(denied->uploadPending(), SyncApiException);
    EXPECT_EQ(denied->report().failed, 0);
}

TEST_F(SyncBlobTest, DownloadWritesEachHashOnceChecksTheBytesAndSkipsWhatTheServerLacks) {
    const QByteArray bytes = "photo from another device";
    const QString hash = sha256OfBytes(bytes);
    client().putBlob(hash, bytes);
    photo("twin1", bytes, "", "remote", hash);
    photo("twin2", bytes, "", "remote", hash);
    photo("gone", "missing on the server", "", "remote");
    photo("uploaded-missing", bytes, "documents/d1/lost.jpg", "uploaded", hash);
    QFile::remove(device.dir.filePath("documents/d1/lost.jpg"));
    photo("present", "here already", "documents/d1/here.jpg", "remote");
    server.clearRequests();

    auto service = blobs();
    EXPECT_EQ(service->downloadMissing(), 3);
    EXPECT_EQ(service->report().notFound, 1);
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 2);  // the twins share one fetch
    for (const char* id : {"twin1", "twin2", "uploaded-missing"}) {
        EXPECT_EQ(path(id), "sync_blobs/" + hash) << id;
        EXPECT_EQ(status(id), "uploaded") << id;
    }
    EXPECT_EQ(status("gone"), "remote");
    EXPECT_TRUE(path("gone").isEmpty());
    EXPECT_EQ(path("present"), "documents/d1/here.jpg");
    EXPECT_EQ(device.dir.readFile("sync_blobs/" + hash), bytes);
}

// Files are fetched a few at once, and a file that is slow to come does not hold up the ones after it: while
// the first one's answer waits on the server, every other one arrives (more than the transfers at once).
// Every row still ends as one fetch after another would leave it: a 500 counted and skipped alone, a 404
// skipped, three failures in a row stop the run, the rest stored and marked, and nothing half-written or
// fetched ahead for nothing stays in the blob folder.
TEST_F(SyncBlobTest, SeveralFilesAreInFlightAndEachRowEndsAsOneFetchAfterAnotherWouldLeaveIt) {
    using namespace std::chrono_literals;
    const auto remotePhotos = [&](const QString& prefix, std::optional<int> absent) {
        std::vector<QString> hashes;
        for (int i = 0; i < 6; ++i) {
            const QByteArray bytes = (prefix + QStringLiteral(" photo %1").arg(i)).toUtf8();
            if (i != absent) {
                client().putBlob(sha256OfBytes(bytes), bytes);
            }
            hashes.push_back(photo(prefix + QString::number(i), bytes, "", "remote"));
        }
        return hashes;
    };
    const auto failing = [](const QString& hash) {
        server::Fault fault = test::failWith("GET /blobs/{hash}", 0, 500);
        fault.parameter = hash.toStdString();
        return fault;
    };
    const QString blobFolder = device.dir.filePath("sync_blobs");
    const SyncApiClient patient(server.baseUrl(), account.token, SyncApiTimeouts{60s, 60s, 60s});

    static_assert(SyncBlobService::kFetchesAtOnce < 5 && SyncBlobService::kFilesAhead >= 6);
    const std::vector<QString> p = remotePhotos("p", 4);
    server::Fault hold;
    hold.route = "GET /blobs/{hash}";
    hold.parameter = p[0].toStdString();
    hold.hold = true;
    server.addFault(hold);
    server.addFault(failing(p[2]));
    server.clearRequests();
    SyncBlobService first(device.core->database(), patient, device.paths(), device.repos().clock());
    auto run = std::async(std::launch::async, [&] { return first.downloadMissing(); });
    EXPECT_TRUE(test::waitUntil(
        [&] { return server.heldCount() == 1 && test::requestsOf(server, "GET /blobs/{hash}") == 5; },
        30000));
    server.releaseHeld();
    ASSERT_EQ(run.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(run.get(), 4);
    EXPECT_EQ(first.report().failed, 1);
    EXPECT_EQ(first.report().notFound, 1);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(status(QStringLiteral("p%1").arg(i)), i == 2 || i == 4 ? "remote" : "uploaded") << i;
    }
    QStringList stored{p[0], p[1], p[3], p[5]};
    stored.sort();
    EXPECT_EQ(QDir(blobFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name), stored);

    // The next run fetches the file that failed; three failures in a row then stop it at the third, the
    // rows after it keep waiting and what was fetched ahead for them is dropped.
    server.clearFaults();
    const std::vector<QString> q = remotePhotos("q", std::nullopt);
    for (int i = 1; i <= 3; ++i) {
        server.addFault(failing(q[static_cast<size_t>(i)]));
    }
    SyncBlobService second(device.core->database(), patient, device.paths(), device.repos().clock());
    EXPECT_THROW(second.downloadMissing(), SyncApiException);
    EXPECT_EQ(second.report().failed, 3);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(status(QStringLiteral("q%1").arg(i)), i == 0 ? "uploaded" : "remote") << i;
    }
    EXPECT_EQ(status("p2"), "uploaded");
    stored << p[2] << q[0];
    stored.sort();
    EXPECT_EQ(QDir(blobFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name), stored);
}

TEST_F(SyncBlobTest, FilesAreHashedAsTheyAreSentOrReceivedAndNeverReadAgainForIt) {
    const QString sent = photo("sent", "bytes sent from here", "documents/d1/a.jpg");
    const QByteArray received = "bytes from another device";
    const QString hash = sha256OfBytes(received);
    client().putBlob(hash, received);
    photo("received", received, "", "remote", hash);
    FileHashes& hashes = device.paths().fileHashes();

    auto service = blobs();
    EXPECT_EQ(service->uploadPending(), 1);
    EXPECT_EQ(service->downloadMissing(), 1);
    EXPECT_EQ(hashes.knownHash(device.dir.filePath("documents/d1/a.jpg")), sent);
    EXPECT_EQ(hashes.knownHash(device.dir.filePath("sync_blobs/" + hash)), hash);
    // Nothing was read a second time to be hashed, and what is known serves the next look.
    EXPECT_EQ(hashes.filesRead(), 0);
    EXPECT_TRUE(FileLocator(device.paths()).locate("d1", path("received"), hash));
    EXPECT_EQ(hashes.filesRead(), 0);

    // A file changed after it was sent is read again and its new content is what counts.
    device.dir.writeFile("documents/d1/a.jpg", "edited after it was sent");
    EXPECT_FALSE(FileLocator(device.paths()).locate("d1", path("sent"), sent));
    EXPECT_EQ(hashes.filesRead(), 1);
}

// A row already stored under its hash counts as present only while its file is reached without a symbolic
// link: a file or a folder replaced by a link to the same bytes outside is fetched again into the blob
// folder, also right after a row in the same folder was found present.
TEST_F(SyncBlobTest, AStoredFileBehindALinkIsNotTakenAsPresent) {
    const QByteArray bytes = "photo kept outside";
    const QString hash = sha256OfBytes(bytes);
    client().putBlob(hash, bytes);
    test::TempDocumentsDir outside;
    const QString kept = outside.writeFile("keep/x.jpg", bytes);
    device.dir.writeFile("documents/d1/photos/real.jpg", bytes);
    ASSERT_TRUE(QFile::link(kept, device.dir.filePath("documents/d1/photos/linked.jpg")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), device.dir.filePath("documents/d1/other")));
    for (const auto& [id, relative] : {std::pair{"real", "documents/d1/photos/real.jpg"},
                                       std::pair{"linked-file", "documents/d1/photos/linked.jpg"},
                                       std::pair{"linked-folder", "documents/d1/other/x.jpg"}}) {
        test::insertRow(*device.db(), "document_photos",
                        {{"id", id},
                         {"document_id", "d1"},
                         {"original_path", relative},
                         {"content_hash", hash},
                         {"blob_status", "uploaded"},
                         {"blob_key", hash},
                         {"created_at", "x"},
                         {"updated_at", "x"}});
    }
    server.clearRequests();

    EXPECT_EQ(blobs()->downloadMissing(), 2);
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 1);
    EXPECT_EQ(path("real"), "documents/d1/photos/real.jpg");
    EXPECT_EQ(path("linked-file"), "sync_blobs/" + hash);
    EXPECT_EQ(path("linked-folder"), "sync_blobs/" + hash);
    EXPECT_EQ(outside.readFile("keep/x.jpg"), bytes);
}

TEST_F(SyncBlobTest, WrongOrCutBytesLeaveNothingUnderTheHashAndTheRowForTheNextCycle) {
    const QByteArray bytes = "the real content of the photo";
    const QString hash = sha256OfBytes(bytes);
    client().putBlob(hash, bytes);
    photo("p", bytes, "", "remote", hash);
    const QString blobFolder = device.dir.filePath("sync_blobs");

    server::Fault wrong;
    wrong.route = "GET /blobs/{hash}";
    wrong.call = 1;
    wrong.rewrite = [](const std::string&) { return std::string("something else entirely"); };
    server.addFault(wrong);
    auto service = blobs();
    EXPECT_EQ(service->downloadMissing(), 0);
    EXPECT_EQ(service->report().mismatched, 1);
    EXPECT_TRUE(QDir(blobFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(status("p"), "remote");

    server.clearFaults();
    server::Fault cut;
    cut.route = "GET /blobs/{hash}";
    cut.call = 1;
    cut.cutAfterBytes = 5;
    server.addFault(cut);
    EXPECT_THROW(blobs()->downloadMissing(), TransportError);
    EXPECT_TRUE(QDir(blobFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(status("p"), "remote");

    server.clearFaults();
    EXPECT_EQ(blobs()->downloadMissing(), 1);
    EXPECT_EQ(QDir(blobFolder).entryList(QDir::Files | QDir::Hidden), QStringList{hash});
}

// A row uploaded under its current hash needs nothing: a download run looks at no more than its share of
// such rows, going on where the run before stopped, so a file that went from this disk comes back within a
// round of runs and an idle run does not look at every stored file. A row that waits for its file is
// fetched by the very next run, wherever the round stands.
TEST_F(SyncBlobTest, EachDownloadRunLooksAtItsShareOfStoredFilesAndARoundFindsEveryMissingOne) {
    constexpr int kShare = SyncBlobService::kPresenceLooksPerRun;
    constexpr int kStored = 2 * kShare + 20;
    QStringList ids;
    for (int i = 0; i < kStored; ++i) {
        const QByteArray bytes = QByteArray("stored photo ") + QByteArray::number(i);
        const QString hash = sha256OfBytes(bytes);
        client().putBlob(hash, bytes);
        const QString id = QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString relative = QStringLiteral("documents/d1/%1.jpg").arg(id);
        photo(id, bytes, relative, "uploaded");
        device.db()->execute("UPDATE document_photos SET blob_key = content_hash WHERE id = ?", {id});
        QFile::remove(device.dir.filePath(relative));  // gone from this disk since it was stored
        ids << id;
    }
    const QByteArray incoming = "photo from another device";
    client().putBlob(sha256OfBytes(incoming), incoming);

    int found = 0;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) {
            photo("arrived", incoming, "", "remote");  // received between two runs
        }
        const int downloaded = blobs()->downloadMissing();
        const int share = std::min(kShare, kStored - found);
        EXPECT_EQ(downloaded, share + (run == 1 ? 1 : 0));
        found += share;
        EXPECT_EQ(device.count("SELECT COUNT(*) FROM document_photos WHERE original_path LIKE 'sync_blobs/%' AND "
                               "id LIKE 's%'"),
                  found);
    }
    EXPECT_EQ(status("arrived"), "uploaded");
    for (const QString& id : ids) {
        EXPECT_TRUE(path(id).startsWith("sync_blobs/")) << id.toStdString();
    }
    // The round starts again: every file is here, nothing is fetched.
    server.clearRequests();
    EXPECT_EQ(blobs()->downloadMissing(), 0);
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 0);
}

// A run that stops part way loses nothing: the rows it did not reach still wait (an upload's "local" rows,
// a download's "remote" ones), and the stored files it was to look at are looked at by the next run.
TEST_F(SyncBlobTest, ARunThatStopsPartWayLeavesItsRowsAndItsShareOfLooksForTheNextRun) {
    for (int i = 0; i < 4; ++i) {
        photo(QStringLiteral("up%1").arg(i), QByteArray("sent from here ") + QByteArray::number(i),
              QStringLiteral("documents/d1/up%1.jpg").arg(i));
    }
    server.addFault(test::failWith("HEAD /blobs/{hash}", 0, 503));
    EXPECT_THROW(blobs()->uploadPending(), SyncApiException);
    server.clearFaults();
    EXPECT_EQ(blobs()->uploadPending(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(status(QStringLiteral("up%1").arg(i)), "uploaded");
    }

    // A stored file gone from this disk, first in a run's share of looks at stored files, and more
    // stored files than a share after it; the run stops on the rows it fetches before it gets to them.
    for (int i = 0; i < SyncBlobService::kPresenceLooksPerRun; ++i) {
        const QString id = QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
        photo(id, id.toUtf8(), QStringLiteral("documents/d1/%1.jpg").arg(id), "uploaded");
    }
    device.db()->execute("UPDATE document_photos SET blob_key = content_hash WHERE blob_status = 'uploaded'");
    const QByteArray lost = "stored, then lost here";
    const QString lostHash = sha256OfBytes(lost);
    client().putBlob(lostHash, lost);
    photo("lost", lost, "documents/d1/lost.jpg", "uploaded");
    device.db()->execute("UPDATE document_photos SET blob_key = content_hash WHERE id = 'lost'");
    QFile::remove(device.dir.filePath("documents/d1/lost.jpg"));
    for (int i = 0; i < 3; ++i) {
        const QByteArray bytes = QByteArray("from elsewhere ") + QByteArray::number(i);
        client().putBlob(sha256OfBytes(bytes), bytes);
        photo(QStringLiteral("down%1").arg(i), bytes, "", "remote");
    }
    server.addFault(test::failWith("GET /blobs/{hash}", 0, 500));
    auto stopped = blobs();
    EXPECT_THROW(stopped->downloadMissing(), SyncApiException);
    EXPECT_EQ(stopped->report().failed, 3);
    EXPECT_EQ(status("down0"), "remote");
    EXPECT_EQ(path("lost"), "documents/d1/lost.jpg");

    server.clearFaults();
    EXPECT_EQ(blobs()->downloadMissing(), 4);
    EXPECT_EQ(path("lost"), "sync_blobs/" + lostHash);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(status(QStringLiteral("down%1").arg(i)), "uploaded");
    }
}

TEST_F(SyncBlobTest, PdfPathsPointAtEachDocumentsNewestPdfWhenItsFileIsHere) {
    struct File {
        const char* id;
        const char* document;
        const char* type;
        const char* path;
        const char* created;
        bool exists;
        const char* deleted;
    };
    struct Document {
        const char* id;
        const char* pdfPath;  // null: none
        bool pdfExists;
        const char* deleted;
        const char* expected;  // null: unchanged
    };
    const Document documents[] = {
        {"older-link", "generated/older-link/old.pdf", true, nullptr, "generated/older-link/newer.pdf"},
        {"keeps", "generated/keeps/newest.pdf", true, nullptr, nullptr},
        {"tie", nullptr, false, nullptr, "generated/tie/t2.pdf"},
        {"newest", "", false, nullptr, "generated/newest/new.pdf"},
        {"newest-missing", nullptr, false, nullptr, nullptr},
        {"gone", nullptr, false, "2026", nullptr},
        {"other-type", nullptr, false, nullptr, nullptr},
        {"deleted-file", "generated/deleted-file/none.pdf", false, nullptr, nullptr},
    };
    const File files[] = {
        {"g0", "older-link", "pdf", "generated/older-link/old.pdf", "2026-03-01", true, nullptr},
        {"g1", "older-link", "pdf", "generated/older-link/newer.pdf", "2026-03-02", true, nullptr},
        {"k1", "keeps", "pdf", "generated/keeps/older.pdf", "2026-03-01", true, nullptr},
        {"k2", "keeps", "pdf", "generated/keeps/newest.pdf", "2026-03-02", true, nullptr},
        // Generated at the same time on two devices: every device takes the same one, by id.
        {"t2", "tie", "pdf", "generated/tie/t2.pdf", "2026-03-02", true, nullptr},
        {"t1", "tie", "pdf", "generated/tie/t1.pdf", "2026-03-02", true, nullptr},
        {"g2", "newest", "pdf", "generated/newest/old.pdf", "2026-03-01", true, nullptr},
        {"g3", "newest", "pdf", "generated/newest/new.pdf", "2026-03-02", true, nullptr},
        {"g4", "newest-missing", "pdf", "generated/newest-missing/old.pdf", "2026-03-01", true, nullptr},
        {"g5", "newest-missing", "pdf", "generated/newest-missing/new.pdf", "2026-03-02", false, nullptr},
        {"g6", "gone", "pdf", "generated/gone/a.pdf", "2026-03-02", true, nullptr},
        {"g7", "other-type", "xlsx", "generated/other-type/a.xlsx", "2026-03-02", true, nullptr},
        {"g8", "deleted-file", "pdf", "generated/deleted-file/a.pdf", "2026-03-02", true, "2026"},
    };
    for (const Document& d : documents) {
        if (d.pdfExists) {
            device.dir.writeFile(d.pdfPath, "%PDF");
        }
        test::insertRow(*device.db(), "documents",
                        {{"id", d.id},
                         {"document_type", "defect_report"},
                         {"document_number", "1"},
                         {"status", "draft"},
                         {"language", "ru"},
                         {"created_at", "x"},
                         {"updated_at", "x"},
                         {"pdf_path", d.pdfPath},
                         {"deleted_at", d.deleted},
                         {"dirty", 0}});
    }
    for (const File& f : files) {
        if (f.exists) {
            device.dir.writeFile(f.path, "%PDF");
        }
        test::insertRow(*device.db(), "generated_files",
                        {{"id", f.id},
                         {"document_id", f.document},
                         {"file_type", f.type},
                         {"file_path", f.path},
                         {"created_at", f.created},
                         {"updated_at", "x"},
                         {"deleted_at", f.deleted}});
    }
    EXPECT_EQ(linkPdfsFor(device.core->database(), device.paths()), 3);
    for (const Document& d : documents) {
        const SqlValue now = device.db()->queryValue("SELECT pdf_path FROM documents WHERE id = ?", {d.id});
        const SqlValue expected =
            d.expected ? SqlValue(d.expected) : (d.pdfPath ? SqlValue(d.pdfPath) : SqlValue());
        EXPECT_EQ(now, expected) << d.id;
    }
    EXPECT_EQ(
        device.count("SELECT COUNT(*) FROM documents WHERE id != 'd1' AND (dirty = 1 OR updated_at != 'x')"),
        0);
    EXPECT_EQ(device.outboxCount(), 0);
    EXPECT_EQ(linkPdfsFor(device.core->database(), device.paths()), 0);
}

}  // namespace
}  // namespace tobrin
