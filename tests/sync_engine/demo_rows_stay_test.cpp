// Demo data stays on the device that made it: a demo document the user typed into is neither pushed (nor
// its photo uploaded) nor offered to a peer; once the demo data is deleted, the document the user changed
// is theirs and travels like any other.

#include <gtest/gtest.h>

#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/pilot/demo_data_service.h"
#include "features/sync/application/demo_rows.h"
#include "features/sync/peer/data/peer_repository.h"
#include "sync_engine_fixture.h"

namespace tobrin::test {
namespace {

const QString kAct = QStringLiteral("demo-doc-inspection-act");
const QString kReport = QStringLiteral("demo-doc-defect-report");

qint64 demoDocuments(const SyncDevice& device) {
    return device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id LIKE 'demo-%'"));
}

TEST(DemoRowsStayHere, AChangedDemoDocumentIsNotPushedUntilTheUserKeepsIt) {
    LocalSyncServer server;
    const LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);

    ASSERT_TRUE(a.repos().demoData().createDemoData().created);
    // The user types into the demo act and adds a photo to it, and makes a document of their own.
    ASSERT_TRUE(a.repos().documents().autosave(kAct, {{"conclusion", QStringLiteral("Мой вывод")}}));
    a.repos().photos().addFromPath(std::nullopt, kAct, std::nullopt, std::nullopt,
                                   a.dir.writeFile(QStringLiteral("in/photo.jpg"), patternJpeg(3)));
    const QString own = a.repos().documentCreation().create(DocumentType::defectReport);

    const SyncSummary sent = a.syncNow();
    EXPECT_EQ(sent.uploaded, 0) << "the demo document's photo left the device";
    b.syncNow();
    EXPECT_EQ(demoDocuments(b), 0);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {own}), 1);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM document_photos")), 0);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM companies WHERE id LIKE 'demo-%'")), 0);

    // Deleting the demo data keeps the act the user changed, as theirs, under an id of its own: now it
    // travels, with its rows and the client and machine it names (the demo company it names stays here).
    a.repos().demoData().deleteDemoData();
    const QString act = a.db()
                            ->queryValue(QStringLiteral("SELECT id FROM documents WHERE document_number = "
                                                        "'DEMO-IA-2026-001'"))
                            .toText();
    ASSERT_FALSE(act.isEmpty());
    EXPECT_FALSE(act.startsWith(QStringLiteral("demo-")));
    const SyncSummary kept = a.syncNow();
    EXPECT_EQ(kept.uploaded, 1);
    b.syncNow();
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND conclusion = ?"),
                      {act, QStringLiteral("Мой вывод")}),
              1);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM inspection_stages WHERE document_id = ?"), {act}), 2);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM signatures WHERE document_id = ?"), {act}), 2);
    EXPECT_EQ(b.count(QStringLiteral("SELECT COUNT(*) FROM document_photos WHERE document_id = ?"), {act}), 1);
    EXPECT_EQ(demoDocuments(b), 0);
    // Opened on the second device, the act has its client and machine.
    const std::optional<DocumentRecord> there = b.repos().documents().byId(act);
    ASSERT_TRUE(there.has_value());
    ASSERT_TRUE(there->clientId.has_value());
    ASSERT_TRUE(there->equipmentId.has_value());
    EXPECT_EQ(b.db()->queryValue(QStringLiteral("SELECT name FROM clients WHERE id = ? AND deleted_at IS NULL"),
                                 {*there->clientId})
                  .toText(),
              QStringLiteral("ООО «Демо Сервис»"));
    EXPECT_EQ(b.db()->queryValue(QStringLiteral("SELECT model FROM equipment WHERE id = ? AND deleted_at IS NULL"),
                                 {*there->equipmentId})
                  .toText(),
              QStringLiteral("R220"));
}

TEST(DemoRowsStayHere, DemoDataOnADeviceWithoutACompanyLeavesNothingInTheOutboxAcrossSyncs) {
    LocalSyncServer server;
    const LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    a.signIn(server, account);
    ASSERT_TRUE(a.repos().demoData().createDemoData().created);
    for (int run = 0; run < 3; ++run) {
        a.syncNow();
        EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id LIKE 'demo-%'")), 0)
            << run;
        EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM companies WHERE is_demo = 1 AND is_active = 1")), 0)
            << run;
        EXPECT_FALSE(a.repos().companies().active().has_value()) << run;
    }
}

TEST(DemoRowsStayHere, TwoDevicesOfOneAccountEachKeepTheirOwnEditedDemoReport) {
    LocalSyncServer server;
    const LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);
    const auto keepEditedReport = [](SyncDevice& device, const QString& conclusion) {
        ASSERT_TRUE(device.repos().demoData().createDemoData().created);
        ASSERT_TRUE(device.repos().documents().autosave(kReport, {{"conclusion", conclusion}}));
        device.repos().demoData().deleteDemoData();
    };
    keepEditedReport(a, QStringLiteral("Вывод первого устройства"));
    EXPECT_EQ(a.syncNow().conflicts, 0);
    // The second device has the first one's report already, and makes and keeps its own.
    b.syncNow();
    keepEditedReport(b, QStringLiteral("Вывод второго устройства"));
    EXPECT_EQ(b.syncNow().conflicts, 0);
    EXPECT_EQ(a.syncNow().conflicts, 0);

    // Two documents everywhere, each with its own text; nothing merged, nothing demo.
    for (SyncDevice* device : {&a, &b}) {
        std::vector<QString> conclusions;
        for (const SqlRow& row : device->db()->query(QStringLiteral(
                 "SELECT conclusion FROM documents WHERE document_type = 'defect_report' AND deleted_at IS NULL "
                 "ORDER BY conclusion"))) {
            conclusions.push_back(row.text(QStringLiteral("conclusion")));
        }
        EXPECT_EQ(conclusions, (std::vector<QString>{QStringLiteral("Вывод второго устройства"),
                                                     QStringLiteral("Вывод первого устройства")}));
        EXPECT_EQ(demoDocuments(*device), 0);
        EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id LIKE 'demo-%'")), 0);
        // The server numbers the kept reports as any new documents; each has its two defects.
        EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM documents d JOIN defects f ON f.document_id = "
                                               "d.id WHERE d.document_type = 'defect_report'")),
                  4);
    }
}

TEST(DemoRowsStayHere, APeerIsNeitherOfferedNorGivenDemoRows) {
    SyncDevice device;
    ASSERT_TRUE(device.repos().demoData().createDemoData().created);
    ASSERT_TRUE(device.repos().documents().autosave(kReport, {{"conclusion", QStringLiteral("Мой вывод")}}));
    const QString own = device.repos().documentCreation().create(DocumentType::defectReport);

    PeerRepository& peer = device.repos().peerRepository();
    const PeerManifest manifest = peer.manifest();
    for (auto it = manifest.cbegin(); it != manifest.cend(); ++it) {
        EXPECT_FALSE(it.key().contains(QStringLiteral("|demo-"))) << it.key().toStdString();
    }
    // Asked for by their ids (another device holds the same fixed ids), they are not given either.
    const std::vector<PeerRow> given = peer.rowsFor({PeerKey{QStringLiteral("documents"), kReport},
                                                     PeerKey{QStringLiteral("defects"), QStringLiteral("demo-defect-hose")},
                                                     PeerKey{QStringLiteral("clients"), QStringLiteral("demo-client-private")},
                                                     PeerKey{QStringLiteral("documents"), own}});
    for (const PeerRow& row : given) {
        EXPECT_FALSE(row.id.startsWith(QStringLiteral("demo-"))) << row.id.toStdString();
    }
}

// The push asks row by row (DemoRowCheck) what the peer exchange asks for the whole set (demoRowKeys): both
// must say the same of every row, down to the marks of a photo of a demo document (two links below it).
TEST(DemoRowsStayHere, ARowAskedAloneIsDemoExactlyWhenTheWholeSetSaysSo) {
    SyncDevice device;
    ASSERT_TRUE(device.repos().demoData().createDemoData().created);
    const QString photo = device.repos().photos().addFromPath(
        std::nullopt, kAct, std::nullopt, std::nullopt,
        device.dir.writeFile(QStringLiteral("in/photo.jpg"), patternJpeg(3)));
    const QString own = device.repos().documentCreation().create(DocumentType::defectReport);
    const QString ownPhoto = device.repos().photos().addFromPath(
        std::nullopt, own, std::nullopt, std::nullopt,
        device.dir.writeFile(QStringLiteral("in/own.jpg"), patternJpeg(4)));
    device.db()->execute(
        QStringLiteral("INSERT INTO photo_annotations (id, photo_id, created_at, updated_at) VALUES "
                       "('marks-demo', ?, 'x', 'x'), ('marks-own', ?, 'x', 'x')"),
        {photo, ownPhoto});

    device.db()->withLease([&](SqlSession& session) {
        const QSet<QString> whole = demoRowKeys(session);
        EXPECT_TRUE(whole.contains(QStringLiteral("photo_annotations|marks-demo")));
        EXPECT_FALSE(whole.contains(QStringLiteral("photo_annotations|marks-own")));
        StatementCache statements(session);
        SyncColumnCache columns;
        DemoRowCheck check(statements, columns);
        int demo = 0;
        int other = 0;
        for (const QString& table : syncedTables()) {
            for (const SqlRow& row :
                 session.query(QStringLiteral("SELECT id FROM %1").arg(quotedSyncedTable(table)))) {
                const QString id = row.text(QStringLiteral("id"));
                const bool isDemo = whole.contains(table + QLatin1Char('|') + id);
                EXPECT_EQ(check.isDemo(table, id), isDemo) << table.toStdString() << " " << id.toStdString();
                ++(isDemo ? demo : other);
            }
        }
        EXPECT_GE(demo, 10);
        EXPECT_GE(other, 3);
        EXPECT_FALSE(check.isDemo(QStringLiteral("documents"), QStringLiteral("no-such-document")));
    });
}

}  // namespace
}  // namespace tobrin::test
