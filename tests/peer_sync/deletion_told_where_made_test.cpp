// Three devices of one organisation, the server and the local network: a deletion that is undone is told
// on the device where it was made, whichever way the change that undoes it travels, and nowhere else; an
// edit lost to a deletion is named on the device where it was typed, once, not on the device that only
// passed it on. An edit made after a deletion the server already holds is never lost on the way.

#include "peer_sync_fixture.h"

#include <QDateTime>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::PeerDevice;

const QString kEdited = QStringLiteral("Течь масла, уточнено на B");

// Everything a device was told of its work, oldest first.
QStringList toldOn(const PeerDevice& device) { return test::lossesTold(*device.db(), /*all=*/true); }

// A report with a defect on A, known to A, B and B2 through the server.
struct ThreeDevices {
    LocalSyncServer server;
    LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    PeerDevice b2{QString()};
    QString report;
    QString defect;

    ThreeDevices() {
        for (PeerDevice* device : {&a, &b, &b2}) {
            device->signIn(server, account);
        }
        report = a.repos().documentCreation().create(DocumentType::defectReport);
        defect = a.repos().defects().save(report, QStringLiteral("Течь масла"), std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt);
        a.syncNow();
        b.syncNow();
        b2.syncNow();
    }

    void deleteOnA() {
        a.repos().documents().remove(report);
        test::clockMovesOn();
    }
    void editOnB() {
        b.repos().defects().save(report, kEdited, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, defect);
        test::clockMovesOn();
    }
    // Whether the report and B's edit of its defect live on `device`.
    bool editStands(const PeerDevice& device) const {
        return device.count("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL", {report}) ==
                   1 &&
               device.count(
                   "SELECT COUNT(*) FROM defects WHERE id = ? AND deleted_at IS NULL AND description = ?",
                   {defect, kEdited}) == 1;
    }
    bool reportDeleted(const PeerDevice& device) const {
        return device.count("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NOT NULL",
                            {report}) == 1;
    }
    // `editing` (B) and `other` reach the server in turn, B first when `editingFirst`; then all settle.
    void syncInTurn(PeerDevice& editing, PeerDevice& other, bool editingFirst) {
        (editingFirst ? editing : other).syncNow();
        (editingFirst ? other : editing).syncNow();
        settle();
    }
    void settle() {
        for (int round = 0; round < 2; ++round) {
            a.syncNow();
            b.syncNow();
            b2.syncNow();
        }
    }
    // What the server holds: a new device of the organisation gets it.
    std::unique_ptr<PeerDevice> fromServer() {
        auto c = std::make_unique<PeerDevice>(QString());
        c->signIn(server, account);
        c->syncNow();
        return c;
    }
};

// A's deletion of the report reaches the server; B, offline, edits a defect of the report. The edit is
// later than the deletion: it wins and the report comes back everywhere. It travels either straight to A
// over the local network, or through B2 (which holds the server's deletion) and the server. A is told once
// that its deletion was undone; B and B2 are told nothing.
TEST(DeletionToldWhereMade, ADeletionUndoneByALaterEditIsToldOnlyToTheDeviceThatMadeIt) {
    enum class Way { throughB2, straightToA };
    struct Case {
        const char* name;
        Way way;
        bool editingDeviceHosts;  // B hosts the exchange with the other device
        bool editingDeviceSyncsFirst;
    };
    const Case cases[] = {
        {"through B2, B hosts, B syncs first", Way::throughB2, true, true},
        {"through B2, B hosts, B2 syncs first", Way::throughB2, true, false},
        {"through B2, B2 hosts, B syncs first", Way::throughB2, false, true},
        {"through B2, B2 hosts, B2 syncs first", Way::throughB2, false, false},
        {"straight to A, B hosts", Way::straightToA, true, false},
        {"straight to A, A hosts", Way::straightToA, false, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeDevices devices;
        PeerDevice& a = devices.a;
        PeerDevice& b = devices.b;
        PeerDevice& b2 = devices.b2;
        devices.deleteOnA();
        a.syncNow();
        ASSERT_TRUE(devices.reportDeleted(a));
        devices.editOnB();

        PeerDevice& other = item.way == Way::straightToA ? a : b2;
        if (item.way == Way::throughB2) {
            b2.syncNow();
        }
        ASSERT_TRUE(devices.reportDeleted(other));
        if (item.editingDeviceHosts) {
            test::exchangeConfirming(b, other);
        } else {
            test::exchangeConfirming(other, b);
        }
        EXPECT_TRUE(devices.editStands(other));
        if (item.way == Way::straightToA) {
            EXPECT_EQ(toldOn(a), QStringList{"delete_cancelled documents"}) << "told on the exchange";
        }
        devices.syncInTurn(b, other, item.editingDeviceSyncsFirst);
        const auto c = devices.fromServer();

        for (const auto& [device, name] : {std::pair<const PeerDevice*, const char*>{&a, "A"},
                                           {&b, "B"},
                                           {&b2, "B2"},
                                           {c.get(), "the server's copy"}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(devices.editStands(*device));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(toldOn(a), QStringList{"delete_cancelled documents"});
        EXPECT_EQ(toldOn(b), QStringList{});
        EXPECT_EQ(toldOn(b2), QStringList{});
    }
}

// A's deletion of the report reaches the server before B's edit of a defect of it does. The edit was made
// after the deletion: the server decides as the devices do, so the edit undoes the deletion there as it did
// on B2 (which got the edit from B over the local network, and may have got A's deletion from A before),
// whichever of B and B2 reaches the server first. The report lives on every device; A is told once that its
// deletion was undone; B and B2 are told nothing, nor does a later exchange between them tell anything.
TEST(DeletionToldWhereMade, ALaterEditSentAfterTheDeletionReachedTheServerUndoesItAndIsToldOnlyWhereDeleted) {
    struct Case {
        const char* name;
        bool deletionPassedOnByB2;
        bool editingDeviceSyncsFirst;
    };
    const Case cases[] = {
        {"B2 got the edit, B syncs first", false, true},
        {"B2 got the edit, B2 syncs first", false, false},
        {"B2 got the deletion from A and then the edit, B syncs first", true, true},
        {"B2 got the deletion from A and then the edit, B2 syncs first", true, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        ThreeDevices devices;
        PeerDevice& a = devices.a;
        PeerDevice& b = devices.b;
        PeerDevice& b2 = devices.b2;
        devices.deleteOnA();
        if (item.deletionPassedOnByB2) {
            test::exchangeConfirming(a, b2);
            ASSERT_TRUE(devices.reportDeleted(b2));
            a.syncNow();
        }
        devices.editOnB();
        test::exchangeConfirming(b2, b);
        ASSERT_TRUE(devices.editStands(b2));
        if (item.deletionPassedOnByB2) {
            EXPECT_EQ(toldOn(b2), QStringList{}) << "B2 did not delete the report";
        }

        a.syncNow();
        devices.syncInTurn(b, b2, item.editingDeviceSyncsFirst);
        test::exchangeConfirming(b, b2);
        devices.settle();

        const auto c = devices.fromServer();
        for (const PeerDevice* device : {&a, &b, &b2, c.get()}) {
            EXPECT_TRUE(devices.editStands(*device));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(toldOn(b), QStringList{});
        EXPECT_EQ(toldOn(b2), QStringList{});
        EXPECT_EQ(toldOn(a), QStringList{"delete_cancelled documents"});
    }
}

}  // namespace
}  // namespace tobrin
