// A program folder copied beside the original (or to another computer) and used alongside it is another
// device: its changes count under a mark of its own from its first write, so a deletion made on the original
// never passes for having received an edit the copy made and never sent. The copy reads everything the folder
// held. The real sync server and the real peer host.

#include "peer_reports.h"

#include <QDirIterator>

#include "features/documents/data/document_repository.h"
#include "features/sync/data/sync_lost_field_log.h"

namespace tobrin {
namespace {

using test::documentField;
using test::PeerDevice;

const QString kTyped = QStringLiteral("Вывод, набранный на копии");

void copyTree(const QString& from, const QString& to) {
    QDirIterator files(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
    }
}

QString markOf(const PeerDevice& device) {
    return device.db()
        ->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = 'change_device_mark'"))
        .toText();
}

bool isLive(const PeerDevice& device, const QString& document) {
    return device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NULL"),
                        {document}) == 1;
}

int deletionsUndoneTold(const PeerDevice& device) {
    int n = 0;
    for (const auto& entry :
         device.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); })) {
        n += entry.field.kind == SyncLostField::Kind::deleteCancelled ? 1 : 0;
    }
    return n;
}

TEST(CopiedFolder, TheCopysUnsentEditIsNotKnownByTheOriginalsDeletion) {
    for (const bool overTheLan : {false, true}) {
        SCOPED_TRACE(overTheLan ? "the local network" : "the server");
        test::LocalSyncServer server;
        const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice original{QString()};
        original.signIn(server, admin);
        const QString report = test::makeReport(original);
        original.syncNow();
        // The original has counted changes of its own: the copy starts from them.
        ASSERT_FALSE(markOf(original).isEmpty());

        // The folder copied while the program is closed; both are used from then on.
        PeerDevice copy{QString()};
        copy.core.reset();
        original.core.reset();
        copyTree(original.dir.path(), copy.dir.path());
        original.reopen();
        copy.reopen();
        copy.signIn(server, admin);

        // The copy reads what the folder held: the report, its rows and its files.
        EXPECT_EQ(copy.count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE document_id = ?"), {report}), 1);
        const QString pdf = documentField(copy, report, "pdf_path");
        ASSERT_FALSE(pdf.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(copy.paths().resolve(pdf)));

        RowMap changes;
        changes.set(QStringLiteral("conclusion"), kTyped);
        ASSERT_TRUE(copy.repos().documents().autosave(report, changes));
        EXPECT_NE(markOf(copy), markOf(original));
        original.repos().documents().remove(report);
        EXPECT_NE(markOf(copy), markOf(original));

        if (overTheLan) {
            test::exchangeOnLan(copy, original);
            EXPECT_TRUE(isLive(copy, report));
            EXPECT_TRUE(isLive(original, report));
        } else {
            original.syncNow();
            copy.syncNow();
        }
        for (int round = 0; round < 2; ++round) {
            original.syncNow();
            copy.syncNow();
        }
        for (const PeerDevice* device : {&original, &copy}) {
            EXPECT_TRUE(isLive(*device, report));
            EXPECT_EQ(documentField(*device, report, "conclusion"), kTyped);
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(deletionsUndoneTold(original), 1);
        EXPECT_EQ(deletionsUndoneTold(copy), 0);
    }
}

// The mark stays with its folder: opened again where it was made, the program counts on under the same mark.
TEST(CopiedFolder, TheFolderWhereTheMarkWasMadeKeepsIt) {
    PeerDevice device{QString()};
    const QString report = test::makeReport(device);
    const QString mark = markOf(device);
    ASSERT_FALSE(mark.isEmpty());
    device.reopen();
    RowMap changes;
    changes.set(QStringLiteral("conclusion"), kTyped);
    ASSERT_TRUE(device.repos().documents().autosave(report, changes));
    EXPECT_EQ(markOf(device), mark);
}

}  // namespace
}  // namespace tobrin
