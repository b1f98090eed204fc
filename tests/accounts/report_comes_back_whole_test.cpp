// A report whose deletion is undone comes back whole: exactly the rows its deletion took (its defects, photos,
// stage, signature and PDF) live again with their files, on every device and on the server, whichever road
// undid it: a backup from before the deletion restored and typed into, or work set aside before it and
// brought back after it. A row deleted on its own before the report stays deleted.

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QThread>

#include "accounts_fixture.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/pilot/backup_service.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// Both tests type this conclusion on device a, and expectBackWhole looks for it on each device. It
// differs from the one the constructor types, so a report that came back with its old text fails
// the check.
const QString kTyped = QStringLiteral("Заключение, набранное после того, как отчёт удалили");

// The rows of the report that live, by table, and whether each file they name is on the device.
struct Held {
    // Keyed by table name, so two snapshots compare as whole maps and a difference in one table is
    // enough to fail.
    std::map<std::string, qint64> live;
    int filesMissing = 0;
};

// held() puts these names into one shared query, so a table added here must have the columns
// document_id and deleted_at.
const char* const kChildTables[] = {"defects", "inspection_stages", "signatures", "document_photos",
                                    "generated_files"};

// Three devices signed in to one account on one server, with a filled report on all of them. The
// server is declared first because the account and the devices are initialised from it, and it is
// destroyed after them.
struct Devices {
    LocalSyncServer server;
    LocalSyncServer::Account x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    AccountDevice a{server};
    AccountDevice b{server};
    AccountDevice c{server};
    QString report;
    QString removedDefect;  // deleted on its own before the report

    Devices() {
        for (AccountDevice* device : {&a, &b, &c}) {
            await(device->controller().signIn(server.baseUrl(), x.email, x.password));
            // EXPECT and not ASSERT: a fatal gtest assertion returns from the function and does
            // not compile in a constructor.
            EXPECT_TRUE(device->settled());
        }
        a.addProfile(QStringLiteral("ООО Север"));
        report = a.repos().documentCreation().create(DocumentType::defectReport);
        test::editDocument(a, report, QStringLiteral("conclusion"), QStringLiteral("Исходное заключение"));
        const QString defect = a.repos().defects().save(report, QStringLiteral("Течь масла"), std::nullopt,
                                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        removedDefect = a.repos().defects().save(report, QStringLiteral("Скол краски"), std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        a.repos().inspectionStages().save(report, QStringLiteral("Осмотр"), std::nullopt, std::nullopt);
        SignatureRepository::SaveRequest signer;
        signer.documentId = report;
        signer.personName = QStringLiteral("Иванов И. И.");
        signer.signatureType = QStringLiteral("executor");
        QImage stroke(200, 80, QImage::Format_ARGB32);
        stroke.fill(Qt::white);
        QPainter painter(&stroke);
        painter.setPen(QPen(Qt::blue, 4));
        painter.drawLine(10, 60, 190, 20);
        painter.end();
        // The signer's row is saved first, because the image is attached to the id that save
        // returns.
        a.repos().signatures().saveImage(a.repos().signatures().save(signer), test::encodeImage(stroke, "png"));
        for (int p = 0; p < 2; ++p) {
            const QString source =
                a.dir.writeFile(QStringLiteral("in/photo_%1.jpg").arg(p), test::patternJpeg(40 + p));
            // Photo 0 hangs on the defect and photo 1 on the report alone. Both carry the report's
            // id, so held() counts 2.
            a.repos().photos().addFromPath(p == 0 ? std::optional<QString>(defect) : std::nullopt, report,
                                           std::nullopt, std::nullopt, source);
        }
        a.repos().pdfLifecycle().generate(report);
        // Device a goes first, so its rows are on the server by the time b and c sync.
        for (AccountDevice* device : {&a, &b, &c}) {
            await(device->controller().syncNow());
        }
        // One defect is removed on its own, well before the report: it is no part of what the report's
        // deletion takes.
        a.repos().defects().remove(report, removedDefect);
        // Keeps at least 5 ms between this deletion and the report's, so that the two do not fall
        // on the same moment.
        QThread::msleep(5);
        // Carries the single deletion to b before b deletes the report in the tests.
        for (AccountDevice* device : {&a, &b, &c}) {
            await(device->controller().syncNow());
        }
    }

    // Counts the live rows per table, then looks for their files. After the constructor defects
    // gives 1: two were saved and one was removed.
    Held held(const AccountDevice& device) const {
        Held result;
        for (const char* table : kChildTables) {
            result.live[table] = device.count(
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = ? AND deleted_at IS NULL").arg(table),
                {report});
        }
        // The column is read under the alias path, so one lambda serves three tables that name it
        // differently. Rows without a content_hash are left out of the check.
        const auto missing = [&](const char* table, const char* column) {
            for (const SqlRow& row :
                 device.db()->query(QStringLiteral("SELECT %1 AS path FROM %2 WHERE document_id = ? AND deleted_at "
                                                   "IS NULL AND content_hash IS NOT NULL")
                                        .arg(QLatin1String(column), QLatin1String(table)),
                                    {report})) {
                const QString path = row.textOr(QStringLiteral("path"), QString());
                // A live row with a null or empty path counts as missing too, so a row that
                // arrived without its file is caught.
                if (path.isEmpty() || !QFileInfo::exists(device.paths().resolve(path))) {
                    ++result.filesMissing;
                }
            }
        };
        missing("document_photos", "original_path");
        missing("signatures", "signature_image_path");
        missing("generated_files", "file_path");
        return result;
    }

    // False both for a report marked deleted and for one that is not on the device at all.
    bool reportLive(const AccountDevice& device) const {
        return device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL"),
                            {report}) == 1;
    }

    // Two rounds, because what c sends at the end of the first can reach a and b only in the
    // second.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            for (AccountDevice* device : {&a, &b, &c}) {
                await(device->controller().syncNow());
            }
        }
    }

    // The report as a device that signs in now gets it from the server.
    void expectBackWhole(const Held& before) {
        // This device starts with nothing of its own, so what it shows of the report came from the
        // server.
        AccountDevice reader{server};
        await(reader.controller().signIn(server.baseUrl(), x.email, x.password));
        EXPECT_TRUE(reader.settled());
        await(reader.controller().syncNow());
        for (const auto& [device, name] : {std::pair<const AccountDevice*, const char*>{&a, "A"},
                                           {&b, "B"},
                                           {&c, "C"},
                                           {&reader, "the server"}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(reportLive(*device));
            EXPECT_EQ(test::documentField(*device, report, "conclusion"), kTyped);
            const Held now = held(*device);
            EXPECT_EQ(now.live, before.live);
            EXPECT_EQ(now.filesMissing, 0);
            // The count in live cannot show this alone: if the removed defect came back and the
            // other stayed deleted, it would still be 1.
            EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id = ? AND deleted_at IS "
                                                   "NULL"),
                                    {removedDefect}),
                      0);
        }
    }
};

TEST(ReportComesBackWhole, ARestoredBackupTypedIntoBringsBackEveryRowTheDeletionTook) {
    Devices devices;
    AccountDevice& a = devices.a;
    // Taken before the deletion, as the measure for the end of the test.
    const Held before = devices.held(a);
    // Without these checks a report with no rows would compare equal to itself and prove nothing.
    ASSERT_EQ(before.live.at("defects"), 1);
    ASSERT_EQ(before.live.at("document_photos"), 2);
    ASSERT_EQ(before.live.at("generated_files"), 1);
    const QString archive = a.repos().backupService().createBackup().path;
    // Deleted on b and sent before a syncs, so a receives the deletion from the server.
    devices.b.repos().documents().remove(devices.report);
    await(devices.b.controller().syncNow());
    await(a.controller().syncNow());
    ASSERT_FALSE(devices.reportLive(a));

    // Puts a back to the live report while the server still holds it as deleted.
    a.restore(archive);
    ASSERT_TRUE(devices.reportLive(a));
    // Typed before the next sync, so the edit is already waiting when a meets the deletion again.
    test::editDocument(a, devices.report, QStringLiteral("conclusion"), kTyped);
    (void)failureOf(a.controller().syncNow());
    // The sync above may fail without failing the test; what must hold is that the device settles
    // afterwards.
    ASSERT_TRUE(a.settled());
    devices.settle();
    devices.expectBackWhole(before);
}

TEST(ReportComesBackWhole, WorkBroughtBackOntoTheDeletedReportBringsBackEveryRowTheDeletionTook) {
    Devices devices;
    AccountDevice& a = devices.a;
    const Held before = devices.held(a);
    const auto y = devices.server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    // Left unsynced, so that there is unsent work to set aside.
    test::editDocument(a, devices.report, QStringLiteral("conclusion"), kTyped);
    const std::optional<QString> set = await(a.controller().setAsideUnsentWork());
    ASSERT_TRUE(set.has_value());
    // With the work set aside, an account of another organisation can take the device.
    await(a.controller().signIn(devices.server.baseUrl(), y.email, y.password));
    ASSERT_TRUE(a.settled());

    // The report is deleted while a belongs to y, so the typed conclusion and the deletion first
    // meet when the work is brought back.
    devices.b.repos().documents().remove(devices.report);
    await(devices.b.controller().syncNow());

    // y has to leave before x can sign in here again, and the work is brought back under x, whose
    // report it belongs to.
    await(a.controller().signOut());
    (void)failureOf(a.controller().signIn(devices.server.baseUrl(), devices.x.email, devices.x.password));
    ASSERT_TRUE(a.settled());
    // A result of 0 would mean that nothing was brought back, and the checks below would then have
    // no edit to find.
    EXPECT_GT(await(a.controller().bringBackSetAsideWork(*set)), 0);
    devices.settle();
    devices.expectBackWhole(before);
}

}  // namespace
}  // namespace tobrin
