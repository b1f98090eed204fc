// The files of the rows received from a host come in while later rows still arrive: each file only for a
// row written here, and an exchange that stops half-way leaves written rows whole, kept files whole and no
// file fetched ahead of the stop.
#include "peer_sync_fixture.h"

#include <QDirIterator>

namespace tobrin {
namespace {

using test::PeerDevice;

constexpr int kDocuments = 6;
constexpr int kPhotosPerDocument = 4;
constexpr size_t kKeysPerRequest = 5;

// The host's device: documents with photos, each photo a file of its own.
void fill(PeerDevice& there) {
    for (int d = 0; d < kDocuments; ++d) {
        const QString document = QStringLiteral("d%1").arg(d);
        there.document(document);
        for (int p = 0; p < kPhotosPerDocument; ++p) {
            there.photo(document, QStringLiteral("%1-p%2").arg(document).arg(p),
                        test::bytesOf(d * kPhotosPerDocument + p, 40 * 1024));
        }
    }
}

// Every file in the blob folder: its name, and whether its bytes have that hash.
std::map<QString, bool> blobFolder(const PeerDevice& device) {
    std::map<QString, bool> files;
    QDirIterator it(device.paths().root() + "/sync_blobs", QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const bool readable = file.open(QIODevice::ReadOnly);
        files[it.fileName()] = readable && sha256OfBytes(file.readAll()) == it.fileName();
    }
    return files;
}

// The content hashes of the photo rows here that are not deleted.
QSet<QString> photoHashes(const PeerDevice& device) {
    QSet<QString> hashes;
    for (const SqlRow& row : device.db()->query("SELECT content_hash FROM document_photos WHERE deleted_at "
                                                "IS NULL AND content_hash IS NOT NULL")) {
        hashes.insert(row.value("content_hash").toText());
    }
    return hashes;
}

// A device paired with a host over another one that holds the documents; the rows are asked for a few at
// a time.
struct Exchange {
    PeerDevice here;
    PeerDevice there;
    std::unique_ptr<PeerHost> host;
    std::unique_ptr<PeerClient> client;
    PeerSyncService service{here.peer()};

    Exchange() {
        test::alignBuiltInRows(*here.db());
        test::alignBuiltInRows(*there.db());
        fill(there);
        host = there.host();
        client = test::pairedClient(*host);
        service.setKeysPerRequest(kKeysPerRequest);
    }
};

// After each slice of rows the files of the slice before it are kept: the files come in while rows still
// arrive, not after the last of them.
TEST(PeerFilesWithRows, TheFilesOfWrittenRowsAreKeptWhileLaterRowsStillArrive) {
    Exchange exchange;
    PeerDevice& here = exchange.here;
    PeerSyncSummary sofar;
    struct Seen {
        int photoRows;  // photo rows here when the slice was reported
        int files;      // files kept by then
    };
    std::vector<Seen> slices;
    const PeerSyncSummary summary = exchange.service.syncWith(
        *exchange.client,
        [&](PeerSyncStage stage, int, int) {
            if (stage == PeerSyncStage::receiving) {
                slices.push_back(Seen{static_cast<int>(here.count("SELECT COUNT(*) FROM document_photos")),
                                      sofar.filesIn});
            }
        },
        {}, &sofar);

    constexpr int kPhotos = kDocuments * kPhotosPerDocument;
    EXPECT_EQ(summary.filesIn, kPhotos);
    ASSERT_GE(slices.size(), static_cast<size_t>(kPhotos / kKeysPerRequest));
    // Every photo row of the slices before each one has its file by then; the slices before the last
    // brought the files of all but the last slice's photos.
    for (size_t slice = 1; slice < slices.size(); ++slice) {
        EXPECT_GE(slices[slice].files, slices[slice - 1].photoRows) << "slice " << slice;
        EXPECT_LE(slices[slice].files, slices[slice].photoRows) << "slice " << slice;
    }
    EXPECT_GE(slices.back().files, kPhotos - static_cast<int>(kKeysPerRequest));
    // Every file is where its rows find it, and nothing else is in the blob folder.
    const std::map<QString, bool> files = blobFolder(here);
    EXPECT_EQ(files.size(), static_cast<size_t>(kPhotos));
    for (const auto& [name, whole] : files) {
        EXPECT_TRUE(whole) << name.toStdString();
    }
    for (const auto& [row, bytes] : test::referencedFiles(here)) {
        EXPECT_NE(bytes, "<none>") << row;
    }
    EXPECT_TRUE(here.peer().missingBlobs().isEmpty());
}

// The host goes away after a given slice of rows, while files are on their way: the rows written stay
// whole, the files kept are whole and each is named by a written row, nothing fetched ahead is left in the
// blob folder, and the next exchange brings the rest.
TEST(PeerFilesWithRows, AnExchangeStoppedHalfWayLeavesNoStrayFileAndTheNextOneCompletes) {
    const struct {
        const char* name;
        int stopAfterSlice;
    } cases[] = {{"the first photos", 3}, {"half-way", 5}, {"the last slice", -1}};
    for (const auto& stop : cases) {
        SCOPED_TRACE(stop.name);
        Exchange exchange;
        PeerDevice& here = exchange.here;
        PeerHost& host = *exchange.host;
        PeerSyncSummary sofar;
        int slice = 0;
        EXPECT_ANY_THROW(exchange.service.syncWith(
            *exchange.client,
            [&](PeerSyncStage stage, int done, int total) {
                if (stage == PeerSyncStage::receiving &&
                    (++slice == stop.stopAfterSlice || (stop.stopAfterSlice < 0 && done == total))) {
                    host.stop();
                }
            },
            {}, &sofar));

        // Rows are written whole, each photo with its document.
        EXPECT_EQ(here.count("SELECT COUNT(*) FROM document_photos WHERE document_id NOT IN "
                             "(SELECT id FROM documents)"),
                  0);
        // The rows were all received and counted before any was written; their writing goes on from what
        // was received, and stops where a file of theirs cannot be had.
        const QSet<QString> named = photoHashes(here);
        EXPECT_LE(sofar.filesIn, named.size());
        if (stop.stopAfterSlice != 3) {
            EXPECT_GT(sofar.filesIn, 0);  // the files of the slices before the stop came in
        }
        const std::map<QString, bool> files = blobFolder(here);
        EXPECT_EQ(files.size(), static_cast<size_t>(sofar.filesIn));
        for (const auto& [name, whole] : files) {
            EXPECT_TRUE(whole) << name.toStdString();  // no temporary file, no half file
            EXPECT_TRUE(named.contains(name)) << name.toStdString() << " is named by no row here";
        }

        host.start();
        const auto again = test::pairedClient(host);
        PeerSyncService(here.peer()).syncWith(*again, {});
        EXPECT_TRUE(test::sameManifests(here.peer().manifest(), exchange.there.peer().manifest()));
        EXPECT_EQ(blobFolder(here).size(), static_cast<size_t>(kDocuments * kPhotosPerDocument));
        EXPECT_TRUE(here.peer().missingBlobs().isEmpty());
    }
}

// A received row that gives way to the newer one here names no file here: its file is never fetched, and
// the file of the row here goes the other way.
TEST(PeerFilesWithRows, ARowThatGivesWayHereFetchesNoFile) {
    PeerDevice here;
    PeerDevice there;
    test::alignBuiltInRows(*here.db());
    test::alignBuiltInRows(*there.db());
    here.document(QStringLiteral("d1"));
    there.document(QStringLiteral("d1"));
    const QString kept = here.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1),
                                    QStringLiteral("2026-03-02T10:00:00.000"));
    const QString older = there.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(2),
                                      QStringLiteral("2026-03-01T10:00:00.000"));
    std::mutex mutex;
    std::optional<PeerHostQuestion> asked;
    auto host = there.host({}, {}, [&](const PeerHostQuestion& question) {
        std::lock_guard lock(mutex);
        asked = question;
    });
    // The photo's file replaced there is asked about there first; its user allows it.
    EXPECT_THROW(PeerSyncService(here.peer()).syncWith(*test::pairedClient(*host), {}), PeerAskedThere);
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->losses.files, 1);
        host->allowChanges(*asked);
    }
    const auto client = test::pairedClient(*host);
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(*client, {});

    EXPECT_EQ(summary.filesIn, 0);
    EXPECT_EQ(summary.filesOut, 1);
    EXPECT_EQ(photoHashes(here), QSet<QString>{kept});
    EXPECT_FALSE(blobFolder(here).count(older));
    EXPECT_EQ(photoHashes(there), QSet<QString>{kept});
}

}  // namespace
}  // namespace tobrin
