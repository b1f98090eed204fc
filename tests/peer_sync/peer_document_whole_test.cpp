// A document and its rows are decided together when a deletion meets a later edit over the local network:
// the device whose clock runs ahead keeps neither a live document emptied of its rows nor rows of a deleted
// document, whichever device hosts, and the server's sync afterwards leaves every device with the same
// whole answer.

#include "peer_reports.h"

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
#include "support/manual_clock.h"

namespace tobrin {
namespace {

using test::makeReport;
using test::PeerDevice;

const char* const kChildTables[] = {"defects", "inspection_stages", "signatures", "document_photos",
                                    "generated_files"};

// The live rows of the document on `device`, table by table, the document's own row first.
std::map<std::string, qint64> liveRows(const PeerDevice& device, const QString& document) {
    std::map<std::string, qint64> counts;
    counts["documents"] = device.count(
        QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL"), {document});
    for (const char* table : kChildTables) {
        counts[table] = device.count(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = ? AND deleted_at IS NULL").arg(table),
            {document});
    }
    return counts;
}

// Either the document lives with every row it had, or nothing of it does.
::testing::AssertionResult whole(const PeerDevice& device, const QString& document,
                                 const std::map<std::string, qint64>& made) {
    const std::map<std::string, qint64> live = liveRows(device, document);
    std::map<std::string, qint64> none = made;
    for (auto& [table, count] : none) {
        count = 0;
    }
    if (live == made || live == none) {
        return ::testing::AssertionSuccess();
    }
    QStringList held;
    for (const auto& [table, count] : live) {
        held << QStringLiteral("%1=%2").arg(QString::fromStdString(table)).arg(count);
    }
    return ::testing::AssertionFailure() << "live rows: " << held.join(", ").toStdString();
}

// Three devices of one organisation, B's clock ten minutes ahead, each holding the report A made and synced
// (its live rows by table in `made`).
struct ThreeDevicesWithAReport {
    test::LocalSyncServer server;
    test::LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    test::ManualClock ahead{SystemClock().now().addSeconds(600)};
    PeerDevice a{QString()};
    PeerDevice b{QString(), &ahead};
    PeerDevice c{QString()};
    QString report;
    std::map<std::string, qint64> made;

    ThreeDevicesWithAReport() {
        for (PeerDevice* device : {&a, &b, &c}) {
            device->signIn(server, account);
        }
        report = makeReport(a);
        a.syncNow();
        b.syncNow();
        c.syncNow();
        made = liveRows(a, report);
    }

    // B, its clock ten minutes ahead again, meets `other` over the local network, hosting or not; both
    // then hold the report whole.
    void bMeets(PeerDevice& other, bool bHosts) {
        ahead.set(SystemClock().now().addSeconds(600));
        if (bHosts) {
            test::exchangeConfirming(b, other);
        } else {
            test::exchangeConfirming(other, b);
        }
        EXPECT_TRUE(whole(b, report, made)) << "B after the exchange";
        EXPECT_TRUE(whole(other, report, made)) << "the other device after the exchange";
    }
};

// B's clock runs ten minutes ahead. B edits the report (the last edit, by the clocks); A, later in truth,
// deletes it. B then meets, over the local network, a device that holds the deletion: A itself, or C,
// which took the deletion from the server. What B and that device hold of the report afterwards is whole
// (the report with all its rows, or nothing of it), and so it is everywhere after each syncs with the
// server.
TEST(PeerDocumentWhole, ADeletionMetByAnEditOfAClockAheadLeavesTheDocumentWhole) {
    struct Case {
        const char* name;
        bool editSent;      // B's edit reached the server before A deleted the report
        bool deletionSent;  // A's deletion reached the server before B met the other device
        bool metThroughC;   // B meets C (which holds the server's deletion), else A
        bool bHosts;
    };
    const Case cases[] = {
        {"edit sent, C holds the deletion, B hosts", true, true, true, true},
        {"edit sent, C holds the deletion, C hosts", true, true, true, false},
        {"edit sent, A's deletion unsent, B hosts", true, false, false, true},
        {"edit sent, A's deletion unsent, A hosts", true, false, false, false},
        {"edit sent, A's deletion sent, B hosts", true, true, false, true},
        {"edit unsent, C holds the deletion, C hosts", false, true, true, false},
        {"edit unsent, C holds the deletion, B hosts", false, true, true, true},
        {"edit unsent, A's deletion unsent, A hosts", false, false, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeDevicesWithAReport three;
        ASSERT_EQ(liveRows(three.b, three.report), three.made);
        auto& [server, account, ahead, a, b, c, report, made] = three;

        ahead.set(SystemClock().now().addSeconds(600));
        test::editDocument(b, report, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
        if (item.editSent) {
            b.syncNow();
            a.syncNow();
        }
        a.repos().documents().remove(report);
        if (item.deletionSent) {
            a.syncNow();
            c.syncNow();
        }
        PeerDevice& other = item.metThroughC ? c : a;
        ASSERT_EQ(liveRows(other, report).at("documents"), 0);
        three.bMeets(other, item.bHosts);

        for (int round = 0; round < 2; ++round) {
            ahead.set(SystemClock().now().addSeconds(600));
            for (PeerDevice* device : {&a, &b, &c}) {
                device->syncNow();
            }
        }
        const std::map<std::string, qint64> onA = liveRows(a, report);
        for (const auto& [device, name] :
             {std::pair<PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&c, "C"}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(whole(*device, report, made));
            EXPECT_EQ(liveRows(*device, report), onA);
            EXPECT_EQ(device->outboxCount(), 0);
        }
    }
}

// The same with B's edit of a row of the report (its defect) instead of the report itself: the defect's
// edit and the report's deletion are decided together, over the local network with either host and at the
// server, whichever reaches it first: the report lives with every row it had, or nothing of it does.
TEST(PeerDocumentWhole, AnEditOfADefectByAClockAheadAndTheReportsDeletionLeaveTheReportWhole) {
    enum class Way { throughC, straightToA, serverOnly };
    struct Case {
        const char* name;
        Way way;
        bool editSent;      // B's edit reached the server before A deleted the report
        bool deletionSent;  // A's deletion reached the server before B met the other device (or sent its edit)
        bool bHosts;
    };
    const Case cases[] = {
        {"edit unsent, C holds the deletion, B hosts", Way::throughC, false, true, true},
        {"edit unsent, C holds the deletion, C hosts", Way::throughC, false, true, false},
        {"edit unsent, A's deletion unsent, B hosts", Way::straightToA, false, false, true},
        {"edit unsent, A's deletion unsent, A hosts", Way::straightToA, false, false, false},
        {"edit sent, C holds the deletion, B hosts", Way::throughC, true, true, true},
        {"server only, the deletion first", Way::serverOnly, false, true, false},
        {"server only, the edit first", Way::serverOnly, true, false, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeDevicesWithAReport three;
        ASSERT_EQ(liveRows(three.b, three.report), three.made);
        auto& [server, account, ahead, a, b, c, report, made] = three;
        const QString defect = b.repos().defects().list(report).at(0).id;

        ahead.set(SystemClock().now().addSeconds(600));
        b.repos().defects().save(report, QStringLiteral("Течь масла, уточнено на B"), std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, defect);
        test::clockMovesOn();
        if (item.editSent) {
            b.syncNow();
            a.syncNow();
        }
        a.repos().documents().remove(report);
        if (item.deletionSent) {
            a.syncNow();
            c.syncNow();
        }
        ASSERT_EQ(liveRows(a, report).at("documents"), 0);

        if (item.way != Way::serverOnly) {
            three.bMeets(item.way == Way::throughC ? c : a, item.bHosts);
        }

        for (int round = 0; round < 2; ++round) {
            ahead.set(SystemClock().now().addSeconds(600));
            for (PeerDevice* device : {&b, &a, &c}) {
                device->syncNow();
                EXPECT_TRUE(whole(*device, report, made)) << "after a sync";
            }
        }
        PeerDevice d{QString()};
        d.signIn(server, account);
        d.syncNow();
        const std::map<std::string, qint64> onA = liveRows(a, report);
        for (const auto& [device, name] : {std::pair<PeerDevice*, const char*>{&a, "A"},
                                           {&b, "B"},
                                           {&c, "C"},
                                           {&d, "the server's copy"}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(whole(*device, report, made));
            EXPECT_EQ(liveRows(*device, report), onA);
            EXPECT_EQ(device->outboxCount(), 0);
        }
    }
}

}  // namespace
}  // namespace tobrin
