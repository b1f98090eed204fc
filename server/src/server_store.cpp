/*
 * Keeps accounts, companies, memberships, sessions and one-time codes in one SQLite database and
 * answers account and company requests with a status and JSON. A bearer token becomes a Caller in
 * authenticate; the handlers then look the membership up again, so a role comes from the database
 * and not from the token. Request handlers and console commands take mutex_ themselves, while the
 * helpers they share, such as issueToken, activeMembership and sessionAnswer, take no lock and
 * rely on the caller holding it. Passwords are hashed outside the lock because that is slow.
 * Changes made of several statements mostly run in one transaction, and a refusal is thrown as an
 * ApiError.
 */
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
#include "server_store_helpers.h"

namespace tobrin::server {

using namespace store;

// Safe to repeat on a folder that already holds data: the tables are created only if absent, and
// the two column steps below run only when their column is missing. passwordIterations affects
// only records made from now on, since each record carries its own count.
ServerStore::ServerStore(const std::filesystem::path& dataDir, int passwordIterations)
    : dataDir_(dataDir), passwordIterations_(passwordIterations) {
    // Must come before the database is opened: SQLite creates a missing file but not a missing
    // folder. This call makes dataDir_ itself as well as blobs.
    std::filesystem::create_directories(dataDir_ / "blobs");
    db_ = std::make_unique<ServerDatabase>(dataDir_ / "server.sqlite");
    // A membership is one account in one company, and its user_id, not the account id, names the
    // person inside that company. The inn column is UNIQUE yet may be NULL, which SQLite allows on
    // many rows, so companies without a number do not collide. For codes, a NULL used_at means
    // still unused.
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
CREATE INDEX IF NOT EXISTS rows_by_id ON rows (table_name, id);
CREATE INDEX IF NOT EXISTS rows_approved_documents ON rows (org_id) WHERE table_name = 'documents' AND
  json_extract(data, '$.agreement_status') = 'approved';
CREATE TABLE IF NOT EXISTS blobs (org_id TEXT NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL,
  created_at TEXT NOT NULL, PRIMARY KEY (org_id, hash));
CREATE TABLE IF NOT EXISTS blob_stamps (hash TEXT PRIMARY KEY, size INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL, inode INTEGER NOT NULL);
)");
    // Who pushed the current version of a row and on which revision that push was based (none: the server
    // made the version). Folders written before these columns existed get them empty.
    if (db_->scalarInteger("SELECT count(*) FROM pragma_table_info('rows') WHERE name = 'pushed_by'") == 0) {
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, and SQLite refuses to add
        // a column twice, so the check is needed. The absence of pushed_by decides for both
        // columns. A new database passes through here too, because the CREATE statement above does
        // not name them.
        db_->execute(
            "ALTER TABLE rows ADD COLUMN pushed_by TEXT; "
            "ALTER TABLE rows ADD COLUMN pushed_base_rev INTEGER;");
    }
    // The author of the document a row of the document family belongs to (the document's own author for a
    // document): the employee who wrote a document receives every row of it, whoever added the row.
    // Folders written before the column existed get it filled from the documents they hold.
    if (db_->scalarInteger("SELECT count(*) FROM pragma_table_info('rows') WHERE name = 'owner_user_id'") == 0) {
        // The order of the updates matters. Documents take their own creator first; other rows
        // then follow document_id to their document; photo annotations come last, because they
        // reach it in two hops and the step before has already written to them. For example, an
        // annotation with photo_id P finds row P of document_photos, reads document_id D there and
        // gets the creator of D. Rows whose own data is not valid JSON are left without an owner,
        // as json_extract would raise an error on them.
        db_->execute(
            "ALTER TABLE rows ADD COLUMN owner_user_id TEXT; "
            "UPDATE rows SET owner_user_id = created_by_user_id WHERE family = 1 AND table_name = 'documents'; "
            "UPDATE rows SET owner_user_id = (SELECT d.created_by_user_id FROM rows d WHERE d.org_id = rows.org_id "
            "  AND d.table_name = 'documents' AND d.id = json_extract(rows.data, '$.document_id')) "
            "  WHERE family = 1 AND table_name <> 'documents' AND json_valid(data); "
            "UPDATE rows SET owner_user_id = (SELECT d.created_by_user_id FROM rows p JOIN rows d ON d.org_id = "
            "  p.org_id AND d.table_name = 'documents' AND d.id = json_extract(p.data, '$.document_id') WHERE "
            "  p.org_id = rows.org_id AND p.table_name = 'document_photos' AND p.id = json_extract(rows.data, "
            "  '$.photo_id')) WHERE family = 1 AND table_name = 'photo_annotations' AND json_valid(data);");
    }
}

// Defined here, where ServerDatabase is a complete type, because the unique_ptr must know the full
// type to delete it.
ServerStore::~ServerStore() = default;

// ---- passwords and tokens ----

namespace {

// Four fields joined by '$', which passwordMatches splits again, so no field may contain that
// character. With 1000 iterations the text reads pbkdf2-sha256$1000$salt$hash. Keeping the count
// in the record lets the setting change without making older passwords unusable.
std::string recordText(int iterations, const std::string& salt, const std::string& hashHex) {
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + salt + "$" + hashHex;
}

}  // namespace

// A new salt on each call gives two accounts with the same password different records. The salt
// goes into the hash as the very text stored in the record; passwordMatches depends on that. The
// call is slow, so make it before taking mutex_.
std::string ServerStore::passwordRecord(const std::string& password) const {
    const std::string salt = randomHex(16);
    return recordText(passwordIterations_, salt, pbkdf2Hex(password, salt, passwordIterations_));
}

// Hashes the given password with the salt and count found in the record, not with the present
// setting. A record with another prefix or another number of fields matches nothing. That includes
// one with an empty hash: getline yields no last part after a closing '$', so only three are
// counted.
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
    // A plain comparison could stop at the first differing character and so show by its timing how
    // much of the hash was right.
    return constantTimeEquals(pbkdf2Hex(password, parts[2], iterations), parts[3]);
}

// Returns the only plain copy of the token; the table gets its hash, so the stored rows cannot be
// used as tokens. Each call adds a session and changes no other, so an earlier token keeps the
// company and device it was issued for. The caller must hold mutex_.
std::string ServerStore::issueToken(const std::string& accountId, const std::optional<std::string>& orgId,
                                    const std::optional<std::string>& deviceId) {
    const std::string token = randomHex(32);
    db_->execute(
        "INSERT INTO sessions (token_hash, account_id, org_id, device_id, created_at) VALUES (?, ?, ?, ?, ?)",
        {sha256Hex(token), accountId, orgId ? DbValue(*orgId) : DbValue(),
         deviceId ? DbValue(*deviceId) : DbValue(), nowText()});
    return token;
}

// Finds the session by the hash of the token, the same way issueToken stored it. The join makes a
// session whose account no longer exists fail exactly like an unknown token. The Caller carries
// the hash onwards, not the token.
Caller ServerStore::authenticate(const std::string& bearerToken) {
    std::string tokenHash = sha256Hex(bearerToken);
    std::lock_guard lock(mutex_);
    auto row = db_->query(
        "SELECT s.account_id, a.email, s.org_id, s.device_id, a.must_change_password FROM sessions s "
        "JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = ?",
        {tokenHash});
    if (!row.step()) {
        throw ApiError(401, "Not authenticated");
    }
    Caller caller{row.text(0),         row.text(1),         row.optionalText(2),
                  row.optionalText(3), row.integer(4) != 0, std::move(tokenHash)};
    // The membership may have ended since the token was issued. Only the company is dropped then:
    // the person stays logged in and can still select another company or join one, while
    // requireOrganisation answers 403 instead of a 401 here.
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
    // A NULL column goes out as a JSON null and not as a missing key, so the answer has the same
    // keys for every company. The numbers passed below are positions in the SELECT list above and
    // must move with it.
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

// The memberships are read to the end before companySummary runs queries of its own. The rowid
// order keeps the list stable between calls. Pending memberships are left out; pendingMemberships
// reports those.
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

// Gives only the name and the requested role, not the profile that companySummary returns, since
// the person has not been accepted into the company yet.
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

// The company is checked again here, so user_id and org_id are either both set or both null. A
// company passed in without an active membership is therefore reported as none selected. The
// user_id is that of the membership and changes with the company, while account_id stays the same.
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
        db_->scalarInteger("SELECT must_change_password FROM accounts WHERE id = ?", {accountId})
            .value_or(0) != 0;
    answer["companies"] = companies(accountId);
    answer["pending"] = pendingMemberships(accountId);
    return answer;
}

// The one test of whether an account may act in a company. A pending membership gives nullopt just
// like no membership at all, so callers cannot take a waiting request for access. Expects mutex_
// to be held.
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

// Asks the database again although authenticate has already checked: mutex_ was released in
// between, and the membership may have changed. Once this returns, caller.orgId is known to be
// set, which is what lets the handlers dereference it without a test.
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

// The role is the one stored at this moment, so a change of role takes effect without a new login.
// A manager is refused like an employee.
ServerStore::Membership ServerStore::requireAdmin(const Caller& caller) {
    const Membership membership = requireOrganisation(caller);
    if (membership.role != "admin") {
        throw ApiError(403, "Only an administrator of the company may do this");
    }
    return membership;
}

// Picks the company a login starts in: the last one used if the membership is still active,
// otherwise the only active one, otherwise none. Someone who lost the last company and has one
// other lands in that one; with two others the result is nullopt and the person must choose
// through selectCompany.
std::optional<std::string> ServerStore::lastOrganisation(const std::string& accountId) {
    const auto last = db_->scalarText("SELECT last_org_id FROM accounts WHERE id = ?", {accountId});
    if (last && activeMembership(accountId, *last)) {
        return last;
    }
    std::vector<std::string> orgs;
    auto rows =
        db_->query("SELECT org_id FROM memberships WHERE account_id = ? AND status = 'active'", {accountId});
    while (rows.step()) {
        orgs.push_back(rows.text(0));
    }
    if (orgs.size() == 1) {
        return orgs.front();
    }
    return std::nullopt;
}

// The address must arrive already normalised, because the lookup and the UNIQUE column compare it
// exactly. Taking a finished record instead of a password keeps the slow hashing out of the lock.
// The check turns a duplicate into a 409 before the database constraint would fail.
std::string ServerStore::createAccount(const std::string& email, const std::string& passwordRecord,
                                       bool mustChange) {
    if (db_->scalarText("SELECT id FROM accounts WHERE email = ?", {email})) {
        throw ApiError(409, "An account with this e-mail already exists");
    }
    const std::string id = newId();
    db_->execute(
        "INSERT INTO accounts (id, email, password, must_change_password, created_at) VALUES (?, ?, ?, ?, ?)",
        {id, email, passwordRecord, std::int64_t{mustChange ? 1 : 0}, nowText()});
    return id;
}

// Gives the person a new user_id for this company. The primary key allows one membership per
// account and company, so the caller must first make sure there is none, or pass a company created
// just before.
std::string ServerStore::addMembership(const std::string& accountId, const std::string& orgId,
                                       const std::string& role, const std::string& status) {
    const std::string userId = newId();
    db_->execute(
        "INSERT INTO memberships (account_id, org_id, user_id, role, status, created_at) VALUES (?, ?, ?, ?, "
        "?, ?)",
        {accountId, orgId, userId, role, status, nowText()});
    return userId;
}

// ---- accounts ----

StoreAnswer ServerStore::signup(const Json& body) {
    const std::string email = normalisedEmail(requiredText(body, "email"));
    // The temporary password leaves the server only in this answer; the database keeps its record
    // alone. The account is created with must_change_password set, and changePassword clears it.
    const std::string temporary = randomCode(12);
    const std::string record = passwordRecord(temporary);
    std::lock_guard lock(mutex_);
    const std::string accountId = db_->transaction([&] { return createAccount(email, record, true); });
    return {201, Json{{"account_id", accountId}, {"temp_password", temporary}, {"email_sent", false}}};
}

StoreAnswer ServerStore::login(const Json& body) {
    const std::string email = lowered(trimmed(requiredText(body, "email")));
    const std::string password = requiredText(body, "password");
    std::string accountId;
    std::string record;
    {
        std::lock_guard lock(mutex_);
        auto row = db_->query("SELECT id, password FROM accounts WHERE email = ?", {email});
        if (row.step()) {
            accountId = row.text(0);
            record = row.text(1);
        }
    }
    // A missing account costs the same one hashing as a wrong password: a record nobody's password matches.
    const bool found = !accountId.empty();
    if (!found) {
        // Uses the present iteration count, so the work matches that for an account recorded with
        // the same setting.
        record = recordText(passwordIterations_, randomHex(16), randomHex(32));
    }
    // Hashing takes tens of milliseconds: other requests go on meanwhile.
    if (!passwordMatches(password, record) || !found) {
        // One answer for both cases, so the reply does not tell whether the address has an
        // account. The test of found also refuses a login if the made-up record should ever match.
        throw ApiError(401, "Wrong e-mail or password");
    }
    // The lock was free during the hashing, so the company is worked out only now, from the
    // memberships as they stand.
    std::lock_guard lock(mutex_);
    const auto orgId = lastOrganisation(accountId);
    const std::string token = issueToken(accountId, orgId, std::nullopt);
    return {200, sessionAnswer(token, accountId, orgId, std::nullopt)};
}

// Creates an account, its company and the administrator in one step, paid for with a registration
// code. The input checks and the hashing come first, outside the lock.
StoreAnswer ServerStore::registerOrganisation(const Json& body) {
    const std::string orgName = trimmed(requiredText(body, "org_name"));
    const std::string email = normalisedEmail(requiredText(body, "email"));
    const std::string password = requiredText(body, "password");
    const std::string code = trimmed(requiredText(body, "bootstrap_token"));
    if (orgName.empty()) {
        throw ApiError(422, "org_name: must not be empty");
    }
    checkPassword(password);
    const std::string record = passwordRecord(password);
    std::lock_guard lock(mutex_);
    return db_->transaction([&] {
        const std::string codeHash = sha256Hex(code);
        // The test and the marking as used happen under one lock and in one transaction, so a code
        // cannot serve two requests. A used code gets the same answer as an unknown one.
        if (code.empty() ||
            !db_->scalarText(
                "SELECT code_hash FROM registration_codes WHERE code_hash = ? AND used_at IS NULL",
                {codeHash})) {
            throw ApiError(403, "The registration code is not valid");
        }
        // A taken e-mail throws here, before the code is marked as used, so the person can try
        // again with the same code.
        const std::string accountId = createAccount(email, record, false);
        db_->execute("UPDATE registration_codes SET used_at = ? WHERE code_hash = ?", {nowText(), codeHash});
        const std::string orgId = newId();
        db_->execute("INSERT INTO organisations (id, name, created_at) VALUES (?, ?, ?)",
                     {orgId, orgName, nowText()});
        // The first member is active at once and an administrator, as the new company has nobody
        // else who could approve or manage it.
        const std::string userId = addMembership(accountId, orgId, "admin", "active");
        // Lets the next login start in this company. It is needed because the answer below carries
        // no token.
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
        db_->execute(
            "INSERT INTO devices (id, account_id, name, platform, created_at) VALUES (?, ?, ?, ?, ?)",
            {deviceId, caller.accountId, name, platform, nowText()});
        // The device is tied to the session, so the client must go on with this new token; the one
        // it called with still has its old device or none. The selected company is carried over
        // unchanged.
        const std::string token = issueToken(caller.accountId, caller.orgId, deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, caller.orgId, deviceId)};
    });
}

StoreAnswer ServerStore::selectCompany(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string orgId = requiredText(body, "org_id");
    // Tests the requested company, not caller.orgId, so someone with no company selected can call
    // this too. A pending membership also ends in the 404.
    if (!activeMembership(caller.accountId, orgId)) {
        throw ApiError(404, "Not a member of this company");
    }
    return db_->transaction([&] {
        db_->execute("UPDATE accounts SET last_org_id = ? WHERE id = ?", {orgId, caller.accountId});
        // The company is part of the session row, so switching means a new token. Other sessions
        // of the account, for instance on a second device, stay in their own company; last_org_id
        // matters only at the next login.
        const std::string token = issueToken(caller.accountId, orgId, caller.deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, orgId, caller.deviceId)};
    });
}

// Needs a login but no selected company, so a person still waiting for approval can see the state
// of the request. Takes mutex_ itself, so it must be called without it.
StoreAnswer ServerStore::accountInfo(const Caller& caller) {
    std::lock_guard lock(mutex_);
    auto row =
        db_->query("SELECT email, must_change_password FROM accounts WHERE id = ?", {caller.accountId});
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

// Also the way out of a temporary password: the update clears must_change_password together with
// storing the new record.
StoreAnswer ServerStore::changePassword(const Caller& caller, const Json& body) {
    const std::string password = requiredText(body, "new_password");
    checkPassword(password);
    const std::string record = passwordRecord(password);
    {
        // The inner scope releases the lock before accountInfo takes it again; a plain std::mutex
        // must not be locked twice by the same thread.
        std::lock_guard lock(mutex_);
        db_->execute("UPDATE accounts SET password = ?, must_change_password = 0 WHERE id = ?",
                     {record, caller.accountId});
    }
    return accountInfo(caller);
}

// Files a request only: the membership starts as a pending employee and gives no access until
// approveMembership or an invitation makes it active.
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
        // Looks for a membership of either status. Repeating a request therefore gives a 409
        // instead of running into the primary key.
        if (db_->scalarText("SELECT status FROM memberships WHERE account_id = ? AND org_id = ?",
                            {caller.accountId, *orgId})) {
            throw ApiError(409, "You are already a member of this company or your request is waiting");
        }
        addMembership(caller.accountId, *orgId, "employee", "pending");
        // The new token has no company, even if the caller had one selected. The answer then shows
        // null for org_id and user_id and lists the new request under pending; selectCompany leads
        // back to an active company.
        const std::string token = issueToken(caller.accountId, std::nullopt, caller.deviceId);
        return StoreAnswer{200, sessionAnswer(token, caller.accountId, std::nullopt, caller.deviceId)};
    });
}

StoreAnswer ServerStore::joinByInvite(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const std::string code = trimmed(requiredText(body, "code"));
    return db_->transaction([&] {
        const std::string codeHash = sha256Hex(code);
        auto invite = db_->query("SELECT org_id, role FROM invites WHERE code_hash = ? AND used_at IS NULL",
                                 {codeHash});
        // An unknown code and a used one look the same, since the query returns only unused
        // invitations.
        if (code.empty() || !invite.step()) {
            throw ApiError(404, "The invitation is not valid");
        }
        const std::string orgId = invite.text(0);
        const std::string role = invite.text(1);
        const auto status = db_->scalarText(
            "SELECT status FROM memberships WHERE account_id = ? AND org_id = ?", {caller.accountId, orgId});
        if (!status) {
            addMembership(caller.accountId, orgId, role, "active");
        } else {
            // An existing membership keeps its user_id and takes the role of the invitation,
            // except that an administrator is never lowered. A pending employee with a manager
            // invitation becomes an active manager; an active manager with an employee invitation
            // becomes an employee; an administrator stays one.
            db_->execute(
                "UPDATE memberships SET status = 'active', role = CASE WHEN role = 'admin' THEN role ELSE ? "
                "END "
                "WHERE account_id = ? AND org_id = ?",
                {role, caller.accountId, orgId});
        }
        // Marked in the same transaction that grants the membership, so one invitation serves one
        // person.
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
        // A blank number is stored as NULL. As an empty text it would count as a value in the
        // UNIQUE column, and a second company without a number would be refused.
        if (inn && !trimmed(*inn).empty()) {
            storedInn = trimmed(*inn);
            checkInnForOrganisation(*db_, *storedInn, std::nullopt);
        }
        const std::string orgId = newId();
        db_->execute(
            "INSERT INTO organisations (id, name, inn, phone, email, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {orgId, name, storedInn ? DbValue(*storedInn) : DbValue(), phone ? DbValue(*phone) : DbValue(),
             email ? DbValue(*email) : DbValue(), nowText()});
        // The creator becomes administrator, but the session and last_org_id are left as they
        // were. To work in the new company the client calls selectCompany next.
        const std::string userId = addMembership(caller.accountId, orgId, "admin", "active");
        return StoreAnswer{201,
                           Json{{"account_id", caller.accountId}, {"org_id", orgId}, {"user_id", userId}}};
    });
}

// A partial update: a key absent from the body leaves its column alone, and a blank text clears it
// to NULL, except for name, which is refused. A body with phone set to spaces and no email key
// clears the phone and keeps the e-mail.
StoreAnswer ServerStore::updateCompanyProfile(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireAdmin(caller);
    // Each entry serves both as the JSON key and as the column name, so a new one needs a column
    // of the same name in organisations. The logo is not here because setCompanyLogo has its own
    // check.
    static const char* fields[] = {
        "name", "inn", "address", "phone", "email", "website", "brand_primary_color", "brand_accent_color"};
    // The fields are written one at a time, so a bad inn is found only after name has been
    // updated. The transaction makes them one change.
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
    // The file must belong to this company. Without org_id in the condition, a hash known from
    // elsewhere could point the logo at another company's file.
    if (!db_->scalarText("SELECT hash FROM blobs WHERE org_id = ? AND hash = ?", {*caller.orgId, hash})) {
        throw ApiError(422, "content_hash: not a file of this company; upload it first");
    }
    db_->execute("UPDATE organisations SET logo_content_hash = ? WHERE id = ?", {hash, *caller.orgId});
    return {200, Json{{"logo_content_hash", hash}}};
}

StoreAnswer ServerStore::clearCompanyLogo(const Caller& caller) {
    std::lock_guard lock(mutex_);
    requireAdmin(caller);
    // Only the reference is removed; the entry in blobs stays, so the same file can be set again
    // without a new upload.
    db_->execute("UPDATE organisations SET logo_content_hash = NULL WHERE id = ?", {*caller.orgId});
    return {200, Json{{"logo_content_hash", nullptr}}};
}

// ---- console ----

std::string ServerStore::createRegistrationCode() {
    std::lock_guard lock(mutex_);
    const std::string code = randomCode(16);
    // The code can be read only from the return value, as the table holds its hash.
    // registerOrganisation hashes the entered code the same way to find the row.
    db_->execute("INSERT INTO registration_codes (code_hash, created_at) VALUES (?, ?)",
                 {sha256Hex(code), nowText()});
    return code;
}

// Accepts an id, a taxpayer number or an exact name. Names need not be unique: of two companies
// with the same name the lower rowid wins, so the other must be given by id or number. Does not
// lock; createInvite and approveMembership call it with mutex_ held.
std::string ServerStore::findOrganisation(const std::string& reference) {
    const auto id = db_->scalarText(
        "SELECT id FROM organisations WHERE id = ? OR inn = ? OR name = ? ORDER BY rowid LIMIT 1",
        {reference, reference, reference});
    if (!id) {
        throw ApiError(404, "No organisation " + reference);
    }
    return *id;
}

// Grants manager or employee, never administrator. The invitation is bound to the company, not to
// an address, so whoever enters the code first uses it up.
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
    const auto accountId =
        db_->scalarText("SELECT id FROM accounts WHERE email = ?", {lowered(trimmed(email))});
    if (!accountId) {
        throw ApiError(404, "No account " + email);
    }
    // Only a pending row is touched, and it keeps the role it was requested with. The status
    // condition is also what gives the count below its meaning.
    db_->execute(
        "UPDATE memberships SET status = 'active' WHERE account_id = ? AND org_id = ? AND status = 'pending'",
        {*accountId, orgId});
    // Must directly follow the update, since the count belongs to the latest change. Zero means
    // that there was no request or that it has already been approved.
    if (db_->changes() == 0) {
        throw ApiError(404, "No waiting request of " + email + " for " + organisation);
    }
}

// Plain text for the console: each company with its members indented below it, then the accounts
// that belong to none.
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
    // A waiting request counts as a membership, so such an account appears under its company and
    // not here. NOT IN relies on account_id being NOT NULL: a single NULL in the inner list would
    // leave this result empty.
    auto loose = db_->query(
        "SELECT email FROM accounts WHERE id NOT IN (SELECT account_id FROM memberships) ORDER BY rowid");
    while (loose.step()) {
        out << "account " << loose.text(0) << "  (no organisation)\n";
    }
    return out.str();
}

}  // namespace tobrin::server
