// The company list and profiles written here from elsewhere (a pull, a peer exchange): the rows are
// written straight into this device's database, as a pull writes them, and the local data revision is
// bumped, as the pull does after it.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "company_app.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/widgets/elided_label.h"

using namespace tobrin;

TEST(CompaniesFollowChanges, TheListShowsProfilesFromElsewhereWhereTheUserWas) {
    test::CompanyApp running(900, 420);
    QStringList ids;
    for (int i = 1; i <= 8; ++i) {
        ids << running.addCompany(QString("Компания %1").arg(i));
    }
    CompaniesScreen* screen = running.openList();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->cards().size(), 8);
    QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 80; }));
    bar->setValue(80);
    const int loads = screen->loads();

    running.addCompany("Компания с другого устройства");
    CompanyProfileDraft renamed;
    renamed.id = ids[2];
    renamed.name = "Переименована там";
    running.repos().companies().save(renamed);
    running.repos().localDataRevision().bump();
    ASSERT_TRUE(test::waitUntil([&] { return screen->loads() > loads; }));
    ASSERT_EQ(screen->cards().size(), 9);
    QStringList names;
    for (CompanyCard* card : screen->cards()) {
        names << card->profile().name;
    }
    EXPECT_TRUE(names.contains("Компания с другого устройства"));
    EXPECT_TRUE(names.contains("Переименована там"));
    EXPECT_EQ(screen->scrollArea()->verticalScrollBar()->value(), 80);
}
