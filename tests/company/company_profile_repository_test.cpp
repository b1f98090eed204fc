/*
 * Drives CompanyProfileRepository against a test database and then checks the raw companies and
 * sync_outbox rows with SQL, since much of what matters never shows in a returned CompanyProfile.
 * The tests cover which profile counts as active, how a draft's texts, colours and logo paths are
 * stored, and what each write queues for sync. A test that counts outbox entries often empties the
 * table first, so that the setup's own saves are left out. The clock moves only when told to,
 * which makes the order of profiles and their timestamps exact.
 */
#include "features/company_branding/data/company_profile_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/app_error.h"
#include "core/database/database_error.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

// The repository is declared after the test database and the counter because it is built from the
// first, and its id generator uses the second. Members are initialised in order of declaration and
// destroyed in reverse, so moving it up would leave it holding parts that do not exist yet.
class CompanyProfileRepositoryTest : public ::testing::Test {
protected:
    test::TestDatabase t;
    int counter = 0;
    CompanyProfileRepository repository{*t.database, t.paths, t.clock,
                                        [this] { return QStringLiteral("id-%1").arg(++counter); }};

    std::shared_ptr<DatabaseConnection> db() { return t.connection(); }

    // The clock moves on after the save, so a profile saved later gets a later timestamp and
    // "newest" has one clear meaning. Tests that call repository.save directly do not get this
    // step.
    QString save(const QString& name, bool makeActive = false) {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.makeActive = makeActive;
        const QString id = repository.save(draft);
        t.clock.advanceSeconds(1);
        return id;
    }

    // Reads the stored row without filtering on deleted_at, so a removed profile can still be
    // inspected. The id must exist, because the optional result is dereferenced unchecked.
    SqlRow row(const QString& id) { return *db()->queryOne("SELECT * FROM companies WHERE id = ?", {id}); }

    // Counts the entries of one company, whereas outboxTotal counts the whole table. Used together
    // they show that a write queued this profile and no other.
    qint64 outboxCount(const QString& id) {
        return db()
            ->queryValue("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'companies' AND entity_id = ?", {id})
            .toInt64();
    }
    qint64 outboxTotal() { return db()->queryValue("SELECT COUNT(*) FROM sync_outbox").toInt64(); }

    // Keeps the order of the profiles, so comparing the ids also checks how the list is sorted.
    static QStringList idsOf(const std::vector<CompanyProfile>& profiles) {
        QStringList ids;
        for (const auto& p : profiles) {
            ids << p.id;
        }
        return ids;
    }
};

// With no rows at all, the single lookups give an empty optional and the list is empty. None of
// them throws.
TEST_F(CompanyProfileRepositoryTest, EmptyTableHasNoProfile) {
    EXPECT_EQ(repository.active(), std::nullopt);
    EXPECT_EQ(repository.chosen(), std::nullopt);
    EXPECT_TRUE(repository.list().empty());
    EXPECT_EQ(repository.byId("missing"), std::nullopt);
}

TEST_F(CompanyProfileRepositoryTest, WithoutMarkTheNewestCountsAsActiveButIsNotChosen) {
    const QString a = save("A");
    const QString b = save("B");
    const QString c = save("C");
    const QString d = save("A");  // same name, no id: a fourth profile
    // Newest first: the fourth save leads the list, although its name repeats the first one.
    // active() falls back to this head of the list, but chosen() stays empty because no row
    // carries the mark.
    EXPECT_EQ(idsOf(repository.list()), (QStringList{d, c, b, a}));
    EXPECT_EQ(repository.active()->id, d);
    EXPECT_EQ(repository.chosen(), std::nullopt);
}

TEST_F(CompanyProfileRepositoryTest, MarkedProfileComesFirstAndIsActive) {
    const QString a = save("A", true);
    const QString b = save("B");
    // B is newer, so by age alone it would lead. The mark outranks age, both in the list and in
    // active().
    EXPECT_EQ(idsOf(repository.list()), (QStringList{a, b}));
    EXPECT_EQ(repository.active()->id, a);
    EXPECT_EQ(repository.chosen()->id, a);
    EXPECT_TRUE(repository.active()->isActive);
}

TEST_F(CompanyProfileRepositoryTest, SetActiveMovesTheMarkAndQueuesOnlyTheNewActiveProfile) {
    const QString a = save("A");
    const QString b = save("B");
    // Gives A the mark first, so that the later call has one to take away. The five seconds make a
    // changed updated_at visible, and the emptied outbox leaves just the entries of the switch
    // from A to B.
    repository.setActive(a);
    t.clock.advanceSeconds(5);
    db()->execute("DELETE FROM sync_outbox");
    const QString aUpdated = row(a).text("updated_at");
    const qint64 aRev = row(a).int64("rev");

    repository.setActive(b);

    // A loses the mark in its own row, but updated_at, rev and the outbox stay untouched. A switch
    // that wrote A like an ordinary edit would send a change that means nothing to other devices.
    EXPECT_EQ(row(a).int64("is_active"), 0);
    EXPECT_EQ(row(a).text("updated_at"), aUpdated);  // losing the mark does not move updated_at
    EXPECT_EQ(row(a).int64("rev"), aRev) << "the mark is this device's own: nothing of A travels";
    EXPECT_EQ(row(b).int64("is_active"), 1);
    // Gaining the mark is treated as a change of B: it takes the current time and queues one
    // entry.
    EXPECT_EQ(row(b).text("updated_at"), t.clock.now().toIsoString());
    EXPECT_EQ(outboxCount(a), 0);
    EXPECT_EQ(outboxCount(b), 1);
    EXPECT_EQ(outboxTotal(), 1);
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM companies WHERE is_active = 1").toInt64(), 1);
    EXPECT_EQ(repository.chosen()->id, b);

    // setting the active profile again records only that profile
    db()->execute("DELETE FROM sync_outbox");
    // Marking a profile that already has the mark is not skipped: it still queues an entry for
    // that profile, and again nothing for A.
    repository.setActive(b);
    EXPECT_EQ(outboxTotal(), 1);
    EXPECT_EQ(outboxCount(b), 1);
}

TEST_F(CompanyProfileRepositoryTest, SaveWithMakeActiveClearsTheOthers) {
    const QString a = save("A", true);
    db()->execute("DELETE FROM sync_outbox");
    const QString b = save("B", true);
    // A save with makeActive follows the same rule as setActive: the previous holder loses the
    // mark without being queued.
    EXPECT_EQ(row(a).int64("is_active"), 0);
    EXPECT_EQ(row(b).int64("is_active"), 1);
    EXPECT_EQ(outboxCount(a), 0);
    EXPECT_EQ(outboxCount(b), 1);

    // a later save without makeActive keeps the stored mark
    CompanyProfileDraft draft;
    // The draft carries B's id, so this is an edit. Leaving makeActive unset means "leave the mark
    // alone", not "take it away"; otherwise renaming the active company would unmark it.
    draft.id = b;
    draft.name = "B2";
    repository.save(draft);
    EXPECT_EQ(row(b).int64("is_active"), 1);
}

TEST_F(CompanyProfileRepositoryTest, DeletingTheActiveProfileFallsBackToTheNewest) {
    const QString a = save("A");
    const QString b = save("B", true);
    repository.remove(b);
    // Removal is soft: the row stays, deleted_at is filled and is_active is still 1. The reads
    // below therefore have to leave out deleted rows, or chosen() would return a removed company.
    EXPECT_EQ(row(b).int64("is_active"), 1);
    EXPECT_FALSE(row(b).isNull("deleted_at"));
    EXPECT_EQ(db()->queryValue("SELECT operation FROM sync_outbox WHERE entity_id = ?", {b}).toText(), "delete");
    // A is the one live row left and has no mark, so active() falls back to it while chosen() is
    // empty.
    EXPECT_EQ(repository.active()->id, a);
    EXPECT_EQ(repository.chosen(), std::nullopt);
    EXPECT_EQ(repository.byId(b), std::nullopt);
    EXPECT_EQ(idsOf(repository.list()), QStringList{a});
}

TEST_F(CompanyProfileRepositoryTest, BlankNameIsRefusedBeforeAnyWrite) {
    // Empty, spaces only, and tab with line break: all three are blank once trimmed.
    for (const QString name : {QString(""), QString("   "), QString("\t\n")}) {
        CompanyProfileDraft draft;
        draft.name = name;
        try {
            repository.save(draft);
            // Reached only when save returns without throwing, which would mean that the blank
            // name was accepted.
            FAIL() << "saved a blank name";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), "Company name is required");
        }
    }
    // Checked once after all three attempts: a refusal that came after the insert would leave a
    // row or an outbox entry here.
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM companies").toInt64(), 0);
    EXPECT_EQ(outboxTotal(), 0);
}

TEST_F(CompanyProfileRepositoryTest, NewProfileGetsDefaultsInBrandAndMirrorColumns) {
    CompanyProfileDraft draft;
    // Covers three kinds of text: a name with spaces around it, an address of spaces only, and a
    // padded phone number. They are stored as "Service Ltd", NULL and "+7 900".
    draft.name = "  Service Ltd  ";
    draft.address = "   ";
    draft.phone = " +7 900 ";
    const QString id = repository.save(draft);
    const SqlRow r = row(id);
    EXPECT_EQ(r.text("name"), "Service Ltd");
    // Each brand colour is written twice, to its brand_ column and to the older column that
    // mirrors it. Both must change together, because a read uses the older one when the brand_
    // column is NULL.
    EXPECT_EQ(r.text("brand_primary_color"), "#071B3A");
    EXPECT_EQ(r.text("primary_color"), "#071B3A");
    EXPECT_EQ(r.text("brand_accent_color"), "#1E88E5");
    EXPECT_EQ(r.text("secondary_color"), "#1E88E5");
    EXPECT_EQ(r.text("logo_type"), "unknown");
    EXPECT_EQ(r.int64("is_active"), 0);
    EXPECT_EQ(r.text("created_at"), r.text("updated_at"));
    EXPECT_TRUE(r.isNull("address"));
    EXPECT_EQ(r.text("phone"), "+7 900");
    EXPECT_EQ(r.int64("dirty"), 1);
    EXPECT_EQ(r.int64("rev"), 1);
    EXPECT_EQ(outboxCount(id), 1);

    // given colours are trimmed and mirrored; blank ones fall back to the defaults
    draft.id = id;
    draft.brandPrimaryColor = " #112233 ";
    draft.brandAccentColor = "  ";
    repository.save(draft);
    EXPECT_EQ(row(id).text("brand_primary_color"), "#112233");
    EXPECT_EQ(row(id).text("primary_color"), "#112233");
    EXPECT_EQ(row(id).text("brand_accent_color"), "#1E88E5");
    EXPECT_EQ(row(id).text("secondary_color"), "#1E88E5");
    // The first save's entry was never cleared, yet the count is still 1: a second save before
    // sending does not add another entry for the same company.
    EXPECT_EQ(outboxCount(id), 1);
}

TEST_F(CompanyProfileRepositoryTest, InnIsTrimmedIntoBothColumns) {
    struct Case {
        std::optional<QString> inn;
        std::optional<QString> stored;
    };
    const Case cases[] = {
        {QString(" 7701234567 "), QString("7701234567")},
        {QString(""), std::nullopt},
        {QString("   "), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The drafts have no id, so each case creates its own company and no value carries over from
    // the case before. The first shows trimming, the next two show that blank becomes NULL, and
    // the last that an absent value stays NULL in both columns.
    for (const Case& c : cases) {
        CompanyProfileDraft draft;
        draft.name = "X";
        draft.inn = c.inn;
        const SqlRow r = row(repository.save(draft));
        EXPECT_EQ(r.optionalText("inn"), c.stored);
        EXPECT_EQ(r.optionalText("registration_number"), c.stored);
    }
}

TEST_F(CompanyProfileRepositoryTest, LogoIsKeptWhenNoneIsGiven) {
    CompanyProfileDraft draft;
    draft.name = "Logo Co";
    // The draft takes absolute paths, while the row keeps them relative to the data folder, so
    // stored rows do not depend on where that folder lies. byId turns them back into absolute
    // paths. logo_path mirrors the optimized picture, not the original.
    draft.logoOriginalPath = t.dir.filePath("companies/c1/logo/logo_original_1.png");
    draft.logoOptimizedPath = t.dir.filePath("companies/c1/logo/logo_optimized_1.png");
    draft.logoType = CompanyLogoType::horizontal;
    const QString id = repository.save(draft);
    EXPECT_EQ(row(id).text("logo_original_path"), "companies/c1/logo/logo_original_1.png");
    EXPECT_EQ(row(id).text("logo_optimized_path"), "companies/c1/logo/logo_optimized_1.png");
    EXPECT_EQ(row(id).text("logo_path"), "companies/c1/logo/logo_optimized_1.png");

    // This draft names no logo at all. An absent path means "keep what is stored", so the three
    // paths and the type survive a plain rename.
    CompanyProfileDraft edit;
    edit.id = id;
    edit.name = "Logo Co 2";
    repository.save(edit);
    EXPECT_EQ(row(id).text("logo_original_path"), "companies/c1/logo/logo_original_1.png");
    EXPECT_EQ(row(id).text("logo_optimized_path"), "companies/c1/logo/logo_optimized_1.png");
    EXPECT_EQ(row(id).text("logo_path"), "companies/c1/logo/logo_optimized_1.png");
    EXPECT_EQ(row(id).text("logo_type"), "horizontal");
    const CompanyProfile profile = *repository.byId(id);
    EXPECT_EQ(profile.logoOriginalPath, t.dir.filePath("companies/c1/logo/logo_original_1.png"));
    EXPECT_EQ(profile.logoType, CompanyLogoType::horizontal);

    // Replacing one picture changes its own column and the logo_path mirror; the original, absent
    // from the draft, keeps its stored value.
    edit.logoOptimizedPath = t.dir.filePath("companies/c1/logo/logo_optimized_2.png");
    repository.save(edit);
    EXPECT_EQ(row(id).text("logo_optimized_path"), "companies/c1/logo/logo_optimized_2.png");
    EXPECT_EQ(row(id).text("logo_path"), "companies/c1/logo/logo_optimized_2.png");
    EXPECT_EQ(row(id).text("logo_original_path"), "companies/c1/logo/logo_original_1.png");

    // a row written by the older directory editor has only logo_path: a save keeps it
    db()->execute("UPDATE companies SET logo_optimized_path = NULL, logo_path = 'old/logo.png' WHERE id = ?", {id});
    // The draft still holds the path from the previous step and has to be emptied, or the save
    // would write it and overwrite logo_path.
    edit.logoOptimizedPath = std::nullopt;
    repository.save(edit);
    EXPECT_TRUE(row(id).isNull("logo_optimized_path"));
    EXPECT_EQ(row(id).text("logo_path"), "old/logo.png");

    // Because a save reads an absent path as "keep", removing a logo needs its own call. It
    // empties all three path columns and sets the type back to unknown.
    repository.clearLogo(id);
    const SqlRow cleared = row(id);
    EXPECT_TRUE(cleared.isNull("logo_original_path"));
    EXPECT_TRUE(cleared.isNull("logo_optimized_path"));
    EXPECT_TRUE(cleared.isNull("logo_path"));
    EXPECT_EQ(cleared.text("logo_type"), "unknown");
    const CompanyProfile after = *repository.byId(id);
    EXPECT_EQ(after.logoOriginalPath, std::nullopt);
    EXPECT_EQ(after.logoOptimizedPath, std::nullopt);
    EXPECT_EQ(after.logoType, CompanyLogoType::unknown);
}

TEST_F(CompanyProfileRepositoryTest, EditKeepsSyncColumns) {
    const QString id = save("Synced");
    // Puts the row in the state of a company already synced: known to the server at revision 12,
    // with nothing left to send. header_color and is_demo are set too, as columns that the draft
    // here does not fill.
    db()->execute("UPDATE companies SET org_id = 'org-1', server_rev = 12, dirty = 0, "
                  "last_synced_at = '2026-03-01T09:00:00.000', header_color = '#ABCDEF', is_demo = 1 WHERE id = ?",
                  {id});
    db()->execute("DELETE FROM sync_outbox");
    CompanyProfileDraft draft;
    draft.id = id;
    draft.name = "Synced 2";
    repository.save(draft);
    const SqlRow r = row(id);
    EXPECT_EQ(r.text("org_id"), "org-1");
    EXPECT_EQ(r.int64("server_rev"), 12);
    // The edit alone turns dirty from 0 back to 1, while the organisation, the server revision and
    // the last sync time stay as they were.
    EXPECT_EQ(r.int64("dirty"), 1);
    EXPECT_EQ(r.text("last_synced_at"), "2026-03-01T09:00:00.000");
    EXPECT_EQ(r.text("header_color"), "#ABCDEF");
    EXPECT_EQ(r.int64("is_demo"), 1);
    // The queued entry takes its base_rev from the row's server_rev, here 12, and so records which
    // server revision the edit was made on.
    EXPECT_EQ(db()->queryValue("SELECT base_rev FROM sync_outbox WHERE entity_id = ?", {id}).toInt64(), 12);
}

TEST_F(CompanyProfileRepositoryTest, FailedWriteLeavesNeitherRowNorOutboxEntry) {
    const QString a = save("A", true);
    db()->execute("DELETE FROM sync_outbox");
    // The trigger is created after A has been saved, because from here on any insert into the
    // outbox fails. It makes save fail at its queueing step, which must undo the company row as
    // well.
    db()->execute("CREATE TEMP TRIGGER fail_outbox BEFORE INSERT ON sync_outbox "
                  "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    CompanyProfileDraft draft;
    draft.name = "B";
    draft.makeActive = true;
    EXPECT_THROW(repository.save(draft), DatabaseError);
    EXPECT_EQ(db()->queryValue("SELECT COUNT(*) FROM companies").toInt64(), 1);
    EXPECT_EQ(row(a).int64("is_active"), 1);  // the cleared mark is rolled back too
    EXPECT_EQ(outboxTotal(), 0);
}

TEST_F(CompanyProfileRepositoryTest, ReadFallsBackToTheOlderColumns) {
    const QString id = save("Old");
    // Pairs an UPDATE that puts the row into an older or odd state with the check of what byId
    // makes of it. The cases share one row and are not undone in between, so each sets the columns
    // its own check depends on.
    struct Case {
        const char* sql;
        std::function<void(const CompanyProfile&)> check;
    };
    // Relative in the row, absolute in the profile: the fallback to logo_path goes through the
    // same conversion as the newer column.
    const QString logo = t.dir.filePath("old/logo.png");
    const Case cases[] = {
        {"UPDATE companies SET inn = NULL, registration_number = '123' WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_EQ(p.inn, QString("123")); }},
        {"UPDATE companies SET inn = '', registration_number = '123' WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_EQ(p.inn, QString("")); }},
        {"UPDATE companies SET logo_optimized_path = NULL, logo_path = 'old/logo.png' WHERE id = ?",
         [&](const CompanyProfile& p) { EXPECT_EQ(p.logoOptimizedPath, logo); }},
        {"UPDATE companies SET brand_primary_color = NULL, primary_color = '#010101' WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_EQ(p.brandPrimaryColor, QString("#010101")); }},
        {"UPDATE companies SET brand_accent_color = NULL, secondary_color = '#020202' WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_EQ(p.brandAccentColor, QString("#020202")); }},
        {"UPDATE companies SET logo_type = 'Square' WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_EQ(p.logoType, CompanyLogoType::unknown); }},
        {"UPDATE companies SET logo_type = 'vertical' WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_EQ(p.logoType, CompanyLogoType::vertical); }},
        {"UPDATE companies SET is_active = 2 WHERE id = ?",
         [](const CompanyProfile& p) { EXPECT_FALSE(p.isActive); }},
    };
    // The fallback applies to NULL and not to an empty text: inn = '' is read as '' even though
    // registration_number holds '123'. The logo type is matched exactly, so 'Square' is unknown,
    // and is_active counts as marked at 1 but not at 2.
    for (const Case& c : cases) {
        db()->execute(c.sql, {id});
        c.check(*repository.byId(id));
    }
}

TEST_F(CompanyProfileRepositoryTest, UnreadableRowFailsTheWholeRead) {
    save("Good");
    const QString bad = save("Bad");
    const char* breakers[] = {
        "UPDATE companies SET created_at = 'not a time' WHERE id = ?",
        "UPDATE companies SET updated_at = 'x' WHERE id = ?",
        "UPDATE companies SET is_active = 'yes' WHERE id = ?",
    };
    for (const char* sql : breakers) {
        // The values are taken before the row is broken and written back afterwards, so each
        // statement is tried alone. The list of 2 at the end of the round proves the row readable
        // again before the next one.
        const SqlRow saved = row(bad);
        db()->execute(sql, {bad});
        // One unreadable row makes list() throw, even though "Good" could be read. listReadable
        // below is the tolerant way.
        EXPECT_THROW(repository.list(), FormatError) << sql;
        db()->execute("UPDATE companies SET created_at = ?, updated_at = ?, is_active = 0 WHERE id = ?",
                      {saved.text("created_at"), saved.text("updated_at"), bad});
        EXPECT_EQ(repository.list().size(), 2u);
    }
}

TEST_F(CompanyProfileRepositoryTest, ReadableListSkipsAndReportsAnUnreadableRow) {
    const QString good = save("Good");
    const QString bad = save("Bad");
    db()->execute("UPDATE companies SET updated_at = 'x' WHERE id = ?", {bad});
    QStringList reported;
    // The callback gets the id of the skipped row and the error, and the readable rows are still
    // returned. Only the id is checked below, so the wording of the message may change.
    const auto profiles = repository.listReadable([&](const QString& id, const std::exception& error) {
        reported << id + ": " + QString::fromUtf8(error.what()).left(20);
    });
    EXPECT_EQ(idsOf(profiles), QStringList{good});
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().startsWith(bad + ": ")) << reported.first().toStdString();
}

// Storage texts are matched exactly and in lower case. Another spelling, an empty text or NULL
// gives unknown instead of an error, so a row with an odd type stays readable.
TEST(CompanyLogoType, StorageTexts) {
    struct Case {
        std::optional<QString> text;
        CompanyLogoType expected;
    };
    const Case cases[] = {
        {QString("square"), CompanyLogoType::square},
        {QString("horizontal"), CompanyLogoType::horizontal},
        {QString("vertical"), CompanyLogoType::vertical},
        {QString("unknown"), CompanyLogoType::unknown},
        {QString("Square"), CompanyLogoType::unknown},
        {QString(""), CompanyLogoType::unknown},
        {std::nullopt, CompanyLogoType::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(companyLogoTypeFromStorage(c.text), c.expected);
    }
    EXPECT_EQ(storageText(CompanyLogoType::horizontal), "horizontal");
}

}  // namespace
}  // namespace tobrin
