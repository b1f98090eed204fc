#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "server_crypto.h"
#include "server_database.h"
#include "server_store.h"
#include "server_store_helpers.h"

// The rows, the review of documents and the blobs of the store.

namespace tobrin::server {

using namespace store;

// ---- rows ----

std::int64_t ServerStore::nextRevision() {
    return *db_->scalarInteger(
        "INSERT INTO counters (name, value) VALUES ('revision', 1) "
        "ON CONFLICT(name) DO UPDATE SET value = value + 1 RETURNING value");
}

std::string ServerStore::nextDocumentNumber(const std::string& orgId, const std::string& documentType,
                                            int year) {
    db_->execute(
        "INSERT INTO document_numbers (org_id, document_type, year, last_number) VALUES (?, ?, ?, 1) "
        "ON CONFLICT(org_id, document_type, year) DO UPDATE SET last_number = last_number + 1",
        {orgId, documentType, std::int64_t{year}});
    const std::int64_t number = *db_->scalarInteger(
        "SELECT last_number FROM document_numbers WHERE org_id = ? AND document_type = ? AND year = ?",
        {orgId, documentType, std::int64_t{year}});
    char text[64];
    std::snprintf(text, sizeof text, "%s-%d-%06lld", numberPrefix(documentType).c_str(), year,
                  static_cast<long long>(number));
    return text;
}

std::optional<Json> ServerStore::visibleRow(const Caller& caller, const Membership& membership,
                                            const std::string& table, const std::string& id,
                                            std::int64_t* rev) {
    auto row = db_->query(
        "SELECT rev, data, created_by_user_id FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
        {*caller.orgId, table, id});
    if (!row.step()) {
        return std::nullopt;
    }
    if (membership.role == "employee" && isDocumentFamily(table) &&
        row.optionalText(2) != membership.userId) {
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
        "INSERT INTO rows (org_id, table_name, id, rev, family, created_by_user_id, data) VALUES (?, ?, ?, "
        "?, ?, ?, ?) "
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
        if (table == event.end() || !table->is_string() ||
            !isSyncedTable(table->get<std::string>())) {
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
                throw ApiError(422,
                               where + ".data." + column + ": must be text, a number, a boolean or null");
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
            bool hidden = false;  // a document row of another author, which an employee may not see
            {
                auto row = db_->query(
                    "SELECT rev, data, created_by_user_id FROM rows WHERE org_id = ? AND table_name = ? AND "
                    "id = ?",
                    {*caller.orgId, table, id});
                if (row.step()) {
                    currentRev = row.integer(0);
                    current = Json::parse(row.text(1));
                    hidden = membership.role == "employee" && isDocumentFamily(table) &&
                             row.optionalText(2) != membership.userId;
                }
            }
            Json result = Json::object();
            result["table"] = table;
            result["id"] = id;
            if (hidden) {
                // Kept as it is, and not shown: a conflict without the server's row.
                result["status"] = "conflict";
                result["server_rev"] = currentRev;
                results.push_back(result);
                continue;
            }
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
                    number = nextDocumentNumber(
                        *caller.orgId, type.is_string() ? type.get<std::string>() : "", documentYear(data));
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
        "SELECT id FROM rows WHERE org_id = ? AND table_name = 'documents' AND (? = 1 OR created_by_user_id "
        "= ?) "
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
        return StoreAnswer{200,
                           Json{{"status", "pending"}, {"notified_email", admin ? Json(*admin) : Json()}}};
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
        if (data.value("agreement_status", Json()) != "pending" ||
            !data.value("deleted_at", Json()).is_null()) {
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
        (*document)["agreement_comment"] =
            comment && !trimmed(*comment).empty() ? Json(trimmed(*comment)) : Json();
        storeRow(*caller.orgId, "documents", documentId, nextRevision(), *document);
        return StoreAnswer{200, Json{{"status", status}}};
    });
}

// ---- blobs ----

std::filesystem::path ServerStore::blobPath(const std::string& hash) const {
    return dataDir_ / "blobs" / hash;
}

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

}  // namespace tobrin::server
