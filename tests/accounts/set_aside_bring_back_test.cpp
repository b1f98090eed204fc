// Set-aside work that comes back after its rows changed elsewhere: it merges with the newer version as a
// sync does, and a set comes back once, whatever point a bring-back is killed at.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "accounts_fixture.h"
#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/json/json_text.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "support/killed_process.h"
#include "support/test_database.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

// The column name becomes part of the SQL text because a name cannot be a bound parameter, so pass
// only a literal column of documents; the id is bound.
QString textIn(const AccountDevice& device, const QString& column, const QString& id) {
    return device.db()
        ->queryValue(QStringLiteral("SELECT %1 FROM documents WHERE id = ?").arg(column), {id})
        .toText();
}

// X's report: sent, then edited on X's device A (conclusion and basis) and set aside there when Y signs
// in; meanwhile X's device B changes its conclusion and location on the server. X signs in on A again and
// brings the work back, after the first pull or (the pull failing) before it and syncs. Either way the
// report says what each side changed alone, the conclusion both changed keeps B's text, and A names its
// own conclusion with its text, once; B receives the merged report.
TEST(SetAsideBringBack, WorkBroughtBackMergesWithTheNewerVersionAndNamesTheFieldBothChanged) {
    // pullFirst decides where the merge happens. When true, B's newer row is already in A's
    // database as the set comes back, so the bring-back merges. When false, the set's row goes in
    // alone and the sync that follows has to merge it.
    struct Case {
        const char* name;
        bool pullFirst;
    };
    for (const Case& c : {Case{"after the first pull", true}, Case{"before the first pull", false}}) {
        SCOPED_TRACE(c.name);
        // The server and the devices are made anew for each case, so the second one starts without
        // the first one's report, revisions or named fields.
        LocalSyncServer server;
        const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
        const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
        AccountDevice a(server);
        await(a.controller().signIn(server.baseUrl(), x.email, x.password));
        a.addProfile(QStringLiteral("ООО Север"));
        ASSERT_TRUE(a.settled());
        const QString report = a.repos().documentCreation().create(DocumentType::defectReport);
        // These three texts, once sent, are the base both later edits start from. The conclusion
        // will be changed by A and B, the location by B alone and the basis by A alone, which
        // covers each way a field can merge.
        a.repos().documents().autosave(report, {{"conclusion", QStringLiteral("Исходное заключение")},
                                                {"inspection_location", QStringLiteral("Цех 1")},
                                                {"inspection_basis", QStringLiteral("Заявка 1")}});
        await(a.controller().syncNow());
        // The starting version must have left before the next edit. Otherwise B would not have a
        // common version to start from, and the edit would not be a change against something sent.
        ASSERT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = ?"), {report}),
                  0);
        // No sync follows this edit, so it stays in the outbox and is what blocks Y's sign-in
        // below.
        a.repos().documents().autosave(report, {{"conclusion", QStringLiteral("Заключение с устройства A")},
                                                {"inspection_basis", QStringLiteral("Заявка 2")}});

        // failureOf hands back the exception as a pointer, so it is thrown again here to let the
        // macro check its type. The refusal is the reason the work has to be set aside first.
        EXPECT_THROW(
            std::rethrow_exception(failureOf(a.controller().signIn(server.baseUrl(), y.email, y.password))),
            DeviceHasUnsentWork);
        // The returned path is kept, as it is the handle by which the work is brought back after Y
        // has come and gone.
        const std::optional<QString> set = await(a.controller().setAsideUnsentWork());
        ASSERT_TRUE(set.has_value());
        await(a.controller().signIn(server.baseUrl(), y.email, y.password));
        ASSERT_TRUE(a.settled());

        AccountDevice b(server);
        await(b.controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(b.settled());
        // B must start from the sent text and not from A's unsent one; only then is its edit a
        // second, independent change of the same base.
        ASSERT_EQ(textIn(b, QStringLiteral("conclusion"), report), QStringLiteral("Исходное заключение"));
        // B's edit overlaps A's in the conclusion only. The sync after it makes the server's
        // version newer than the one A's set was based on.
        b.repos().documents().autosave(report, {{"conclusion", QStringLiteral("Заключение с устройства B")},
                                                {"inspection_location", QStringLiteral("Цех 2")}});
        await(b.controller().syncNow());

        await(a.controller().signOut());
        if (!c.pullFirst) {
            // The fault is added after Y has signed out and before X signs in, so it hits the pull
            // of X's sign-in and the report is still absent when the set comes back.
            server.addFault(test::failWith("POST /sync/pull", 0, 500));
        }
        // The outcome is dropped on purpose: with the pull failing, the sign-in may report an
        // error, and the test is about the state left behind. That state is checked next.
        failureOf(a.controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(a.settled());
        // Proves that the two cases really differ: one report row after a pull that worked, none
        // after the failed one. Without this check both could silently run the same path.
        ASSERT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ?"), {report}),
                  c.pullFirst ? 1 : 0);
        ASSERT_EQ(await(a.controller().setAsideWorkOfOwner()).size(), 1u);
        EXPECT_GT(await(a.controller().bringBackSetAsideWork(*set)), 0);
        // The fault has to go before the syncs, or the second case could not receive B's version
        // and would have nothing to merge with.
        server.clearFaults();
        await(a.controller().syncNow());
        await(a.controller().syncNow());

        // The merge goes field by field against the starting text. The location went from "Цех 1"
        // to "Цех 2" on B only, the basis from "Заявка 1" to "Заявка 2" on A only, so both changes
        // survive. The conclusion was changed on both sides and the server's text stays.
        EXPECT_EQ(textIn(a, QStringLiteral("inspection_location"), report), QStringLiteral("Цех 2"));
        EXPECT_EQ(textIn(a, QStringLiteral("inspection_basis"), report), QStringLiteral("Заявка 2"));
        EXPECT_EQ(textIn(a, QStringLiteral("conclusion"), report),
                  QStringLiteral("Заключение с устройства B"));
        const auto lost =
            a.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
        // Exactly one entry: the bring-back and the two syncs after it must not name the same
        // conclusion twice, and the fields changed on one side only must not be named at all.
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost.front().field.kind, SyncLostField::Kind::field);
        EXPECT_EQ(lost.front().field.table, QStringLiteral("documents"));
        EXPECT_EQ(lost.front().field.id, report);
        EXPECT_EQ(lost.front().field.column, QStringLiteral("conclusion"));
        EXPECT_EQ(lost.front().field.lostValue.toText(), QStringLiteral("Заключение с устройства A"));
        // Nothing of the report waits any longer, so the merged version has been sent and B can
        // receive it below.
        EXPECT_EQ(a.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = ?"), {report}),
                  0);

        await(b.controller().syncNow());
        EXPECT_EQ(textIn(b, QStringLiteral("inspection_location"), report), QStringLiteral("Цех 2"));
        EXPECT_EQ(textIn(b, QStringLiteral("inspection_basis"), report), QStringLiteral("Заявка 2"));
        EXPECT_EQ(textIn(b, QStringLiteral("conclusion"), report),
                  QStringLiteral("Заключение с устройства B"));
    }
}

// One report's row brought back by SetAsideWork from a set written by hand, over a database of its own.
TEST(SetAsideBringBack, EachRowMergesWithWhatIsHereAgainstTheSetsBase) {
    using Fields = std::map<std::string, std::string>;  // conclusion, inspection_location, inspection_basis
    // Each case is a merge of three versions: the row here, the set's row and the base both
    // started from. The rest of the fields say what must be left in the row, in the lost-field log
    // and in the outbox.
    struct Case {
        const char* name;
        std::optional<Fields> here;  // none: the row is not here
        // The set's base is revision 3, so 3 here means the row it started from and 4 a newer one.
        // It is not used when the row is not here.
        qint64 hereRev;
        // Written to the dirty column: the row still has the base's revision but was changed on
        // this device.
        bool hereEdited;
        Fields set;
        bool setDeletes;
        std::optional<Fields> base;  // of revision 3, the set's own; none: a set written without one
        Fields expected;
        bool expectedDeleted;
        std::vector<std::pair<std::string, std::string>> named;  // column ("" for the row), its text
        // True when the merged row holds something the server has yet to get. It stays false where
        // the newer version simply remains as it is.
        bool queued;
        int broughtBack = 1;  // rows the bring-back merged (none: the set's change is superseded here)
    };
    // The endings show where a text comes from: 0 is the base, A the set, B the newer version and
    // H an edit made here. A merged row can thus be read by its letters.
    const Fields base{{"conclusion", "C0"}, {"inspection_location", "L0"}, {"inspection_basis", "B0"}};
    const Fields setAside{{"conclusion", "C-A"}, {"inspection_location", "L0"}, {"inspection_basis", "B-A"}};
    const Fields newer{{"conclusion", "C-B"}, {"inspection_location", "L-B"}, {"inspection_basis", "B0"}};
    // Worked from the three rows above: the conclusion changed on both sides, so C-B stays and C-A
    // is named; the location changed only in the newer row, giving L-B; the basis changed only in
    // the set, giving B-A.
    const Fields newerWithBasisA{
        {"conclusion", "C-B"}, {"inspection_location", "L-B"}, {"inspection_basis", "B-A"}};
    // An edit made here counts like a newer version, although the revision is still 3: C-H stays
    // and C-A is named, while the set's B-A comes in because the basis was not touched here.
    const Fields editedHere{{"conclusion", "C-H"}, {"inspection_location", "L0"}, {"inspection_basis", "B0"}};
    const Fields editedHereWithBasisA{
        {"conclusion", "C-H"}, {"inspection_location", "L0"}, {"inspection_basis", "B-A"}};
    // clang-format off
    const std::vector<Case> cases = {
        // name, here, its revision, edited here, the set's row, it deletes, its base,
        //   the row after, deleted, the texts named, queued
        {"over a newer version", newer, 4, false, setAside, false, base,
         newerWithBasisA, false, {{"conclusion", "C-A"}}, true},
        {"over a row edited here since", editedHere, 3, true, setAside, false, base,
         editedHereWithBasisA, false, {{"conclusion", "C-A"}}, true},
        {"over the version it started from", base, 3, false, setAside, false, base,
         setAside, false, {}, true},
        {"not here (before the first pull)", std::nullopt, 0, false, setAside, false, base,
         setAside, false, {}, true},
        // A deletion set aside before the newer version was typed (neither version carries knowledge, so
        // the stamps order them, as the server orders them): the newer version supersedes it.
        {"a deletion over a newer version", newer, 4, false, base, true, base,
         newer, false, {}, false, 0},
        {"written without a base, over the version it started from", base, 3, false, setAside, false, std::nullopt,
         setAside, false, {}, true},
        {"written without a base, over a newer version", newer, 4, false, setAside, false, std::nullopt,
         newer, false, {{"conclusion", "C-A"}, {"inspection_basis", "B-A"}, {"inspection_location", "L0"}}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, because they all use the id d1 and count everything in the
        // outbox and the log.
        test::TestDatabase t;
        const SetAsideWork work(*t.database, t.paths, t.clock);
        const auto db = t.connection();
        if (c.here) {
            // The row is written straight to the table, without a waiting entry even when it is
            // marked as edited, so an entry found later comes from the bring-back.
            db->execute(
                QStringLiteral(
                    "INSERT INTO documents (id, document_type, document_number, status, language, "
                    "conclusion, inspection_location, inspection_basis, server_rev, dirty, created_at, "
                    "updated_at) VALUES ('d1', 'defect_report', 'DV-1', 'draft', 'ru', ?, ?, ?, ?, ?, "
                    "'T', 'T1')"),
                {QString::fromStdString(c.here->at("conclusion")),
                 QString::fromStdString(c.here->at("inspection_location")),
                 QString::fromStdString(c.here->at("inspection_basis")), c.hereRev, c.hereEdited ? 1 : 0});
        }
        // The stamps compare as text: T1 is the row here, T2 a set that edits and T0 a set that
        // deletes. T0 before T1 is what lets the newer version supersede the deletion. T2 after T1
        // does not win the conclusion, since fields are merged against the base and not by time.
        Json row = Json::object({{"id", "d1"},
                                 {"document_type", "defect_report"},
                                 {"document_number", "DV-1"},
                                 {"status", "draft"},
                                 {"language", "ru"},
                                 {"server_rev", 3},
                                 {"dirty", 1},
                                 {"created_at", "T"},
                                 {"updated_at", c.setDeletes ? "T0" : "T2"},
                                 {"deleted_at", c.setDeletes ? Json("T0") : Json()}});
        for (const auto& [column, value] : c.set) {
            row[column] = value;
        }
        Json entry =
            Json::object({{"table", "documents"}, {"id", "d1"}, {"operation", "upsert"}, {"row", row}});
        // Without a base, the set's own server_rev of 3 is all there is to go by. Over revision 3
        // the set's texts are taken whole. Over revision 4 nobody can tell which side changed a
        // field, so the newer row stays and every differing text is named, even L0, which the set
        // never changed.
        if (c.base) {
            // The base need not hold every column. The number and the language are left out here,
            // and as both sides agree on them, nothing is named for them.
            Json values =
                Json::object({{"id", "d1"}, {"document_type", "defect_report"}, {"status", "draft"}});
            for (const auto& [column, value] : *c.base) {
                values[column] = value;
            }
            // The revision and the base go together; a base without its revision is refused, as a
            // later test checks.
            entry["base_rev"] = 3;
            entry["base"] = values;
        }
        // The owner matches the account given to bringBack, and the null org matches its empty
        // organisation.
        const Json set = Json::object({{"app", "Tobrin"},
                                       {"type", "unsent_work"},
                                       {"owner", "x@example.org"},
                                       {"org", nullptr},
                                       {"rows", Json::array({entry})}});
        const QString file = work.folder() + QStringLiteral("/Tobrin_unsent_x_example.org_1.json");
        t.paths.writeFile(file, QByteArray::fromStdString(toJsonText(set)));

        // A superseded deletion counts as 0 rows, yet the call succeeds and the set is still used
        // up.
        EXPECT_EQ(work.bringBack(file, QStringLiteral("x@example.org"), std::nullopt), c.broughtBack);
        const SqlRow written = *db->queryOne(QStringLiteral("SELECT * FROM documents WHERE id = 'd1'"));
        for (const auto& [column, value] : c.expected) {
            EXPECT_EQ(written.text(QString::fromStdString(column)).toStdString(), value) << column;
        }
        EXPECT_EQ(!written.isNull(QStringLiteral("deleted_at")), c.expectedDeleted);
        std::vector<std::pair<std::string, std::string>> named;
        for (const SyncLostFieldLog::Entry& lost :
             db->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); })) {
            // A lost value that is null is compared as an empty text, so that it fits the pairs in
            // the case table.
            named.emplace_back(
                lost.field.column.toStdString(),
                lost.field.lostValue.isNull() ? std::string() : lost.field.lostValue.toText().toStdString());
        }
        // Both lists are sorted because the order in which the log returns its entries is not part
        // of what is tested.
        std::sort(named.begin(), named.end());
        std::vector<std::pair<std::string, std::string>> expectedNamed = c.named;
        std::sort(expectedNamed.begin(), expectedNamed.end());
        EXPECT_EQ(named, expectedNamed);
        EXPECT_EQ(db->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = 'd1'"))
                      .toInt64(),
                  c.queued ? 1 : 0);
        if (!c.here) {
            // The base goes with the row: the sync that sends it merges against it.
            EXPECT_EQ(
                db->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_row_bases WHERE row_id = 'd1' AND "
                                              "server_rev = 3"))
                    .toInt64(),
                1);
        }
        // The file goes in each case, also when nothing was merged; a file left behind would be
        // offered again.
        EXPECT_FALSE(QFile::exists(file));
    }
}

// The set deleted a report (its defect with it); the report changed since: the report lives with the newer
// version, its defect lives again and is sent, and the deletion is named, as a sync does.
TEST(SetAsideBringBack, ADeletionANewerVersionUndidBringsBackTheRowsDeletedWithIt) {
    test::TestDatabase t;
    const SetAsideWork work(*t.database, t.paths, t.clock);
    const auto db = t.connection();
    // The report here is live at revision 4, one past the base of the set that deletes it.
    db->execute(
        QStringLiteral("INSERT INTO documents (id, document_type, document_number, status, language, "
                       "conclusion, server_rev, dirty, created_at, updated_at) VALUES ('d1', "
                       "'defect_report', 'DV-1', 'draft', 'ru', 'C-B', 4, 0, 'T', 'T1')"));
    // The defect is still at revision 3, the set's own base. Merged on its own, the set's deletion
    // would win, so it can only stay alive because its report does.
    db->execute(
        QStringLiteral("INSERT INTO defects (id, document_id, number, description, server_rev, dirty, "
                       "created_at, updated_at) VALUES ('f1', 'd1', 1, 'D', 3, 0, 'T', 'T1')"));
    // Both rows get the same stamp, as when one deletion takes a report together with its defect.
    const std::string deletedAt = t.clock.now().toIsoString().toStdString();
    const Json document = Json::object({{"id", "d1"},
                                        {"document_type", "defect_report"},
                                        {"document_number", "DV-1"},
                                        {"status", "draft"},
                                        {"language", "ru"},
                                        {"conclusion", "C0"},
                                        {"server_rev", 3},
                                        {"created_at", "T"},
                                        {"updated_at", deletedAt},
                                        {"deleted_at", deletedAt}});
    const Json defect = Json::object({{"id", "f1"},
                                      {"document_id", "d1"},
                                      {"number", 1},
                                      {"description", "D"},
                                      {"server_rev", 3},
                                      {"created_at", "T"},
                                      {"updated_at", deletedAt},
                                      {"deleted_at", deletedAt}});
    // Builds the base from the row itself, as it was before the deletion: same values, deleted_at
    // null. The deletion is then the set's only change, so no single field can be named. The row
    // is const, so it must hold an id for the lookup to be valid.
    const auto entry = [](const char* table, const Json& row) {
        Json base = row;
        base.erase("updated_at");
        base.erase("server_rev");
        base["deleted_at"] = nullptr;
        return Json::object({{"table", table},
                             {"id", row["id"]},
                             {"operation", "upsert"},
                             {"row", row},
                             {"base_rev", 3},
                             {"base", base}});
    };
    // There is no org key here, and the set is still accepted for an account without an
    // organisation.
    const Json set =
        Json::object({{"app", "Tobrin"},
                      {"type", "unsent_work"},
                      {"owner", "x@example.org"},
                      {"rows", Json::array({entry("documents", document), entry("defects", defect)})}});
    const QString file = work.folder() + QStringLiteral("/Tobrin_unsent_x_example.org_1.json");
    t.paths.writeFile(file, QByteArray::fromStdString(toJsonText(set)));

    // Both rows count as brought back, although the report keeps the text it already had here.
    EXPECT_EQ(work.bringBack(file, QStringLiteral("x@example.org"), std::nullopt), 2);
    // The condition on deleted_at is part of the check: a deleted report would give no row and
    // fail the comparison.
    EXPECT_EQ(db->queryValue(
                    QStringLiteral("SELECT conclusion FROM documents WHERE id = 'd1' AND deleted_at IS NULL"))
                  .toText(),
              QStringLiteral("C-B"));
    EXPECT_EQ(
        db->queryValue(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id = 'f1' AND deleted_at IS NULL"))
            .toInt64(),
        1);
    EXPECT_EQ(db->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_id = 'f1' AND "
                                            "operation = 'upsert'"))
                  .toInt64(),
              1);
    const auto lost = db->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
    // One entry for the two deletions in the set: only the report's is named, as the defect merely
    // follows it.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost.front().field.kind, SyncLostField::Kind::deleteCancelled);
    EXPECT_EQ(lost.front().field.id, QStringLiteral("d1"));
}

// A set's base is outside data as its rows are: one that breaks a rule refuses the set whole, with the
// reason.
TEST(SetAsideBringBack, ABaseThatBreaksARuleRefusesTheSetAndNothingChanges) {
    // Each edit breaks one thing in an otherwise valid entry, and reason is a part of the message
    // that must come back. This shows that the intended rule refused the set and not some other
    // one.
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        const char* reason;
    };
    // The unknown column's name holds a quote and a statement of its own. Column names cannot be
    // bound as parameters, so such a name has to be refused against the table's columns before it
    // gets into any SQL.
    const std::vector<Case> cases = {
        {"no revision", [](Json& entry) { entry.erase("base_rev"); }, "without its revision"},
        {"a revision that is a text", [](Json& entry) { entry["base_rev"] = "3"; }, "without its revision"},
        {"not an object", [](Json& entry) { entry["base"] = Json::array({1}); }, "not an object"},
        {"without a row", [](Json& entry) { entry.erase("row"); }, "without a row"},
        {"an unknown column", [](Json& entry) { entry["base"]["x\"; DROP TABLE documents; --"] = "1"; },
         "no column of documents"},
        {"a nested value",
         [](Json& entry) {
             entry["base"]["conclusion"] = Json::object({{"a", 1}});
         },
         "holds a value a table cannot store"},
    };
    // One database serves all the cases, so a row left behind by one of them would also fail the
    // counts of those after it.
    test::TestDatabase t;
    const SetAsideWork work(*t.database, t.paths, t.clock);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json entry = Json::object({{"table", "documents"},
                                   {"id", "d1"},
                                   {"operation", "upsert"},
                                   {"row", Json::object({{"id", "d1"},
                                                         {"document_type", "defect_report"},
                                                         {"document_number", "DV-1"},
                                                         {"status", "draft"},
                                                         {"language", "ru"},
                                                         {"created_at", "T"},
                                                         {"updated_at", "T"}})},
                                   {"base_rev", 3},
                                   {"base", Json::object({{"id", "d1"}, {"conclusion", "C0"}})}});
        // The edit has to come before the set is built, because the array below takes a copy of
        // the entry.
        c.edit(entry);
        const Json set = Json::object({{"app", "Tobrin"},
                                       {"type", "unsent_work"},
                                       {"owner", "x@example.org"},
                                       {"rows", Json::array({entry})}});
        // Every case gets its own file name, since a refused set stays in the folder.
        const QString file =
            work.folder() + QStringLiteral("/Tobrin_unsent_x_example.org_%1.json").arg(++number);
        t.paths.writeFile(file, QByteArray::fromStdString(toJsonText(set)));
        try {
            work.bringBack(file, QStringLiteral("x@example.org"), std::nullopt);
            // This records the failure without throwing, so the checks after the catch still run.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_TRUE(errorText(error).contains(QLatin1String(c.reason))) << errorText(error).toStdString();
        }
        // A refusal must not cost the user the work: the file stays as it was.
        EXPECT_TRUE(QFile::exists(file));
        // The three counts are added up, so a single row, waiting entry or base written before the
        // refusal makes the sum differ from 0.
        EXPECT_EQ(
            t.connection()
                ->queryValue(QStringLiteral("SELECT (SELECT COUNT(*) FROM documents) + (SELECT COUNT(*) FROM "
                                            "sync_outbox) + (SELECT COUNT(*) FROM sync_row_bases)"))
                .toInt64(),
            0);
    }
}

// A set of a report and its photo, brought back by a process killed after each statement in turn: the
// next start (which finishes what a bring-back left, as the program's start does) finds the set offered
// and none of its rows in, or all of them in (queued, the photo in its place) and the set no longer
// offered. Then the user edits the report; bringing back the set again, as a list shown before the kill
// would, leaves the edit as it is, and what is left of the set goes. The same with the bring-back split
// into a transaction per row, as the slice's time splits it on a busy machine.
TEST(SetAsideBringBack, ABringBackKilledAfterAnyStatementLeavesTheSetWholeOrItsRowsInAndTheSetGone) {
    const QString owner = QStringLiteral("x@example.org");
    const QByteArray photo = "the photo's bytes";
    // Kept relative, as it is stored in the photo's row: each run resolves it against its own copy
    // of the data folder.
    const QString photoPlace = QStringLiteral("documents/d1/photos/p.jpg");
    const QString edited = QStringLiteral("edited after the bring-back");
    QTemporaryDir prepared;
    QString setName;
    {
        // The set is prepared once and copied for each run. The block ends with the database
        // closed, so that the copies are taken from files nobody is writing to.
        AppPaths paths(prepared.path());
        SystemClock clock;
        AppDatabase database(paths, clock);
        const auto db = database.instance();
        db->execute(QStringLiteral(
            "INSERT INTO documents (id, document_type, document_number, status, language, "
            "conclusion, created_at, updated_at) VALUES ('d1', 'defect_report', 'DV-1', 'draft', "
            "'ru', 'set aside', 'T', 'T')"));
        paths.writeFile(paths.resolve(photoPlace), photo);
        db->execute(QStringLiteral("INSERT INTO document_photos (id, document_id, original_path, created_at, "
                                   "updated_at) VALUES ('p1', 'd1', ?, 'T', 'T')"),
                    {photoPlace});
        const ChangeRecorder recorder(clock);
        // The rows were inserted by plain SQL, so they are queued by hand. These two entries are
        // why a full bring-back returns 2 and leaves 2 waiting.
        db->transaction([&](Transaction& transaction) {
            recorder.queuePending(transaction, QStringLiteral("documents"), QStringLiteral("d1"), false);
            recorder.queuePending(transaction, QStringLiteral("document_photos"), QStringLiteral("p1"),
                                  false);
        });
        const std::optional<QString> set =
            SetAsideWork(database, paths, clock)
                .setAside(owner, std::nullopt, QStringLiteral("2026-01-01_00-00-00"));
        ASSERT_TRUE(set.has_value());
        // Only the name is kept, because each run has the set under its own folder; the full path
        // would lead back to the prepared one.
        setName = QFileInfo(*set).fileName();
        database.close();
    }

    for (const QString& rows : {QString(), QStringLiteral("1")}) {
        SCOPED_TRACE(rows.isEmpty() ? "the rows in one transaction" : "a transaction per row");
        int kills = 0;
        // Counted once the next start has done its work. In the split variant it therefore also
        // includes runs killed between two transactions, whose remaining rows the start put in.
        int killedAfterCommit = 0;
        // The step is the statement after which the process is killed, so the loop tries every
        // point in turn until a run finishes by itself. The 300 only bounds the loop.
        for (int step = 1; step <= 300; ++step) {
            SCOPED_TRACE(step);
            QTemporaryDir run;
            test::copyTree(prepared.path(), run.path());
            const QString file = run.path() + QStringLiteral("/set_aside/") + setName;
            QStringList arguments = {run.path(), file, owner, QString::number(step)};
            if (!rows.isEmpty()) {
                arguments.append(rows);
            }
            // A separate process is needed because a kill runs no destructors or rollbacks of its
            // own: what is left on disk is what a real stop leaves. The result is false once the
            // process got to its end.
            const bool killed = test::runKilled(QStringLiteral(TOBRIN_KILLED_BRING_BACK), arguments);

            AppPaths paths(run.path());
            SystemClock clock;
            AppDatabase database(paths, clock);
            const SetAsideWork work(database, paths, clock);
            // The next start: what the bring-back left is finished before anything else.
            work.finishTakingOut();
            // Must run before the counts below. With a transaction per row, a kill can leave the
            // report in and the photo's row out; this step brings in the rest, and without it the
            // sum would be 1.
            work.finishBringingBack();
            work.finishBroughtBack();
            const auto db = database.instance();
            const auto count = [&](const QString& sql) { return db->queryValue(sql).toInt64(); };
            // Only 0 and 2 are allowed. A sum of 1, half a set after the next start, goes to the
            // else branch and fails there.
            const qint64 in =
                count(QStringLiteral("SELECT (SELECT COUNT(*) FROM documents WHERE id = 'd1') + "
                                     "(SELECT COUNT(*) FROM document_photos WHERE id = 'p1')"));
            const qint64 waiting = count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
            const size_t offered = work.setsOf(owner, std::nullopt).size();
            // The kill came before any row was stored for good, so the set must still be offered
            // whole. It is brought back here, which puts both branches in the same state for the
            // checks that follow.
            if (in == 0) {
                EXPECT_EQ(waiting, 0);
                ASSERT_EQ(offered, 1u);
                EXPECT_EQ(work.bringBack(file, owner, std::nullopt), 2);
            } else {
                EXPECT_EQ(in, 2);
                EXPECT_EQ(waiting, 2);
                EXPECT_EQ(offered, 0u);
                killedAfterCommit += killed ? 1 : 0;
            }
            // Checked after both branches: a row without its photo's bytes would be a loss even if
            // every count were right.
            QFile placed(paths.resolve(photoPlace));
            EXPECT_TRUE(placed.open(QIODevice::ReadOnly) && placed.readAll() == photo);

            db->execute(QStringLiteral("UPDATE documents SET conclusion = ? WHERE id = 'd1'"), {edited});
            // The file may already be gone, and then there is nothing to repeat. If it is still
            // there, a second call must merge 0 rows, or it would put the set's old text over the
            // edit.
            if (QFile::exists(file)) {
                EXPECT_EQ(work.bringBack(file, owner, std::nullopt), 0);
            }
            EXPECT_EQ(
                db->queryValue(QStringLiteral("SELECT conclusion FROM documents WHERE id = 'd1'")).toText(),
                edited);
            EXPECT_FALSE(QFile::exists(file));
            // The set's files lie in a folder named like the file without .json. completeBaseName
            // cuts only the last suffix, which matters as the owner's address has a dot:
            // Tobrin_unsent_x_example.org_1.json gives Tobrin_unsent_x_example.org_1, where
            // baseName would stop at Tobrin_unsent_x_example.
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).absolutePath() + QLatin1Char('/') +
                                           QFileInfo(file).completeBaseName()));
            EXPECT_TRUE(work.setsOf(owner, std::nullopt).empty());
            database.close();
            // The first run that was not killed ends the loop. It has passed the same checks but
            // is not counted as a kill.
            if (!killed) {
                break;
            }
            ++kills;
        }
        // Keeps the test from passing for nothing: if the process ended before its first kill
        // point, the loop would stop at step 1 with no kill at all.
        EXPECT_GE(kills, 10);
        // At least one kill must have left rows that were in after the next start, so that the
        // branch for a set already back has been tested with a real kill.
        EXPECT_GE(killedAfterCommit, 1);
    }
}

}  // namespace
}  // namespace tobrin
