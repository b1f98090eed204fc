// A document deleted on one device while another device changed it, the two meeting on the local network:
// the later change undoes the deletion, and the document comes back whole on both devices and on the
// server, with every row and file it had, whichever device hosts the exchange.

#include "peer_reports.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/work_order/data/work_order_repository.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::makeReport;
using test::PeerDevice;

// The tables whose rows a document holds, each with the number of live rows of the document on `device`.
std::map<std::string, qint64> liveRowsOfDocument(const PeerDevice& device, const QString& document) {
    std::map<std::string, qint64> counts;
    for (const char* table :
         {"defects", "inspection_stages", "signatures", "document_photos", "generated_files",
          "work_order_operations", "work_order_cost_lines", "work_order_materials", "work_order_periods"}) {
        counts[table] = device.count(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = ? AND deleted_at IS NULL").arg(table),
            {document});
    }
    counts["documents"] = device.count(
        QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL"), {document});
    return counts;
}

// A work order with a line of each kind and its PDF.
QString makeWorkOrder(PeerDevice& device) {
    const QString document = device.repos().documentCreation().create(DocumentType::workOrder);
    WorkOrderRepository& lines = device.repos().workOrders();
    WorkOrderOperationFields operation;
    operation.documentId = document;
    operation.operationName = QStringLiteral("Замена уплотнения");
    operation.laborHours = QStringLiteral("2");
    lines.saveOperation(operation);
    WorkOrderCostLineFields cost;
    cost.documentId = document;
    cost.name = QStringLiteral("Диагностика");
    cost.unit = QStringLiteral("шт");
    cost.quantity = QStringLiteral("2");
    cost.unitPrice = QStringLiteral("100");
    cost.totalPrice = QStringLiteral("200,00");
    lines.saveCostLine(cost);
    WorkOrderMaterialFields material;
    material.documentId = document;
    material.articleOrName = QStringLiteral("Уплотнение 40x52");
    material.quantity = QStringLiteral("1");
    lines.saveMaterial(material);
    WorkOrderPeriodFields period;
    period.documentId = document;
    period.workDate = QStringLiteral("2026-03-02");
    period.startTime = QStringLiteral("09:00");
    period.endTime = QStringLiteral("11:00");
    lines.savePeriod(period);
    device.repos().pdfLifecycle().generate(document);
    return document;
}

TEST(PeerDeleteUndone, ADocumentDeletedWhileAnotherDeviceChangedItComesBackWholeEverywhere) {
    struct Case {
        const char* name;
        bool workOrder;
        bool deletingDeviceHosts;
        bool defectChanged;  // B changes a defect of the report, not the report itself
    };
    const Case cases[] = {
        {"report, the editing device hosts", false, false, false},
        {"report, the deleting device hosts", false, true, false},
        {"work order, the editing device hosts", true, false, false},
        {"work order, the deleting device hosts", true, true, false},
        {"a defect of the report, the editing device hosts", false, false, true},
        {"a defect of the report, the deleting device hosts", false, true, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        const QString document = item.workOrder ? makeWorkOrder(a) : makeReport(a);
        a.syncNow();
        b.syncNow();
        const std::map<std::string, qint64> whole = liveRowsOfDocument(a, document);
        ASSERT_EQ(liveRowsOfDocument(b, document), whole);
        ASSERT_GE(whole.at(item.workOrder ? "work_order_periods" : "document_photos"), 1);
        ASSERT_EQ(whole.at("generated_files"), 1);

        // Offline, A deletes the document; later, B types its conclusion.
        a.repos().documents().remove(document);
        ASSERT_EQ(liveRowsOfDocument(a, document).at("documents"), 0);
        test::clockMovesOn();
        const QString defect =
            b.db()->queryValue("SELECT id FROM defects WHERE document_id = ?", {document}).toText();
        if (item.defectChanged) {
            b.repos().defects().save(document, QStringLiteral("Течь масла, уточнено B"), std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, defect);
        } else {
            editDocument(b, document, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
        }
        const auto changedOn = [&](const PeerDevice& device) {
            return item.defectChanged
                       ? device.db()
                                 ->queryValue("SELECT description FROM defects WHERE id = ?", {defect})
                                 .toText() == QStringLiteral("Течь масла, уточнено B")
                       : documentField(device, document, "conclusion") == QStringLiteral("Вывод B");
        };

        PeerDevice& hosting = item.deletingDeviceHosts ? a : b;
        PeerDevice& connecting = item.deletingDeviceHosts ? b : a;
        {
            auto host = hosting.host();
            const auto client = test::pairedClient(*host);
            ASSERT_NO_THROW(PeerSyncService(connecting.peer()).syncWith(*client, {}));
        }

        for (const PeerDevice* device : {&a, &b}) {
            SCOPED_TRACE(device == &a ? "A after the exchange" : "B after the exchange");
            EXPECT_EQ(liveRowsOfDocument(*device, document), whole);
            EXPECT_TRUE(changedOn(*device));
        }
        EXPECT_TRUE(test::sameManifests(a.peer().manifest(), b.peer().manifest()));
        // Every file of the document is back on the device that deleted it.
        const auto filesOnA = test::referencedFiles(a);
        EXPECT_EQ(filesOnA, test::referencedFiles(b));
        for (const auto& [what, bytes] : filesOnA) {
            EXPECT_NE(bytes, "<none>") << what;
        }
        // The device whose deletion was undone is told.
        const auto toldOnA =
            a.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
        ASSERT_FALSE(toldOnA.empty());
        for (const auto& told : toldOnA) {
            EXPECT_EQ(told.field.kind, SyncLostField::Kind::deleteCancelled);
            EXPECT_EQ(told.field.documentId, document);
        }

        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
        }
        for (const PeerDevice* device : {&a, &b}) {
            SCOPED_TRACE(device == &a ? "A after the server" : "B after the server");
            EXPECT_EQ(liveRowsOfDocument(*device, document), whole);
            EXPECT_TRUE(changedOn(*device));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        test::expectConverged(a, b);
        // What the server holds: a third device of the organisation gets the whole document with its files.
        PeerDevice c{QString()};
        c.signIn(server, account);
        c.syncNow();
        EXPECT_EQ(liveRowsOfDocument(c, document), whole);
        EXPECT_TRUE(changedOn(c));
        test::expectConverged(a, c);
    }
}

// Each file a live row refers to on `device`, by the hash of the bytes found ("<none>" when not here).
std::map<std::string, QString> filesHeld(const PeerDevice& device) {
    std::map<std::string, QString> held;
    for (const auto& [what, bytes] : test::referencedFiles(device)) {
        held[what] =
            bytes == "<none>" ? QStringLiteral("<none>") : sha256OfBytes(QByteArray::fromStdString(bytes));
    }
    return held;
}

// What the device whose change stands makes after the deleting device removed the document: the report's
// conclusion typed, its defect reworded, or a line of the work order renamed (each later than the deletion).
enum class ChangeHere { documentField, defect, workOrderLine };

void changeAfterTheDeletion(PeerDevice& device, const QString& document, ChangeHere change) {
    if (change == ChangeHere::documentField) {
        editDocument(device, document, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
        return;
    }
    if (change == ChangeHere::defect) {
        const QString defect =
            device.db()->queryValue("SELECT id FROM defects WHERE document_id = ?", {document}).toText();
        device.repos().defects().save(document, QStringLiteral("Течь масла, уточнено B"), std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, defect);
        return;
    }
    WorkOrderOperationFields operation;
    operation.documentId = document;
    operation.lineId =
        device.db()
            ->queryValue("SELECT id FROM work_order_operations WHERE document_id = ?", {document})
            .toText();
    operation.operationName = QStringLiteral("Замена уплотнения, уточнено B");
    operation.laborHours = QStringLiteral("2");
    device.repos().workOrders().saveOperation(operation);
}

// Two devices signed in to one server hold a document of A's making (a report or a work order); A deletes it
// offline, then B changes it as `change` says.
struct DeletedThereChangedHere {
    test::LocalSyncServer server;
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    QString document;
    std::map<std::string, qint64> whole;  // the document's live rows before the deletion

    DeletedThereChangedHere(bool workOrder, ChangeHere change) {
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        a.signIn(server, account);
        b.signIn(server, account);
        document = workOrder ? makeWorkOrder(a) : makeReport(a);
        a.syncNow();
        b.syncNow();
        whole = liveRowsOfDocument(a, document);
        EXPECT_EQ(liveRowsOfDocument(b, document), whole);
        a.repos().documents().remove(document);
        test::clockMovesOn();
        changeAfterTheDeletion(b, document, change);
    }

    // B connects to a host over A and asks for `keysPerRequest` rows per request; every question about
    // losses is kept in `asked` and answered `goOn`.
    void exchange(size_t keysPerRequest, std::vector<PeerLosses>& asked, bool goOn) {
        auto host = a.host();
        const auto client = test::pairedClient(*host);
        PeerSyncService service(b.peer());
        service.setKeysPerRequest(keysPerRequest);
        EXPECT_NO_THROW(service.syncWith(*client, {}, [&](const PeerLosses& losses) {
            asked.push_back(losses);
            return goOn;
        }));
    }

    void expectWholeOnBoth() const {
        for (const PeerDevice* device : {&a, &b}) {
            SCOPED_TRACE(device == &a ? "A" : "B");
            EXPECT_EQ(liveRowsOfDocument(*device, document), whole);
        }
        EXPECT_TRUE(test::sameManifests(a.peer().manifest(), b.peer().manifest()));
    }
};

// The editing device asks the deleting device's host for a few rows per request, so that the rows deleted
// with the document (newer there) would come in requests before the document's own row (newer here, as the
// document or one of its rows was changed here). Parents are asked for first across every request: the
// document's deletion gives way before its rows are met, every row stays, nothing is asked, and a new report
// the host made in the meantime arrives with every row and file, its rows spread over the requests too.
TEST(PeerDeleteUndone, ADeletionThatGivesWayHoldsWhenTheExchangeSpansManyRequests) {
    const struct {
        const char* name;
        bool workOrder;
        ChangeHere change;
        size_t keysPerRequest;
    } cases[] = {
        {"report changed here, one key per request", false, ChangeHere::documentField, 1},
        {"report changed here, three keys per request", false, ChangeHere::documentField, 3},
        {"work order changed here, two keys per request", true, ChangeHere::documentField, 2},
        {"a line of the work order changed here, one key per request", true, ChangeHere::workOrderLine, 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        DeletedThereChangedHere devices(item.workOrder, item.change);
        const QString added = makeReport(devices.a);
        const std::map<std::string, qint64> addedWhole = liveRowsOfDocument(devices.a, added);

        // Asked, the user would go on: what the exchange then does is seen below.
        std::vector<PeerLosses> asked;
        devices.exchange(item.keysPerRequest, asked, true);
        EXPECT_TRUE(asked.empty()) << (asked.empty() ? 0 : asked.front().losses) << " losses asked about";
        EXPECT_EQ(devices.b.peer().unconfirmedLosses(), 0);
        devices.expectWholeOnBoth();
        EXPECT_EQ(liveRowsOfDocument(devices.b, added), addedWhole);
        const std::map<std::string, QString> files = filesHeld(devices.b);
        EXPECT_EQ(files, filesHeld(devices.a));
        for (const auto& [what, hash] : files) {
            EXPECT_NE(hash, QStringLiteral("<none>")) << what;
        }
    }
}

// The question before an exchange counts what it would take here: a deletion of a document that gives way
// to a change made here takes nothing (the document stays, with every row), and neither the document's row
// nor its rows are counted. Two losses taken earlier and not yet confirmed make one more ask the user, so a
// single counted row would show.
TEST(PeerDeleteUndone, ADeletionThatGivesWayHereIsNotCountedByTheQuestion) {
    const struct {
        const char* name;
        bool workOrder;
        ChangeHere change;
    } cases[] = {
        {"the report's conclusion typed here", false, ChangeHere::documentField},
        {"the report's defect changed here", false, ChangeHere::defect},
        {"the work order's conclusion typed here", true, ChangeHere::documentField},
        {"a line of the work order changed here", true, ChangeHere::workOrderLine},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        DeletedThereChangedHere devices(item.workOrder, item.change);
        PeerRepository& here = devices.b.peer();
        here.setUnconfirmedLosses(2);
        ASSERT_FALSE(PeerSyncService::needsConfirmation(PeerLosses{2, 0, here.guardBaseDocuments()}));
        ASSERT_TRUE(PeerSyncService::needsConfirmation(PeerLosses{3, 0, here.guardBaseDocuments()}));

        std::vector<PeerLosses> asked;
        devices.exchange(PeerSyncService::kKeysPerRequest, asked, false);
        EXPECT_TRUE(asked.empty()) << (asked.empty() ? 0 : asked.front().losses) << " losses asked about";
        EXPECT_EQ(here.unconfirmedLosses(), 2);
        devices.expectWholeOnBoth();
    }
}

// A defect deleted on its own before its report was deleted, however shortly before, is no part of the
// report's deletion: when that deletion is undone, the rows deleted with the report come back and the defect,
// with its photo, stays deleted on both devices and on the server (a third device gets it so), whichever
// device hosts.
TEST(PeerDeleteUndone, ARowDeletedOnItsOwnBeforeTheDocumentStaysDeleted) {
    const struct {
        const char* name;
        bool deletingDeviceHosts;
        qint64 gapMs;  // between the defect's deletion and the report's
    } cases[] = {
        {"40 ms before, the editing device hosts", false, 40},
        {"40 ms before, the deleting device hosts", true, 40},
        {"1.5 s before, the editing device hosts", false, 1500},
        {"1.5 s before, the deleting device hosts", true, 1500},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const bool deletingDeviceHosts = item.deletingDeviceHosts;
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        const QString document = makeReport(a);
        const QString ownDefect =
            a.repos().defects().save(document, QStringLiteral("Скол краски"), std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
        a.repos().photos().addFromPath(ownDefect, document, std::nullopt, std::nullopt,
                                       a.dir.writeFile(QStringLiteral("in/own.jpg"), test::patternJpeg(77)));
        const QString ownPhoto =
            a.db()->queryValue("SELECT id FROM document_photos WHERE defect_id = ?", {ownDefect}).toText();
        ASSERT_FALSE(ownPhoto.isEmpty());
        a.syncNow();
        b.syncNow();

        // Offline, A deletes the defect with its photo, a little later the report; later still B types
        // the report's conclusion.
        a.repos().defects().removeWithPhotos(document, ownDefect, a.repos().photos());
        const std::map<std::string, qint64> whole = liveRowsOfDocument(a, document);
        const qint64 deletedAt = QDateTime::currentMSecsSinceEpoch();
        ASSERT_TRUE(
            test::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > deletedAt + item.gapMs; }, 3000));
        a.repos().documents().remove(document);
        test::clockMovesOn();
        editDocument(b, document, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));

        PeerDevice& hosting = deletingDeviceHosts ? a : b;
        PeerDevice& connecting = deletingDeviceHosts ? b : a;
        test::exchangeOnLan(hosting, connecting);
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
        }
        PeerDevice c{QString()};
        c.signIn(server, account);
        c.syncNow();
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&c, "the server's copy"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(liveRowsOfDocument(*device, document), whole);
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM defects WHERE id = ? AND deleted_at IS NULL",
                                    {ownDefect}),
                      0);
            EXPECT_EQ(
                device->count("SELECT COUNT(*) FROM document_photos WHERE id = ? AND deleted_at IS NULL",
                              {ownPhoto}),
                0);
            EXPECT_EQ(documentField(*device, document, "conclusion"), QStringLiteral("Вывод B"));
        }
        EXPECT_EQ(a.outboxCount(), 0);
        EXPECT_EQ(b.outboxCount(), 0);
    }
}

// The deletion undone by a later change on another path: through the server alone (the change reached the
// server first), or over the local network after the deletion had already reached the server. Either way the
// rows deleted with the report come back on the deleting device, are sent to the server again, and a third
// device gets the whole report from the server.
TEST(PeerDeleteUndone, ADeletionUndoneThroughTheServerOrAfterItWasSentBringsEveryRowBack) {
    enum class Way { serverOnly, lanAfterTheDeletionWasSent };
    const struct {
        const char* name;
        Way way;
        bool deletingDeviceHosts;
    } cases[] = {
        {"through the server", Way::serverOnly, false},
        {"over the local network, the editing device hosts", Way::lanAfterTheDeletionWasSent, false},
        {"over the local network, the deleting device hosts", Way::lanAfterTheDeletionWasSent, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        const QString document = makeReport(a);
        a.syncNow();
        b.syncNow();
        const std::map<std::string, qint64> whole = liveRowsOfDocument(a, document);

        a.repos().documents().remove(document);
        if (item.way == Way::lanAfterTheDeletionWasSent) {
            a.syncNow();
        }
        test::clockMovesOn();
        editDocument(b, document, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
        if (item.way == Way::serverOnly) {
            b.syncNow();
        } else {
            PeerDevice& hosting = item.deletingDeviceHosts ? a : b;
            PeerDevice& connecting = item.deletingDeviceHosts ? b : a;
            test::exchangeOnLan(hosting, connecting);
        }
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
        }
        PeerDevice c{QString()};
        c.signIn(server, account);
        c.syncNow();
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&c, "the server's copy"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(liveRowsOfDocument(*device, document), whole);
            EXPECT_EQ(documentField(*device, document, "conclusion"), QStringLiteral("Вывод B"));
        }
        EXPECT_EQ(a.outboxCount(), 0);
        EXPECT_EQ(b.outboxCount(), 0);
    }
}

}  // namespace
}  // namespace tobrin
