/*
 * Checks which addresses count as places inside the app, where a directory screen leads back to,
 * and which document columns a picked entry fills. The functions are called with literal arguments
 * and no database or window is opened. The tests of the way back build a DirectoryReturn with its
 * from() factory and read it through isDocumentReturn, backRoute and routeOrList, which fall back
 * to the plain directory list.
 */
#include <gtest/gtest.h>

#include "../documents/qstring_printer.h"
#include "core/database/sql_row.h"
#include "core/routing/app_router.h"
#include "features/directories/presentation/directory_return.h"

using namespace tobrin;

namespace {

// The refused cases cover a scheme, a bare host, a missing leading slash, an empty text, an
// unknown path, a doubled slash, a backslash and a line break. The accepted ones show that ids and
// query strings do not get in the way.
TEST(DirectoryReturn, OnlyLocationsOfTheRouteTableCountAsInApp) {
    const struct {
        const char* location;
        bool inApp;
    } cases[] = {
        {"/settings/companies/c1/edit", true},
        {"/directory/clients?x=1", true},
        {"/dashboard", true},
        {"/documents/d1/block/client?from=preview", true},
        {"https://x.example", false},
        {"//x.example/dashboard", false},
        {"javascript:alert(1)", false},
        {"dashboard", false},
        {"", false},
        {"/no/such/route", false},
        {"/settings//companies", false},
        {"/settings/companies\\..", false},
        {"/dashboard\n/evil", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isInAppLocation(QString::fromUtf8(c.location)), c.inApp) << c.location;
    }
}

TEST(DirectoryReturn, BlockPathsAndTheDestinationsOfEachKindOfLink) {
    EXPECT_EQ(directoryReturnBlockPath("d", "client"), "/documents/d/block/client");
    // Customer and owner share the block workOrderMainInfo, so both fields lead to one path; the
    // machine has a block of its own.
    EXPECT_EQ(directoryReturnBlockPath("d", "workOrderCustomer"),
              "/documents/d/work-order/block/workOrderMainInfo");
    EXPECT_EQ(directoryReturnBlockPath("d", "workOrderOwner"),
              "/documents/d/work-order/block/workOrderMainInfo");
    EXPECT_EQ(directoryReturnBlockPath("d", "workOrderMachine"),
              "/documents/d/work-order/block/workOrderMachine");
    // The slash inside the id has to be percent-encoded: left as it is, "a/b" would split into two
    // path segments.
    EXPECT_EQ(directoryReturnBlockPath("a/b", "company"), "/documents/a%2Fb/block/company");

    // The fourth argument becomes from=preview in the way back. No route is given, so routeOrList
    // names the list even though this is a document return.
    const DirectoryReturn document =
        DirectoryReturn::from("equipment", QString("d"), QString("equipment"), true, std::nullopt);
    EXPECT_TRUE(document.isDocumentReturn());
    EXPECT_EQ(document.backRoute(), "/documents/d/block/equipment?from=preview");
    EXPECT_EQ(document.routeOrList(), "/directory/equipment");

    const DirectoryReturn route = DirectoryReturn::from("employees", std::nullopt, std::nullopt, false,
                                                        QString("/settings/companies/c/edit"));
    EXPECT_FALSE(route.isDocumentReturn());
    EXPECT_EQ(route.backRoute(), "/settings/companies/c/edit");

    // A document return with a block outside the return table leads to the list, not to the route.
    const DirectoryReturn broken =
        DirectoryReturn::from("clients", QString("d"), QString("signatures"), false, QString("/dashboard"));
    EXPECT_FALSE(broken.isDocumentReturn());
    EXPECT_EQ(broken.backRoute(), "/directory/clients");
    EXPECT_EQ(
        DirectoryReturn::from("clients", std::nullopt, std::nullopt, false, QString("https://x.example"))
            .routeOrList(),
        "/directory/clients");
}

TEST(DirectoryReturn, ColumnsByBlock) {
    const SqlRow noDocument;
    EXPECT_EQ(directoryReturnColumns("company", "clients", "x", std::nullopt, noDocument),
              (RowMap{{"company_id", QString("x")}}))
        << "the first blocks do not look at the table";
    EXPECT_EQ(directoryReturnColumns("equipment", "equipment", "e", std::nullopt, noDocument),
              (RowMap{{"equipment_id", QString("e")}}));
    EXPECT_EQ(directoryReturnColumns("workOrderOwner", "clients", "o", std::nullopt, noDocument),
              (RowMap{{"work_order_owner_id", QString("o")}}));
    // A client does not fit the machine block, so the map is empty and no column gets the id.
    EXPECT_TRUE(
        directoryReturnColumns("workOrderMachine", "clients", "o", std::nullopt, noDocument).isEmpty());
    // The executor's row could not be read back: its texts are written as absent.
    const RowMap executor =
        directoryReturnColumns("workOrderExecutor", "employees", "p", std::nullopt, noDocument);
    EXPECT_EQ(executor.value("work_order_service_mechanic_id"), SqlValue(QString("p")));
    EXPECT_TRUE(executor.value("work_order_service_mechanic_name").isNull());
    // contains() shows that the column is in the map with a null, which clears an old text; a
    // column left out would keep it.
    EXPECT_TRUE(executor.contains("work_order_service_mechanic_phone"));
    EXPECT_TRUE(directoryReturnNeedsRow("workOrderExecutor", "employees"));
    EXPECT_FALSE(directoryReturnNeedsRow("workOrderExecutor", "parts"));
}

}  // namespace
