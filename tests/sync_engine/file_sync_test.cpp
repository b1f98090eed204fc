// The files of documents between devices: found by their content wherever they came from, never taken
// when their bytes differ, never overwritten by a transfer that read an older row, fetched again when
// another device changed them, and sent again when the server lost them.

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include "core/database/database_connection.h"
#include "core/storage/content_hash.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/annotation_render_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/orphan_file_cleanup.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_error_text.h"
#include "support/manual_clock.h"
#include "support/pdf_reader.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// Makes documents with photos and signatures on one device, moves them through a local server and
// compares rows, bytes and printed PDFs on the others. The ids kept here let a test change or look
// up the same rows on whichever device it likes. The order of syncs matters throughout: the device
// holding a change goes first, so that the next one can pull it, and a change made by the last
// device of a round needs another round. Faults on the server and a movable clock open the rarer
// paths, and many tests end by checking that the devices converged.
struct MadeDocument {
    QString id;
    QString defect;
    QStringList photos;
    QString signature;
};

// The colour is the one thing that varies, so two signatures differ in content while keeping the
// same size and form.
QByteArray signaturePng(Qt::GlobalColor color) {
    QImage image(200, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(color, 4));
    painter.drawLine(10, 60, 190, 20);
    // Ends painting before the image is encoded, while the painter still holds it.
    painter.end();
    return test::encodeImage(image, "png");
}

// A defect report with `photos` photos of distinct patterns and an executor's signature.
MadeDocument makeDocument(SyncDevice& device, int photos, int seed = 0) {
    MadeDocument made;
    made.id = device.repos().documentCreation().create(DocumentType::defectReport);
    made.defect = device.repos().defects().save(made.id, QStringLiteral("Течь масла"), std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    for (int p = 0; p < photos; ++p) {
        // The pattern number is ten times the seed plus the index: seed 2 gives 20, 21 and so on.
        // Documents with different seeds share no photo as long as each has at most ten.
        const QString source = device.dir.writeFile(QStringLiteral("in/%1_%2.jpg").arg(seed).arg(p),
                                                    test::patternJpeg(seed * 10 + p));
        made.photos << device.repos().photos().addFromPath(made.defect, made.id, std::nullopt, std::nullopt,
                                                           source);
    }
    SignatureRepository::SaveRequest signature;
    signature.documentId = made.id;
    signature.personName = QStringLiteral("Иванов И. И.");
    signature.signatureType = QStringLiteral("executor");
    made.signature = device.repos().signatures().save(signature);
    // The row is saved first because the picture is attached to it by id.
    device.repos().signatures().saveImage(made.signature, signaturePng(Qt::blue));
    return made;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes of a row's file as the device's locator finds it ("" when it finds none).
QByteArray locatedBytes(const SyncDevice& device, const QString& table, const QString& id) {
    // The map is keyed by table and row id with one space between, as in "signatures" followed by
    // the id.
    return QByteArray::fromStdString(test::referencedFiles(device)[(table + " " + id).toStdString()]);
}

QByteArray pdfOf(SyncDevice& device, const QString& documentId) {
    // Generating also links the new file in the document's row, which is where the PDF test later
    // reads its path.
    return fileBytes(device.repos().pdfLifecycle().generate(documentId).filePath);
}

// The local sync server with one organisation, and devices signed in to its administrator's account.
class FileSync : public ::testing::Test {
  protected:
    // A new device, signed in; with `clock` null it runs on the system clock.
    SyncDevice& device(const Clock* clock = nullptr) {
        // Each device lives behind its own pointer, so references handed out earlier stay valid
        // when the vector grows.
        devices_.push_back(std::make_unique<SyncDevice>(clock));
        devices_.back()->signIn(server, account);
        return *devices_.back();
    }

    LocalSyncServer server;
    LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    test::ManualClock manualClock;  // for a device whose time the test moves

  private:
    // Declared last and so destroyed first: the devices go before the server they talk to and the
    // clock one of them may read.
    std::vector<std::unique_ptr<SyncDevice>> devices_;
};

TEST_F(FileSync, AReceivedDocumentPrintsTheSamePhotosAndSignatureAsOnTheDeviceThatMadeIt) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    const MadeDocument made = makeDocument(a, 3);
    const test::PdfReader printedOnA(pdfOf(a, made.id));
    // Makes sure there are photos to compare; two empty lists would be equal as well.
    ASSERT_GE(printedOnA.jpegStreams().size(), 3U);

    a.syncNow();
    EXPECT_EQ(b.syncNow().failedFiles, 0);
    const test::PdfReader printedOnB(pdfOf(b, made.id));
    EXPECT_EQ(printedOnB.imageCount(), printedOnA.imageCount());  // three photos and the signature
    EXPECT_EQ(printedOnB.jpegStreams(), printedOnA.jpegStreams());

    // B marks a received photo: the original is found, the copy is written into the document's folders.
    const auto copy = b.repos().photoAnnotationService().save(
        made.id, {PhotoAnnotationElement::rectangle("#FF0000", 0.1, 0.1, 0.5, 0.5)}, made.photos[0]);
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(FileLocator(b.paths()).isFilePlace(made.id, *copy));
    EXPECT_FALSE(FileLocator(b.paths()).isBlobFile(*copy));
    // B goes first so that its marks are on the server when A pulls.
    b.syncNow();
    a.syncNow();
    test::expectConverged(a, b);
}

// Whatever wrote a file row, the cycles that follow move its file: a row made or changed here is sent, one
// received (new or with other content) is fetched, and so are the rows of a restored backup and of work
// brought back after it was set aside. Each road ends with both devices holding every file.
TEST_F(FileSync, AFileRowWrittenByAnyRoadHasItsFileMovedByTheNextCycles) {
    // Each road only brings the rows into being; the syncs and checks that follow are the same for
    // all of them.
    struct Road {
        const char* name;
        std::function<void(SyncDevice& here, SyncDevice& other)> write;
    };
    const Road roads[] = {
        {"made here", [](SyncDevice& here, SyncDevice&) { makeDocument(here, 2, 1); }},
        {"replaced and signed again here",
         [](SyncDevice& here, SyncDevice& other) {
             // The first version reaches both devices before it is replaced, so the road tests a
             // change to a file already sent and not a first upload.
             const MadeDocument made = makeDocument(here, 1, 2);
             here.syncNow();
             other.syncNow();
             here.repos().photos().replace(made.id, made.photos[0],
                                           here.dir.writeFile("in/replaced.jpg", test::patternJpeg(21)));
             here.repos().signatures().saveImage(made.signature, signaturePng(Qt::green));
         }},
        {"received by a pull", [](SyncDevice&, SyncDevice& other) { makeDocument(other, 2, 3); }},
        {"changed on another device",
         [](SyncDevice& here, SyncDevice& other) {
             // Here too the first version is on both sides beforehand, so this device has to fetch
             // new content for a row whose old file it already holds.
             const MadeDocument made = makeDocument(here, 1, 4);
             here.syncNow();
             other.syncNow();
             other.repos().photos().replace(made.id, made.photos[0],
                                            other.dir.writeFile("in/replaced.jpg", test::patternJpeg(41)));
             other.repos().signatures().saveImage(made.signature, signaturePng(Qt::red));
             other.syncNow();
         }},
        {"restored from a backup",
         [](SyncDevice& here, SyncDevice&) {
             makeDocument(here, 2, 5);  // not sent before the backup
             const QString archive = here.repos().backupService().createBackup().path;
             // This sync comes after the backup, so the restored rows still say their files are
             // unsent although the server has them by now.
             here.syncNow();
             here.repos().restoreService().restore(archive);
             // The restore has replaced the data underneath, so state remembered from before is
             // dropped and the device opened again before it syncs.
             here.repos().forgetStateAfterRestore();
             here.reopen();
         }},
        {"brought back after it was set aside",
         [](SyncDevice& here, SyncDevice&) {
             makeDocument(here, 2, 6);
             const QString owner = here.repos().syncConfigStore().userId().value_or(QString());
             const SetAsideWork work(here.core->database(), here.paths(), here.repos().clock());
             const std::optional<QString> set = work.setAside(owner, std::nullopt, QStringLiteral("stamp"));
             ASSERT_TRUE(set.has_value());
             // Confirms that the rows really left; otherwise bringing them back would prove
             // nothing.
             ASSERT_EQ(here.count("SELECT COUNT(*) FROM document_photos"), 0);
             EXPECT_GT(work.bringBack(*set, owner, std::nullopt), 0);
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Every road gets two new devices, but on the same account and server, so later roads also
        // pull the documents of earlier ones. That is why the checks below compare counts with
        // each other and not with fixed numbers.
        SyncDevice& here = device();
        SyncDevice& other = device();
        road.write(here, other);
        EXPECT_EQ(here.syncNow().failedFiles, 0);
        EXPECT_EQ(other.syncNow().failedFiles, 0);
        // When the other device made the document, the first sync here ran before anything had
        // been sent, so a second one is needed to receive it.
        here.syncNow();
        for (SyncDevice* side : {&here, &other}) {
            // The two counts are equal exactly when no live photo is left unsent, unfetched or
            // pointing at a blob other than its own content.
            EXPECT_EQ(side->count("SELECT COUNT(*) FROM document_photos WHERE deleted_at IS NULL"),
                      side->count("SELECT COUNT(*) FROM document_photos WHERE deleted_at IS NULL AND "
                                  "blob_status = 'uploaded' AND blob_key = content_hash"));
            // A signature without a hash has no picture to move and is passed over. IS NOT also
            // catches a missing blob key, where <> would yield NULL and let the row slip through.
            EXPECT_EQ(side->count("SELECT COUNT(*) FROM signatures WHERE deleted_at IS NULL AND content_hash IS "
                                  "NOT NULL AND (blob_status <> 'uploaded' OR blob_key IS NOT content_hash)"),
                      0);
        }
        // Equal counts would also hold for empty tables, so at least one photo must exist.
        EXPECT_GT(here.count("SELECT COUNT(*) FROM document_photos"), 0);
        test::expectConverged(here, other);
    }
}

TEST_F(FileSync, APhotoReplacedWhileItsOldFileDownloadsKeepsTheReplacementAndReachesTheOtherDevice) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    const MadeDocument made = makeDocument(a, 1);
    a.syncNow();

    // The server holds back its answer to the first download, which leaves a gap in the middle of
    // the cycle where the row can be changed.
    server::Fault hold;
    hold.route = "GET /blobs/{hash}";
    hold.call = 1;
    hold.hold = true;
    server.addFault(hold);
    // Started without waiting, because the cycle cannot finish until the held answer is released.
    QFuture<SyncSummary> cycle = b.sync().syncNow();
    // Once the request is held, B has pulled the row and is waiting for its old file. Replacing
    // the photo any earlier could miss that moment.
    ASSERT_TRUE(test::waitUntil([&] { return server.heldCount() == 1; }, 30000));
    const QByteArray replacement = test::patternJpeg(77);
    b.repos().photos().replace(made.id, made.photos[0], b.dir.writeFile("in/new.jpg", replacement));
    // Read before the release, so it is the replacement's path and can show whether the finishing
    // download changed it.
    const QString stored =
        b.db()
            ->queryValue("SELECT original_path FROM document_photos WHERE id = ?", {made.photos[0]})
            .toText();
    server.releaseHeld();
    ASSERT_TRUE(test::waitForFuture(cycle, 60000));
    // Takes the result so that an exception thrown inside the cycle surfaces here.
    cycle.result();

    // The download did not write over the replacement: the row still names the new file, unsent.
    EXPECT_EQ(b.db()
                  ->queryValue("SELECT original_path FROM document_photos WHERE id = ?", {made.photos[0]})
                  .toText(),
              stored);
    // The status must still be local; had the download marked the row as uploaded, the replacement
    // would not be sent by the next cycle.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM document_photos WHERE id = ? AND blob_status = 'local'",
                      {made.photos[0]}),
              1);
    EXPECT_EQ(b.syncNow().uploaded, 1);
    a.syncNow();
    EXPECT_EQ(fileBytes(b.paths().resolve(stored)), locatedBytes(a, "document_photos", made.photos[0]));
    test::expectConverged(a, b);
}

TEST_F(FileSync, ASignatureSignedAgainOnAnotherDeviceReplacesTheOldPictureEverywhere) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    const MadeDocument made = makeDocument(a, 0);
    a.syncNow();
    b.syncNow();

    // B signs again; its file takes the same fixed name that A's old picture has on A.
    const QByteArray red = signaturePng(Qt::red);
    b.repos().signatures().saveImage(made.signature, red);
    // B sends the new signature before A asks for it.
    b.syncNow();
    a.syncNow();
    EXPECT_EQ(locatedBytes(a, "signatures", made.signature), red);
    // A's old picture at the stored path no longer counts: the located file is the new content.
    const QString onA =
        a.db()
            ->queryValue("SELECT signature_image_path FROM signatures WHERE id = ?", {made.signature})
            .toText();
    EXPECT_EQ(fileBytes(a.paths().resolve(onA)), red);
    test::expectConverged(a, b);
}

TEST_F(FileSync, APhotoWhoseReplacementLostAConflictTakesTheWinningFile) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    const MadeDocument made = makeDocument(a, 1);
    a.syncNow();
    b.syncNow();

    const QByteArray winner = test::patternJpeg(41);
    a.repos().photos().replace(made.id, made.photos[0], a.dir.writeFile("in/a.jpg", winner));
    // Both devices replace the photo before either syncs, so they start from the same version and
    // their changes collide.
    b.repos().photos().replace(made.id, made.photos[0], b.dir.writeFile("in/b.jpg", test::patternJpeg(42)));
    // A reaches the server first and its photo becomes the accepted version; B meets the conflict
    // when it sends its own.
    a.syncNow();
    const SyncSummary lost = b.syncNow();
    EXPECT_GE(lost.conflicts, 1);
    EXPECT_EQ(lost.failedFiles, 0);
    // B's row must carry the hash of the bytes A holds and count as uploaded. Keeping its own hash
    // or a local status would send the losing photo again.
    EXPECT_EQ(
        b.count("SELECT COUNT(*) FROM document_photos WHERE id = ? AND content_hash = ? AND blob_status = "
                "'uploaded'",
                {made.photos[0], sha256OfBytes(locatedBytes(a, "document_photos", made.photos[0]))}),
        1);
    EXPECT_EQ(locatedBytes(b, "document_photos", made.photos[0]),
              locatedBytes(a, "document_photos", made.photos[0]));
    test::expectConverged(a, b);
}

TEST_F(FileSync, MarkedCopiesAreDrawnAgainOnEveryDeviceWhenTheMarksOrThePhotoChange) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    SyncDevice& c = device();
    const MadeDocument made = makeDocument(a, 1);
    const QString photo = made.photos[0];
    const auto copyOf = [&](SyncDevice& device) {
        const QString stored =
            device.db()
                ->queryValue("SELECT annotated_path FROM document_photos WHERE id = ?", {photo})
                .toText();
        // An empty result stands for a photo without a marked copy and is not turned into a path.
        return stored.isEmpty() ? QString() : device.paths().resolve(stored);
    };
    // Devices sync in the order A, B, C. A change on A gets to the others within one round, while
    // one made on C is sent last and reaches A and B in the next.
    const auto syncAll = [&] {
        for (SyncDevice* each : {&a, &b, &c}) {
            each->syncNow();
        }
    };
    a.repos().photoAnnotationService().save(
        made.id, {PhotoAnnotationElement::rectangle("#FF0000", 0.1, 0.1, 0.5, 0.5)}, photo);
    syncAll();
    const QString first = AnnotationRenderService::stampOf(copyOf(b));
    // An empty stamp on both devices would compare equal, so B must really have drawn a copy.
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(AnnotationRenderService::stampOf(copyOf(c)), first);

    // New marks on A: B and C draw their copies again.
    a.repos().photoAnnotationService().save(
        made.id, {PhotoAnnotationElement::rectangle("#00FF00", 0.2, 0.2, 0.9, 0.9)}, photo);
    syncAll();
    const QString second = AnnotationRenderService::stampOf(copyOf(a));
    // The stamp changes with the marks, which is how a device can tell that its copy is out of
    // date.
    EXPECT_NE(second, first);
    EXPECT_EQ(AnnotationRenderService::stampOf(copyOf(b)), second);
    EXPECT_EQ(AnnotationRenderService::stampOf(copyOf(c)), second);
    // Each device draws for itself, and the same photo with the same marks must come out byte for
    // byte the same.
    EXPECT_EQ(fileBytes(copyOf(b)), fileBytes(copyOf(c)));

    // C replaces the photo: the marks stay, every device draws them on the new photo.
    c.repos().photos().replace(made.id, photo, c.dir.writeFile("in/c.jpg", test::patternJpeg(55)));
    // The first round takes C's photo to the server after A and B have had their turn; the second
    // brings it to them.
    syncAll();
    syncAll();
    const QString third = AnnotationRenderService::stampOf(copyOf(a));
    EXPECT_NE(third, second);
    EXPECT_EQ(AnnotationRenderService::stampOf(copyOf(b)), third);
    EXPECT_EQ(fileBytes(copyOf(a)), fileBytes(copyOf(b)));
    test::expectConverged(a, b);
    test::expectConverged(b, c);
}

TEST_F(FileSync, AFileTheServerLostIsSentAgainAndAFailedFileFailsTheSync) {
    // A runs on the movable clock because its check of files already sent depends on the time
    // passed; B stays on the system clock.
    SyncDevice& a = device(&manualClock);
    SyncDevice& b = device();
    const MadeDocument made = makeDocument(a, 2);
    a.syncNow();
    const QString hash =
        a.db()
            ->queryValue("SELECT content_hash FROM document_photos WHERE id = ?", {made.photos[0]})
            .toText();
    // The server keeps a blob under its content hash. Removing the file behind its back leaves the
    // rows claiming it is there.
    ASSERT_TRUE(QFile::remove(server.dataDir() + "/blobs/" + hash));

    const SyncSummary missing = b.syncNow();
    // The other photo and the signature still arrive, so one lost file does not stop the rest, but
    // the sync does not count as complete.
    EXPECT_EQ(missing.failedFiles, 1);
    EXPECT_FALSE(missing.complete());
    EXPECT_EQ(syncIncompleteMessage(missing).value_or(QString()),
              "Не все файлы синхронизированы (1). Повторите синхронизацию позже.");
    EXPECT_EQ(b.syncNow().failedFiles, 1);  // still missing: nobody has sent it again yet

    // Within the hour A asks nothing about files it sent; after it, A finds the loss and sends the file.
    server.clearRequests();
    // Request counting starts afresh just above, so zero here means that this very cycle asked
    // about no blob.
    a.syncNow();
    EXPECT_EQ(test::requestsOf(server, "HEAD /blobs/{hash}"), 0);
    // Two hours is well past the one hour during which A relies on what it has sent.
    manualClock.advanceSeconds(2 * 3600);
    const SyncSummary resent = a.syncNow();
    EXPECT_EQ(resent.uploaded, 1);
    EXPECT_TRUE(QFileInfo::exists(server.dataDir() + "/blobs/" + hash));
    const SyncSummary healed = b.syncNow();
    EXPECT_EQ(healed.failedFiles, 0);
    // B fetches just the file it lacked and not the ones it received earlier.
    EXPECT_EQ(healed.downloaded, 1);
    test::expectConverged(a, b);
}

TEST_F(FileSync, WrongBytesAndARepeatedPullPageFailTheSync) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    makeDocument(a, 1);
    a.syncNow();

    server::Fault wrong;
    wrong.route = "GET /blobs/{hash}";
    // The request itself succeeds, so the damage can be noticed only by comparing the content with
    // the expected hash.
    wrong.rewrite = [](const std::string&) { return std::string("not the photo"); };
    server.addFault(wrong);
    const SyncSummary damaged = b.syncNow();
    EXPECT_GE(damaged.failedFiles, 1);
    // A row marked as uploaded would claim bytes that B does not hold.
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM document_photos WHERE blob_status = 'uploaded'"), 0);
    server.clearFaults();

    // A server that answers "more" with the same cursor: the pull stops and the cycle says so.
    SyncDevice& c = device();
    // A new device starts at cursor 0, and this answer promises more while leaving the cursor at
    // 0. Asking again would bring the same page without end, so the pull has to give up when the
    // cursor stands still.
    server.addFault(test::answerWith(
        "POST /sync/pull", 0, Json{{"changes", Json::array()}, {"next_cursor", 0}, {"has_more", true}}));
    const SyncSummary stalled = c.syncNow();
    EXPECT_TRUE(stalled.pullIncomplete);
    EXPECT_EQ(syncIncompleteMessage(stalled).value_or(QString()),
              "Сервер передал не все изменения. Повторите синхронизацию позже.");
}

TEST_F(FileSync, APdfMadeBeforeTheFirstSyncIsOutdatedByItAndEveryDeviceLinksTheNewestUnderItsName) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    const MadeDocument made = makeDocument(a, 1);
    // Printed before the first sync, while the document's number is not yet confirmed by the
    // server.
    const QByteArray first = pdfOf(a, made.id);
    a.syncNow();
    // It printed the number marked as provisional; the server has confirmed it since.
    EXPECT_EQ(a.count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {made.id}), 1);
    // The number itself did not change here. The PDF is outdated because of how it printed the
    // number, not because the number is different.
    EXPECT_EQ(
        a.db()->queryValue("SELECT server_document_number FROM documents WHERE id = ?", {made.id}).toText(),
        a.db()->queryValue("SELECT document_number FROM documents WHERE id = ?", {made.id}).toText());

    b.syncNow();
    const auto linkedOn = [&](SyncDevice& device) {
        return device.db()->queryValue("SELECT pdf_path FROM documents WHERE id = ?", {made.id}).toText();
    };
    const QString received = linkedOn(b);
    // The received PDF lies in the document's own folder under a readable name and not under its
    // hash in the blob folder.
    EXPECT_TRUE(received.startsWith("generated/" + made.id + "/Tobrin_")) << received.toStdString();
    EXPECT_TRUE(received.endsWith(".pdf")) << received.toStdString();
    // An outdated PDF still travels: B gets the very bytes that A printed before the sync.
    EXPECT_EQ(fileBytes(b.paths().resolve(received)), first);

    // A changes the document and regenerates: B links the new PDF in place of the one it opened before.
    a.repos().defects().save(made.id, QStringLiteral("Течь масла под крышкой"), std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, made.defect);
    const QByteArray second = pdfOf(a, made.id);
    ASSERT_NE(second, first);
    a.syncNow();
    b.syncNow();
    // The new PDF gets another path, so the link in the row has to move with it.
    EXPECT_NE(linkedOn(b), received);
    EXPECT_EQ(fileBytes(b.paths().resolve(linkedOn(b))), second);
    EXPECT_EQ(fileBytes(a.paths().resolve(linkedOn(a))), second);
    test::expectConverged(a, b);
}

TEST_F(FileSync, FilesOfTheBlobFolderThatNoLiveRowNamesAreRemoved) {
    SyncDevice& a = device();
    SyncDevice& b = device();
    // Different seeds give the two documents different photos. The same bytes would be one blob,
    // which the kept document would go on naming after the other is removed.
    const MadeDocument kept = makeDocument(a, 1, 1);
    const MadeDocument gone = makeDocument(a, 1, 2);
    a.syncNow();
    b.syncNow();
    // Both paths are read while the two documents are alive and their rows still lead to the
    // files.
    const QString keptFile = b.paths().resolve(
        b.db()
            ->queryValue("SELECT original_path FROM document_photos WHERE id = ?", {kept.photos[0]})
            .toText());
    const QString goneFile = b.paths().resolve(
        b.db()
            ->queryValue("SELECT original_path FROM document_photos WHERE id = ?", {gone.photos[0]})
            .toText());
    // The case depends on the received photo lying in the blob folder, since that is the folder
    // being tidied.
    ASSERT_TRUE(FileLocator(b.paths()).isBlobFile(goneFile));
    const QString stray = b.dir.writeFile("sync_blobs/.tmp-1234", "half a download");
    const QString notABlob = b.dir.writeFile("sync_blobs/notes.txt", "a file of someone else");

    b.repos().documents().remove(gone.id);
    // The files were written moments ago, so the cleanup is given a time two hours ahead and sees
    // them as two hours old.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(2 * 3600);
    OrphanFileCleanup(b.core->database(), b.paths()).run(later);
    EXPECT_TRUE(QFileInfo::exists(keptFile));
    EXPECT_FALSE(QFileInfo::exists(goneFile));
    EXPECT_FALSE(QFileInfo::exists(stray));
    // Its name is neither a content hash nor that of an unfinished download, so the cleanup leaves
    // it alone even though no row names it.
    EXPECT_TRUE(QFileInfo::exists(notABlob));
}

}  // namespace
}  // namespace tobrin
