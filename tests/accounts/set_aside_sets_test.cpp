// Sets of set-aside work: whose they are, how large they may grow and still read back, where their files
// may go, and that a document leaves whole, its synced rows with its waiting ones.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "accounts_fixture.h"
#include "core/app_error.h"
#include "core/json/json_text.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_folders.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_work.h"
#include "support/test_database.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// A file that can't be opened and an empty file both give an empty array. The comparisons below
// expect content that isn't empty, so a missing file fails them instead of passing unseen.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Two organisations on the test's server, each with its account, and a device X is signed in on with
// its company profile.
struct TwoOrganisations {
    // The body runs once the members below are built: it signs X in and adds the profile, so a
    // test starts from a device that already has an owner.
    TwoOrganisations() {
        await(device.controller().signIn(server.baseUrl(), x.email, x.password));
        device.addProfile(QStringLiteral("ООО Север"));
    }
    // The rows that wait to be sent, the device's own company profiles and employees aside.
    qint64 waiting() const {
        return device.count(QStringLiteral(
            "SELECT COUNT(*) FROM sync_outbox WHERE entity_table NOT IN ('companies', 'employees')"));
    }

    // The order of these members matters. They are built from top to bottom, and both accounts and
    // the device are made from `server`, so it must stay first; it is also destroyed last, after
    // the device that talks to it.
    LocalSyncServer server;
    LocalSyncServer::Account x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    LocalSyncServer::Account y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    AccountDevice device{server};
};

// Follows one client row the whole way: saved by X, set aside when Y wants the device, hidden from
// Y, offered to X again, brought back, sent, and at last read on a second device.
TEST(SetAsideSets, ASetOfOnlyANewClientIsOfferedToTheAccountThatMadeIt) {
    TwoOrganisations two;
    // std::tie makes a tuple of references, so these names stand for the members of `two` and not
    // for copies. The const belongs to the tuple, not to what it refers to, which is why `device`
    // can still be changed through it.
    const auto& [server, x, y, device] = std::tie(two.server, two.x, two.y, two.device);
    SyncController& controller = device.controller();
    ASSERT_TRUE(device.settled());
    // Sends what the setup left waiting before the client is saved. The set should hold the
    // client's row and nothing else, which the check for `rows` of 1 relies on later.
    await(controller.syncNow());
    // X's only unsent work: a client; no document waits.
    const QString client = device.repos().directories().save(QStringLiteral("clients"),
                                                             {{"name", QStringLiteral("ООО Клиент")}});
    ASSERT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients'")),
              1);

    // Y's sign-in gets as far as the organisation: X's client keeps Y out; it is set aside.
    EXPECT_THROW(std::rethrow_exception(failureOf(controller.signIn(server.baseUrl(), y.email, y.password))),
                 DeviceHasUnsentWork);
    // The returned path identifies the set from here on: it is compared with what X is offered and
    // passed to bringBackSetAsideWork. An empty optional would mean that no set was written, so
    // the test stops there.
    const std::optional<QString> set = await(controller.setAsideUnsentWork());
    ASSERT_TRUE(set.has_value());
    EXPECT_TRUE(QFileInfo(*set).fileName().startsWith(QLatin1String("Tobrin_unsent_x_example.org_")))
        << set->toStdString();
    await(controller.signIn(server.baseUrl(), y.email, y.password));
    ASSERT_TRUE(device.settled());
    // Y is signed in now, and the set belongs to X, so the list for the current owner must be
    // empty even though the file still lies on the device.
    EXPECT_TRUE(await(controller.setAsideWorkOfOwner()).empty());
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = ?"), {client}), 0);

    // X signs in here again: the set is offered to X and comes back, and the client reaches X's server.
    await(controller.signOut());
    await(controller.signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(device.settled());
    const std::vector<SetAsideSet> offered = await(controller.setAsideWorkOfOwner());
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered.front().file, *set);
    EXPECT_EQ(offered.front().rows, 1);
    EXPECT_TRUE(offered.front().problem.isEmpty()) << offered.front().problem.toStdString();
    EXPECT_EQ(await(controller.bringBackSetAsideWork(*set)), 1);
    await(controller.syncNow());
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
    // An empty outbox shows only that nothing waits any more. A second device that starts without
    // the client and gets it by syncing shows that the row reached X's organisation on the server.
    AccountDevice other(server);
    await(other.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(other.settled());
    await(other.controller().syncNow());
    EXPECT_EQ(other.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = ?"), {client}), 1);
}

// The rows of every table of a document that belong to `document`, and its files.
qint64 rowsOfDocument(const AccountDevice& device, const QString& document) {
    // The documents table is keyed by the document's own id, where the other tables refer to it by
    // a column. It is therefore counted first and skipped in the loop, or its row would be sought
    // by the wrong column.
    qint64 rows = device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {document});
    for (const QString& table : documentTables()) {
        if (table == QLatin1String("documents")) {
            continue;
        }
        // An annotation is tied to its photo and reaches the document through document_photos, so
        // it needs the join. The other tables are asked by document_id. A table added to
        // documentTables() without that column needs a branch of its own here.
        rows +=
            device.count(table == QLatin1String("photo_annotations")
                             ? QStringLiteral("SELECT COUNT(*) FROM photo_annotations a JOIN document_photos "
                                              "p ON p.id = a.photo_id WHERE p.document_id = ?")
                             : QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = ?").arg(table),
                         {document});
    }
    return rows;
}

// Each case waits with a single kind of change on a document that is otherwise synced. If only the
// waiting rows left, the synced ones would stay behind in Y's data, so rows and files are both
// looked for after Y's sign-in.
TEST(SetAsideSets, ADocumentWithSyncedAndWaitingRowsLeavesTheNewUsersDataWhole) {
    struct Case {
        const char* name;
        // Receives both ids so that the cases share one signature; a case leaves unnamed the one
        // it does not use.
        std::function<void(AppRepositories&, const QString& document, const QString& defect)> change;
    };
    const std::vector<Case> cases = {
        {"a defect added",
         [](AppRepositories& repos, const QString& document, const QString&) {
             repos.defects().save(document, QStringLiteral("Трещина рамы"), std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt);
         }},
        {"the report edited",
         [](AppRepositories& repos, const QString& document, const QString&) {
             repos.documents().autosave(document,
                                        {{"conclusion", QStringLiteral("Изменено после отправки")}});
         }},
        {"a defect edited",
         [](AppRepositories& repos, const QString& document, const QString& defect) {
             // The defect's id as the last argument makes this save an edit of the synced defect.
             // The first case makes the same call without an id and gets a new one.
             repos.defects().save(document, QStringLiteral("Течь масла, сильная"), std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, defect);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and device for each case, so that rows, sets and accounts of one case
        // cannot change the counts of the next.
        TwoOrganisations two;
        const auto& [server, x, y, device] = std::tie(two.server, two.x, two.y, two.device);
        SyncController& controller = device.controller();
        ASSERT_TRUE(device.settled());
        AppRepositories& repos = device.repos();

        // A report with a defect, a photo of it and a signature, all sent; then one change waits.
        const QString document = repos.documentCreation().create(DocumentType::defectReport);
        const QString defect = repos.defects().save(document, QStringLiteral("Течь масла"), std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        repos.photos().addFromPath(defect, document, std::nullopt, std::nullopt,
                                   device.dir.writeFile(QStringLiteral("in/p.jpg"), test::patternJpeg(3)));
        SignatureRepository::SaveRequest signature;
        signature.documentId = document;
        signature.personName = QStringLiteral("Иванов И. И.");
        signature.signatureType = QStringLiteral("executor");
        repos.signatures().save(signature);
        await(controller.syncNow());
        ASSERT_EQ(two.waiting(), 0);
        // The number of rows before the change, kept for the comparison after the return. At least
        // 4 are expected: the report, its defect, the photo and the signature. Fewer would mean
        // the setup did not store what the test is about.
        const qint64 synced = rowsOfDocument(device, document);
        ASSERT_GE(synced, 4);
        c.change(repos, document, defect);
        // Without this check a change that left no entry in the outbox would make the case
        // pointless: Y would have nothing to be refused for.
        ASSERT_GT(two.waiting(), 0);

        // Y is refused, sets the work aside and signs in: nothing of the document stays in Y's data.
        EXPECT_THROW(
            std::rethrow_exception(failureOf(controller.signIn(server.baseUrl(), y.email, y.password))),
            DeviceHasUnsentWork);
        const std::optional<QString> set = await(controller.setAsideUnsentWork());
        ASSERT_TRUE(set.has_value());
        await(controller.signIn(server.baseUrl(), y.email, y.password));
        ASSERT_TRUE(device.settled());
        // Y syncs before the count, so the zero below also covers rows that a sync might have
        // brought back to the device.
        await(controller.syncNow());
        EXPECT_EQ(rowsOfDocument(device, document), 0);
        // The files are looked for apart from the rows, as a row can be gone while its photo still
        // lies on disk. A folder that no longer exists yields no files and passes; each file found
        // is reported by its path, and the loop goes on to the next.
        const QStringList folders = DocumentFolders(device.paths(), document).all();
        for (const QString& folder : folders) {
            QDirIterator files(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                ADD_FAILURE() << "left: " << files.next().toStdString();
            }
        }
        EXPECT_EQ(two.waiting(), 0);

        // All of it comes back to X, synced rows and the waiting change alike.
        await(controller.signOut());
        await(controller.signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(device.settled());
        EXPECT_GT(await(controller.bringBackSetAsideWork(*set)), 0);
        // At least `synced`, not equal to it: the added defect makes one row more than was counted
        // before the change, while the two edits change rows that were counted already.
        EXPECT_GE(rowsOfDocument(device, document), synced);
    }
}

// Sets written and read by SetAsideWork over a database of its own.
class SetAsideSetFileTest : public ::testing::Test {
  protected:
    std::shared_ptr<DatabaseConnection> db() { return t.connection(); }
    qint64 count(const QString& sql) { return db()->queryValue(sql).toInt64(); }

    // `count` clients as an offline import leaves them: every one waiting to be sent.
    void addWaitingClients(int number) {
        db()->transaction([&](Transaction& transaction) {
            // The recursive query counts i from 1 up to `number`; 3 gives client-000001 to
            // client-000003. Its first row does not depend on the bound, so 0 would still make one
            // client. Names, numbers and addresses are derived from i, so a row's content can be
            // checked later from its id alone.
            transaction.execute(
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "INSERT INTO clients (id, client_type, name, inn, address, phone, email, contact_person, "
                    "created_at, updated_at) SELECT printf('client-%06d', i), 'company', "
                    "printf('ООО Клиент № %d', i), printf('77%08d', i), printf('г. Москва, ул. Ленина, д. "
                    "%d', i), "
                    "'+7 495 000-00-00', printf('c%d@example.org', i), 'Иванов Иван Иванович', "
                    "'2026-03-01T10:00:00.000', '2026-03-01T10:00:00.000' FROM n"),
                {number});
            // Takes the whole clients table, not just the rows added above, and the ids start from
            // 1 on each call. Both tables should therefore be empty beforehand, which is why the
            // loops below clear them between rounds.
            transaction.execute(
                QStringLiteral("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, created_at) "
                               "SELECT 'o-' || id, 'clients', id, 'upsert', created_at FROM clients"));
            return 0;
        });
    }

    // Must be declared before `work`, which is built from its database, paths and clock. Members
    // are destroyed in reverse order, so `work` goes first.
    test::TestDatabase t;
    SetAsideWork work{*t.database, t.paths, t.clock};
};

// Counts alone would not show a row cut or garbled on the way, so this test checks three things:
// the size of each file written, the number of rows that return, and the text of those rows.
TEST_F(SetAsideSetFileTest, TensOfThousandsOfClientsAreSetAsideAndBroughtBackWhole) {
    for (const int clients : {30'000, 60'000}) {
        SCOPED_TRACE(clients);
        addWaitingClients(clients);
        const std::optional<QString> set =
            work.setAside(QStringLiteral("x@example.org"), QStringLiteral("org-x"), QString::number(clients));
        ASSERT_TRUE(set.has_value());
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
        // Adds up the files of rows, which lie in a folder beside the set's file, named like it
        // without ".json". completeBaseName() cuts at the last dot; baseName() would cut at the
        // first, inside "example.org", and point to another folder.
        qint64 bytes = 0;
        for (const QFileInfo& file :
             QDir(QFileInfo(*set).absolutePath() + QLatin1Char('/') + QFileInfo(*set).completeBaseName())
                 .entryInfoList(QDir::Files)) {
            EXPECT_LE(file.size(), SetAsideWork::kMaxFileBytes);
            bytes += file.size();
        }
        EXPECT_LE(QFileInfo(*set).size(), SetAsideWork::kMaxFileBytes);
        // Makes sure that the set is large at all: more than 10 MiB over its own file and its
        // files of rows. If the generated clients became much smaller, the checks of size above
        // would no longer say much.
        EXPECT_GT(bytes + QFileInfo(*set).size(), 10 * 1024 * 1024);

        const std::vector<SetAsideSet> listed =
            work.setsOf(QStringLiteral("x@example.org"), QStringLiteral("org-x"));
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_TRUE(listed.front().problem.isEmpty()) << listed.front().problem.toStdString();
        EXPECT_EQ(listed.front().rows, clients);
        EXPECT_EQ(work.bringBack(*set, QStringLiteral("x@example.org"), QStringLiteral("org-x")), clients);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients")), clients);
        // Rebuilds the expected name from the id: "client-" takes seven characters, so substr from
        // 8 gives "000002", the cast makes it 2, and the name must end in "№ 2". The Cyrillic text
        // of name and address has to survive the way out and back for a row to count.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE name = 'ООО Клиент № ' || "
                                       "CAST(substr(id, 8) AS INTEGER) AND address LIKE 'г. Москва%'")),
                  clients);
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'clients'")),
                  clients);
        EXPECT_FALSE(QFile::exists(*set));
        // The clients and their entries are back in the database after bringBack. They are removed
        // because the next round makes the same ids again.
        db()->execute(QStringLiteral("DELETE FROM sync_outbox"));
        db()->execute(QStringLiteral("DELETE FROM clients"));
    }
}

// A set whose work is in the database already is finished: not offered, and bringing it back merges
// nothing again. Two roads lead there: a set written whose rows never left (the program stopped before
// the commit), and a set that came back, was sent and edited since, and stands again (a backup that held
// it restored). A set with a row whose change is not here is offered.
TEST_F(SetAsideSetFileTest, ASetWhoseWorkIsHereAlreadyIsFinishedNotOffered) {
    const QString owner = QStringLiteral("x@example.org");
    const QString org = QStringLiteral("org-x");
    struct Road {
        const char* name;
        std::function<void()> after;  // what happened to the rows since they came back
        bool offered;
        const char* name2;            // the name of client 2 in the end (not looked at when null)
        qint64 waiting;               // entries waiting in the end
    };
    const std::vector<Road> roads = {
        {"its rows never left", [] {}, false, "ООО Клиент № 2", 3},
        {"it came back, was sent and edited since",
         [&] {
             // Plays a finished sync by hand: no entry waits and the rows carry a server revision.
             // Client 2 is then edited on 3 March, later than the 1 March in the set, so bringing
             // the set back must not put the older name over the newer one.
             db()->execute(QStringLiteral("DELETE FROM sync_outbox"));
             db()->execute(QStringLiteral("UPDATE clients SET server_rev = 7, dirty = 0, last_synced_at = "
                                          "'2026-03-02T10:00:00.000'"));
             db()->execute(QStringLiteral("UPDATE clients SET name = 'ООО Клиент, позже', updated_at = "
                                          "'2026-03-03T10:00:00.000' WHERE id = 'client-000002'"));
         },
         false, "ООО Клиент, позже", 0},
        {"a version without its change came since",
         [&] {
             // Client 2 is now dated 1 February, older than the 1 March of the set's row, so the
             // set's change is not in the database. That one row is enough for the set to be
             // offered, and all 3 rows are written. The entries were not cleared here, and they
             // must still be 3, not 6.
             db()->execute(QStringLiteral("UPDATE clients SET name = 'ООО Старое', server_rev = 5, updated_at = "
                                          "'2026-02-01T10:00:00.000' WHERE id = 'client-000002'"));
         },
         true, nullptr, 3},
    };
    int number = 0;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ++number;
        // The road before left its rows here. sync_lost_fields is emptied as well, so that the
        // check at the end of the loop sees only what this road recorded.
        db()->execute(QStringLiteral("DELETE FROM sync_outbox"));
        db()->execute(QStringLiteral("DELETE FROM clients"));
        db()->execute(QStringLiteral("DELETE FROM sync_lost_fields"));
        addWaitingClients(3);
        const std::optional<QString> set = work.setAside(owner, org, QStringLiteral("road%1").arg(number));
        ASSERT_TRUE(set.has_value());
        // The set's file and folder, kept aside while its work comes back, then put back.
        const QString folder = QFileInfo(*set).absolutePath() + QLatin1Char('/') + QFileInfo(*set).completeBaseName();
        QTemporaryDir kept;
        ASSERT_TRUE(QFile::copy(*set, kept.filePath(QStringLiteral("set.json"))));
        // Copies are needed because bringBack removes the set's file and folder. A folder that
        // does not exist gives an empty list, so a set that has no files of rows passes through
        // here too.
        std::map<QString, QByteArray> files;
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            files[file.fileName()] = fileBytes(file.filePath());
        }
        ASSERT_EQ(work.bringBack(*set, owner, org), 3);
        // Runs between the two returns, before the files are put back: the set that stands again
        // is older than whatever the road did to the rows.
        road.after();
        t.paths.writeFile(*set, fileBytes(kept.filePath(QStringLiteral("set.json"))));
        for (const auto& [name, bytes] : files) {
            t.paths.writeFile(folder + QLatin1Char('/') + name, bytes);
        }

        const std::vector<SetAsideSet> listed = work.setsOf(owner, org);
        EXPECT_EQ(listed.size(), road.offered ? 1u : 0u);
        // Called for a finished set too, although it was not offered. It must write 0 rows and
        // still clear away the file and the folder, or the set would be examined again on each
        // listing.
        const int written = work.bringBack(*set, owner, org);
        EXPECT_EQ(written, road.offered ? 3 : 0);
        EXPECT_FALSE(QFile::exists(*set));
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients")), 3);
        if (road.name2 != nullptr) {
            EXPECT_EQ(
                db()->queryValue(QStringLiteral("SELECT name FROM clients WHERE id = 'client-000002'")).toText(),
                QString::fromUtf8(road.name2));
        }
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), road.waiting);
        if (!road.offered) {
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_lost_fields")), 0);
        }
    }
}

TEST_F(SetAsideSetFileTest, ASetThatWouldNotReadBackIsNeverWrittenAndNoRowLeaves) {
    // One client whose note alone is larger than a file of a set may be.
    addWaitingClients(3);
    // Each zero byte becomes two hex digits, so the note has twice as many characters as the blob
    // has bytes. With the bound of 32 MiB named in the refusal, that is 2 × 16,777,217 =
    // 33,554,434 characters, two more than a file may have bytes.
    db()->execute(
        QStringLiteral("UPDATE clients SET comment = replace(hex(zeroblob(?)), '0', 'a') WHERE id = "
                       "'client-000002'"),
        {SetAsideWork::kMaxFileBytes / 2 + 1});
    // Written as try and catch because the text of the error is checked as well as its type: it
    // must name both the failed reading back and the size that caused it.
    try {
        work.setAside(QStringLiteral("x@example.org"), std::nullopt, QStringLiteral("big"));
        ADD_FAILURE() << "set aside";
    } catch (const StateError& error) {
        EXPECT_TRUE(errorText(error).contains(QLatin1String("does not read back")))
            << errorText(error).toStdString();
        EXPECT_TRUE(errorText(error).contains(QLatin1String("larger than 32 MiB")))
            << errorText(error).toStdString();
    }
    // The refusal has to come before anything is deleted. All three clients and their entries
    // stay, including the two that would have fitted.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 3);
    // Neither a set's file nor a half-made folder may remain, since a later listing could come
    // upon it. A folder that was never created is as good as an empty one.
    EXPECT_TRUE(QDir(work.folder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot) ||
                !QFileInfo::exists(work.folder()));
}

// Starts from a real set and then changes only its "parts" number and the files of rows beside it.
// Each bound is tried at its value and past it, and the text of the refusal tells which rule
// answered.
TEST_F(SetAsideSetFileTest, TheBoundsOfASetsFilesHoldAtTheirValueAndRefuseOnePast) {
    addWaitingClients(2);
    const std::optional<QString> set =
        work.setAside(QStringLiteral("x@example.org"), std::nullopt, QStringLiteral("a"));
    ASSERT_TRUE(set.has_value());
    const QString folder =
        QFileInfo(*set).absolutePath() + QLatin1Char('/') + QFileInfo(*set).completeBaseName();
    const QByteArray original = fileBytes(*set);
    Json root = parseJsonText(std::string_view(original.constData(), static_cast<size_t>(original.size())));
    // Two small clients fit into the set's own file, so there are no further files at first and
    // each case can plant its own.
    ASSERT_EQ(root["parts"], 0);
    // Rewrites the set's file with the edited JSON and returns the problem the listing gives for
    // it. "not listed" is returned when the list does not hold exactly one set, so a set that
    // vanished is not mistaken for one without a problem, whose text is empty.
    const auto problem = [&](const Json& edited) {
        t.paths.writeFile(*set, QByteArray::fromStdString(toJsonText(edited)));
        const std::vector<SetAsideSet> listed = work.setsOf(QStringLiteral("x@example.org"), std::nullopt);
        return listed.size() == 1 ? listed.front().problem.toStdString() : std::string("not listed");
    };
    const auto withParts = [&](qint64 parts) {
        Json edited = root;
        edited["parts"] = parts;
        return edited;
    };
    // A file of rows stands for each part: sparse, of the size asked.
    const auto plantParts = [&](int parts, qint64 size) {
        // Clears the files of the case before, which would otherwise count towards this one. With
        // 0 parts the loop does not run and the call does nothing but clear.
        QDir(folder).removeRecursively();
        for (int n = 1; n <= parts; ++n) {
            t.paths.writeFile(folder + QStringLiteral("/rows_%1.json").arg(n), QByteArray());
            QFile file(folder + QStringLiteral("/rows_%1.json").arg(n));
            EXPECT_TRUE(file.resize(size));
        }
    };
    // Files of rows whose sizes add up to `total` exactly (the last takes what does not divide).
    const auto plantPartsSummingTo = [&](int parts, qint64 total) {
        QDir(folder).removeRecursively();
        for (int n = 1; n <= parts; ++n) {
            t.paths.writeFile(folder + QStringLiteral("/rows_%1.json").arg(n), QByteArray());
            QFile file(folder + QStringLiteral("/rows_%1.json").arg(n));
            // The division rounds down and the last file takes the rest. A total of 20 over 8
            // files gives seven of 2 bytes and a last one of 6, so the sum is exact and a bound
            // can be met to the byte.
            EXPECT_TRUE(file.resize(n < parts ? total / parts : total - (parts - 1) * (total / parts)));
        }
    };

    struct Case {
        const char* name;
        std::function<std::string()> problem;
        const char* reason;  // a part of the refusal; "" for none
        // Text that must not appear in the refusal; "" skips the check. It is used at the exact
        // bounds, where the planted zero bytes are refused as JSON but must not be refused for
        // their size.
        const char* notReason;
    };
    const std::vector<Case> cases = {
        {"no further file", [&] { return problem(withParts(0)); }, "", ""},
        {"the most further files, the first missing",
         [&] {
             plantParts(0, 0);
             // The largest count is accepted as a number: the refusal is about the first missing
             // file and not about the count. One more, 129, is refused for the number itself.
             return problem(withParts(SetAsideWork::kMaxParts));
         },
         "rows_1.json is missing", ""},
        {"one further file too many", [&] { return problem(withParts(SetAsideWork::kMaxParts + 1)); },
         "not a number from 0 to 128", ""},
        {"a negative count", [&] { return problem(withParts(-1)); }, "not a number from 0 to 128", ""},
        {"a file of rows of the largest size",
         [&] {
             plantParts(1, SetAsideWork::kMaxFileBytes);
             return problem(withParts(1));
         },
         "Invalid JSON", "larger than"},
        {"a file of rows one byte larger",
         [&] {
             plantParts(1, SetAsideWork::kMaxFileBytes + 1);
             return problem(withParts(1));
         },
         "rows_1.json is larger than 32 MiB", ""},
        {"files of rows as large as a set may be in all",
         [&] {
             // The set's own file counts towards the bound, so its size is taken off first,
             // measured with "parts" already at 8 as it will be written. The share per file is
             // rounded down, which may leave the sum up to 7 bytes short of the bound.
             const qint64 rest =
                 SetAsideWork::kMaxSetBytes - static_cast<qint64>(toJsonText(withParts(8)).size());
             plantParts(8, rest / 8);
             return problem(withParts(8));
         },
         "Invalid JSON", "larger than"},
        {"files of rows one byte larger in all",
         [&] {
             // Eight files of 32 MiB are 256 MiB already, each still within the bound for one
             // file. The set's own file on top takes the sum past the bound, so the excess here is
             // the size of that file.
             plantParts(8, SetAsideWork::kMaxSetBytes / 8);
             return problem(withParts(8));
         },
         "larger than 256 MiB together", ""},
        // The set's own file counts too: with the files of rows, exactly the bound and one byte past.
        {"the set's file and its files of rows exactly at the bound",
         [&] {
             const qint64 rest =
                 SetAsideWork::kMaxSetBytes - static_cast<qint64>(toJsonText(withParts(8)).size());
             plantPartsSummingTo(8, rest);
             return problem(withParts(8));
         },
         "Invalid JSON", "larger than"},
        {"the set's file and its files of rows one byte past the bound",
         [&] {
             const qint64 rest =
                 SetAsideWork::kMaxSetBytes - static_cast<qint64>(toJsonText(withParts(8)).size());
             // The one byte goes to the last file. That file stays below 32 MiB, because room for
             // the set's own file was taken out of all eight shares, so the bound for a single
             // file cannot be what refuses the set.
             plantPartsSummingTo(8, rest + 1);
             return problem(withParts(8));
         },
         "larger than 256 MiB together", ""},
    };
    for (const Case& c : cases) {
        const std::string found = c.problem();
        // Wrapped in a string_view to look at the characters: comparing a const char* with ""
        // would compare addresses. An empty reason demands that no problem is reported at all.
        if (std::string_view(c.reason).empty()) {
            EXPECT_EQ(found, "") << c.name;
        } else {
            EXPECT_NE(found.find(c.reason), std::string::npos) << c.name << ": " << found;
        }
        if (!std::string_view(c.notReason).empty()) {
            EXPECT_EQ(found.find(c.notReason), std::string::npos) << c.name << ": " << found;
        }
    }
}

// A set-aside file of one report with a photo whose file goes to `place`, its copy holding `bytes`.
QByteArray photoSet(const QString& place) {
    // Only the JSON is built here. "files" names the copy by its path inside the set's folder, and
    // the test writes that copy itself. "org" is null, so the set has to be brought back with no
    // organisation.
    Json root = parseJsonText(std::string_view(R"({
      "app": "Tobrin", "type": "unsent_work", "owner": "x@example.org", "org": null,
      "rows": [
        {"table": "documents", "id": "d1", "operation": "upsert",
         "row": {"id": "d1", "document_type": "defect_report", "document_number": "DV-2", "status": "draft",
                 "language": "ru", "created_at": "T", "updated_at": "T"}},
        {"table": "document_photos", "id": "p1", "operation": "upsert",
         "row": {"id": "p1", "document_id": "d1", "created_at": "T", "updated_at": "T"},
         "files": {"original_path": "2_photo/original_path_p.jpg"}}
      ]})"));
    // Row 1 is the photo. The place is put in after parsing, so the JSON writer takes care of any
    // escaping.
    root["rows"][1]["row"]["original_path"] = place.toStdString();
    return QByteArray::fromStdString(toJsonText(root));
}

// The place where a photo goes is read from the set's file, so it has to be checked against the
// document the photo belongs to. The test tries places outside that document's folders, expects
// each to be refused with nothing written, and then one place that is allowed.
TEST_F(SetAsideSetFileTest, ASetsFileGoesOnlyWhereItsDocumentsFilesGo) {
    // A row to recognise the live database by: it must still be there at the end, after the look
    // for interrupted work.
    db()->execute(
        QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at) VALUES ('kept', 'Kept', "
                       "'T', 'T')"));
    // What the next start would take for a restore cut short: move the database away and back, and the
    // second move not done, so the first is undone.
    const QByteArray journal =
        R"({"moves":[["tmp/moved_away.sqlite","tobrin_v0_001.sqlite","target"],["tmp/a","tmp/b","target"]],)"
        R"("folders":[]})";
    struct Case {
        const char* place;
        const char* reason;  // a part of the refusal; "" when the set comes back
    };
    // The set's document is d1. The refused places are of three kinds: what the program keeps for
    // itself, folders within the data directory that are not d1's (those of d2, for example), and
    // a path that climbs out with "..". The allowed place comes last because it adds a documents
    // row, and the refused cases expect that table to be empty.
    const std::vector<Case> cases = {
        {"tmp/tobrin_swap_journal.json",
         "“tmp/tobrin_swap_journal.json”, a place the program keeps for itself"},
        {"tmp/photo.jpg", "a place the program keeps for itself"},
        {"tobrin.lock", "“tobrin.lock”, a place the program keeps for itself"},
        {"tobrin_v0_001.sqlite.before_restore", "a place the program keeps for itself"},
        {"tobrin_v0_001.sqlite", "a place the program keeps for itself"},
        {"backups/Tobrin_backup_2026-03-01_10-00.zip", "a place the program keeps for itself"},
        {"set_aside/Tobrin_unsent_x_example.org_2.json", "a place the program keeps for itself"},
        {"tobrin/documents/d2/photos/p.jpg",
         "“tobrin/documents/d2/photos/p.jpg”, outside the folders of its document"},
        {"excel/templates/p.jpg", "outside the folders of its document"},
        {"../p.jpg", "outside the documents directory"},
        {"tobrin/documents/d1/photos/p.jpg", ""},
    };
    int number = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("Tobrin_unsent_x_example.org_%1").arg(++number);
        const QString file = work.folder() + QLatin1Char('/') + name + QStringLiteral(".json");
        t.paths.writeFile(file, photoSet(QString::fromLatin1(c.place)));
        t.paths.writeFile(
            work.folder() + QLatin1Char('/') + name + QStringLiteral("/2_photo/original_path_p.jpg"),
            journal);
        const QString place = t.dir.path() + QLatin1Char('/') + QString::fromUtf8(c.place);
        // Some of these places can be taken already, such as the live database's. What is compared
        // after the refusal is therefore whether the place exists as before, not whether it is
        // empty.
        const bool stood = QFileInfo::exists(place);
        if (std::string_view(c.reason).empty()) {
            // Two rows return, the document and its photo, and the copy's bytes must stand at the
            // place named.
            EXPECT_EQ(work.bringBack(file, QStringLiteral("x@example.org"), std::nullopt), 2) << c.place;
            EXPECT_EQ(fileBytes(place), journal) << c.place;
            continue;
        }
        try {
            work.bringBack(file, QStringLiteral("x@example.org"), std::nullopt);
            // Reached only if bringBack did not throw. The catch below takes any std::exception
            // and checks the type by a cast, so an error of the wrong type is reported with its
            // place and the remaining cases still run.
            ADD_FAILURE() << c.place << ": accepted";
        } catch (const std::exception& error) {
            EXPECT_NE(dynamic_cast<const FormatError*>(&error), nullptr) << c.place;
            EXPECT_TRUE(errorText(error).contains(QString::fromUtf8(c.reason)))
                << c.place << ": " << errorText(error).toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(place), stood) << c.place;
        // A refused set is kept, so its owner's work is not lost with the refusal.
        EXPECT_TRUE(QFile::exists(file)) << c.place;
        // The document's own row has nothing wrong with it, yet it must not be written either: one
        // bad place refuses the whole set.
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM documents")), 0) << c.place;
    }

    // The next start finds no journal, and the live database stays where it is, with its rows.
    EXPECT_FALSE(RestoreService::finishInterruptedWork(t.paths));
    EXPECT_TRUE(QFile::exists(t.databasePath()));
    EXPECT_FALSE(QFileInfo::exists(t.dir.path() + QStringLiteral("/tmp/moved_away.sqlite")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = 'kept'")), 1);
}

}  // namespace
}  // namespace tobrin
