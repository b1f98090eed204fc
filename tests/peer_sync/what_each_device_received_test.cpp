// Which of two versions of a row came later is what each device had received when it made its change, never
// what the devices' clocks said: offices in other time zones and a clock set wrong decide nothing. A change
// the deleting device had not received undoes the deletion, whichever device reaches the server first; a
// deletion made after the device received the change stands. Three devices, the real sync server and the
// real peer host.

#include "peer_reports.h"

#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "support/manual_clock.h"

namespace tobrin {
namespace {

using test::documentField;
using test::ManualClock;
using test::PeerDevice;

// The devices' clocks in hours from the Moscow office's: Kaliningrad is an hour behind, Yekaterinburg two
// ahead, and a clock set wrong three days behind. Every clock shows local time without a zone.
constexpr int kKaliningrad = -1;
constexpr int kYekaterinburg = 2;
constexpr int kWrongClock = -72;

// Three devices of one organisation, each with a clock of its own that moves with the others.
struct ThreeOffices {
    test::LocalSyncServer server;
    test::LocalSyncServer::Account admin = server.registerOrganisation("ООО Север", "admin@example.org");
    LocalDateTime start = LocalDateTime::fromParts(2026, 3, 2, 9, 0, 0);
    ManualClock moscowClock{start};
    ManualClock otherClock;
    ManualClock thirdClock{start};
    PeerDevice moscow{QString(), &moscowClock};
    PeerDevice other;
    PeerDevice third{QString(), &thirdClock};

    explicit ThreeOffices(int otherOffsetHours)
        : otherClock(start.addSeconds(std::int64_t{otherOffsetHours} * 3600)), other(QString(), &otherClock) {
        for (PeerDevice* device : {&moscow, &other, &third}) {
            device->signIn(server, admin);
        }
    }

    // Real time passes for everyone alike.
    void minutesPass(int minutes) {
        for (ManualClock* clock : {&moscowClock, &otherClock, &thirdClock}) {
            clock->advanceSeconds(std::int64_t{minutes} * 60);
        }
    }

    QString sharedReport() {
        const QString document = test::makeReport(moscow);
        moscow.syncNow();
        other.syncNow();
        third.syncNow();
        EXPECT_TRUE(isLive(other, document));
        minutesPass(60);  // the changes below come well after the report was made
        return document;
    }

    static bool isLive(const PeerDevice& device, const QString& document) {
        return device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL"),
                            {document}) == 1;
    }

    // Everyone syncs twice with the server.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            for (PeerDevice* device : {&moscow, &other, &third}) {
                device->syncNow();
            }
        }
    }
};

std::vector<SyncLostFieldLog::Entry> told(const PeerDevice& device) {
    return device.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
}

int deletionsUndoneTold(const PeerDevice& device, const QString& document) {
    int n = 0;
    for (const auto& entry : told(device)) {
        if (entry.field.kind == SyncLostField::Kind::deleteCancelled && entry.field.documentId == document) {
            ++n;
        }
    }
    return n;
}

void edit(PeerDevice& device, const QString& document, const QString& conclusion) {
    RowMap changes;
    changes.set(QStringLiteral("conclusion"), conclusion);
    ASSERT_TRUE(device.repos().documents().autosave(document, changes));
}

// The Moscow device deletes the report while the other office edits it, neither having received the other's
// change: the edit undoes the deletion everywhere, whichever was made first by the clocks and whichever push
// reaches the server first, and the deleting device is told once.
TEST(WhatEachDeviceReceived, AnEditTheDeletingDeviceHadNotReceivedUndoesTheDeletionByTheServer) {
    struct Case {
        const char* name;
        int otherOffset;
        bool editAfterDeletion;  // in real time
        bool deleterPushesFirst;
    };
    const Case cases[] = {
        {"Kaliningrad edits after the deletion, Moscow pushes first", kKaliningrad, true, true},
        {"Kaliningrad edits after the deletion, Kaliningrad pushes first", kKaliningrad, true, false},
        {"Yekaterinburg edits before the deletion, Moscow pushes first", kYekaterinburg, false, true},
        {"Yekaterinburg edits before the deletion, Yekaterinburg pushes first", kYekaterinburg, false, false},
        {"a clock three days behind edits after the deletion, Moscow pushes first", kWrongClock, true, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeOffices offices(item.otherOffset);
        const QString document = offices.sharedReport();
        if (!item.editAfterDeletion) {
            edit(offices.other, document, QStringLiteral("Вывод из другого офиса"));
            offices.minutesPass(10);
        }
        offices.moscow.repos().documents().remove(document);
        offices.minutesPass(10);
        if (item.editAfterDeletion) {
            edit(offices.other, document, QStringLiteral("Вывод из другого офиса"));
        }
        if (item.deleterPushesFirst) {
            offices.moscow.syncNow();
            offices.other.syncNow();
        } else {
            offices.other.syncNow();
            offices.moscow.syncNow();
        }
        offices.settle();
        for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
            EXPECT_TRUE(ThreeOffices::isLive(*device, document));
            EXPECT_EQ(documentField(*device, document, "conclusion"), QStringLiteral("Вывод из другого офиса"));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        test::expectConverged(offices.moscow, offices.third);
        EXPECT_EQ(deletionsUndoneTold(offices.moscow, document), 1);
        EXPECT_TRUE(told(offices.other).empty());
        EXPECT_TRUE(told(offices.third).empty());
    }
}

// The other office's edit reached the Moscow device over the local network before it deleted the report:
// the deletion stands, however far ahead the editing clock is and whichever device reaches the server first.
TEST(WhatEachDeviceReceived, ADeletionMadeAfterTheEditWasReceivedStandsByTheServer) {
    for (const bool deleterPushesFirst : {true, false}) {
        for (const int offset : {kYekaterinburg, kWrongClock}) {
            SCOPED_TRACE(std::string(deleterPushesFirst ? "Moscow" : "the editor") + " pushes first, offset " +
                         std::to_string(offset));
            ThreeOffices offices(offset);
            const QString document = offices.sharedReport();
            edit(offices.other, document, QStringLiteral("Вывод из другого офиса"));
            test::exchangeOnLan(offices.other, offices.moscow);
            ASSERT_EQ(documentField(offices.moscow, document, "conclusion"), QStringLiteral("Вывод из другого офиса"));
            offices.minutesPass(5);
            offices.moscow.repos().documents().remove(document);
            if (deleterPushesFirst) {
                offices.moscow.syncNow();
                offices.other.syncNow();
            } else {
                offices.other.syncNow();
                offices.moscow.syncNow();
            }
            offices.settle();
            for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
                EXPECT_FALSE(ThreeOffices::isLive(*device, document));
                EXPECT_EQ(device->outboxCount(), 0);
            }
            EXPECT_EQ(deletionsUndoneTold(offices.moscow, document), 0);
        }
    }
}

// The same two meetings decided in an exchange over the local network, then carried to the server.
TEST(WhatEachDeviceReceived, OverTheLocalNetworkTheSameRulesHold) {
    struct Case {
        const char* name;
        int otherOffset;
        bool deletionKnowsTheEdit;  // the edit reached the deleting device before it deleted
        bool deleterHosts;
    };
    const Case cases[] = {
        {"Kaliningrad edits after the deletion, apart", kKaliningrad, false, true},
        {"a clock three days behind edits after the deletion, apart", kWrongClock, false, false},
        {"Yekaterinburg's edit received, then deleted", kYekaterinburg, true, true},
        {"Yekaterinburg's edit received, then deleted, the editor hosts", kYekaterinburg, true, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeOffices offices(item.otherOffset);
        const QString document = offices.sharedReport();
        if (item.deletionKnowsTheEdit) {
            edit(offices.other, document, QStringLiteral("Вывод из другого офиса"));
            test::exchangeOnLan(offices.other, offices.moscow);
            offices.minutesPass(5);
            offices.moscow.repos().documents().remove(document);
        } else {
            offices.moscow.repos().documents().remove(document);
            offices.minutesPass(5);
            edit(offices.other, document, QStringLiteral("Вывод из другого офиса"));
        }
        // The user of the device that receives a deletion confirms it.
        if (item.deleterHosts) {
            test::exchangeConfirming(offices.moscow, offices.other);
        } else {
            test::exchangeConfirming(offices.other, offices.moscow);
        }
        const bool lives = !item.deletionKnowsTheEdit;
        for (const PeerDevice* device : {&offices.moscow, &offices.other}) {
            EXPECT_EQ(ThreeOffices::isLive(*device, document), lives);
        }
        offices.settle();
        for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
            EXPECT_EQ(ThreeOffices::isLive(*device, document), lives);
            if (lives) {
                EXPECT_EQ(documentField(*device, document, "conclusion"), QStringLiteral("Вывод из другого офиса"));
            }
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(deletionsUndoneTold(offices.moscow, document), lives ? 1 : 0);
    }
}

// An administrator decides a report in the review queue and deletes it on the same device before the next
// pull: the decision is no edit, so the deletion stands, and nothing tells him another device changed it.
TEST(WhatEachDeviceReceived, AReviewDecisionNeverUndoesADeletion) {
    for (const bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "approved" : "returned");
        ThreeOffices offices(0);
        PeerDevice& admin = offices.moscow;
        const QString client = admin.repos().directories().save(
            "clients", {{"name", QString("ООО Ромашка")}, {"inn", QString("7701234567")}});
        const QString document = test::makeReport(admin);
        ASSERT_TRUE(admin.repos().documents().autosave(document, [&] {
            RowMap changes;
            changes.set(QStringLiteral("client_id"), client);
            return changes;
        }()));
        admin.syncNow();
        QFuture<ApprovalRequest> sent = admin.sync().sendForApproval(document);
        ASSERT_TRUE(test::waitForFuture(sent, 30000));
        offices.other.syncNow();
        SyncApiClient(offices.server.baseUrl(), offices.admin.token)
            .decideReview(document, approve, approve ? QStringLiteral("Принято") : QStringLiteral("Уточните вывод"));
        admin.repos().documents().remove(document);
        admin.syncNow();
        offices.settle();
        for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
            EXPECT_FALSE(ThreeOffices::isLive(*device, document));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_TRUE(told(admin).empty());
    }
}

// A device whose clock ran ahead creates a report, and after its clock is put right edits it twice: every
// edit travels over the local network, and the server keeps the latest text everywhere.
TEST(WhatEachDeviceReceived, OverTheLocalNetworkEveryLaterEditTravels) {
    ThreeOffices offices(0);
    PeerDevice& ahead = offices.other;
    offices.otherClock.set(offices.start.addDays(1));
    const QString document = test::makeReport(ahead);
    edit(ahead, document, QStringLiteral("Черновик"));
    test::exchangeOnLan(ahead, offices.moscow);
    ASSERT_EQ(documentField(offices.moscow, document, "conclusion"), QStringLiteral("Черновик"));
    offices.otherClock.set(offices.start.addSeconds(600));  // put right

    edit(ahead, document, QStringLiteral("Первая правка"));
    test::exchangeOnLan(offices.moscow, ahead);
    EXPECT_EQ(documentField(offices.moscow, document, "conclusion"), QStringLiteral("Первая правка"));
    offices.minutesPass(1);
    edit(ahead, document, QStringLiteral("Вторая правка"));
    test::exchangeOnLan(ahead, offices.moscow);
    EXPECT_EQ(documentField(offices.moscow, document, "conclusion"), QStringLiteral("Вторая правка"));
    EXPECT_TRUE(test::sameManifests(ahead.peer().manifest(), offices.moscow.peer().manifest()));

    // Moscow reaches the server first with what it received.
    offices.moscow.syncNow();
    offices.settle();
    for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
        EXPECT_EQ(documentField(*device, document, "conclusion"), QStringLiteral("Вторая правка"));
        EXPECT_EQ(device->outboxCount(), 0);
    }
    for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
        EXPECT_TRUE(told(*device).empty());
    }
}

// Two devices delete one defect (with its photo); a third device's edit of the defect that neither had
// received undoes both deletions. Each deleting device is told once for the report that its deletion was
// undone, never of "fields" like the deletion time; two deletions that meet alone tell nobody anything.
TEST(WhatEachDeviceReceived, ADeviceWhoseDeletionIsUndoneIsToldOncePerDocument) {
    for (const bool thirdEdits : {true, false}) {
        SCOPED_TRACE(thirdEdits ? "the third device edits the defect" : "nobody edits it");
        ThreeOffices offices(kYekaterinburg);
        const QString document = offices.sharedReport();
        const QString defect =
            offices.moscow.db()->queryValue("SELECT id FROM defects WHERE document_id = ?", {document}).toText();
        ASSERT_EQ(offices.moscow.count("SELECT COUNT(*) FROM document_photos WHERE defect_id = ?", {defect}), 1);
        for (PeerDevice* device : {&offices.moscow, &offices.other}) {
            device->repos().defects().removeWithPhotos(document, defect, device->repos().photos());
            offices.minutesPass(3);
        }
        if (thirdEdits) {
            offices.third.repos().defects().save(document, QStringLiteral("Течь масла, уточнено"), std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, defect);
            offices.third.syncNow();
        }
        offices.other.syncNow();
        offices.moscow.syncNow();
        offices.settle();
        const qint64 liveDefects = thirdEdits ? 1 : 0;
        for (const PeerDevice* device : {&offices.moscow, &offices.other, &offices.third}) {
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM defects WHERE id = ? AND deleted_at IS NULL", {defect}),
                      liveDefects);
            EXPECT_EQ(device->count("SELECT COUNT(*) FROM document_photos WHERE defect_id = ? AND deleted_at IS NULL",
                                    {defect}),
                      liveDefects);
            EXPECT_EQ(device->outboxCount(), 0);
        }
        for (const PeerDevice* device : {&offices.moscow, &offices.other}) {
            EXPECT_EQ(deletionsUndoneTold(*device, document), thirdEdits ? 1 : 0);
            for (const auto& entry : told(*device)) {
                EXPECT_EQ(entry.field.kind, SyncLostField::Kind::deleteCancelled) << entry.field.column.toStdString();
                EXPECT_TRUE(entry.field.column.isEmpty()) << entry.field.column.toStdString();
            }
        }
        EXPECT_TRUE(told(offices.third).empty());
    }
}

// The comparison of two manifests: where both devices tell what their rows' versions know, that decides, not
// the timestamps; a device that tells nothing (one that keeps no knowledge) is compared by the timestamps.
TEST(WhatEachDeviceReceived, ManifestsAreComparedByWhatEachVersionKnows) {
    struct Case {
        const char* name;
        const char* hereStamp;
        const char* thereStamp;
        const char* hereKnows;  // empty: this row knows nothing
        const char* thereKnows;
        bool pull;
        bool push;
        bool thereTells = true;  // the other device tells what its rows know
    };
    const char* early = "2026-03-02T09:00:00.000";
    const char* late = "2026-03-02T11:00:00.000";
    const Case cases[] = {
        {"equal stamps, the other device knows one change more", early, early, R"({"a":1})", R"({"a":2})", true,
         false},
        {"an earlier stamp there, one change more there", late, early, R"({"a":1})", R"({"a":1,"b":1})", true,
         false},
        {"a later stamp there, nothing new there", early, late, R"({"a":2})", R"({"a":1})", false, true},
        {"made apart", early, late, R"({"a":2})", R"({"a":1,"b":1})", true, true},
        {"the same changes, a later stamp there (written by the server)", early, late, R"({"a":1})",
         R"({"a":1})", true, false},
        // Knowledge on one side alone says nothing of the other version (one an earlier build made).
        {"the row there knows nothing, this one does: the stamps decide", early, late, R"({"a":1})", "", true,
         false},
        {"the row here knows nothing, that one does: the stamps decide", early, late, "", R"({"a":1})", true,
         false},
        {"the other device tells nothing at all: the stamps decide", early, late, R"({"a":2})", "", true, false,
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QString key = QStringLiteral("documents|d-1");
        const QString other = QStringLiteral("documents|d-2");
        PeerManifest here{{key, QString::fromLatin1(item.hereStamp)}, {other, QString::fromLatin1(early)}};
        PeerManifest there{{key, QString::fromLatin1(item.thereStamp)}, {other, QString::fromLatin1(early)}};
        PeerManifest hereKnowledge{{other, QStringLiteral(R"({"c":1})")}};
        PeerManifest thereKnowledge;
        if (item.thereTells) {
            thereKnowledge.insert(other, QStringLiteral(R"({"c":1})"));
        }
        if (*item.hereKnows != '\0') {
            hereKnowledge.insert(key, QString::fromLatin1(item.hereKnows));
        }
        if (*item.thereKnows != '\0') {
            thereKnowledge.insert(key, QString::fromLatin1(item.thereKnows));
        }
        const PeerManifestDiff diff = diffManifests(here, there, hereKnowledge, thereKnowledge);
        EXPECT_EQ(diff.pull.size(), item.pull ? 1u : 0u);
        EXPECT_EQ(diff.push.size(), item.push ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tobrin
