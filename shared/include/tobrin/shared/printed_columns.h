#pragma once

// What a PDF prints of the directory rows it names (its company, its client or work-order customer, the
// machine owner, its machine): one list that the PDF currency, the printed state a PDF records and the
// withdrawal of a review's approval read on every device and on the sync server. Plain C++ only.
//
// It follows the PDF layouts: of a company its name (the title, the name box and the parties of a work
// order) and its branding (colours, footer; the logo travels apart, by the organisation's logo hash); of a
// client only its name (the title page, the parties, the file name); of a machine every field the
// equipment table prints and the title built from brand, model and the first of its numbers. A column not
// named here (a client's phone, address or comment, a company's address) changes nothing on paper.

#include <array>
#include <string_view>

namespace tobrin::printed_columns {

struct DirectoryColumn {
    std::string_view table;
    std::string_view column;
};

inline constexpr std::array<DirectoryColumn, 19> kDirectoryColumns = {{
    {"companies", "name"},
    {"companies", "primary_color"},
    {"companies", "secondary_color"},
    {"companies", "brand_primary_color"},
    {"companies", "brand_accent_color"},
    {"companies", "header_color"},
    {"companies", "table_line_color"},
    {"companies", "footer_text"},
    {"clients", "name"},
    {"equipment", "equipment_type"},
    {"equipment", "brand"},
    {"equipment", "model"},
    {"equipment", "vin"},
    {"equipment", "chassis_number"},
    {"equipment", "serial_number"},
    {"equipment", "state_number"},
    {"equipment", "inventory_number"},
    {"equipment", "operating_hours"},
    {"equipment", "comment"},
}};

// The directories a PDF takes names and details from.
inline constexpr std::array<std::string_view, 3> kPrintedDirectories = {"companies", "clients", "equipment"};

constexpr bool isPrintedDirectory(std::string_view table) {
    for (const std::string_view entry : kPrintedDirectories) {
        if (entry == table) {
            return true;
        }
    }
    return false;
}

// True when a PDF prints `column` of a row of the directory `table`.
constexpr bool isPrintedDirectoryColumn(std::string_view table, std::string_view column) {
    for (const DirectoryColumn& entry : kDirectoryColumns) {
        if (entry.table == table && entry.column == column) {
            return true;
        }
    }
    return false;
}

}  // namespace tobrin::printed_columns
