// A backup holds the work set aside on the device, and a restore puts it where it is offered back.

#include <gtest/gtest.h>

#include "features/sync/application/set_aside_work.h"
#include "maintenance_fixture.h"
#include "platform/zip/zip_archive.h"

namespace tobrin::test {
namespace {

// The set is stored under this account and organisation, and the test looks it up again by both.
// The lookup with another account must therefore come back empty.
const QString kOwner = QStringLiteral("x@example.org");
const QString kOrg = QStringLiteral("org-x");

TEST(SetAsideBackupTest, ABackupHoldsSetAsideWorkAndARestoreOffersItBack) {
    MaintenanceFixture source;
    // A report with a photo and a client, all waiting to be sent, set aside.
    const QByteArray photo("\xFF\xD8\xFF\xE0 the photo of a set-aside report");
    // The photo has to be on disk before the set is made, under the same relative path that the
    // document_photos row names. Otherwise there would be no file to move along with the rows.
    source.write(QStringLiteral("tobrin/documents/d1/photos/p.jpg"), photo);
    source.db()->transaction([](Transaction& transaction) {
        transaction.execute(QStringLiteral(
            "INSERT INTO documents (id, document_type, document_number, status, language, "
            "created_at, updated_at) VALUES ('d1', 'defect_report', 'DV-1', 'draft', 'ru', 'T', "
            "'T')"));
        transaction.execute(
            QStringLiteral("INSERT INTO document_photos (id, document_id, original_path, created_at, "
                           "updated_at) VALUES ('p1', 'd1', 'tobrin/documents/d1/photos/p.jpg', 'T', 'T')"));
        transaction.execute(QStringLiteral(
            "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'ООО Клиент', "
            "'T', 'T')"));
        // One outbox entry for each of the three rows marks them as waiting to be sent. These
        // three are the rows counted later, both in the offered set and by bringBack.
        transaction.execute(QStringLiteral(
            "INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) VALUES "
            "('o1', 'documents', 'd1', 'upsert', 'T'), ('o2', 'document_photos', 'p1', 'upsert', 'T'), "
            "('o3', 'clients', 'c1', 'upsert', 'T')"));
        return 0;
    });
    const std::optional<QString> set = SetAsideWork(*source.database, source.paths, source.clock)
                                           .setAside(kOwner, kOrg, QStringLiteral("s"));
    ASSERT_TRUE(set.has_value());
    ASSERT_FALSE(QFileInfo::exists(source.path(QStringLiteral("tobrin/documents/d1/photos/p.jpg"))));

    // The backup holds the set's file and the files in its folder, byte for byte.
    const std::map<QString, QByteArray> setAside =
        MaintenanceFixture::filesBelow(source.path(QStringLiteral("set_aside")));
    // At least two files are needed, the set's own and the photo. With fewer, the loop below could
    // pass without having compared the photo.
    ASSERT_GE(setAside.size(), 2u);
    const QString archive = source.backups.createBackup().path;
    {
        ZipReader reader(archive, 1LL << 32);
        for (const auto& [name, bytes] : setAside) {
            // The names from filesBelow are relative to the set_aside folder, while archive
            // entries start at the data root, so the folder is put back in front.
            const QString entry = QStringLiteral("set_aside/") + name;
            ASSERT_TRUE(reader.contains(entry)) << entry.toStdString();
            EXPECT_EQ(reader.readAll(entry), bytes) << entry.toStdString();
        }
    }

    // Restored on another installation, the set is offered to its account and comes back whole.
    MaintenanceFixture target;
    target.restorer.restore(archive);
    const SetAsideWork work(*target.database, target.paths, target.clock);
    const std::vector<SetAsideSet> offered = work.setsOf(kOwner, kOrg);
    ASSERT_EQ(offered.size(), 1u);
    // The two installations have different root folders, so the file names are compared and not
    // the full paths.
    EXPECT_EQ(QFileInfo(offered.front().file).fileName(), QFileInfo(*set).fileName());
    EXPECT_EQ(offered.front().rows, 3);
    EXPECT_TRUE(offered.front().problem.isEmpty()) << offered.front().problem.toStdString();
    // The same organisation with another account is offered nothing: sharing the organisation is
    // not enough.
    EXPECT_TRUE(work.setsOf(QStringLiteral("y@example.org"), kOrg).empty());
    EXPECT_EQ(work.bringBack(offered.front().file, kOwner, kOrg), 3);
    EXPECT_EQ(MaintenanceFixture::read(target.path(QStringLiteral("tobrin/documents/d1/photos/p.jpg"))),
              photo);
    // Each of the three entities counts 1 and the outbox counts 3, so 1 + 1 + 1 + 3 = 6. The
    // outbox is counted without a filter, so a lost or an additional entry changes the sum.
    EXPECT_EQ(
        target.db()
            ->queryValue(QStringLiteral("SELECT (SELECT COUNT(*) FROM documents WHERE id = 'd1') + (SELECT "
                                        "COUNT(*) FROM document_photos WHERE id = 'p1') + (SELECT COUNT(*) "
                                        "FROM clients WHERE id = 'c1') + (SELECT COUNT(*) FROM sync_outbox)"))
            .toInt64(),
        6);
}

}  // namespace
}  // namespace tobrin::test
