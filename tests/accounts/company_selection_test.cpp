// A company selected on the server updates or adopts the local company profile; after a pull the only
// profile becomes the active one.

#include "features/sync/application/company_selection.h"
#include "accounts_fixture.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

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

class CompanySelectionTest : public ::testing::Test {
  protected:
    QString add(const QString& name, std::optional<QString> inn, bool active = false) {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.inn = std::move(inn);
        draft.makeActive = active;
        const QString id = companies.save(draft);
        db.clock.advanceSeconds(1);
        return id;
    }

    test::TestDatabase db;
    CompanyProfileRepository companies{*db.database, db.paths, db.clock};
};

TEST_F(CompanySelectionTest, TheActiveProfileTakesTheSelectedCompanyWhateverItsNameOrInn) {
    const QString active = add(QStringLiteral("Старое название"), QStringLiteral("7700000000"), true);
    add(QStringLiteral("ООО Север"), QStringLiteral("1234567894"));  // a better match, not active
    const std::optional<QString> saved = adoptSelectedCompany(
        companies, serverCompany(QStringLiteral("ООО Север"), QStringLiteral("1234567894")));
    EXPECT_EQ(saved, active);
    const CompanyProfile profile = *companies.byId(active);
    EXPECT_EQ(profile.name, QStringLiteral("ООО Север"));
    EXPECT_EQ(profile.inn, QStringLiteral("1234567894"));
    EXPECT_EQ(profile.address, QStringLiteral("Москва, ул. Ленина, 1"));
    EXPECT_EQ(profile.phone, QStringLiteral("+7 495 000-00-00"));
    EXPECT_EQ(profile.email, QStringLiteral("office@north.example"));
    EXPECT_EQ(profile.website, QStringLiteral("https://north.example"));
    EXPECT_EQ(profile.brandPrimaryColor, QStringLiteral("#112233"));
    EXPECT_EQ(profile.brandAccentColor, QStringLiteral("#445566"));
    EXPECT_TRUE(profile.isActive);
}

TEST_F(CompanySelectionTest, WithoutAnActiveProfileAMatchingOneIsAdoptedAndMadeActive) {
    struct Case {
        const char* what;
        std::optional<QString> serverInn;
        QString serverName;
        std::optional<int> adopted;  // index of the profile below, none: nothing changes
    };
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
        QStringList ids;
        for (const auto& [name, inn] :
             {std::pair<QString, std::optional<QString>>{QStringLiteral("ооо ромашка"), std::nullopt},
              {QStringLiteral("ИП Петров"), QStringLiteral("1234567894")}}) {
            CompanyProfileDraft draft;
            draft.name = name;
            draft.inn = inn;
            ids << repository.save(draft);
            fresh.clock.advanceSeconds(1);
        }
        const std::optional<QString> saved =
            adoptSelectedCompany(repository, serverCompany(c.serverName, c.serverInn));
        if (!c.adopted) {
            EXPECT_EQ(saved, std::nullopt) << c.what;
            EXPECT_EQ(repository.chosen(), std::nullopt) << c.what;
            EXPECT_EQ(repository.byId(ids[0])->name, QStringLiteral("ооо ромашка")) << c.what;
            continue;
        }
        EXPECT_EQ(saved, ids[*c.adopted]) << c.what;
        ASSERT_TRUE(repository.chosen().has_value()) << c.what;
        EXPECT_EQ(repository.chosen()->id, ids[*c.adopted]) << c.what;
        EXPECT_EQ(repository.chosen()->name, c.serverName.trimmed()) << c.what;
    }
}

// The profile's own company (same name or INN) that lacks a value on the server (an address never sent, an
// INN it refused) leaves the profile's value in place; what the server has replaces it.
TEST_F(CompanySelectionTest, TheProfilesOwnCompanyNeverEmptiesAFilledValue) {
    CompanyProfileDraft draft;
    draft.name = QStringLiteral("ООО Вектор");
    draft.inn = QStringLiteral("1234567890");
    draft.address = QStringLiteral("г. Казань, ул. Баумана, 5");
    draft.phone = QStringLiteral("+7 843 000-00-00");
    draft.makeActive = true;
    const QString id = companies.save(draft);
    CompanySummary company;
    company.orgId = QStringLiteral("org-1");
    company.name = QStringLiteral("ООО Вектор");
    company.email = QStringLiteral("office@vector.example");
    company.phone = QStringLiteral("   ");
    EXPECT_EQ(adoptSelectedCompany(companies, company), id);
    const CompanyProfile profile = *companies.byId(id);
    EXPECT_EQ(profile.inn, QStringLiteral("1234567890"));
    EXPECT_EQ(profile.address, QStringLiteral("г. Казань, ул. Баумана, 5"));
    EXPECT_EQ(profile.phone, QStringLiteral("+7 843 000-00-00"));
    EXPECT_EQ(profile.email, QStringLiteral("office@vector.example"));
}

TEST_F(CompanySelectionTest, WithNoProfileNothingIsCreated) {
    EXPECT_EQ(adoptSelectedCompany(companies, serverCompany(QStringLiteral("ООО Север"), std::nullopt)),
              std::nullopt);
    EXPECT_TRUE(companies.list().empty());
}

TEST_F(CompanySelectionTest, AfterAPullTheOnlyProfileBecomesActiveAndAChosenOneStays) {
    EXPECT_FALSE(activateOnlyProfile(companies));  // none
    const QString first = add(QStringLiteral("Первая"), std::nullopt);
    EXPECT_TRUE(activateOnlyProfile(companies));
    EXPECT_EQ(companies.chosen()->id, first);
    EXPECT_FALSE(activateOnlyProfile(companies));  // one is chosen already

    test::TestDatabase other;
    CompanyProfileRepository two(*other.database, other.paths, other.clock);
    for (const char* name : {"Первая", "Вторая"}) {
        CompanyProfileDraft draft;
        draft.name = QString::fromUtf8(name);
        two.save(draft);
    }
    EXPECT_FALSE(activateOnlyProfile(two));
    EXPECT_EQ(two.chosen(), std::nullopt);
}

TEST(CompanySelectionOnJoin, JoiningACompanyOverwritesTheActiveLocalProfile) {
    LocalSyncServer server;
    server.registerOrganisation("ООО Север", "admin@example.org");
    AccountDevice device(server);
    const QString active = device.addProfile(QStringLiteral("Моя мастерская"), QStringLiteral("7707083893"));
    device.newAccount(QStringLiteral("worker@example.org"));
    await(device.controller().joinByInvite(server.invite(QStringLiteral("ООО Север"))));
    const std::optional<CompanyProfile> profile = device.repos().companies().chosen();
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->id, active);
    EXPECT_EQ(profile->name, QStringLiteral("ООО Север"));
    EXPECT_EQ(profile->inn, std::nullopt);
    EXPECT_EQ(device.repos().companies().list().size(), 1u);
}

}  // namespace
}  // namespace tobrin
