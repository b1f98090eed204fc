// A change and a deletion of one row that carry no knowledge (made by a build that kept none) meet by the
// sync server: the deletion made after the change stands and the change made after the deletion undoes it,
// whichever device reaches the server first. The server orders the two by their stamps when the deletion is
// held there; the device that meets the other version in the server's answer orders them alike.

#include "features/documents/data/directory_repository.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

void forgetKnowledge(SyncDevice& device, const QString& id) {
    device.db()->execute(QStringLiteral("UPDATE clients SET change_knowledge = NULL WHERE id = ?"), {id});
}

void laterOn() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(test::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > now + 2; }, 2000));
}

TEST(DeletionWithoutKnowledge, TheLaterOfTheTwoStandsWhicheverReachesTheServerFirst) {
    const struct {
        const char* name;
        bool deletionLater;
        bool deleterFirst;
    } cases[] = {
        {"deleted after the edit, the editor first", true, false},
        {"deleted after the edit, the deleter first", true, true},
        {"edited after the deletion, the editor first", false, false},
        {"edited after the deletion, the deleter first", false, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        LocalSyncServer server;
        const LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
        SyncDevice a;
        SyncDevice b;
        a.signIn(server, account);
        b.signIn(server, account);
        const QString client =
            a.repos().directories().save(QStringLiteral("clients"), {{"name", QString("ООО Ромашка")}});
        a.syncNow();
        b.syncNow();
        ASSERT_FALSE(b.db()->queryValue("SELECT id FROM clients WHERE id = ?", {client}).isNull());

        const auto edit = [&] {
            a.repos().directories().save(QStringLiteral("clients"), {{"name", QString("ООО Ромашка и партнёры")}},
                                         client);
            forgetKnowledge(a, client);
        };
        const auto remove = [&] {
            b.repos().directories().remove(QStringLiteral("clients"), client);
            forgetKnowledge(b, client);
        };
        if (item.deletionLater) {
            edit();
            laterOn();
            remove();
        } else {
            remove();
            laterOn();
            edit();
        }
        SyncDevice& first = item.deleterFirst ? b : a;
        SyncDevice& second = item.deleterFirst ? a : b;
        for (int round = 0; round < 2; ++round) {
            first.syncNow();
            second.syncNow();
        }
        for (const SyncDevice* device : {&a, &b}) {
            EXPECT_EQ(device->db()->queryValue("SELECT deleted_at FROM clients WHERE id = ?", {client}).isNull(),
                      !item.deletionLater)
                << (device == &a ? "on the editing device" : "on the deleting device");
        }
    }
}

}  // namespace
}  // namespace tobrin
