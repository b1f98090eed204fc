#include "server_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "inn_check.h"
#include "server_crypto.h"
#include "server_database.h"

namespace tobrin::server {

namespace {

// The synchronised tables the server accepts, and those that belong to a document.
const std::set<std::string>& syncedTables() {
    static const std::set<std::string> tables = {
        "companies",         "clients",           "equipment",
        "employees",         "responsibles",      "defect_templates",
        "defect_categories", "repair_object_types", "parts",
        "documents",         "defects",           "inspection_stages",
        "work_order_operations", "work_order_cost_lines", "work_order_materials",
        "work_order_periods", "document_photos",  "signatures",
        "generated_files",   "photo_annotations",
    };
    return tables;
}

bool isDocumentFamily(const std::string& table) {
    static const std::set<std::string> tables = {
        "documents",         "defects",          "inspection_stages", "work_order_operations",
        "work_order_cost_lines", "work_order_materials", "work_order_periods", "document_photos",
        "signatures",        "photo_annotations", "generated_files",
    };
    return tables.count(table) > 0;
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

std::string newId() {
    std::string hex = randomHex(16);
    hex[12] = '4';
    hex[16] = "89ab"[hex[16] % 4];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

size_t codePoints(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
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
        if (text.size() >= 4 && std::all_of(text.begin(), text.begin() + 4, ::isdigit)) {
            const int year = std::stoi(text.substr(0, 4));
            if (year >= 1970) {
                return year;
            }
        }
    }
    return currentYear();
}

void checkInnForOrganisation(ServerDatabase& db, const std::string& inn, const std::optional<std::string>& self) {
    if (!isValidInn(inn)) {
        throw ApiError(422, "inn: must be 10 or 12 digits with valid check digits");
    }
    const auto owner = db.scalarText("SELECT id FROM organisations WHERE inn = ?", {inn});
    if (owner && owner != self) {
        throw ApiError(409, "inn: an organisation with this inn is already registered");
    }
}

}  // namespace

ServerStore::ServerStore(const std::filesystem::path& dataDir, int passwordIterations)
    : dataDir_(dataDir), passwordIterations_(passwordIterations) {
    std::filesystem::create_directories(dataDir_ / "blobs");
    db_ = std::make_unique<ServerDatabase>(dataDir_ / "server.sqlite");
    db_->execute(R"(
CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password TEXT NOT NULL,
  must_change_password INTEGER NOT NULL DEFAULT 0, last_org_id TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS organisations (id TEXT PRIMARY KEY, name TEXT NOT NULL, inn TEXT UNIQUE, address TEXT,
  phone TEXT, email TEXT, website TEXT, brand_primary_color TEXT, brand_accent_color TEXT,
  logo_content_hash TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS memberships (account_id TEXT NOT NULL REFERENCES accounts(id),
  org_id TEXT NOT NULL REFERENCES organisations(id), user_id TEXT NOT NULL UNIQUE, role TEXT NOT NULL,
  status TEXT NOT NULL, created_at TEXT NOT NULL, PRIMARY KEY (account_id, org_id));
CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, name TEXT NOT NULL,
  platform TEXT NOT NULL, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, account_id TEXT NOT NULL, org_id TEXT,
  device_id TEXT, created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS registration_codes (code_hash TEXT PRIMARY KEY, created_at TEXT NOT NULL,
  used_at TEXT);
CREATE TABLE IF NOT EXISTS invites (code_hash TEXT PRIMARY KEY, org_id TEXT NOT NULL, role TEXT NOT NULL,
  created_at TEXT NOT NULL, used_at TEXT);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS document_numbers (org_id TEXT NOT NULL, document_type TEXT NOT NULL,
  year INTEGER NOT NULL, last_number INTEGER NOT NULL, PRIMARY KEY (org_id, document_type, year));
CREATE TABLE IF NOT EXISTS rows (org_id TEXT NOT NULL, table_name TEXT NOT NULL, id TEXT NOT NULL,
  rev INTEGER NOT NULL, family INTEGER NOT NULL, created_by_user_id TEXT, data TEXT NOT NULL,
  PRIMARY KEY (org_id, table_name, id));
CREATE INDEX IF NOT EXISTS rows_by_revision ON rows (org_id, rev);
CREATE TABLE IF NOT EXISTS blobs (org_id TEXT NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL,
  created_at TEXT NOT NULL, PRIMARY KEY (org_id, hash));
)");
}

ServerStore::~ServerStore() = default;

// ---- passwords and tokens ----

std::string ServerStore::passwordRecord(const std::string& password) const {
    const std::string salt = randomHex(16);
    return "pbkdf2-sha256$" + std::to_string(passwordIterations_) + "$" + salt + "$" +
           pbkdf2Hex(password, salt, passwordIterations_);
}

bool ServerStore::passwordMatches(const std::string& password, const std::string& record) const {
    std::vector<std::string> parts;
    std::stringstream stream(record);
    for (std::string part; std::getline(stream, part, '$');) {
        parts.push_back(part);
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") {
        return false;
    }
    const int iterations = std::stoi(parts[1]);
    return constantTimeEquals(pbkdf2Hex(password, parts[2], iterations), parts[3]);
}

std::string ServerStore::issueToken(const std::string& accountId, const std::optional<std::string>& orgId,
                                    const std::optional<std::string>& deviceId) {
    const std::string token = randomHex(32);
    db_->execute("INSERT INTO sessions (token_hash, account_id, org_id, device_id, created_at) VALUES (?, ?, ?, ?, ?)",
                 {sha256Hex(token), accountId, orgId ? DbValue(*orgId) : DbValue(),
                  deviceId ? DbValue(*deviceId) : DbValue(), nowText()});
    return token;
}

Caller ServerStore::authenticate(const std::string& bearerToken) {
    std::lock_guard lock(mutex_);
    auto row = db_->query(
        "SELECT s.account_id, a.email, s.org_id, s.device_id, a.must_change_password FROM sessions s "
        "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?",
        {sha256Hex(bearerToken)});
    if (!row.step()) {
        throw ApiError(401, "Not authenticated");
    }
    Caller caller{row.text(0), row.text(1), row.optionalText(2), row.optionalText(3), row.integer(4) != 0};
    if (caller.orgId && !activeMembership(caller.accountId, *caller.orgId)) {
        caller.orgId.reset();
    }
    return caller;
}

// ---- answers ----

Json ServerStore::companySummary(const std::string& orgId, const std::string& role) {
    auto row = db_->query(
        "SELECT name, inn, address, phone, email, website, brand_primary_color, brand_accent_color, "
        "logo_content_hash FROM organisations WHERE id = ?",
        {orgId});
    if (!row.step()) {
        throw ApiError(404, "Organisation not found");
    }
    const auto optional = [&](int column) { return row.isNull(column) ? Json() : Json(row.text(column)); };
    Json company = Json::object();
    company["org_id"] = orgId;
    company["name"] = row.text(0);
    company["inn"] = optional(1);
    company["is_admin"] = role == "admin";
    company["is_manager"] = role == "manager";
    company["role"] = role;
    company["role_label"] = roleLabel(role);
    company["address"] = optional(2);
    company["phone"] = optional(3);
    company["email"] = optional(4);
    company["website"] = optional(5);
    company["brand_primary_color"] = optional(6);
    company["brand_accent_color"] = optional(7);
    company["has_logo"] = !row.isNull(8);
    company["logo_content_hash"] = optional(8);
    return company;
}

Json ServerStore::companies(const std::string& accountId) {
    std::vector<std::pair<std::string, std::string>> members;
    auto rows = db_->query(
        "SELECT org_id, role FROM memberships WHERE account_id = ? AND status = 'active' ORDER BY rowid",
        {accountId});
    while (rows.step()) {
        members.emplace_back(rows.text(0), rows.text(1));
    }
    Json list = Json::array();
    for (const auto& [orgId, role] : members) {
        list.push_back(companySummary(orgId, role));
    }
    return list;
}

Json ServerStore::pendingMemberships(const std::string& accountId) {
    Json list = Json::array();
    auto rows = db_->query(
        "SELECT m.org_id, o.name, m.role FROM memberships m JOIN organisations o ON o.id = m.org_id "
        "WHERE m.account_id = ? AND m.status = 'pending' ORDER BY m.rowid",
        {accountId});
    while (rows.step()) {
        list.push_back(Json{{"org_id", rows.text(0)},
                            {"name", rows.text(1)},
                            {"role", rows.text(2)},
                            {"role_label", roleLabel(rows.text(2))}});
    }
    return list;
}

Json ServerStore::sessionAnswer(const std::string& token, const std::string& accountId,
                                const std::optional<std::string>& orgId,
                                const std::optional<std::string>& deviceId) {
    Json answer = Json::object();
    answer["access_token"] = token;
    std::optional<Membership> membership;
    if (orgId) {
        membership = activeMembership(accountId, *orgId);
    }
    answer["user_id"] = membership ? Json(membership->userId) : Json();
    answer["org_id"] = membership ? Json(*orgId) : Json();
    answer["account_id"] = accountId;
    answer["device_id"] = deviceId ? Json(*deviceId) : Json();
    answer["must_change_password"] =
        db_->scalarInteger("SELECT must_change_password FROM accounts WHERE id = ?", {accountId}).value_or(0) != 0;
    answer["companies"] = companies(accountId);
    answer["pending"] = pendingMemberships(accountId);
    return answer;
}

std::optional<ServerStore::Membership> ServerStore::activeMembership(const std::string& accountId,
                                                                    const std::string& orgId) {
    auto row = db_->query(
        "SELECT user_id, role FROM memberships WHERE account_id = ? AND org_id = ? AND status = 'active'",
        {accountId, orgId});
    if (!row.step()) {
        return std::nullopt;
    }
    return Membership{row.text(0), row.text(1)};
}

ServerStore::Membership ServerStore::requireOrganisation(const Caller& caller) {
    if (!caller.orgId) {
        throw ApiError(403, "Select a company first");
    }
    const auto membership = activeMembership(caller.accountId, *caller.orgId);
    if (!membership) {
        throw ApiError(403, "Not a member of this company");
    }
    return *membership;
}

ServerStore::Membership ServerStore::requireAdmin(const Caller& caller) {
    const Membership membership = requireOrganisation(caller);
    if (membership.role != "admin") {
        throw ApiError(403, "Only an administrator of the company may do this");
    }
    return membership;
}

std::optional<std::string> ServerStore::lastOrganisation(const std::string& accountId) {
    const auto last = db_->scalarText("SELECT last_org_id FROM accounts WHERE id = ?", {accountId});
    if (last && activeMembership(accountId, *last)) {
        return last;
    }
    std::vector<std::string> orgs;
    auto rows = db_->query("SELECT org_id FROM memberships WHERE account_id = ? AND status = 'active'", {accountId});
    while (rows.step()) {
        orgs.push_back(rows.text(0));
    }
    if (orgs.size() == 1) {
        return orgs.front();
    }
    return std::nullopt;
}

std::string ServerStore::createAccount(const std::string& email, const std::string& password, bool mustChange) {
    if (db_->scalarText("SELECT id FROM accounts WHERE email = ?", {email})) {
        throw ApiError(409, "An account with this e-mail already exists");
    }
    const std::string id = newId();
    db_->execute("INSERT INTO accounts (id, email, password, must_change_password, created_at) VALUES (?, ?, ?, ?, ?)",
                 {id, email, passwordRecord(password), std::int64_t{mustChange ? 1 : 0}, nowText()});
    return id;
}

std::string ServerStore::addMembership(const std::string& accountId, const std::string& orgId,
                                       const std::string& role, const std::string& status) {
    const std::string userId = newId();
    db_->execute(
        "INSERT INTO memberships (account_id, org_id, user_id, role, status, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        {accountId, orgId, userId, role, status, nowText()});
    return userId;
}

// ---- accounts ----

StoreAnswer ServerStore::signup(const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string email = normalisedEmail(requiredText(body, "email"));
    const std::string temporary = randomCode(12);
    const std::string accountId = db_->transaction([&] { return createAccount(email, temporary, true); });
    return {201, Json{{"account_id", accountId}, {"temp_password", temporary}, {"email_sent", false}}};
}

StoreAnswer ServerStore::login(const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string email = lowered(trimmed(requiredText(body, "email")));
    const std::string password = requiredText(body, "password");
    auto row = db_->query("SELECT id, password FROM accounts WHERE email = ?", {email});
    const bool found = row.step();
    const std::string accountId = found ? row.text(0) : std::string();
    // A missing account costs the same hashing as a wrong password.
    const std::string record = found ? row.text(1) : passwordRecord("not a password");
    if (!passwordMatches(password, record) || !found) {
        throw ApiError(401, "Wrong e-mail or password");
    }
    const auto orgId = lastOrganisation(accountId);
    const std::string token = issueToken(accountId, orgId, std::nullopt);
    return {200, sessionAnswer(token, accountId, orgId, std::nullopt)};
}

StoreAnswer ServerStore::registerOrganisation(const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string orgName = trimmed(requiredText(body, "org_name"));
    const std::string email = normalisedEmail(requiredText(body, "email"));
    const std::string password = requiredText(body, "password");
    const std::string code = trimmed(requiredText(body, "bootstrap_token"));
    if (orgName.empty()) {
        throw ApiError(422, "org_name: must not be empty");
    }
    checkPassword(password);
    return db_->transaction([&] {
        const std::string codeHash = sha256Hex(code);
        if (code.empty() ||
            !db_->scalarText("SELECT code_hash FROM registration_codes WHERE code_hash = ? AND used_at IS NULL",
                             {codeHash})) {
            throw ApiError(403, "The registration code is not valid");
        }
        const std::string accountId = createAccount(email, password, false);
        db_->execute("UPDATE registration_codes SET used_at = ? WHERE code_hash = ?", {nowText(), codeHash});
        const std::string orgId = newId();
        db_->execute("INSERT INTO organisations (id, name, created_at) VALUES (?, ?, ?)", {orgId, orgName, nowText()});
        const std::string userId = addMembership(accountId, orgId, "admin", "active");
        db_->execute("UPDATE accounts SET last_org_id = ? WHERE id = ?", {orgId, accountId});
        return StoreAnswer{201, Json{{"org_id", orgId}, {"user_id", userId}, {"account_id", accountId}}};
    });
}

StoreAnswer ServerStore::registerDevice(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string name = trimmed(requiredText(body, "name"));
    const std::string platform = requiredText(body, "platform");
    if (name.empty()) {
        throw ApiError(422, "name: must not be empty");
    }
    return db_->transaction([&] {
        const std::string deviceId = newId();
        db_->execute("INSERT INTO devices (id, account_id, name, platform, created_at) VALUES (?, ?, ?, ?, ?)",
                     {deviceId, caller.accountId, name, platform, nowText()});
        const std::string token = issueToken(caller.accountId, caller.orgId, deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, caller.orgId, deviceId)};
    });
}

StoreAnswer ServerStore::selectCompany(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string orgId = requiredText(body, "org_id");
    if (!activeMembership(caller.accountId, orgId)) {
        throw ApiError(404, "Not a member of this company");
    }
    return db_->transaction([&] {
        db_->execute("UPDATE accounts SET last_org_id = ? WHERE id = ?", {orgId, caller.accountId});
        const std::string token = issueToken(caller.accountId, orgId, caller.deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, orgId, caller.deviceId)};
    });
}

StoreAnswer ServerStore::accountInfo(const Caller& caller) {
    std::lock_guard lock(mutex_);
    auto row = db_->query("SELECT email, must_change_password FROM accounts WHERE id = ?", {caller.accountId});
    if (!row.step()) {
        throw ApiError(401, "Not authenticated");
    }
    Json answer = Json::object();
    answer["account_id"] = caller.accountId;
    answer["email"] = row.text(0);
    answer["email_verified"] = false;
    answer["must_change_password"] = row.integer(1) != 0;
    answer["companies"] = companies(caller.accountId);
    answer["pending"] = pendingMemberships(caller.accountId);
    return {200, answer};
}

StoreAnswer ServerStore::changePassword(const Caller& caller, const Json& body) {
    const std::string password = requiredText(body, "new_password");
    checkPassword(password);
    {
        std::lock_guard lock(mutex_);
        db_->execute("UPDATE accounts SET password = ?, must_change_password = 0 WHERE id = ?",
                     {passwordRecord(password), caller.accountId});
    }
    return accountInfo(caller);
}

StoreAnswer ServerStore::joinByInn(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string inn = trimmed(requiredText(body, "inn"));
    if (!isValidInn(inn)) {
        throw ApiError(422, "inn: must be 10 or 12 digits with valid check digits");
    }
    return db_->transaction([&] {
        const auto orgId = db_->scalarText("SELECT id FROM organisations WHERE inn = ?", {inn});
        if (!orgId) {
            throw ApiError(404, "No company with this taxpayer number is registered");
        }
        if (db_->scalarText("SELECT status FROM memberships WHERE account_id = ? AND org_id = ?",
                            {caller.accountId, *orgId})) {
            throw ApiError(409, "You are already a member of this company or your request is waiting");
        }
        addMembership(caller.accountId, *orgId, "employee", "pending");
        const std::string token = issueToken(caller.accountId, std::nullopt, caller.deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, std::nullopt, caller.deviceId)};
    });
}

StoreAnswer ServerStore::joinByInvite(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string code = trimmed(requiredText(body, "code"));
    return db_->transaction([&] {
        const std::string codeHash = sha256Hex(code);
        auto invite = db_->query("SELECT org_id, role FROM invites WHERE code_hash = ? AND used_at IS NULL", {codeHash});
        if (code.empty() || !invite.step()) {
            throw ApiError(404, "The invitation is not valid");
        }
        const std::string orgId = invite.text(0);
        const std::string role = invite.text(1);
        const auto status =
            db_->scalarText("SELECT status FROM memberships WHERE account_id = ? AND org_id = ?", {caller.accountId, orgId});
        if (!status) {
            addMembership(caller.accountId, orgId, role, "active");
        } else {
            db_->execute(
                "UPDATE memberships SET status = 'active', role = CASE WHEN role = 'admin' THEN role ELSE ? END "
                "WHERE account_id = ? AND org_id = ?",
                {role, caller.accountId, orgId});
        }
        db_->execute("UPDATE invites SET used_at = ? WHERE code_hash = ?", {nowText(), codeHash});
        db_->execute("UPDATE accounts SET last_org_id = ? WHERE id = ?", {orgId, caller.accountId});
        const std::string token = issueToken(caller.accountId, orgId, caller.deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, orgId, caller.deviceId)};
    });
}

// ---- organisations ----

StoreAnswer ServerStore::createCompany(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string name = trimmed(requiredText(body, "name"));
    if (name.empty()) {
        throw ApiError(422, "name: must not be empty");
    }
    const auto inn = optionalText(body, "inn");
    const auto phone = optionalText(body, "contact_phone");
    const auto email = optionalText(body, "contact_email");
    return db_->transaction([&] {
        std::optional<std::string> storedInn;
        if (inn && !trimmed(*inn).empty()) {
            storedInn = trimmed(*inn);
            checkInnForOrganisation(*db_, *storedInn, std::nullopt);
        }
        const std::string orgId = newId();
        db_->execute("INSERT INTO organisations (id, name, inn, phone, email, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                     {orgId, name, storedInn ? DbValue(*storedInn) : DbValue(), phone ? DbValue(*phone) : DbValue(),
                      email ? DbValue(*email) : DbValue(), nowText()});
        const std::string userId = addMembership(caller.accountId, orgId, "admin", "active");
        return StoreAnswer{201, Json{{"account_id", caller.accountId}, {"org_id", orgId}, {"user_id", userId}}};
    });
}

StoreAnswer ServerStore::updateCompanyProfile(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireAdmin(caller);
    static const char* fields[] = {"name",    "inn",   "address", "phone",
                                   "email",   "website", "brand_primary_color", "brand_accent_color"};
    return db_->transaction([&] {
        for (const char* field : fields) {
            if (!body.contains(field)) {
                continue;
            }
            std::optional<std::string> value = optionalText(body, field);
            if (value) {
                value = trimmed(*value);
            }
            if (std::string(field) == "name") {
                if (!value || value->empty()) {
                    throw ApiError(422, "name: must not be empty");
                }
            } else if (value && value->empty()) {
                value.reset();
            }
            if (std::string(field) == "inn" && value) {
                checkInnForOrganisation(*db_, *value, *caller.orgId);
            }
            // The column name comes from the fixed list above.
            db_->execute(std::string("UPDATE organisations SET ") + field + " = ? WHERE id = ?",
                         {value ? DbValue(*value) : DbValue(), *caller.orgId});
        }
        return StoreAnswer{200, companySummary(*caller.orgId, membership.role)};
    });
}

StoreAnswer ServerStore::setCompanyLogo(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    requireAdmin(caller);
    const std::string hash = requiredText(body, "content_hash");
    if (!db_->scalarText("SELECT hash FROM blobs WHERE org_id = ? AND hash = ?", {*caller.orgId, hash})) {
        throw ApiError(422, "content_hash: not a file of this company; upload it first");
    }
    db_->execute("UPDATE organisations SET logo_content_hash = ? WHERE id = ?", {hash, *caller.orgId});
    return {200, Json{{"logo_content_hash", hash}}};
}

StoreAnswer ServerStore::clearCompanyLogo(const Caller& caller) {
    std::lock_guard lock(mutex_);
    requireAdmin(caller);
    db_->execute("UPDATE organisations SET logo_content_hash = NULL WHERE id = ?", {*caller.orgId});
    return {200, Json{{"logo_content_hash", nullptr}}};
}

// ---- rows ----

std::int64_t ServerStore::nextRevision() {
    return *db_->scalarInteger(
        "INSERT INTO counters (name, value) VALUES ('revision', 1) "
        "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value");
}

std::string ServerStore::nextDocumentNumber(const std::string& orgId, const std::string& documentType, int year) {
    db_->execute(
        "INSERT INTO document_numbers (org_id, document_type, year, last_number) VALUES (?, ?, ?, 1) "
        "ON CONFLICT(org_id, document_type, year) DO UPDATE SET last_number = last_number + 1",
        {orgId, documentType, std::int64_t{year}});
    const std::int64_t number =
        *db_->scalarInteger("SELECT last_number FROM document_numbers WHERE org_id = ? AND document_type = ? AND year = ?",
                            {orgId, documentType, std::int64_t{year}});
    char text[64];
    std::snprintf(text, sizeof text, "%s-%d-%06lld", numberPrefix(documentType).c_str(), year,
                  static_cast<long long>(number));
    return text;
}

std::optional<Json> ServerStore::visibleRow(const Caller& caller, const Membership& membership,
                                            const std::string& table, const std::string& id, std::int64_t* rev) {
    auto row = db_->query("SELECT rev, data, created_by_user_id FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
                          {*caller.orgId, table, id});
    if (!row.step()) {
        return std::nullopt;
    }
    if (membership.role == "employee" && isDocumentFamily(table) && row.optionalText(2) != membership.userId) {
        return std::nullopt;
    }
    if (rev != nullptr) {
        *rev = row.integer(0);
    }
    return Json::parse(row.text(1));
}

void ServerStore::storeRow(const std::string& orgId, const std::string& table, const std::string& id,
                           std::int64_t rev, const Json& data) {
    const auto author = data.find("created_by_user_id");
    db_->execute(
        "INSERT INTO rows (org_id, table_name, id, rev, family, created_by_user_id, data) VALUES (?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(org_id, table_name, id) DO UPDATE SET rev = excluded.rev, "
        "created_by_user_id = excluded.created_by_user_id, data = excluded.data",
        {orgId, table, id, rev, std::int64_t{isDocumentFamily(table) ? 1 : 0},
         author != data.end() && author->is_string() ? DbValue(author->get<std::string>()) : DbValue(),
         data.dump()});
}

StoreAnswer ServerStore::push(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    const auto events = body.find("events");
    if (events == body.end() || !events->is_array()) {
        throw ApiError(422, "events: a list is required");
    }
    if (events->size() > static_cast<size_t>(kMaxPushEvents)) {
        throw ApiError(422, "events: at most 25 per request");
    }
    // Every event is checked before anything is written: one bad event refuses the request.
    for (size_t i = 0; i < events->size(); ++i) {
        const Json& event = (*events)[i];
        const std::string where = "events[" + std::to_string(i) + "]";
        if (!event.is_object()) {
            throw ApiError(422, where + ": must be an object");
        }
        const auto table = event.find("table");
        if (table == event.end() || !table->is_string() || syncedTables().count(table->get<std::string>()) == 0) {
            throw ApiError(422, where + ".table: not a synchronised table");
        }
        const auto id = event.find("id");
        if (id == event.end() || !id->is_string() || id->get<std::string>().empty()) {
            throw ApiError(422, where + ".id: a non-empty text is required");
        }
        const auto operation = event.find("operation");
        if (operation == event.end() || !operation->is_string() ||
            (*operation != "upsert" && *operation != "delete")) {
            throw ApiError(422, where + ".operation: must be \"upsert\" or \"delete\"");
        }
        const auto baseRev = event.find("base_rev");
        if (baseRev != event.end() && !baseRev->is_null() && !baseRev->is_number_integer()) {
            throw ApiError(422, where + ".base_rev: must be an integer or null");
        }
        const auto data = event.find("data");
        if (data == event.end() || !data->is_object()) {
            throw ApiError(422, where + ".data: an object is required");
        }
        const auto dataId = data->find("id");
        if (dataId == data->end() || *dataId != *id) {
            throw ApiError(422, where + ".data.id: must equal the event's id");
        }
        for (const auto& [column, value] : data->items()) {
            if (value.is_object() || value.is_array()) {
                throw ApiError(422, where + ".data." + column + ": must be text, a number, a boolean or null");
            }
        }
    }
    return db_->transaction([&] {
        Json results = Json::array();
        for (const Json& event : *events) {
            const std::string table = event["table"];
            const std::string id = event["id"];
            const auto baseRevIt = event.find("base_rev");
            const bool hasBaseRev = baseRevIt != event.end() && !baseRevIt->is_null();
            const std::int64_t baseRev = hasBaseRev ? baseRevIt->get<std::int64_t>() : 0;
            std::int64_t currentRev = 0;
            std::optional<Json> current;
            {
                auto row = db_->query("SELECT rev, data FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
                                      {*caller.orgId, table, id});
                if (row.step()) {
                    currentRev = row.integer(0);
                    current = Json::parse(row.text(1));
                }
            }
            Json result = Json::object();
            result["table"] = table;
            result["id"] = id;
            if (current && (!hasBaseRev || baseRev != currentRev)) {
                result["status"] = "conflict";
                result["server_rev"] = currentRev;
                result["server_row"] = *current;
                results.push_back(result);
                continue;
            }
            Json data = event["data"];
            data["org_id"] = *caller.orgId;
            if (isDocumentFamily(table) && isBlank(data.value("created_by_user_id", Json()))) {
                const Json previous = current ? current->value("created_by_user_id", Json()) : Json();
                data["created_by_user_id"] = isBlank(previous) ? Json(membership.userId) : previous;
            }
            std::optional<std::string> number;
            if (table == "documents") {
                const Json previous = current ? current->value("server_document_number", Json()) : Json();
                if (previous.is_string() && !previous.get<std::string>().empty()) {
                    number = previous.get<std::string>();
                } else {
                    const Json type = data.value("document_type", Json());
                    number = nextDocumentNumber(*caller.orgId, type.is_string() ? type.get<std::string>() : "",
                                                documentYear(data));
                }
                data["server_document_number"] = *number;
            }
            const std::int64_t rev = nextRevision();
            storeRow(*caller.orgId, table, id, rev, data);
            result["status"] = "accepted";
            result["server_rev"] = rev;
            if (number) {
                result["server_document_number"] = *number;
            }
            results.push_back(result);
        }
        return StoreAnswer{200, Json{{"results", results}}};
    });
}

StoreAnswer ServerStore::pull(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    const auto cursorIt = body.find("cursor");
    std::int64_t cursor = 0;
    if (cursorIt != body.end() && !cursorIt->is_null()) {
        if (!cursorIt->is_number_integer()) {
            throw ApiError(422, "cursor: must be an integer");
        }
        cursor = cursorIt->get<std::int64_t>();
    }
    std::int64_t limit = kMaxPullLimit;
    const auto limitIt = body.find("limit");
    if (limitIt != body.end() && !limitIt->is_null()) {
        if (!limitIt->is_number_integer()) {
            throw ApiError(422, "limit: must be an integer");
        }
        limit = std::clamp<std::int64_t>(limitIt->get<std::int64_t>(), 1, kMaxPullLimit);
    }
    const bool seesAll = membership.role != "employee";
    auto rows = db_->query(
        "SELECT table_name, rev, data FROM rows WHERE org_id = ? AND rev > ? "
        "AND (family = 0 OR ? = 1 OR created_by_user_id = ?) ORDER BY rev LIMIT ?",
        {*caller.orgId, cursor, std::int64_t{seesAll ? 1 : 0}, membership.userId, limit + 1});
    // Each stored row is already JSON text: the page is written around it.
    std::string changes;
    std::int64_t count = 0;
    std::int64_t next = cursor;
    bool hasMore = false;
    while (rows.step()) {
        if (count == limit) {
            hasMore = true;
            break;
        }
        next = rows.integer(1);
        changes += count++ == 0 ? "{\"table\":" : ",{\"table\":";
        changes += Json(rows.text(0)).dump();
        changes += ",\"server_rev\":" + std::to_string(next) + ",\"data\":";
        changes += rows.text(2);
        changes += "}";
    }
    StoreAnswer answer;
    answer.text = "{\"changes\":[" + changes + "],\"next_cursor\":" + std::to_string(next) +
                  ",\"has_more\":" + (hasMore ? "true" : "false") + "}";
    return answer;
}

StoreAnswer ServerStore::ownedDocumentIds(const Caller& caller) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    const bool seesAll = membership.role != "employee";
    auto rows = db_->query(
        "SELECT id FROM rows WHERE org_id = ? AND table_name = 'documents' AND (? = 1 OR created_by_user_id = ?) "
        "ORDER BY rev",
        {*caller.orgId, std::int64_t{seesAll ? 1 : 0}, membership.userId});
    Json ids = Json::array();
    while (rows.step()) {
        ids.push_back(rows.text(0));
    }
    return {200, Json{{"ids", ids}}};
}

// ---- review ----

StoreAnswer ServerStore::sendForApproval(const Caller& caller, const std::string& documentId) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    return db_->transaction([&] {
        auto document = visibleRow(caller, membership, "documents", documentId, nullptr);
        if (!document || !document->value("deleted_at", Json()).is_null()) {
            throw ApiError(404, "Document not found");
        }
        if (isBlank(document->value("client_id", Json()))) {
            throw ApiError(422, "The document has no client");
        }
        if (document->value("agreement_status", Json()) == "pending") {
            throw ApiError(409, "The document is already waiting for approval");
        }
        (*document)["agreement_status"] = "pending";
        storeRow(*caller.orgId, "documents", documentId, nextRevision(), *document);
        const auto admin = db_->scalarText(
            "SELECT a.email FROM memberships m JOIN accounts a ON a.id = m.account_id "
            "WHERE m.org_id = ? AND m.role = 'admin' AND m.status = 'active' ORDER BY m.rowid LIMIT 1",
            {*caller.orgId});
        return StoreAnswer{200, Json{{"status", "pending"}, {"notified_email", admin ? Json(*admin) : Json()}}};
    });
}

StoreAnswer ServerStore::pendingReview(const Caller& caller) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    if (membership.role == "employee") {
        throw ApiError(403, "Only administrators and managers review documents");
    }
    auto rows = db_->query("SELECT data FROM rows WHERE org_id = ? AND table_name = 'documents' ORDER BY rev",
                           {*caller.orgId});
    Json documents = Json::array();
    while (rows.step()) {
        const Json data = Json::parse(rows.text(0));
        if (data.value("agreement_status", Json()) != "pending" || !data.value("deleted_at", Json()).is_null()) {
            continue;
        }
        Json number = data.value("server_document_number", Json());
        if (isBlank(number)) {
            number = data.value("document_number", Json());
        }
        documents.push_back(Json{{"id", data["id"]},
                                 {"document_type", data.value("document_type", Json())},
                                 {"number", number},
                                 {"updated_at", data.value("updated_at", Json())}});
    }
    return {200, Json{{"documents", documents}}};
}

StoreAnswer ServerStore::decideReview(const Caller& caller, const std::string& documentId, const Json& body) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    if (membership.role == "employee") {
        throw ApiError(403, "Only administrators and managers review documents");
    }
    const auto approve = body.find("approve");
    if (approve == body.end() || !approve->is_boolean()) {
        throw ApiError(422, "approve: a boolean is required");
    }
    const std::optional<std::string> comment = optionalText(body, "comment");
    const bool approved = approve->get<bool>();
    if (!approved && (!comment || trimmed(*comment).empty())) {
        throw ApiError(422, "comment: a returned document needs a comment");
    }
    return db_->transaction([&] {
        auto document = visibleRow(caller, membership, "documents", documentId, nullptr);
        if (!document || !document->value("deleted_at", Json()).is_null()) {
            throw ApiError(404, "Document not found");
        }
        if (document->value("agreement_status", Json()) != "pending") {
            throw ApiError(409, "The document is not waiting for approval");
        }
        const std::string status = approved ? "approved" : "rejected";
        (*document)["agreement_status"] = status;
        (*document)["agreement_comment"] = comment && !trimmed(*comment).empty() ? Json(trimmed(*comment)) : Json();
        storeRow(*caller.orgId, "documents", documentId, nextRevision(), *document);
        return StoreAnswer{200, Json{{"status", status}}};
    });
}

// ---- blobs ----

std::filesystem::path ServerStore::blobPath(const std::string& hash) const { return dataDir_ / "blobs" / hash; }

bool ServerStore::blobExists(const Caller& caller, const std::string& hash) {
    std::lock_guard lock(mutex_);
    requireOrganisation(caller);
    if (!isSha256Hex(hash)) {
        throw ApiError(400, "Not a SHA-256 hash");
    }
    return db_->scalarText("SELECT hash FROM blobs WHERE org_id = ? AND hash = ?", {*caller.orgId, hash}) &&
           std::filesystem::exists(blobPath(hash));
}

std::string ServerStore::readBlob(const Caller& caller, const std::string& hash) {
    if (!blobExists(caller, hash)) {
        throw ApiError(404, "Blob not found");
    }
    std::ifstream file(blobPath(hash), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (!file) {
        throw ApiError(404, "Blob not found");
    }
    return bytes.str();
}

int ServerStore::putBlob(const Caller& caller, const std::string& hash, const std::string& bytes) {
    {
        std::lock_guard lock(mutex_);
        requireOrganisation(caller);
    }
    if (!isSha256Hex(hash)) {
        throw ApiError(400, "Not a SHA-256 hash");
    }
    if (sha256Hex(bytes) != hash) {
        throw ApiError(422, "The content does not match its hash");
    }
    const std::filesystem::path target = blobPath(hash);
    if (!std::filesystem::exists(target)) {
        // Written under a temporary name and renamed, so a reader never sees half a file.
        const std::filesystem::path temporary = dataDir_ / "blobs" / (".upload-" + randomHex(8));
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            file.close();
            if (!file) {
                std::error_code ignored;
                std::filesystem::remove(temporary, ignored);
                throw ApiError(507, "The file could not be stored");
            }
        }
        std::filesystem::rename(temporary, target);
    }
    std::lock_guard lock(mutex_);
    db_->execute("INSERT OR IGNORE INTO blobs (org_id, hash, size, created_at) VALUES (?, ?, ?, ?)",
                 {*caller.orgId, hash, static_cast<std::int64_t>(bytes.size()), nowText()});
    return db_->changes() > 0 ? 201 : 200;
}

// ---- console ----

std::string ServerStore::createRegistrationCode() {
    std::lock_guard lock(mutex_);
    const std::string code = randomCode(16);
    db_->execute("INSERT INTO registration_codes (code_hash, created_at) VALUES (?, ?)", {sha256Hex(code), nowText()});
    return code;
}

std::string ServerStore::findOrganisation(const std::string& reference) {
    const auto id = db_->scalarText("SELECT id FROM organisations WHERE id = ? OR inn = ? OR name = ? ORDER BY rowid LIMIT 1",
                                    {reference, reference, reference});
    if (!id) {
        throw ApiError(404, "No organisation " + reference);
    }
    return *id;
}

std::string ServerStore::createInvite(const std::string& organisation, bool manager) {
    std::lock_guard lock(mutex_);
    const std::string orgId = findOrganisation(organisation);
    const std::string code = randomCode(16);
    db_->execute("INSERT INTO invites (code_hash, org_id, role, created_at) VALUES (?, ?, ?, ?)",
                 {sha256Hex(code), orgId, manager ? "manager" : "employee", nowText()});
    return code;
}

void ServerStore::approveMembership(const std::string& email, const std::string& organisation) {
    std::lock_guard lock(mutex_);
    const std::string orgId = findOrganisation(organisation);
    const auto accountId = db_->scalarText("SELECT id FROM accounts WHERE email = ?", {lowered(trimmed(email))});
    if (!accountId) {
        throw ApiError(404, "No account " + email);
    }
    db_->execute("UPDATE memberships SET status = 'active' WHERE account_id = ? AND org_id = ? AND status = 'pending'",
                 {*accountId, orgId});
    if (db_->changes() == 0) {
        throw ApiError(404, "No waiting request of " + email + " for " + organisation);
    }
}

std::string ServerStore::listing() {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    auto orgs = db_->query("SELECT id, name, COALESCE(inn, '') FROM organisations ORDER BY rowid");
    std::vector<std::array<std::string, 3>> organisations;
    while (orgs.step()) {
        organisations.push_back({orgs.text(0), orgs.text(1), orgs.text(2)});
    }
    for (const auto& [id, name, inn] : organisations) {
        out << "organisation " << id << "  " << name << (inn.empty() ? "" : "  INN " + inn) << "\n";
        auto members = db_->query(
            "SELECT a.email, m.role, m.status FROM memberships m JOIN accounts a ON a.id = m.account_id "
            "WHERE m.org_id = ? ORDER BY m.rowid",
            {id});
        while (members.step()) {
            out << "  " << members.text(0) << "  " << members.text(1)
                << (members.text(2) == "pending" ? "  (waiting for approval)" : "") << "\n";
        }
    }
    auto loose = db_->query(
        "SELECT email FROM accounts WHERE id NOT IN (SELECT account_id FROM memberships) ORDER BY rowid");
    while (loose.step()) {
        out << "account " << loose.text(0) << "  (no organisation)\n";
    }
    return out.str();
}

}  // namespace tobrin::server
