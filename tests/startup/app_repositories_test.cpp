/*
 * Builds a core over an empty temporary folder and checks that getting its registry writes nothing
 * there, opens no database and calls no host service. Addresses then show that repeated reads give
 * the same objects, and database paths show that a second core over another folder is separate.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "app/app_core.h"
#include "core/database/app_database.h"
#include "features/documents/data/app_repositories.h"
#include "support/fake_host_services.h"
#include "support/temp_documents_dir.h"
#include "test_core.h"

using namespace tobrin;

TEST(AppRepositories, BuildingTheRegistryTouchesNoDiskAndEachMemberExistsOnce) {
    test::TempDocumentsDir dir;
    test::FakeHostServices host;
    auto corePtr = test::makeTestCore(dir.path(), host.messenger());
    AppCore& core = *corePtr;
    AppRepositories& registry = core.repositories();

    // These checks run before a member is asked for, so they measure building the core and
    // registry alone.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(core.database().isOpen());
    EXPECT_EQ(core.database().opensStarted(), 0);
    EXPECT_TRUE(host.calls().isEmpty());

    // Every reader gets the very same members.
    EXPECT_EQ(&registry.documents(), &core.repositories().documents());
    EXPECT_EQ(&registry.database(), &core.database());
    EXPECT_EQ(&AppRepositories::userFriendlyErrors(), &AppRepositories::userFriendlyErrors());

    // Two cores over separate folders stay apart.
    test::TempDocumentsDir otherDir;
    auto other = test::makeTestCore(otherDir.path(), host.messenger());
    EXPECT_NE(core.database().databasePath(), other->database().databasePath());
}
