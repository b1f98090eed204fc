// A company selected on the server updates or adopts the local company profile, never one typed here for
// another company; after a pull the only profile becomes the active one.

#include "features/sync/application/company_selection.h"

#include <algorithm>

#include "accounts_fixture.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/dashboard/data/dashboard_data.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

// Every detail besides the name and INN is fixed and filled in, so a test can tell from the saved
// profile whether each value was carried over from the server's company.
CompanySummary serverCompany(const QString& name, std::optional<QString> inn) {
    CompanySummary company;
    company.orgId = QStringLiteral("org-1");
    company.name = name;
    company.inn = std::move(inn);
    company.address = QStringLiteral("Москва, ул. Ленина, 1");
    company.phone = QStringLiteral("+7 495 000-00-00");
    company.email = QStringLiteral("office@north.example");
    company.website = QStringLiteral("https://north.example");
    company.brandPrimaryColor = QStringLiteral("#112233");
    company.brandAccentColor = QStringLiteral("#445566");
    return company;
}

// Gives each test its own database and a repository over it; tests that loop over cases build a
// fresh pair per case instead.
class CompanySelectionTest : public ::testing::Test {
  protected:
    // Saves a profile through the repository and returns its id. The clock moves on a second
    // afterwards, so profiles added one after another don't share a moment in time.
    QString add(const QString& name, std::optional<QString> inn, bool active = false) {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.inn = std::move(inn);
        draft.makeActive = active;
        const QString id = companies.save(draft);
        db.clock.advanceSeconds(1);
        return id;
    }

    // Must stay declared above the repository, which is built from its database, paths and clock:
    // members are constructed in declaration order and destroyed in reverse.
    test::TestDatabase db;
    CompanyProfileRepository companies{*db.database, db.paths, db.clock};
};

// The active profile of the company's organisation takes the company whatever its name or INN (renamed on
// the server); an active profile of no organisation that names another company was typed here and stays.
TEST_F(CompanySelectionTest, TheActiveProfileTakesTheCompanyOnlyWhenItIsTheOrganisationsOrNamesIt) {
    struct Case {
        const char* what;
        std::optional<QString> activeOrg;
        QString activeName;
        std::optional<QString> activeInn;
        bool taken;  // the active profile takes the company; otherwise the matching one below does
    };
    // The first and last cases hold the same name and INN, both foreign to the selected company,
    // and differ only in the organisation id. That id alone decides whether the active profile is
    // overwritten or left as typed. The third case also shows that names compare without regard to
    // letter case.
    const Case cases[] = {
        {"of the organisation, another name and INN", QStringLiteral("org-1"), QStringLiteral("Старое название"),
         QStringLiteral("7700000000"), true},
        {"of no organisation, the company's INN", std::nullopt, QStringLiteral("Старое название"),
         QStringLiteral("1234567894"), true},
        {"of no organisation, the company's name", std::nullopt, QStringLiteral("ооо север"), std::nullopt, true},
        {"of no organisation, another company", std::nullopt, QStringLiteral("Старое название"),
         QStringLiteral("7700000000"), false},
    };
    for (const Case& c : cases) {
        // A new database per case, because adoption changes which profile is active and rewrites
        // its fields, which would leak into the next case.
        test::TestDatabase fresh;
        CompanyProfileRepository repository(*fresh.database, fresh.paths, fresh.clock);
        CompanyProfileDraft typed;
        typed.name = c.activeName;
        typed.inn = c.activeInn;
        typed.makeActive = true;
        typed.orgId = c.activeOrg;
        const QString active = repository.save(typed);
        fresh.clock.advanceSeconds(1);
        // This second profile fits the company by both keys in every case, so getting the active
        // profile's id back proves that the active one is considered before any search among the
        // others.
        CompanyProfileDraft other;
        other.name = QStringLiteral("ООО Север");
        other.inn = QStringLiteral("1234567894");
        const QString match = repository.save(other);  // a match by INN and name, not active

        const std::optional<QString> saved = adoptSelectedCompany(
            repository, serverCompany(QStringLiteral("ООО Север"), QStringLiteral("1234567894")));
        ASSERT_TRUE(saved.has_value()) << c.what;
        // In the first three cases the id of the active profile is expected, in the last the id of
        // the matching one; the field checks that follow are the same for both.
        EXPECT_EQ(*saved, c.taken ? active : match) << c.what;
        const CompanyProfile profile = *repository.byId(*saved);
        EXPECT_EQ(profile.name, QStringLiteral("ООО Север")) << c.what;
        EXPECT_EQ(profile.inn, QStringLiteral("1234567894")) << c.what;
        EXPECT_EQ(profile.address, QStringLiteral("Москва, ул. Ленина, 1")) << c.what;
        EXPECT_EQ(profile.phone, QStringLiteral("+7 495 000-00-00")) << c.what;
        EXPECT_EQ(profile.email, QStringLiteral("office@north.example")) << c.what;
        EXPECT_EQ(profile.website, QStringLiteral("https://north.example")) << c.what;
        EXPECT_EQ(profile.brandPrimaryColor, QStringLiteral("#112233")) << c.what;
        EXPECT_EQ(profile.brandAccentColor, QStringLiteral("#445566")) << c.what;
        EXPECT_EQ(profile.orgId, QStringLiteral("org-1")) << c.what;
        EXPECT_TRUE(profile.isActive) << c.what;
        // When the other profile was adopted, the typed one may lose only its active flag: its
        // name, its INN and its lack of an organisation must survive.
        if (!c.taken) {
            const CompanyProfile kept = *repository.byId(active);
            EXPECT_EQ(kept.name, c.activeName) << c.what;
            EXPECT_EQ(kept.inn, c.activeInn) << c.what;
            EXPECT_EQ(kept.orgId, std::nullopt) << c.what;
            EXPECT_FALSE(kept.isActive) << c.what;
        }
    }
}

// Nothing of the organisation here: the typed company stays beside a new profile of the selected one.
TEST_F(CompanySelectionTest, ACompanyTypedHereStaysBesideANewProfileOfTheSelectedCompany) {
    const QString typed = add(QStringLiteral("ООО Локальная"), QStringLiteral("7707083893"), true);
    // The company comes without an INN and under another name, so nothing links it to the typed
    // profile. A null result would mean that nothing was adopted.
    const std::optional<QString> saved =
        adoptSelectedCompany(companies, serverCompany(QStringLiteral("ООО Север"), std::nullopt));
    ASSERT_TRUE(saved.has_value());
    // Here an active profile exists and a new one is made for the company; with no active profile
    // and no match, the tests below expect no change at all.
    EXPECT_NE(*saved, typed);
    EXPECT_EQ(companies.chosen()->id, *saved);
    EXPECT_EQ(companies.chosen()->name, QStringLiteral("ООО Север"));
    const CompanyProfile kept = *companies.byId(typed);
    EXPECT_EQ(kept.name, QStringLiteral("ООО Локальная"));
    EXPECT_EQ(kept.inn, QStringLiteral("7707083893"));
    EXPECT_EQ(companies.list().size(), 2u);
}

TEST_F(CompanySelectionTest, WithoutAnActiveProfileAMatchingOneIsAdoptedAndMadeActive) {
    // Each case starts with two inactive profiles: index 0 is "ооо ромашка" without an INN, index
    // 1 is "ИП Петров" with 1234567894.
    struct Case {
        const char* what;
        std::optional<QString> serverInn;
        QString serverName;
        std::optional<int> adopted;  // index of the profile below, none: nothing changes
    };
    // In the first case "1234 567 894" reduces to 1234567894 and picks index 1 although the names
    // differ. In the third, 5000000000 belongs to no profile, so the name decides and picks index
    // 0.
    const Case cases[] = {
        {"INN with spaces on the server", QStringLiteral("1234 567 894"), QStringLiteral("Другое имя"), 1},
        {"name in other letter case with a trailing space", std::nullopt, QStringLiteral("ООО Ромашка "), 0},
        {"unknown INN falls back to the name", QStringLiteral("5000000000"), QStringLiteral("ооо ромашка"),
         0},
        {"nothing matches", QStringLiteral("5000000000"), QStringLiteral("ООО Нет"), std::nullopt},
    };
    for (const Case& c : cases) {
        test::TestDatabase fresh;
        CompanyProfileRepository repository(*fresh.database, fresh.paths, fresh.clock);
        // Ids are kept in the order of saving, so that the index in a case leads to the profile's
        // id.
        QStringList ids;
        for (const auto& [name, inn] :
             {std::pair<QString, std::optional<QString>>{QStringLiteral("ооо ромашка"), std::nullopt},
              {QStringLiteral("ИП Петров"), QStringLiteral("1234567894")}}) {
            // The draft doesn't ask to be made active, so nothing is chosen when the company
            // arrives.
            CompanyProfileDraft draft;
            draft.name = name;
            draft.inn = inn;
            ids << repository.save(draft);
            fresh.clock.advanceSeconds(1);
        }
        const std::optional<QString> saved =
            adoptSelectedCompany(repository, serverCompany(c.serverName, c.serverInn));
        // With no match the call must leave no trace: no id returned, no profile made active, and
        // the existing name untouched.
        if (!c.adopted) {
            EXPECT_EQ(saved, std::nullopt) << c.what;
            EXPECT_EQ(repository.chosen(), std::nullopt) << c.what;
            EXPECT_EQ(repository.byId(ids[0])->name, QStringLiteral("ооо ромашка")) << c.what;
            continue;
        }
        EXPECT_EQ(saved, ids[*c.adopted]) << c.what;
        ASSERT_TRUE(repository.chosen().has_value()) << c.what;
        EXPECT_EQ(repository.chosen()->id, ids[*c.adopted]) << c.what;
        // The server's spelling replaces the local one, without its outer blanks: "ооо ромашка"
        // becomes "ООО Ромашка" from "ООО Ромашка ".
        EXPECT_EQ(repository.chosen()->name, c.serverName.trimmed()) << c.what;
    }
}

// The profile's own company (same name or INN) that lacks a value on the server (an address never sent, an
// INN it refused) leaves the profile's value in place; what the server has replaces it.
TEST_F(CompanySelectionTest, TheProfilesOwnCompanyNeverEmptiesAFilledValue) {
    CompanyProfileDraft draft;
    draft.name = QStringLiteral("ООО Вектор");
    // The control digit for 123456789 is 4, not 0, so this INN fails the check, yet the profile
    // must keep it as typed.
    draft.inn = QStringLiteral("1234567890");
    draft.address = QStringLiteral("г. Казань, ул. Баумана, 5");
    draft.phone = QStringLiteral("+7 843 000-00-00");
    draft.makeActive = true;
    const QString id = companies.save(draft);
    // Built by hand because the helper fills in every detail; here the INN and address stay unset,
    // and the profile is recognised by its name.
    CompanySummary company;
    company.orgId = QStringLiteral("org-1");
    company.name = QStringLiteral("ООО Вектор");
    company.email = QStringLiteral("office@vector.example");
    // A value of blanks only counts as missing, so the profile's phone must survive it, while the
    // email, which the profile lacks, is taken over.
    company.phone = QStringLiteral("   ");
    EXPECT_EQ(adoptSelectedCompany(companies, company), id);
    const CompanyProfile profile = *companies.byId(id);
    EXPECT_EQ(profile.inn, QStringLiteral("1234567890"));
    EXPECT_EQ(profile.address, QStringLiteral("г. Казань, ул. Баумана, 5"));
    EXPECT_EQ(profile.phone, QStringLiteral("+7 843 000-00-00"));
    EXPECT_EQ(profile.email, QStringLiteral("office@vector.example"));
}

TEST_F(CompanySelectionTest, WithNoProfileNothingIsCreated) {
    // An empty repository stays empty: the null result tells the caller that there was no profile
    // to update.
    EXPECT_EQ(adoptSelectedCompany(companies, serverCompany(QStringLiteral("ООО Север"), std::nullopt)),
              std::nullopt);
    EXPECT_TRUE(companies.list().empty());
}

TEST_F(CompanySelectionTest, AfterAPullTheOnlyProfileBecomesActiveAndAChosenOneStays) {
    // The return value reports whether this call made a profile active, so it is false both when
    // there is none and when one is already chosen.
    EXPECT_FALSE(activateOnlyProfile(companies));  // none
    const QString first = add(QStringLiteral("Первая"), std::nullopt);
    EXPECT_TRUE(activateOnlyProfile(companies));
    EXPECT_EQ(companies.chosen()->id, first);
    EXPECT_FALSE(activateOnlyProfile(companies));  // one is chosen already

    // Needs a separate database, since the fixture's already has a chosen profile, and that alone
    // would make the call return false.
    test::TestDatabase other;
    CompanyProfileRepository two(*other.database, other.paths, other.clock);
    for (const char* name : {"Первая", "Вторая"}) {
        CompanyProfileDraft draft;
        draft.name = QString::fromUtf8(name);
        two.save(draft);
    }
    // With two profiles and none chosen there is no single candidate, so the choice is left open
    // instead of falling on the first.
    EXPECT_FALSE(activateOnlyProfile(two));
    EXPECT_EQ(two.chosen(), std::nullopt);
}

TEST(CompanySelectionOnJoin, JoiningACompanyKeepsTheProfileTypedBeforeBesideTheCompanys) {
    LocalSyncServer server;
    server.registerOrganisation("ООО Север", "admin@example.org");
    AccountDevice device(server);
    // The profile is typed before the account exists and before the invite is used, so it can't
    // belong to the company joined below.
    const QString typed = device.addProfile(QStringLiteral("Моя мастерская"), QStringLiteral("7707083893"));
    device.newAccount(QStringLiteral("worker@example.org"));
    await(device.controller().joinByInvite(server.invite(QStringLiteral("ООО Север"))));
    const std::optional<CompanyProfile> profile = device.repos().companies().chosen();
    ASSERT_TRUE(profile.has_value());
    // The joined company must get a profile with its own id; the same id would mean that the typed
    // one had been overwritten.
    EXPECT_NE(profile->id, typed);
    EXPECT_EQ(profile->name, QStringLiteral("ООО Север"));
    const CompanyProfile kept = *device.repos().companies().byId(typed);
    EXPECT_EQ(kept.name, QStringLiteral("Моя мастерская"));
    EXPECT_EQ(kept.inn, QStringLiteral("7707083893"));
    EXPECT_EQ(device.repos().companies().list().size(), 2u);
}

// Signed out, the user types a company and makes a report; then an account of another company signs in:
// the typed company and the report's company stay as they were, the account's company is the active one,
// and the typed one is still there to choose. The report goes to the organisation with the company it
// names.
TEST(CompanySelectionOnSignIn, ACompanyTypedSignedOutIsKeptWithTheReportThatNamesIt) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    AccountDevice device(server);
    const QString typed = device.addProfile(QStringLiteral("ООО Локальная"), QStringLiteral("7707083893"));
    const QString report = device.repos().documentCreation().create(DocumentType::defectReport);
    // Runs the query anew on each call, so the same check can be made before and after signing in.
    const auto reportCompany = [&device, &report] {
        return device.db()
            ->queryValue(QStringLiteral("SELECT company_id FROM documents WHERE id = ?"), {report})
            .toText();
    };
    // Establishes the starting point: the report names the typed company. Without this, finding
    // the same id after the sign-in would not show that the link was preserved.
    ASSERT_EQ(reportCompany(), typed);

    // The order matters: the sign-in is awaited, the device has to settle, and one more sync runs
    // before anything is read, so the checks see the state after the exchange with the server.
    await(device.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(device.settled());
    await(device.controller().syncNow());

    CompanyProfileRepository& companies = device.repos().companies();
    const CompanyProfile kept = *companies.byId(typed);
    EXPECT_EQ(kept.name, QStringLiteral("ООО Локальная"));
    EXPECT_EQ(kept.inn, QStringLiteral("7707083893"));
    // Making the account's company active must not repoint existing documents: the report still
    // names the company it was created under.
    EXPECT_EQ(reportCompany(), typed);
    ASSERT_TRUE(companies.chosen().has_value());
    EXPECT_NE(companies.chosen()->id, typed);
    EXPECT_EQ(companies.chosen()->name, QStringLiteral("ООО Север"));
    EXPECT_EQ(loadDashboardBrand(companies).companyName, QStringLiteral("ООО Север"));
    std::vector<QString> listed;
    for (const CompanyProfile& profile : companies.list()) {
        listed.push_back(profile.name);
    }
    // Sorting takes the repository's own order out of the comparison, so the test fixes only which
    // profiles exist; "ООО Локальная" sorts before "ООО Север".
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<QString>{QStringLiteral("ООО Локальная"), QStringLiteral("ООО Север")}));

    // The report and the company it names reached the organisation, the company as typed.
    EXPECT_EQ(device.outboxCount(), 0);
    // A second device on the same account, where neither the company nor the report was ever
    // entered, so finding them there shows that they travelled through the server.
    AccountDevice other(server);
    await(other.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(other.settled());
    await(other.controller().syncNow());
    EXPECT_EQ(other.db()
                  ->queryValue(QStringLiteral("SELECT company_id FROM documents WHERE id = ?"), {report})
                  .toText(),
              typed);
    // The report's company id is of use there only if the profile itself arrived too, under the
    // same id and with the name and INN as typed.
    const std::optional<CompanyProfile> there = other.repos().companies().byId(typed);
    ASSERT_TRUE(there.has_value());
    EXPECT_EQ(there->name, QStringLiteral("ООО Локальная"));
    EXPECT_EQ(there->inn, QStringLiteral("7707083893"));

    // Chosen again, the typed company is the active one.
    companies.setActive(typed);
    // Signing in changed which company is active but didn't take the choice away: selecting the
    // typed profile switches both the chosen profile and the dashboard's company name back.
    EXPECT_EQ(companies.chosen()->id, typed);
    EXPECT_EQ(loadDashboardBrand(companies).companyName, QStringLiteral("ООО Локальная"));
}

}  // namespace
}  // namespace tobrin
