// A value a device only passed on is no rival of the device that typed it: B types a conclusion, hands it to A
// over the local network, then types it again; A changes another field of the report (or deletes it). Each
// field is decided by what each device had received of it, so B's later text stands on every device and on
// the server, and nobody is told of a conflict that never was. Two devices that changed one field apart still
// keep one value, and the other under Put back, once. The real sync server and the real peer host.

#include "peer_reports.h"

#include "features/documents/data/document_repository.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "support/manual_clock.h"
#include "tobrin/shared/change_knowledge.h"

namespace tobrin {
namespace {

using test::documentField;
using test::ManualClock;
using test::PeerDevice;

const QString kFirst = QStringLiteral("Вывод B, первый");
const QString kSecond = QStringLiteral("Вывод B, второй");
const QString kOtherField = QStringLiteral("Цех №2");

// Two devices of one organisation and a third that only reads what the server holds. A's clock runs an hour
// ahead, so that an order by the clocks would favour A.
struct TwoTypists {
    test::LocalSyncServer server;
    test::LocalSyncServer::Account admin = server.registerOrganisation("ООО Север", "admin@example.org");
    LocalDateTime start = LocalDateTime::fromParts(2026, 3, 2, 9, 0, 0);
    ManualClock aClock{start.addSeconds(3600)};
    ManualClock bClock{start};
    PeerDevice a{QString(), &aClock};
    PeerDevice b{QString(), &bClock};
    QString report;

    TwoTypists() {
        a.signIn(server, admin);
        b.signIn(server, admin);
        report = test::makeReport(a);
        a.syncNow();
        b.syncNow();
        minutesPass(30);
    }

    void minutesPass(int minutes) {
        aClock.advanceSeconds(std::int64_t{minutes} * 60);
        bClock.advanceSeconds(std::int64_t{minutes} * 60);
    }

    void settle() {
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
        }
    }

    // What a device that signs in now receives from the server.
    QString onServer(const char* column) {
        PeerDevice reader{QString()};
        reader.signIn(server, admin);
        reader.syncNow();
        return documentField(reader, report, column);
    }
};

void edit(PeerDevice& device, const QString& document, const char* column, const QString& text) {
    RowMap changes;
    changes.set(QString::fromLatin1(column), text);
    ASSERT_TRUE(device.repos().documents().autosave(document, changes));
}

std::vector<SyncLostFieldLog::Entry> told(const PeerDevice& device) {
    return device.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
}

bool isLive(const PeerDevice& device, const QString& document) {
    return device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL"),
                        {document}) == 1;
}

change_knowledge::Knowledge knowledgeOf(const PeerDevice& device, const QString& document) {
    return change_knowledge::parse(documentField(device, document, "change_knowledge").toStdString());
}

TEST(ValuePassedOn, TheTypistsLaterTextStandsOnEveryRoad) {
    struct Case {
        const char* name;
        bool aDeletes;  // else A changes another field
        bool overTheLan;  // A connects to B's host; else both sync with the server, A first
    };
    const Case cases[] = {
        {"A changes another field, the server", false, false},
        {"A deletes the report, the server", true, false},
        {"A changes another field, the local network", false, true},
        {"A deletes the report, the local network", true, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TwoTypists devices;
        const QString report = devices.report;
        edit(devices.b, report, "conclusion", kFirst);
        test::exchangeOnLan(devices.b, devices.a);
        ASSERT_EQ(documentField(devices.a, report, "conclusion"), kFirst);
        devices.minutesPass(5);
        edit(devices.b, report, "conclusion", kSecond);
        devices.minutesPass(5);
        if (item.aDeletes) {
            devices.a.repos().documents().remove(report);
        } else {
            edit(devices.a, report, "inspection_location", kOtherField);
        }
        const change_knowledge::Knowledge aKnew = knowledgeOf(devices.a, report);
        const change_knowledge::Knowledge bKnew = knowledgeOf(devices.b, report);
        if (item.overTheLan) {
            test::exchangeOnLan(devices.b, devices.a);
            // B itself, right after the exchange.
            EXPECT_TRUE(isLive(devices.b, report));
            EXPECT_EQ(documentField(devices.b, report, "conclusion"), kSecond);
        } else {
            devices.a.syncNow();
            devices.b.syncNow();
        }
        if (!item.overTheLan) {
            // B's version, merged on the pull from both, knows every change either knew: B's own too.
            const change_knowledge::Knowledge bKnows = knowledgeOf(devices.b, report);
            EXPECT_TRUE(change_knowledge::knowsAllOf(bKnows, aKnew));
            EXPECT_TRUE(change_knowledge::knowsAllOf(bKnows, bKnew));
        }
        devices.settle();
        for (const PeerDevice* device : {&devices.a, &devices.b}) {
            EXPECT_TRUE(isLive(*device, report));
            EXPECT_EQ(documentField(*device, report, "conclusion"), kSecond);
            if (!item.aDeletes) {
                EXPECT_EQ(documentField(*device, report, "inspection_location"), kOtherField);
            }
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(devices.onServer("conclusion"), kSecond);
        // B lost nothing and is told nothing; A, when it deleted, is told its deletion was undone, once.
        EXPECT_TRUE(told(devices.b).empty());
        const auto aTold = told(devices.a);
        EXPECT_EQ(aTold.size(), item.aDeletes ? 1u : 0u);
        for (const auto& entry : aTold) {
            EXPECT_EQ(entry.field.kind, SyncLostField::Kind::deleteCancelled);
        }
    }
}

// What stays true: A and B both change the conclusion, neither having received the other's text. One value
// stands on both devices and on the server, and the other is kept under Put back on its device, once.
TEST(ValuePassedOn, OneFieldChangedApartKeepsOneValueAndTheOtherOnce) {
    for (const bool overTheLan : {false, true}) {
        SCOPED_TRACE(overTheLan ? "the local network" : "the server");
        TwoTypists devices;
        const QString report = devices.report;
        edit(devices.b, report, "conclusion", kFirst);
        test::exchangeOnLan(devices.b, devices.a);
        devices.minutesPass(5);
        edit(devices.b, report, "conclusion", kSecond);
        edit(devices.a, report, "conclusion", QStringLiteral("Вывод A"));
        if (overTheLan) {
            test::exchangeOnLan(devices.b, devices.a);
        } else {
            devices.a.syncNow();
            devices.b.syncNow();
        }
        devices.settle();
        const QString kept = documentField(devices.a, report, "conclusion");
        EXPECT_TRUE(kept == kSecond || kept == QStringLiteral("Вывод A")) << kept.toStdString();
        EXPECT_EQ(documentField(devices.b, report, "conclusion"), kept);
        EXPECT_EQ(devices.onServer("conclusion"), kept);
        const QString lost = kept == kSecond ? QStringLiteral("Вывод A") : kSecond;
        int keptOnce = 0;
        for (const PeerDevice* device : {&devices.a, &devices.b}) {
            for (const auto& entry : told(*device)) {
                if (entry.field.column == QLatin1String("conclusion")) {
                    ++keptOnce;
                    EXPECT_EQ(entry.field.lostValue.toText(), lost);
                }
            }
        }
        EXPECT_EQ(keptOnce, 1);
    }
}

// Over the local network the version that had received the other is the newer one, whatever the clocks say:
// B (its clock an hour behind A's) received A's text, typed its own over it and had the server take it; A,
// still holding its text unsent on the older server revision, meets B and shows B's text at once (its own
// text, never sent by it, is kept for it as any unsent text that gives way).
TEST(ValuePassedOn, OverTheLocalNetworkTheVersionThatReceivedTheOtherIsNewerWhateverTheClocks) {
    TwoTypists devices;
    const QString report = devices.report;
    edit(devices.a, report, "conclusion", QStringLiteral("Вывод A"));
    test::exchangeOnLan(devices.a, devices.b);
    ASSERT_EQ(documentField(devices.b, report, "conclusion"), QStringLiteral("Вывод A"));
    edit(devices.b, report, "conclusion", kSecond);
    devices.b.syncNow();
    ASSERT_LT(documentField(devices.b, report, "updated_at"), documentField(devices.a, report, "updated_at"))
        << "B's clock puts its later text before A's";
    for (const bool aHosts : {false, true}) {
        SCOPED_TRACE(aHosts ? "A hosts" : "B hosts");
        if (aHosts) {
            test::exchangeOnLan(devices.a, devices.b);
        } else {
            test::exchangeOnLan(devices.b, devices.a);
        }
        EXPECT_EQ(documentField(devices.a, report, "conclusion"), kSecond);
        EXPECT_EQ(documentField(devices.b, report, "conclusion"), kSecond);
    }
    devices.settle();
    EXPECT_EQ(devices.onServer("conclusion"), kSecond);
    EXPECT_TRUE(told(devices.b).empty());
}

// A deletion is a change of its own: B (its clock an hour behind) deletes the report after it received A's
// text, and A, meeting B over the local network, receives the deletion at once, with every row it took,
// though B's clock stamped it before A's text.
TEST(ValuePassedOn, ADeletionMadeOverAReceivedTextReachesTheOtherDeviceWhateverTheClocks) {
    for (const bool aHosts : {false, true}) {
        SCOPED_TRACE(aHosts ? "A hosts" : "B hosts");
        TwoTypists devices;
        const QString report = devices.report;
        edit(devices.a, report, "conclusion", QStringLiteral("Вывод A"));
        devices.a.syncNow();
        devices.b.syncNow();
        ASSERT_EQ(documentField(devices.b, report, "conclusion"), QStringLiteral("Вывод A"));
        devices.b.repos().documents().remove(report);
        ASSERT_LT(documentField(devices.b, report, "deleted_at"), documentField(devices.a, report, "updated_at"));
        // (A deletion of a whole report is asked about before it is taken: the user says yes.)
        if (aHosts) {
            test::exchangeConfirming(devices.a, devices.b);
        } else {
            test::exchangeConfirming(devices.b, devices.a);
        }
        EXPECT_FALSE(isLive(devices.a, report));
        EXPECT_EQ(devices.a.count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE document_id = ? AND deleted_at "
                                                 "IS NULL"),
                                  {report}),
                  0);
        devices.settle();
        EXPECT_FALSE(isLive(devices.a, report));
        EXPECT_FALSE(isLive(devices.b, report));
    }
}

}  // namespace
}  // namespace tobrin
