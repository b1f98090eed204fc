// Work of one account set aside on a device so that another account can sign in, and brought back when
// the first account signs in there again; and what a set-aside file that is broken or hostile does.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "accounts_fixture.h"
#include "core/app_error.h"
#include "core/json/json_text.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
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

// Sets unsent work aside and brings it back, first through sync controllers talking to a local
// server, then through SetAsideWork alone over a bare database. The controller tests share one
// order of calls: the second account's sign-in is refused, the work is set aside, that sign-in is
// repeated, the first account returns, brings its set back and syncs, and a fresh device shows
// what the server received. The last test feeds damaged files straight to bringBack and then a
// sound one. File contents are compared through fileBytes, which gives an empty array both for an
// empty file and for one that cannot be opened, so a comparison means something only where the
// expected bytes are known not to be empty.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SetAsideWork, AnotherAccountsWorkSetAsideComesBackWithItsPhotosWhenThatAccountSignsInAgain) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    QTemporaryDir picked;
    // The two photos get different seeds, so that their contents can be told apart later. The
    // QFile is closed by its destructor when the lambda returns, so the bytes are on disk before
    // addFromPath reads the path.
    const auto picture = [&](const QString& name, int seed) {
        const QString path = picked.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(test::patternJpeg(seed));
        return path;
    };

    // X's device: a report X sent, with a photo added since; a report never sent, with a photo; a client
    // never sent.
    AccountDevice device(server);
    SyncController& controller = device.controller();
    await(controller.signIn(server.baseUrl(), x.email, x.password));
    device.addProfile(QStringLiteral("ООО Север"));
    ASSERT_TRUE(device.settled());
    AppRepositories& repos = device.repos();
    const QString sent = repos.documentCreation().create(DocumentType::defectReport);
    repos.documents().autosave(sent, {{"conclusion", QStringLiteral("Отправлено")}});
    // This sync splits the work: the first report is sent here, while its photo, the second report
    // with its photo, and the client are made afterwards and have to wait.
    await(controller.syncNow());
    const QString sentPhoto = repos.photos().addFromPath(std::nullopt, sent, std::nullopt, std::nullopt,
                                                         picture(QStringLiteral("a.jpg"), 1));
    const QString unsent = repos.documentCreation().create(DocumentType::inspectionAct);
    repos.documents().autosave(unsent, {{"conclusion", QStringLiteral("Не отправлено")}});
    const QString unsentPhoto = repos.photos().addFromPath(std::nullopt, unsent, std::nullopt, std::nullopt,
                                                           picture(QStringLiteral("b.jpg"), 2));
    const QString client =
        repos.directories().save(QStringLiteral("clients"), {{"name", QStringLiteral("ООО Клиент")}});
    // Every file the photos name, with its content.
    std::map<QString, QByteArray> files;
    // The photo rows hold stored paths; resolve turns them into paths on this device, which become
    // the map's keys, so the same keys serve to check that the files are gone and later that they
    // are back.
    for (const SqlRow& row : device.db()->query(
             QStringLiteral("SELECT original_path, optimized_path, annotated_path FROM document_photos"))) {
        for (const QString& column : row.columnNames()) {
            // A photo need not have all three files, so null and empty columns are passed over.
            if (!row.isNull(column) && !row.text(column).isEmpty()) {
                const QString path = device.paths().resolve(row.text(column));
                files[path] = fileBytes(path);
                // A missing file also reads as empty. Without this check the final comparison
                // could pass by finding nothing both before and after.
                ASSERT_FALSE(files[path].isEmpty()) << path.toStdString();
            }
        }
    }
    ASSERT_EQ(files.size() >= 2, true);
    // Used for three checks: the count must equal the row count the offered set reports, be the
    // same again once the work is back, and fall to 0 after the sync. Waiting changes of companies
    // and employees are left out of it.
    const QString waitingOfX = QStringLiteral(
        "SELECT COUNT(*) FROM sync_outbox WHERE entity_table NOT IN ('companies', 'employees')");
    const qint64 waiting = device.count(waitingOfX);
    ASSERT_GE(waiting, 5);

    // Y is refused, sets X's work aside and signs in.
    EXPECT_THROW(std::rethrow_exception(failureOf(controller.signIn(server.baseUrl(), y.email, y.password))),
                 DeviceHasUnsentWork);
    // The value is the path of the set's file. It leads to the folder of copies below and is what
    // bringBackSetAsideWork takes later.
    const std::optional<QString> set = await(controller.setAsideUnsentWork());
    ASSERT_TRUE(set.has_value());
    await(controller.signIn(server.baseUrl(), y.email, y.password));
    ASSERT_TRUE(device.settled());
    // Syncing before the checks makes them cover what Y's sync sends and fetches as well as what
    // the sign-in left.
    await(controller.syncNow());

    // Meanwhile Y's data holds nothing of X's: no row (the client never sent included), no file in the
    // documents folder outside the set, nothing waiting, nothing sent to Y's organisation; the files are
    // in the set's folder beside its file.
    const QStringList xIds = {sent, unsent, sentPhoto, unsentPhoto, client};
    for (const char* table :
         {"documents", "document_photos", "clients", "signatures", "defects", "inspection_stages"}) {
        // Both halves of the condition are needed. A row whose org_id is null never satisfies
        // "org_id = ?", so only the id list would find it; the organisation finds rows of X whose
        // ids are not listed here.
        EXPECT_EQ(
            device.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE org_id = ? OR id IN (?, ?, ?, ?, ?)")
                             .arg(table),
                         {x.orgId, xIds[0], xIds[1], xIds[2], xIds[3], xIds[4]}),
            0)
            << table;
    }
    EXPECT_EQ(
        device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id IN (?, ?, ?, ?, ?)"),
                     {xIds[0], xIds[1], xIds[2], xIds[3], xIds[4]}),
        0);
    for (const auto& [path, bytes] : files) {
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
    // completeBaseName cuts only the last suffix, which matters because the name can hold the dot
    // of an e-mail address: "Tobrin_unsent_x_example.org_good.json" gives
    // "Tobrin_unsent_x_example.org_good", where baseName would stop at "Tobrin_unsent_x_example".
    const QString setFolder =
        QFileInfo(*set).absolutePath() + QLatin1Char('/') + QFileInfo(*set).completeBaseName();
    QList<QByteArray> kept;
    // The copies lie exactly one level down, in subfolders of the set's folder, as in
    // "1_photo/original_path_p.jpg". A file lying directly in the set's folder is not collected.
    for (const QFileInfo& info : QDir(setFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QFileInfo& file : QDir(info.filePath()).entryInfoList(QDir::Files)) {
            kept.append(fileBytes(file.filePath()));
        }
    }
    for (const auto& [path, bytes] : files) {
        // Matched by content, because a copy does not keep the path its original had.
        EXPECT_TRUE(kept.contains(bytes)) << path.toStdString();
    }
    // Y's account is offered nothing.
    EXPECT_TRUE(await(controller.setAsideWorkOfOwner()).empty());

    // X signs in on this device again: the set is offered and comes back, rows and files.
    await(controller.signOut());
    await(controller.signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(device.settled());
    const std::vector<SetAsideSet> offered = await(controller.setAsideWorkOfOwner());
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered.front().file, *set);
    EXPECT_EQ(offered.front().owner, x.email);
    // The set reports as many rows as were waiting before Y came, so no waiting change was dropped
    // on the way into the file.
    EXPECT_EQ(offered.front().rows, waiting);
    EXPECT_TRUE(offered.front().problem.isEmpty()) << offered.front().problem.toStdString();
    EXPECT_GT(await(controller.bringBackSetAsideWork(*set)), 0);

    EXPECT_EQ(device.count(
                  QStringLiteral("SELECT COUNT(*) FROM documents WHERE id IN (?, ?) AND deleted_at IS NULL"),
                  {sent, unsent}),
              2);
    // The text is checked as well as the row's presence, since a report that came back with only
    // its id and defaults would satisfy the count above.
    EXPECT_EQ(device.db()
                  ->queryValue(QStringLiteral("SELECT conclusion FROM documents WHERE id = ?"), {unsent})
                  .toText(),
              QStringLiteral("Не отправлено"));
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM document_photos WHERE id IN (?, ?)"),
                           {sentPhoto, unsentPhoto}),
              2);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = ?"), {client}), 1);
    // Nothing took the old places in the meantime, so each file must stand at its original path
    // again. The last test covers a place that is occupied.
    for (const auto& [path, bytes] : files) {
        EXPECT_EQ(fileBytes(path), bytes) << path.toStdString();
    }
    // Rows inserted without being queued would look right on this device yet never be sent; the
    // same count as before shows that every change waits again.
    EXPECT_EQ(device.count(waitingOfX), waiting);
    // A set that came back is used up: its file and its folder of copies both go, so it cannot be
    // offered or applied a second time.
    EXPECT_FALSE(QFile::exists(*set));
    EXPECT_FALSE(QFileInfo::exists(setFolder));
    EXPECT_TRUE(await(controller.setAsideWorkOfOwner()).empty());

    // Sent from here, it reaches X's other device whole.
    await(controller.syncNow());
    EXPECT_EQ(device.count(waitingOfX), 0);
    AccountDevice other(server);
    await(other.controller().signIn(server.baseUrl(), x.email, x.password));
    // Being idle is not enough, as the controller may be idle before the photos have arrived. The
    // wait also needs two photo rows with a content hash, one for each photo X took.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return other.controller().state().phase == SyncPhase::idle &&
                   other.count(QStringLiteral(
                       "SELECT COUNT(*) FROM document_photos WHERE content_hash IS NOT NULL")) == 2;
        },
        60000));
    EXPECT_EQ(other.db()
                  ->queryValue(QStringLiteral("SELECT conclusion FROM documents WHERE id = ?"), {unsent})
                  .toText(),
              QStringLiteral("Не отправлено"));
    EXPECT_EQ(other.count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = ?"), {client}), 1);
    // Both maps are keyed by table and id, as in "document_photos <id>". at() throws on a missing
    // key, so a photo absent from either device fails the test instead of comparing two defaults.
    const std::map<std::string, std::string> received = test::referencedFiles(other);
    const std::map<std::string, std::string> here = test::referencedFiles(device);
    EXPECT_EQ(received.at(("document_photos " + unsentPhoto).toStdString()),
              here.at(("document_photos " + unsentPhoto).toStdString()));
    // Two devices that both lack the file would compare equal above, so the value for "no file" is
    // ruled out separately.
    EXPECT_NE(received.at(("document_photos " + unsentPhoto).toStdString()), "<none>");
}

// The files in a document's folder of generated PDFs, and the files its live PDF rows name (each must
// be there).
struct PdfFolder {
    // Files found on disk, whether or not a row names them.
    int files = 0;
    int rows = 0;
    // Distinct paths among the live rows; it is smaller than `rows` when two rows share a file.
    int named = 0;
    // Counted per row, so two rows naming the same absent file add 2.
    int missing = 0;
};

// The callers need three checks together: missing == 0, files == named and named == rows. With
// rows naming a, a and b while the folder holds a and c, the result is rows 3, named 2, files 2,
// missing 1: files equals named although b is absent and c belongs to no row. A folder that does
// not exist counts as 0 files.
PdfFolder pdfFolderOf(AccountDevice& device, const QString& document) {
    PdfFolder folder;
    folder.files = static_cast<int>(
        QDir(device.paths().pathIn({QStringLiteral("generated"), document})).entryList(QDir::Files).size());
    QSet<QString> named;
    for (const SqlRow& row : device.db()->query(
             QStringLiteral("SELECT file_path FROM generated_files WHERE document_id = ? AND deleted_at IS NULL"),
             {document})) {
        ++folder.rows;
        const QString path = device.paths().resolve(row.textOr(QStringLiteral("file_path"), QString()));
        named.insert(path);
        folder.missing += QFileInfo(path).isFile() ? 0 : 1;
    }
    folder.named = static_cast<int>(named.size());
    return folder;
}

TEST(SetAsideWork, AColleaguesWorkWithPdfsComesBackWholeAfterTheAdministratorPulledItsDocumentAgain) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org", "admin-password");
    AccountDevice device(server);
    SyncController& controller = device.controller();
    AppRepositories& repos = device.repos();
    const QString employee = QStringLiteral("b@example.org");
    device.newAccount(employee, QStringLiteral("b-password-1"));
    // Joining puts the employee into the administrator's organisation, which is why the
    // administrator's sign-in on this device later pulls the same report.
    await(controller.joinByInvite(server.invite(QStringLiteral("ООО Север"))));
    ASSERT_TRUE(device.settled());

    // A report whose first PDF was made under its provisional number, then synced (the server gives
    // its number), a second PDF under that number, synced.
    const QString report = repos.documentCreation().create(DocumentType::defectReport);
    repos.documents().autosave(report, {{"conclusion", QStringLiteral("Первый вариант")}});
    repos.pdfLifecycle().generate(report);
    await(controller.syncNow());
    repos.documents().autosave(report, {{"conclusion", QStringLiteral("Второй вариант")}});
    repos.pdfLifecycle().generate(report);
    await(controller.syncNow());
    // With nothing waiting, the server holds the report with its second text and both PDFs, so
    // whatever is set aside later comes from the edit and the photo alone.
    ASSERT_EQ(device.outboxCount(), 0);
    ASSERT_GE(pdfFolderOf(device, report).rows, 2);

    // B edits it and adds a photo, never synced, and signs out.
    repos.documents().autosave(report, {{"conclusion", QStringLiteral("Правка B")}});
    const QString source = device.dir.writeFile(QStringLiteral("in/b.jpg"), test::patternJpeg(7));
    const QString photo =
        repos.photos().addFromPath(std::nullopt, report, std::nullopt, std::nullopt, source);
    // The lower bound of 2 stands for the edited report and the new photo.
    const qint64 waiting = device.outboxCount();
    ASSERT_GE(waiting, 2);
    await(controller.signOut());

    // The administrator signs in here, sets B's work aside and syncs again and again: the report's
    // rows come back from the server.
    EXPECT_THROW(std::rethrow_exception(failureOf(controller.signIn(server.baseUrl(), admin.email,
                                                                    admin.password))),
                 DeviceHasUnsentWork);
    const std::optional<QString> set = await(controller.setAsideUnsentWork());
    ASSERT_TRUE(set.has_value());
    await(controller.signIn(server.baseUrl(), admin.email, admin.password));
    ASSERT_TRUE(device.settled());
    // Each round pulls once more after a sign-out, which makes three administrator sign-ins with
    // the one above. If a pull stored a PDF beside the copy already there, `files` would grow past
    // `named`.
    for (int round = 0; round < 2; ++round) {
        await(controller.syncNow());
        await(controller.signOut());
        await(controller.signIn(server.baseUrl(), admin.email, admin.password));
        ASSERT_TRUE(device.settled());
    }
    await(controller.syncNow());
    // The report must really be here again; otherwise the work would later come back to an empty
    // place and the meeting with a pulled row would go untested.
    ASSERT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {report}), 1);
    // Pulled again and again, each PDF row's file is stored once.
    {
        const PdfFolder folder = pdfFolderOf(device, report);
        EXPECT_EQ(folder.missing, 0);
        EXPECT_EQ(folder.files, folder.named);
        EXPECT_EQ(folder.named, folder.rows);
    }
    await(controller.signOut());

    // B signs in again and brings the work back: everything, files included, and it is sent.
    await(controller.signIn(server.baseUrl(), employee, QStringLiteral("b-password-1")));
    ASSERT_TRUE(device.settled());
    {
        // B's sign-in pulled the report once more: still one file per PDF row.
        const PdfFolder folder = pdfFolderOf(device, report);
        EXPECT_EQ(folder.missing, 0);
        EXPECT_EQ(folder.files, folder.named);
        EXPECT_EQ(folder.named, folder.rows);
    }
    const std::vector<SetAsideSet> offered = await(controller.setAsideWorkOfOwner());
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_TRUE(offered.front().problem.isEmpty()) << offered.front().problem.toStdString();
    EXPECT_GT(await(controller.bringBackSetAsideWork(*set)), 0);
    EXPECT_FALSE(QFile::exists(*set));
    // Before the set came back, this row held the server's "Второй вариант". B's unsent edit has
    // to replace it, not give way to it.
    EXPECT_EQ(device.db()
                  ->queryValue(QStringLiteral("SELECT conclusion FROM documents WHERE id = ?"), {report})
                  .toText(),
              QStringLiteral("Правка B"));
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM document_photos WHERE id = ?"), {photo}), 1);
    {
        // Bringing the work back over pulled rows must neither add a second copy of a PDF nor
        // leave a row pointing at a file that is gone.
        const PdfFolder folder = pdfFolderOf(device, report);
        EXPECT_EQ(folder.missing, 0);
        EXPECT_EQ(folder.files, folder.named);
        EXPECT_EQ(folder.named, folder.rows);
    }
    EXPECT_TRUE(await(controller.setAsideWorkOfOwner()).empty());
    await(controller.syncNow());
    EXPECT_EQ(device.outboxCount(), 0);

    // The administrator's other device receives B's edit and photo.
    AccountDevice other(server);
    await(other.controller().signIn(server.baseUrl(), admin.email, admin.password));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return other.controller().state().phase == SyncPhase::idle &&
                   other.count(QStringLiteral("SELECT COUNT(*) FROM document_photos WHERE id = ?"), {photo}) ==
                       1;
        },
        60000));
    EXPECT_EQ(other.db()
                  ->queryValue(QStringLiteral("SELECT conclusion FROM documents WHERE id = ?"), {report})
                  .toText(),
              QStringLiteral("Правка B"));
}

// A set-aside file as SetAsideWork writes it, for one report with a photo, over a database of its own.
class SetAsideFileTest : public ::testing::Test {
  protected:
    // Puts one report in place that no set contains. One of the cases below writes its id, "kept",
    // into a listed row, so that the file points at a row the device already has.
    SetAsideFileTest() {
        db()->execute(
            QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, language, "
                           "created_at, updated_at) VALUES ('kept', 'defect_report', 'DV-1', 'draft', "
                           "'ru', 'T', 'T')"));
    }
    std::shared_ptr<DatabaseConnection> db() { return t.connection(); }
    QString folder() const { return work.folder(); }

    // A file "Tobrin_unsent_x_example.org_<name>.json" in the set-aside folder holding `root`, and a photo
    // copy in its folder.
    QString write(const QString& name, const QByteArray& text) {
        const QString path =
            folder() + QStringLiteral("/Tobrin_unsent_x_example.org_") + name + QStringLiteral(".json");
        t.paths.writeFile(path, text);
        // This is the copy that goodSet names under "files", relative to the folder called like
        // the set without ".json". Its content, "jpeg", is what the last test looks for at the
        // photo's new place.
        t.paths.writeFile(folder() + QStringLiteral("/Tobrin_unsent_x_example.org_") + name +
                              QStringLiteral("/1_photo/original_path_p.jpg"),
                          "jpeg");
        return path;
    }
    // The order of the rows matters: the cases edit them by index, with rows[0] the report d1 and
    // rows[1] its photo p1. Being static, it can be called from lambdas that do not capture the
    // fixture.
    static Json goodSet() {
        return parseJsonText(std::string_view(R"({
          "app": "Tobrin", "type": "unsent_work", "owner": "x@example.org", "org": null,
          "rows": [
            {"table": "documents", "id": "d1", "operation": "upsert",
             "row": {"id": "d1", "document_type": "defect_report", "document_number": "DV-2", "status": "draft",
                     "language": "ru", "created_at": "T", "updated_at": "T"}},
            {"table": "document_photos", "id": "p1", "operation": "upsert",
             "row": {"id": "p1", "document_id": "d1", "original_path": "documents/d1/photos/p.jpg",
                     "created_at": "T", "updated_at": "T"},
             "files": {"original_path": "1_photo/original_path_p.jpg"}}
          ]})"));
    }
    // One figure over three tables, so that a row left behind in any of them shows. Bringing
    // goodSet back raises it by 4: d1, p1 and a waiting change for each.
    qint64 rows() {
        return db()
            ->queryValue(QStringLiteral("SELECT (SELECT COUNT(*) FROM documents) + (SELECT COUNT(*) FROM "
                                        "document_photos) + (SELECT COUNT(*) FROM sync_outbox)"))
            .toInt64();
    }

    // Must stay declared before `work`, whose initialiser uses its database, paths and clock;
    // members are initialised in the order of their declaration and destroyed in reverse.
    test::TestDatabase t;
    SetAsideWork work{*t.database, t.paths, t.clock};
};

TEST_F(SetAsideFileTest, ABrokenOrHostileFileIsRefusedWithItsReasonAndNothingChanges) {
    struct Case {
        const char* name;
        // A function and not ready bytes, so the text is built only when its case runs.
        std::function<QByteArray()> text;
        const char* reason;  // a part of the error text
    };
    // The inner lambda copies `edit`, because the reference parameter no longer exists by the time
    // the case runs. Each call starts from a fresh goodSet, so one case's change never reaches the
    // next and the refusal can be put down to that single edit.
    const auto edited = [](const std::function<void(Json&)>& edit) {
        return [edit] {
            Json root = goodSet();
            edit(root);
            return QByteArray::fromStdString(toJsonText(root));
        };
    };
    // The cases through `edited` keep the JSON well formed and break one rule each. The 200 nested
    // brackets are balanced, so depth is the only reason to refuse them. The column name holding a
    // quote and DROP TABLE has to be refused as unknown, since SQL cannot take a column name as a
    // bound parameter.
    const std::vector<Case> cases = {
        {"not JSON", [] { return QByteArray("{\"app\": \"Tobrin\", "); }, "Invalid JSON"},
        {"nested too deep", [] { return QByteArray(200, '[') + QByteArray(200, ']'); }, "nested deeper"},
        {"another kind of file", edited([](Json& root) { root["type"] = "backup"; }), "not a file of Tobrin"},
        {"no owner", edited([](Json& root) { root.erase("owner"); }), "names no owner"},
        {"rows not a list", edited([](Json& root) { root["rows"] = 5; }), "no list of rows"},
        {"a table of the device", edited([](Json& root) { root["rows"][0]["table"] = "app_settings"; }),
         "not a table whose rows can be set aside"},
        {"a report's row as a company profile", edited([](Json& root) { root["rows"][0]["table"] = "companies"; }),
         "is no column of companies"},
        {"an unknown column",
         edited([](Json& root) { root["rows"][0]["row"]["x\"; DROP TABLE documents; --"] = 1; }),
         "no column of documents"},
        {"a nested value",
         edited([](Json& root) { root["rows"][0]["row"]["conclusion"] = Json::array({1}); }),
         "holds a value a table cannot store"},
        {"the row's id differs", edited([](Json& root) { root["rows"][0]["row"]["id"] = "kept"; }),
         "not the one listed"},
        {"an empty id", edited([](Json& root) { root["rows"][0]["id"] = ""; }), "empty id"},
        {"a row listed twice", edited([](Json& root) { root["rows"][1] = root["rows"][0]; }), "listed twice"},
        {"an unknown operation", edited([](Json& root) { root["rows"][0]["operation"] = "drop"; }),
         "unknown operation"},
        {"a copy outside the set's folder",
         edited([](Json& root) { root["rows"][1]["files"]["original_path"] = "../../tobrin.sqlite"; }),
         "outside the set's folder"},
        {"an absolute copy",
         edited([](Json& root) { root["rows"][1]["files"]["original_path"] = "/etc/passwd"; }),
         "outside the set's folder"},
        {"a place outside the documents directory",
         edited([](Json& root) { root["rows"][1]["row"]["original_path"] = "../../outside.jpg"; }),
         "outside the documents directory"},
        {"a place in the set-aside folder",
         edited([](Json& root) { root["rows"][1]["row"]["original_path"] = "set_aside/x.json"; }),
         "a place the program keeps for itself"},
        {"a file column that is none",
         edited([](Json& root) { root["rows"][1]["files"]["comment"] = "1_photo/x"; }), "no file column"},
    };
    const qint64 before = rows();
    int number = 0;
    for (const Case& c : cases) {
        // The running number gives each case a file of its own. None overwrites another, and all
        // of them are still there for the listing after the loop.
        const QString file = write(QString::number(++number), c.text());
        try {
            work.bringBack(file, QStringLiteral("x@example.org"), std::nullopt);
            // Reached only when bringBack returns normally. An exception of another type than
            // FormatError is not caught here and ends the test as failed.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const FormatError& error) {
            EXPECT_TRUE(errorText(error).contains(QLatin1String(c.reason)))
                << c.name << ": " << errorText(error).toStdString();
            // The message has to name the file, so that the reader knows which of several sets is
            // meant.
            EXPECT_TRUE(errorText(error).contains(QFileInfo(file).fileName())) << c.name;
        }
        // In the cases that spoil only rows[1], the report in rows[0] is sound. An unchanged count
        // shows that it was not kept on its own: a set goes in whole or not at all.
        EXPECT_EQ(rows(), before) << c.name;
        EXPECT_TRUE(QFile::exists(file)) << c.name;
        // The photo must not be left behind either; a refusal covers files as well as rows.
        EXPECT_FALSE(t.dir.exists(QStringLiteral("documents/d1/photos/p.jpg"))) << c.name;
        EXPECT_FALSE(QFile::exists(t.dir.path() + QStringLiteral("/../outside.jpg"))) << c.name;
    }
    // Listed for the owner by their names, each with its problem; nothing is lost.
    const std::vector<SetAsideSet> listed = work.setsOf(QStringLiteral("x@example.org"), std::nullopt);
    EXPECT_EQ(listed.size(), cases.size());
    for (const SetAsideSet& set : listed) {
        EXPECT_FALSE(set.problem.isEmpty()) << set.file.toStdString();
    }

    // A file past the size bound is refused before it is read.
    const QString large = write(QStringLiteral("large"), "{}");
    QFile grown(large);
    // One byte over the limit is the smallest size that must be refused. resize works by file
    // name, so the file need not be opened.
    ASSERT_TRUE(grown.resize(SetAsideWork::kMaxFileBytes + 1));
    EXPECT_THROW(work.bringBack(large, QStringLiteral("x@example.org"), std::nullopt), FormatError);

    // Another account's set is refused too.
    const QString good = write(QStringLiteral("good"), QByteArray::fromStdString(toJsonText(goodSet())));
    // A StateError and not a FormatError: the file itself is sound, only the account is wrong. It
    // must survive the refusal, as its owner brings it back below.
    EXPECT_THROW(work.bringBack(good, QStringLiteral("y@example.org"), std::nullopt), StateError);
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(QFile::exists(good));

    // The sound file comes back: the rows, queued, and the photo beside the other file that stands at its
    // place now, which stays as it is.
    t.dir.writeFile(QStringLiteral("documents/d1/photos/p.jpg"), "another picture");
    // The result counts the rows in the set, 2, while the database gains 4, because each row also
    // gets an entry in sync_outbox.
    EXPECT_EQ(work.bringBack(good, QStringLiteral("x@example.org"), std::nullopt), 2);
    EXPECT_EQ(rows(), before + 4);
    EXPECT_EQ(fileBytes(t.dir.path() + QStringLiteral("/documents/d1/photos/p.jpg")),
              QByteArray("another picture"));
    // The copy goes to a free place and the row must follow it: the path is read back from the
    // database, must differ from the one in the set, and must lead to the bytes "jpeg".
    const QString photoPlace =
        db()->queryValue(QStringLiteral("SELECT original_path FROM document_photos WHERE id = 'p1'")).toText();
    EXPECT_NE(photoPlace, QStringLiteral("documents/d1/photos/p.jpg"));
    EXPECT_EQ(fileBytes(t.paths.resolve(photoPlace)), QByteArray("jpeg"));
    EXPECT_FALSE(QFile::exists(good));
}

}  // namespace
}  // namespace tobrin
