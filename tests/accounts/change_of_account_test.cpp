// What the window writes while another account's sign-in (or a change of organisation) takes the previous
// rows out in slices is the previous account's work: it is set aside with it, never removed. And a set's
// file brought back over a different file at its place leaves that file alone.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/data/sync_config_store.h"
#include "platform/host/secure_key_store.h"
#include "support/opened_folder.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

const QString kPrevious = QStringLiteral("first@example.org");
const QString kNext = QStringLiteral("second@example.org");
constexpr int kDocuments = 3000;

// A documents folder opened as the program opens it, its claims setting aside what lands meanwhile.
struct Folder : test::OpenedFolder {
    using OpenedFolder::OpenedFolder;
    qint64 count(const QString& sql) { return db()->queryValue(sql).toInt64(); }
    DeviceOwner owner() {
        DeviceOwner owner(database, config);
        owner.setWorkKeeper([this](const QString& account, const std::optional<QString>& org) {
            SetAsideWork(database, paths, clock).setAside(account, org, QString::number(++sets));
        });
        return owner;
    }

    int sets = 0;
};

// The device of kPrevious in "org-1": synchronised documents with a defect each and synchronised clients;
// nothing waits.
void fill(Folder& folder) {
    folder.config.writeSetting(kPrevious);
    folder.config.writeKey(QStringLiteral("device_owner_org"), QStringLiteral("org-1"));
    folder.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < kDocuments; ++i) {
            const QString id = QStringLiteral("doc-%1").arg(i);
            tx.execute(QStringLiteral(
                           "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                           "updated_at, last_synced_at) VALUES (?, 'defect_report', ?, 'draft', 'ru', 'x', 'x', "
                           "'2026')"),
                       {id, QString::number(i)});
            tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                      "updated_at, last_synced_at) VALUES (?, ?, 1, 'd', 'x', 'x', '2026')"),
                       {id + "-d", id});
            tx.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at, last_synced_at) "
                                      "VALUES (?, 'К', 'x', 'x', '2026')"),
                       {QStringLiteral("client-%1").arg(i)});
        }
    });
}

// Runs `claim` on a thread of its own and, once `started` says it is under way, writes what the window
// writes (`write`, in one transaction) between two of its slices. True when the write landed while the
// claim was under way.
bool writeDuring(Folder& folder, const std::function<void()>& claim, const QString& started,
                 const std::function<void(Transaction&)>& write, std::exception_ptr& failure) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        try {
            claim();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    bool landed = false;
    QElapsedTimer timer;
    timer.start();
    for (int tries = 0; tries < 1'000'000 && !landed && !done.load() && timer.elapsed() < 120'000; ++tries) {
        landed = folder.db()->transaction([&](Transaction& tx) {
            if (tx.queryValue(started).toInt64() == 0) {
                return false;
            }
            write(tx);
            return true;
        });
        if (!landed) {
            std::this_thread::yield();
        }
    }
    thread.join();
    return landed;
}

TEST(ChangeOfAccount, AReportWrittenWhileAnotherAccountsSignInTakesTheRowsOutIsSetAsideAsThePreviousAccountsWork) {
    test::TempDocumentsDir dir;
    Folder folder(dir.path());
    fill(folder);
    ChangeRecorder recorder(folder.clock);
    std::exception_ptr failure;
    // Once the claim has taken some defects out, the window saves a new report with a defect.
    const bool landed = writeDuring(
        folder, [&] { folder.owner().claimFor(kNext); },
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM app_settings WHERE key = 'device_owner_claim') AND "
                       "(SELECT COUNT(*) FROM defects) < %1")
            .arg(kDocuments),
        [&](Transaction& tx) {
            tx.execute(QStringLiteral(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at) VALUES ('typed', 'defect_report', 'T-1', 'draft', 'ru', 'x', 'x')"));
            tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                      "updated_at) VALUES ('typed-d', 'typed', 1, 'Трещина', 'x', 'x')"));
            recorder.markUpsert(tx, QStringLiteral("documents"), QStringLiteral("typed"));
            recorder.markUpsert(tx, QStringLiteral("defects"), QStringLiteral("typed-d"));
        },
        failure);
    ASSERT_FALSE(failure) << errorText(failure).toStdString();
    ASSERT_TRUE(landed) << "the claim ended before the window could write";

    // The previous account's rows are gone, the report with them: set aside as that account's work.
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 0);
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM defects")), 0);
    EXPECT_EQ(folder.config.readSetting(), kNext);
    const std::vector<SetAsideSet> sets =
        SetAsideWork(folder.database, folder.paths, folder.clock).setsOf(kPrevious, QStringLiteral("org-1"));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].problem, QString());
    EXPECT_EQ(sets[0].rows, 2);
    QFile file(sets[0].file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Трещина"));

    // Without a way to set it aside, it stays here waiting, the previous account's work.
    test::TempDocumentsDir other;
    Folder kept(other.path());
    fill(kept);
    const bool landedToo = writeDuring(
        kept, [&] { DeviceOwner(kept.database, kept.config).claimFor(kNext); },
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM app_settings WHERE key = 'device_owner_claim') AND "
                       "(SELECT COUNT(*) FROM defects) < %1")
            .arg(kDocuments),
        [&](Transaction& tx) {
            tx.execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                      "updated_at) VALUES ('typed-d', 'doc-1', 2, 'Скол', 'x', 'x')"));
            recorder.markUpsert(tx, QStringLiteral("defects"), QStringLiteral("typed-d"));
        },
        failure);
    ASSERT_FALSE(failure) << errorText(failure).toStdString();
    ASSERT_TRUE(landedToo);
    EXPECT_EQ(kept.count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id = 'typed-d'")), 1);
    EXPECT_EQ(kept.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = 'doc-1'")), 1);
    EXPECT_EQ(kept.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 1);
    EXPECT_EQ(DeviceOwner(kept.database, kept.config).workOwner(), kPrevious);
}

TEST(ChangeOfAccount, AnotherOrganisationTakesThePreviousRowsOutInSlicesAndSetsAsideWhatIsWrittenMeanwhile) {
    test::TempDocumentsDir dir;
    Folder folder(dir.path());
    fill(folder);
    ChangeRecorder recorder(folder.clock);
    std::exception_ptr failure;
    int removed = 0;
    // The window's write gets in between two slices of the removal: it never waits for all of it.
    const bool landed = writeDuring(
        folder, [&] { removed = folder.owner().claimOrganisation(QStringLiteral("org-2"), QString()); },
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM app_settings WHERE key = 'device_owner_org_claim') AND "
                       "(SELECT COUNT(*) FROM defects) < %1")
            .arg(kDocuments),
        [&](Transaction& tx) {
            tx.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('typed', "
                                      "'ООО Новый', 'x', 'x')"));
            recorder.markUpsert(tx, QStringLiteral("clients"), QStringLiteral("typed"));
        },
        failure);
    ASSERT_FALSE(failure) << errorText(failure).toStdString();
    ASSERT_TRUE(landed) << "the change of organisation held the database to its end";
    EXPECT_EQ(removed, 3 * kDocuments);
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 0);
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    EXPECT_EQ(DeviceOwner(folder.database, folder.config).organisation(), QStringLiteral("org-2"));
    EXPECT_FALSE(folder.config.readKey(QStringLiteral("device_owner_org_claim")));
    const std::vector<SetAsideSet> sets =
        SetAsideWork(folder.database, folder.paths, folder.clock).setsOf(kPrevious, QStringLiteral("org-1"));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].rows, 1);
}

// `count` clients made here, each waiting to be sent, all with the same time of change (a clock that did
// not move on between them and what the window writes later).
void addWaitingClients(Folder& folder, int count) {
    ChangeRecorder recorder(folder.clock);
    folder.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("c-%1").arg(i, 5, 10, QLatin1Char('0'));
            tx.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, 'x', 'x')"),
                       {id, QStringLiteral("Клиент %1").arg(i)});
            recorder.markUpsert(tx, QStringLiteral("clients"), id);
        }
    });
}

// The window renames a client: a new name, the same time of change.
void rename(Folder& folder, const QString& id, const QString& name) {
    ChangeRecorder recorder(folder.clock);
    folder.db()->transaction([&](Transaction& tx) {
        tx.execute(QStringLiteral("UPDATE clients SET name = ?, rev = rev + 1 WHERE id = ?"), {name, id});
        recorder.markUpsert(tx, QStringLiteral("clients"), id);
    });
}

QString nameOf(Folder& folder, const QString& id) {
    const SqlValue name = folder.db()->queryValue(QStringLiteral("SELECT name FROM clients WHERE id = ?"), {id});
    return name.isText() ? name.toText() : QString();
}

TEST(ChangeOfAccount, TwoSetsOfOneAccountComeBackWithTheLatestValueOfEachField) {
    test::TempDocumentsDir dir;
    Folder folder(dir.path());
    folder.config.writeSetting(kPrevious);
    addWaitingClients(folder, 1200);
    // Once the first rows have left, the window renames a client that is still here: it stays, and the
    // next sign-in sets it aside again, in a second set.
    QString renamed;
    const SetAsideWork first(folder.database, folder.paths, folder.clock, [&] {
        if (!renamed.isEmpty() || folder.count(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE key = "
                                                              "'set_aside_taking_out'")) == 0) {
            return;
        }
        const SqlValue here = folder.db()->queryValue(QStringLiteral("SELECT id FROM clients LIMIT 1"));
        if (here.isText()) {
            renamed = here.toText();
            rename(folder, renamed, QStringLiteral("ООО Новое имя"));
        }
    });
    const std::optional<QString> older = first.setAside(kPrevious, std::nullopt, QStringLiteral("1"));
    ASSERT_TRUE(older);
    ASSERT_FALSE(renamed.isEmpty()) << "every row left in the first transaction";
    ASSERT_EQ(nameOf(folder, renamed), QStringLiteral("ООО Новое имя"));
    const SetAsideWork work(folder.database, folder.paths, folder.clock);
    const std::optional<QString> newer = work.setAside(kPrevious, std::nullopt, QStringLiteral("2"));
    ASSERT_TRUE(newer);
    ASSERT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);

    // Both are offered; brought back in the order they are offered (oldest first), the newer name stands.
    const std::vector<SetAsideSet> sets = work.setsOf(kPrevious, std::nullopt);
    ASSERT_EQ(sets.size(), 2u);
    for (const SetAsideSet& set : sets) {
        work.bringBack(set.file, kPrevious, std::nullopt);
    }
    EXPECT_EQ(nameOf(folder, renamed), QStringLiteral("ООО Новое имя"));
    const QString other = renamed == QLatin1String("c-00001") ? QStringLiteral("c-00002") : QStringLiteral("c-00001");
    EXPECT_EQ(nameOf(folder, other), QStringLiteral("Клиент %1").arg(other.right(1)));
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 1200);
    EXPECT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients'")), 1200);
    EXPECT_TRUE(work.setsOf(kPrevious, std::nullopt).empty());
}

TEST(ChangeOfAccount, ASetWrittenButNeverTakenOutIsNotOfferedWhileItsRowsAreIn) {
    test::TempDocumentsDir dir;
    Folder folder(dir.path());
    folder.config.writeSetting(kPrevious);
    addWaitingClients(folder, 3);
    // A stop between the set's file and its first removal: the file stands, every row is still here.
    const SetAsideWork work(folder.database, folder.paths, folder.clock);
    const QString kept = dir.path() + QStringLiteral("/kept.json");
    QString written;
    const SetAsideWork stopping(folder.database, folder.paths, folder.clock, [&] {
        const QStringList files = QDir(work.folder()).entryList({QStringLiteral("*.json")}, QDir::Files);
        if (written.isEmpty() && !files.isEmpty()) {
            written = work.folder() + QLatin1Char('/') + files.first();
            ASSERT_TRUE(QFile::copy(written, kept));
            throw StateError(QStringLiteral("stopped"));
        }
    });
    EXPECT_THROW(stopping.setAside(kPrevious, std::nullopt, QStringLiteral("1")), StateError);
    ASSERT_FALSE(written.isEmpty());
    ASSERT_TRUE(QFile::copy(kept, written));
    ASSERT_EQ(folder.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 3);

    // The window renames a client since: the set has still nothing to bring back.
    rename(folder, QStringLiteral("c-00001"), QStringLiteral("ООО Другое"));
    EXPECT_TRUE(work.setsOf(kPrevious, std::nullopt).empty());
    // Once a row of it is out, it is offered.
    folder.db()->execute(QStringLiteral("DELETE FROM clients WHERE id = 'c-00002'"));
    EXPECT_EQ(work.setsOf(kPrevious, std::nullopt).size(), 1u);
}

TEST(ChangeOfAccount, AFileBroughtBackWhereADifferentFileNowStandsGoesBesideItAndTheOtherStays) {
    test::TempDocumentsDir dir;
    Folder folder(dir.path());
    folder.config.writeSetting(kPrevious);
    folder.config.writeKey(QStringLiteral("device_owner_org"), QStringLiteral("org-1"));
    const QString place = dir.writeFile("documents/doc-1/signature.png", "the set's signature");
    ChangeRecorder recorder(folder.clock);
    folder.db()->transaction([&](Transaction& tx) {
        tx.execute(QStringLiteral(
            "INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at) "
            "VALUES ('doc-1', 'defect_report', 'T-1', 'draft', 'ru', 'x', 'x')"));
        tx.execute(QStringLiteral("INSERT INTO signatures (id, document_id, person_name, signature_image_path, "
                                  "created_at, updated_at) VALUES ('sig-1', 'doc-1', 'И', ?, 'x', 'x')"),
                   {folder.paths.store(place)});
        recorder.markUpsert(tx, QStringLiteral("documents"), QStringLiteral("doc-1"));
        recorder.markUpsert(tx, QStringLiteral("signatures"), QStringLiteral("sig-1"));
    });
    const SetAsideWork work(folder.database, folder.paths, folder.clock);
    const std::optional<QString> set = work.setAside(kPrevious, QStringLiteral("org-1"), QStringLiteral("1"));
    ASSERT_TRUE(set);
    ASSERT_FALSE(QFileInfo::exists(place));
    // Meanwhile another file took the place (a newer signature pulled under the same name).
    dir.writeFile("documents/doc-1/signature.png", "another signature");

    EXPECT_EQ(work.bringBack(*set, kPrevious, QStringLiteral("org-1")), 2);
    QFile there(place);
    ASSERT_TRUE(there.open(QIODevice::ReadOnly));
    EXPECT_EQ(there.readAll(), QByteArray("another signature"));
    const QString named = folder.db()
                              ->queryValue(QStringLiteral("SELECT signature_image_path FROM signatures WHERE id = "
                                                          "'sig-1'"))
                              .toText();
    const QString copy = folder.paths.resolve(named);
    EXPECT_NE(copy, place);
    EXPECT_EQ(QFileInfo(copy).absolutePath(), QFileInfo(place).absolutePath());
    QFile back(copy);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("the set's signature"));
}

}  // namespace
}  // namespace tobrin
