// Two devices of one account synchronise through the local sync server: documents with defects, photos,
// a signature and a PDF reach the other device with their files, and the next cycles are idle.

#include <QFile>
#include <QFileInfo>

#include "core/database/database_connection.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/sync/domain/synced_tables.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// The rows of a table without the columns that belong to one device (and org_id, which the server fills).
std::vector<QStringList> comparableRows(SyncDevice& device, const QString& table) {
    QStringList skip = serverLocalOnlyColumns();
    skip << "org_id";
    skip << test::pathColumns(table);
    std::vector<QStringList> rows;
    for (const SqlRow& row : device.db()->query(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table))) {
        QStringList values;
        for (const QString& column : row.columnNames()) {
            if (!skip.contains(column)) {
                values << column + "=" +
                              (row.isNull(column) ? QStringLiteral("NULL") : row.value(column).toText());
            }
        }
        rows.push_back(values);
    }
    return rows;
}

TEST(TwoCoreSync, DocumentsPhotosSignatureAndPdfReachTheOtherDeviceAndTheNextCyclesAreIdle) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);

    // Core A: two documents with defects, ten photos (two of them equal), a signature and a PDF.
    QStringList documents;
    QString firstDefect;
    for (int d = 0; d < 2; ++d) {
        const QString id = a.repos().documentCreation().create(DocumentType::defectReport);
        documents << id;
        const QString defect =
            a.repos().defects().save(id, QStringLiteral("Течь масла %1").arg(d), std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
        if (d == 0) {
            firstDefect = defect;
        }
        for (int p = 0; p < 5; ++p) {
            const int seed =
                d == 1 && p == 4 ? 3 : d * 5 + p;  // the last photo equals the fourth of the first
            const QString source =
                a.dir.writeFile(QStringLiteral("in/%1_%2.jpg").arg(d).arg(p), test::patternJpeg(seed));
            a.repos().photos().addFromPath(defect, id, std::nullopt, std::nullopt, source);
        }
    }
    SignatureRepository::SaveRequest signature;
    signature.documentId = documents[0];
    signature.personName = QStringLiteral("Иванов И. И.");
    signature.signatureType = QStringLiteral("executor");
    const QString signatureId = a.repos().signatures().save(signature);
    a.repos().signatures().saveImage(signatureId,
                                     test::encodeImage(QImage(200, 80, QImage::Format_ARGB32), "png"));
    a.repos().pdfLifecycle().generate(documents[0]);
    // Marks on one photo: the rows travel, the marked copy is drawn again on the other device.
    const QString markedPhoto =
        a.db()->queryValue("SELECT id FROM document_photos ORDER BY id LIMIT 1").toText();
    const QString markedDocument =
        a.db()->queryValue("SELECT document_id FROM document_photos WHERE id = ?", {markedPhoto}).toText();
    a.repos().photoAnnotationService().save(
        markedDocument, {PhotoAnnotationElement::rectangle("#FF0000", 0.1, 0.1, 0.5, 0.5)}, markedPhoto);

    const qint64 queued = a.outboxCount();
    ASSERT_GT(queued, 12);
    const SyncSummary first = a.syncNow();
    // The PDF printed its number as provisional: the server's confirmation outdates it, and its row goes
    // again in the same cycle.
    EXPECT_EQ(first.pushed, queued + 1);
    EXPECT_EQ(first.conflicts, 0);
    EXPECT_EQ(first.stuck, 0);
    EXPECT_EQ(a.outboxCount(), 0);
    const qint64 blobs = a.count(
        "SELECT COUNT(DISTINCT content_hash) FROM (SELECT content_hash FROM document_photos "
        "UNION ALL SELECT content_hash FROM signatures WHERE content_hash IS NOT NULL "
        "UNION ALL SELECT content_hash FROM generated_files)");
    EXPECT_EQ(first.uploaded, 12);                                    // ten photos, the signature and the PDF
    EXPECT_EQ(test::requestsOf(server, "PUT /blobs/{hash}"), blobs);  // the equal photos travel once
    EXPECT_EQ(a.count("SELECT COUNT(*) FROM document_photos WHERE blob_status = 'uploaded' AND blob_key = "
                      "content_hash"),
              10);

    // Core B receives everything.
    const SyncSummary second = b.syncNow();
    EXPECT_EQ(second.pushed, 0);
    EXPECT_GE(second.pulled, queued);
    // A's own rows came back to it in its pull and are not counted as received: A received only what
    // came from elsewhere, B received A's rows too.
    EXPECT_EQ(first.pulled + queued, second.pulled);
    EXPECT_EQ(second.downloaded, 12);
    for (const char* table :
         {"documents", "defects", "document_photos", "signatures", "generated_files"}) {
        EXPECT_EQ(comparableRows(a, table), comparableRows(b, table)) << table;
    }
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM document_photos WHERE blob_status = 'uploaded' AND "
                      "original_path = 'sync_blobs/' || content_hash"),
              10);
    const auto equalPhotos = b.db()->query(
        "SELECT id, original_path FROM document_photos WHERE content_hash = (SELECT content_hash FROM "
        "document_photos "
        "GROUP BY content_hash HAVING COUNT(*) = 2)");
    ASSERT_EQ(equalPhotos.size(), 2U);
    EXPECT_EQ(equalPhotos[0].text("original_path"), equalPhotos[1].text("original_path"));
    // The photos and the signature in the blob folder; the PDF under its own name in its document's folder.
    EXPECT_EQ(QDir(b.dir.filePath("sync_blobs")).entryList(QDir::Files | QDir::Hidden).size(), blobs - 1);
    // The PDF is re-linked to the downloaded copy; nothing of the pull is queued for a push.
    const QString pdfPath =
        b.db()->queryValue("SELECT pdf_path FROM documents WHERE id = ?", {documents[0]}).toText();
    EXPECT_TRUE(pdfPath.startsWith("generated/" + documents[0] + "/Tobrin_")) << pdfPath.toStdString();
    EXPECT_TRUE(QFileInfo(b.paths().resolve(pdfPath)).isFile());
    EXPECT_EQ(b.outboxCount(), 0);
    const QString marked =
        b.db()->queryValue("SELECT annotated_path FROM document_photos WHERE id = ?", {markedPhoto}).toText();
    EXPECT_TRUE(marked.startsWith("tobrin/documents/" + markedDocument + "/photos/annotations/"))
        << marked.toStdString();
    EXPECT_FALSE(QImage(b.paths().resolve(marked)).isNull());

    // A second cycle on each: nothing pushed, no file asked about or sent, no file read.
    server.clearRequests();
    for (SyncDevice* device : {&a, &b}) {
        std::vector<std::pair<int, int>> progress;
        const SyncSummary idle =
            device->syncNow([&](int done, int total) { progress.emplace_back(done, total); });
        EXPECT_EQ(idle.pushed, 0);
        EXPECT_EQ(idle.uploaded, 0);
        EXPECT_EQ(idle.downloaded, 0);
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}}));
    }
    EXPECT_EQ(test::requestsOf(server, "POST /sync/push"), 0);
    EXPECT_EQ(test::requestsOf(server, "PUT /blobs/{hash}"), 0);
    EXPECT_EQ(test::requestsOf(server, "HEAD /blobs/{hash}"), 0);
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 0);
    test::expectConverged(a, b);

    // Deleting one of the two equal photos on B keeps the file the other one names.
    const QString shared = b.paths().resolve(equalPhotos[0].text("original_path"));
    const QString photoDocument =
        b.db()
            ->queryValue("SELECT document_id FROM document_photos WHERE id = ?", {equalPhotos[0].text("id")})
            .toText();
    b.repos().photos().remove(photoDocument, equalPhotos[0].text("id"));
    EXPECT_TRUE(QFileInfo(shared).isFile());
    const QString otherDocument =
        b.db()
            ->queryValue("SELECT document_id FROM document_photos WHERE id = ?", {equalPhotos[1].text("id")})
            .toText();
    b.repos().photos().remove(otherDocument, equalPhotos[1].text("id"));
    EXPECT_FALSE(QFileInfo(shared).exists());
    Q_UNUSED(firstDefect);
}

TEST(TwoCoreSync, BothDevicesEditOneDefectAndTheLaterPushTakesTheServersVersion) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    const QString defect = a.repos().defects().save(document, "Исходное", std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt);
    a.syncNow();
    b.syncNow();
    ASSERT_EQ(b.count("SELECT COUNT(*) FROM defects WHERE id = ?", {defect}), 1);

    a.repos().defects().save(document, "Правка A", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, defect);
    b.repos().defects().save(document, "Правка B", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, defect);
    EXPECT_EQ(a.syncNow().conflicts, 0);
    const SyncSummary later = b.syncNow();
    // The defect's description changed on both; its document only in the edit time both saves moved,
    // which makes no conflict.
    EXPECT_EQ(later.conflicts, 1);
    ASSERT_EQ(later.lost.size(), 1u);
    EXPECT_EQ(later.lost[0].column, "description");
    EXPECT_EQ(b.db()->queryValue("SELECT description FROM defects WHERE id = ?", {defect}).toText(),
              "Правка A");
    EXPECT_EQ(b.count("SELECT dirty FROM defects WHERE id = ?", {defect}), 0);
    EXPECT_EQ(b.outboxCount(), 0);
    a.syncNow();
    test::expectConverged(a, b);
}

}  // namespace
}  // namespace tobrin
