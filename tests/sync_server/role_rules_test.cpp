/*
 * Checks the role rules as plain function calls, with no server or database. A table of writes
 * goes through decide, which answers write, refuse or hide; a second test covers how a role's name
 * is read and what managers and admins may do beyond employees.
 */
#include <gtest/gtest.h>

#include "tobrin/shared/role_rules.h"

// The one rule the sync server and a device that takes rows from another device both apply.

namespace tobrin::role_rules {
namespace {

TEST(RoleRules, WhoMayWriteWhat) {
    using V = Verdict;
    const Role admin = Role::admin;
    const Role manager = Role::manager;
    const Role employee = Role::employee;
    struct Case {
        const char* name;
        // Filled by position: role, table, then three flags which the cases use for a row that
        // already exists, a row of the writer's own, and a deletion. All three are bool, so a
        // swapped pair still compiles.
        RowWrite write;
        Verdict verdict;
    };
    // An employee's forbidden write gets refuse on the shared tables but hide on another's
    // document or defect. Clients may be changed by an employee yet not deleted, while equipment
    // may be deleted.
    const Case cases[] = {
        {"employee changes the company profile", {employee, "companies", true, false, false}, V::refuse},
        {"employee deletes the company profile", {employee, "companies", true, false, true}, V::refuse},
        {"employee adds a company profile", {employee, "companies", false, false, false}, V::write},
        {"manager changes the company profile", {manager, "companies", true, false, false}, V::write},
        {"admin deletes the company profile", {admin, "companies", true, false, true}, V::write},
        {"employee changes a client", {employee, "clients", true, false, false}, V::write},
        {"employee deletes a client", {employee, "clients", true, false, true}, V::refuse},
        {"employee deletes an employee", {employee, "employees", true, false, true}, V::refuse},
        {"employee deletes equipment", {employee, "equipment", true, false, true}, V::write},
        {"manager deletes a client", {manager, "clients", true, false, true}, V::write},
        {"employee changes another's document", {employee, "documents", true, false, false}, V::hide},
        {"employee deletes another's defect", {employee, "defects", true, false, true}, V::hide},
        {"employee changes their own document", {employee, "documents", true, true, false}, V::write},
        {"employee deletes their own photo", {employee, "document_photos", true, true, true}, V::write},
        {"employee adds a document", {employee, "documents", false, false, false}, V::write},
        {"manager changes another's document", {manager, "documents", true, false, false}, V::write},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide(c.write), c.verdict) << c.name;
    }
}

TEST(RoleRules, RolesAndAuthors) {
    EXPECT_EQ(roleOf("admin"), Role::admin);
    EXPECT_EQ(roleOf("manager"), Role::manager);
    // Names match exactly, with no trimming or case folding: "Admin" and "admin " both fall to
    // employee, the role with the fewest rights.
    for (const char* other : {"employee", "", "Admin", "owner", "admin "}) {
        EXPECT_EQ(roleOf(other), Role::employee) << other;
    }
    EXPECT_TRUE(seesAllDocuments(Role::manager));
    EXPECT_FALSE(seesAllDocuments(Role::employee));
    EXPECT_TRUE(keepsNamedAuthor(Role::admin, true));
    EXPECT_TRUE(keepsNamedAuthor(Role::manager, true));
    // Both conditions are needed: a false flag is enough to deny even an admin, and a true one
    // does not help an employee.
    EXPECT_FALSE(keepsNamedAuthor(Role::admin, false));
    EXPECT_FALSE(keepsNamedAuthor(Role::employee, true));
}

}  // namespace
}  // namespace tobrin::role_rules
