#pragma once

// Who may write what among an organisation's synchronised rows: one set of rules that the sync server
// applies to every push and a device applies to every row another device sends it over the local
// network (the host to what a paired device writes, the connecting device to what the host sends back).
// Plain C++ only.

#include <string_view>

#include "tobrin/shared/sync_tables.h"

namespace tobrin::role_rules {

enum class Role { admin, manager, employee };

// "admin", "manager"; any other text (none, a misspelling, a role this version does not know) has the
// fewest rights.
constexpr Role roleOf(std::string_view text) {
    if (text == "admin") {
        return Role::admin;
    }
    if (text == "manager") {
        return Role::manager;
    }
    return Role::employee;
}

// Administrators and managers see and write every document of the organisation; an employee only their
// own (the rows of every table that belongs to a document).
constexpr bool seesAllDocuments(Role role) {
    return role != Role::employee;
}

// The company profiles of the organisation: its name, tax number, address and logo on every document.
constexpr bool isCompanyProfileTable(std::string_view table) {
    return table == "companies";
}

// The organisation's directories of people: an employee may add and change rows, not delete them.
constexpr bool isPeopleDirectory(std::string_view table) {
    return table == "clients" || table == "employees";
}

enum class Verdict {
    write,   // taken
    refuse,  // not taken: the writer may see the row, not make this change to it
    hide,    // not taken, and the row is not the writer's to see: a document row of another author
};

// One row a writer sends.
struct RowWrite {
    Role role = Role::employee;
    std::string_view table;
    bool held = false;     // a row with this id is held already
    bool ownRow = false;   // the held row's author is the writer (what is held counts, never the claim)
    bool deletes = false;  // the write deletes a live held row (a delete, or a deletion time set)
};

constexpr Verdict decide(const RowWrite& write) {
    if (write.role != Role::employee) {
        return Verdict::write;
    }
    if (sync_tables::isDocumentFamilyTable(write.table) && write.held && !write.ownRow) {
        return Verdict::hide;
    }
    if (isCompanyProfileTable(write.table) && write.held) {
        return Verdict::refuse;  // an employee adds a profile, never changes or deletes the organisation's
    }
    if (isPeopleDirectory(write.table) && write.held && write.deletes) {
        return Verdict::refuse;
    }
    return Verdict::write;
}

// Whether a new document row keeps the author it names: only when an administrator or a manager writes it
// and the named author is a member of the organisation; otherwise the row's author is the writer. A held
// row keeps the author it has, whatever a writer names later.
constexpr bool keepsNamedAuthor(Role role, bool namedIsMember) {
    return role != Role::employee && namedIsMember;
}

}  // namespace tobrin::role_rules
