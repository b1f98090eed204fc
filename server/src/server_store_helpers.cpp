/*
 * Turns raw request values into checked ones and derives the ids, times and number parts that
 * stored rows need. Readers and checks report bad input by throwing ApiError, which the request
 * handler turns into an answer with that status, so callers need no error returns. Nothing here
 * keeps state between calls; only the INN check reads the database. The sign-in route also builds
 * its throttle key from the trimming and lower-casing here, so changing either changes which
 * spellings of an address count as one account.
 */
#include "server_store_helpers.h"

#include <algorithm>
#include <ctime>
#include <regex>

#include <tobrin/shared/sync_tables.h>

#include "inn_check.h"
#include "server_crypto.h"
#include "server_database.h"

namespace tobrin::server::store {

bool isSyncedTable(const std::string& table) {
    return sync_tables::isSyncedTable(table);
}

bool isDocumentFamily(const std::string& table) {
    return sync_tables::isDocumentFamilyTable(table);
}

std::string nowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

// Fixes the two UUID positions that are not random: digit 12 is the version and digit 16 the
// variant. The variant character's code modulo 4 picks one of "89ab": '7' is 55, 55 % 4 is 3,
// giving 'b'.
std::string newId() {
    std::string hex = randomHex(16);
    hex[12] = '4';
    hex[16] = "89ab"[hex[16] % 4];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Blank text leaves here, so the length computed below always has both ends.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for the negative values that UTF-8
    // bytes take as a signed char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

size_t codePoints(const std::string& text) {
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so "Привет" counts 6, not its
    // 12 bytes.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The text at `key`; 422 when it is missing or not text.
std::string requiredText(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        throw ApiError(422, std::string(key) + ": a text is required");
    }
    return it->get<std::string>();
}

// The text at `key`, none when absent or null; 422 for another type.
std::optional<std::string> optionalText(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw ApiError(422, std::string(key) + ": must be a text");
    }
    return it->get<std::string>();
}

std::string normalisedEmail(const std::string& email) {
    const std::string value = lowered(trimmed(email));
    static const std::regex pattern(R"([^@\s]+@[^@\s]+\.[^@\s]+)");
    if (!std::regex_match(value, pattern)) {
        throw ApiError(422, "email: not a valid e-mail address");
    }
    return value;
}

void checkPassword(const std::string& password) {
    if (codePoints(password) < 8) {
        throw ApiError(422, "password: at least 8 characters are required");
    }
}

std::string roleLabel(const std::string& role) {
    if (role == "admin") {
        return "Администратор";
    }
    if (role == "manager") {
        return "Менеджер";
    }
    return "Сотрудник";
}

bool isBlank(const Json& value) {
    // Zero, false and empty arrays or objects are not blank.
    return value.is_null() || (value.is_string() && trimmed(value.get<std::string>()).empty());
}

std::string numberPrefix(const std::string& documentType) {
    if (documentType == "inspection_act") {
        return "IA";
    }
    if (documentType == "work_order") {
        return "WO";
    }
    if (documentType == "work_completion_act") {
        return "WCA";
    }
    return "DV";
}

// The year of an ISO-8601 creation time, or the current year.
int documentYear(const Json& data) {
    const auto it = data.find("created_at");
    if (it != data.end() && it->is_string()) {
        const std::string text = it->get<std::string>();
        // The length test must come first, as it keeps begin() + 4 inside the text.
        if (text.size() >= 4 && std::all_of(text.begin(), text.begin() + 4, ::isdigit)) {
            const int year = std::stoi(text.substr(0, 4));
            // "2024-05-01" gives 2024; "0001-01-01" falls through to the current year.
            if (year >= 1970) {
                return year;
            }
        }
    }
    return currentYear();
}

void checkInnForOrganisation(ServerDatabase& db, const std::string& inn,
                             const std::optional<std::string>& self) {
    if (!isValidInn(inn)) {
        throw ApiError(422, "inn: must be 10 or 12 digits with valid check digits");
    }
    const auto owner = db.scalarText("SELECT id FROM organisations WHERE inn = ?", {inn});
    // With no self, every existing owner conflicts; with one, an organisation may keep its own
    // INN.
    if (owner && owner != self) {
        throw ApiError(409, "inn: an organisation with this inn is already registered");
    }
}

}  // namespace tobrin::server::store
