#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "server_crypto.h"
#include "server_database.h"
#include "server_store.h"
#include "server_store_helpers.h"
#include "tobrin/shared/change_knowledge.h"
#include "tobrin/shared/change_order.h"
#include "tobrin/shared/printed_columns.h"
#include "tobrin/shared/role_rules.h"
#include "tobrin/shared/sync_tables.h"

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
        "SELECT rev, data, created_by_user_id, owner_user_id FROM rows WHERE org_id = ? AND table_name = ? AND "
        "id = ?",
        {*caller.orgId, table, id});
    if (!row.step()) {
        return std::nullopt;
    }
    if (!role_rules::seesAllDocuments(role_rules::roleOf(membership.role)) && isDocumentFamily(table) &&
        row.optionalText(2) != membership.userId && row.optionalText(3) != membership.userId) {
        return std::nullopt;
    }
    if (rev != nullptr) {
        *rev = row.integer(0);
    }
    return Json::parse(row.text(1));
}

void ServerStore::storeRow(const std::string& orgId, const std::string& table, const std::string& id,
                           std::int64_t rev, const Json& data, const std::optional<std::string>& pusher,
                           std::optional<std::int64_t> pushedBaseRev) {
    const auto author = data.find("created_by_user_id");
    const std::optional<std::string> authorId =
        author != data.end() && author->is_string() ? std::optional<std::string>(author->get<std::string>())
                                                    : std::nullopt;
    const std::optional<std::string> owner = isDocumentFamily(table) ? ownerOfRow(orgId, table, data, authorId)
                                                                      : std::nullopt;
    db_->execute(
        "INSERT INTO rows (org_id, table_name, id, rev, family, created_by_user_id, data, pushed_by, "
        "pushed_base_rev, owner_user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(org_id, table_name, id) DO UPDATE SET rev = excluded.rev, "
        "created_by_user_id = excluded.created_by_user_id, data = excluded.data, "
        "pushed_by = excluded.pushed_by, pushed_base_rev = excluded.pushed_base_rev, "
        "owner_user_id = excluded.owner_user_id",
        {orgId, table, id, rev, std::int64_t{isDocumentFamily(table) ? 1 : 0},
         authorId ? DbValue(*authorId) : DbValue(), data.dump(), pusher ? DbValue(*pusher) : DbValue(),
         pushedBaseRev ? DbValue(*pushedBaseRev) : DbValue(), owner ? DbValue(*owner) : DbValue()});
}

std::optional<std::string> ServerStore::ownerDocumentOf(const std::string& orgId, const std::string& table,
                                                        const Json& data) {
    const auto textOf = [](const Json& row, const char* column) -> std::optional<std::string> {
        const auto value = row.find(column);
        return value != row.end() && value->is_string() ? std::optional<std::string>(value->get<std::string>())
                                                        : std::nullopt;
    };
    if (table == "photo_annotations") {
        // A mark belongs to its photo's document, whatever other column the row carries.
        const std::optional<std::string> photo = textOf(data, "photo_id");
        return photo ? db_->scalarText("SELECT json_extract(data, '$.document_id') FROM rows WHERE org_id = ? AND "
                                       "table_name = 'document_photos' AND id = ? AND json_valid(data)",
                                       {orgId, *photo})
                     : std::nullopt;
    }
    return textOf(data, "document_id");
}

bool ServerStore::inOwnDocument(const std::string& orgId, const std::string& table, const Json& data,
                                const std::string& userId) {
    const std::optional<std::string> documentId = ownerDocumentOf(orgId, table, data);
    if (!documentId) {
        // A mark whose photo is not here has no document the writer could be shown to own.
        return table != "photo_annotations" || !data.contains("photo_id") || data["photo_id"].is_null();
    }
    auto document = db_->query(
        "SELECT created_by_user_id FROM rows WHERE org_id = ? AND table_name = 'documents' AND id = ?",
        {orgId, *documentId});
    // A document not here (yet) is not the writer's: whoever sends it later would find the row inside it.
    return document.step() && document.optionalText(0) == userId;
}

namespace {

// The columns that name a row of another table besides a row's document: a client, a company, a piece of
// equipment, an employee, a responsible person, a part, the document a document was made from, a photo's
// defect or stage.
struct Reference {
    const char* table;
    const char* column;
    const char* target;
    bool sameDocument;  // the row named must be of the referring row's document
};
constexpr Reference kReferences[] = {
    {"documents", "company_id", "companies", false},
    {"documents", "client_id", "clients", false},
    {"documents", "equipment_id", "equipment", false},
    {"documents", "work_order_customer_id", "clients", false},
    {"documents", "work_order_owner_id", "clients", false},
    {"documents", "work_order_service_mechanic_id", "employees", false},
    {"documents", "responsible_id", "responsibles", false},
    {"documents", "employee_id", "employees", false},
    {"documents", "parent_document_id", "documents", false},
    {"equipment", "client_id", "clients", false},
    {"employees", "company_id", "companies", false},
    {"responsibles", "client_id", "clients", false},
    {"work_order_materials", "part_id", "parts", false},
    {"document_photos", "defect_id", "defects", true},
    {"document_photos", "inspection_stage_id", "inspection_stages", true},
};

}  // namespace

std::optional<std::string> ServerStore::wrongReferenceOf(const std::string& orgId, const std::string& table,
                                                         const Json& data) {
    for (const Reference& reference : kReferences) {
        if (table != reference.table) {
            continue;
        }
        const auto value = data.find(reference.column);
        if (value == data.end() || !value->is_string() || value->get<std::string>().empty()) {
            continue;
        }
        auto named = db_->query("SELECT org_id, json_extract(data, '$.document_id') FROM rows WHERE "
                                "table_name = ? AND id = ? AND json_valid(data) ORDER BY org_id = ? DESC LIMIT 1",
                                {std::string(reference.target), value->get<std::string>(), orgId});
        if (!named.step()) {
            continue;  // not here at all (yet): nothing of anyone's is named
        }
        if (named.text(0) != orgId) {
            return std::string(reference.column);
        }
        if (reference.sameDocument) {
            const auto document = data.find("document_id");
            if (document == data.end() || !document->is_string() ||
                named.optionalText(1) != document->get<std::string>()) {
                return std::string(reference.column);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> ServerStore::ownerOfRow(const std::string& orgId, const std::string& table,
                                                   const Json& data, const std::optional<std::string>& author) {
    if (table == "documents") {
        return author;
    }
    if (const std::optional<std::string> documentId = ownerDocumentOf(orgId, table, data)) {
        if (std::optional<std::string> owner = db_->scalarText(
                "SELECT created_by_user_id FROM rows WHERE org_id = ? AND table_name = 'documents' AND id = ?",
                {orgId, *documentId})) {
            return owner;
        }
    }
    return author;  // no document here (yet): the row's own author
}

namespace {

// A JSON integer that a signed 64-bit integer holds (what every device reads numbers into).
bool fitsInt64(const Json& value) {
    return !value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
}

// An event that deletes the row: a "delete", or an upsert that sets deleted_at on a row not deleted yet.
bool deletesRow(const Json& event, const Json& current) {
    return event["operation"] == "delete" || (!isBlank(event["data"].value("deleted_at", Json())) &&
                                              isBlank(current.value("deleted_at", Json())));
}

// The rows a document prints (the PDFs themselves are not among them).
bool printedRowOfDocument(const std::string& table) {
    return isDocumentFamily(table) && table != "documents" && table != "generated_files";
}

// True when `data` says something `current` does not: a column other than the bookkeeping and the
// device's own file paths differs.
bool changesPrintedRow(const Json& data, const std::optional<Json>& current) {
    if (!current) {
        return true;
    }
    static const char* const kIgnored[] = {"rev", "server_rev", "dirty", "last_synced_at", "updated_at",
                                           "org_id", "created_by_user_id", "blob_status", "blob_key", "change_knowledge",
                                           "original_path", "optimized_path", "annotated_path",
                                           "thumbnail_path", "signature_image_path", "file_path"};
    const auto ignored = [](const std::string& key) {
        return std::find(std::begin(kIgnored), std::end(kIgnored), key) != std::end(kIgnored);
    };
    for (const auto& [key, value] : data.items()) {
        if (!ignored(key) && current->value(key, Json()) != value) {
            return true;
        }
    }
    for (const auto& [key, value] : current->items()) {
        if (!ignored(key) && !value.is_null() && !data.contains(key)) {
            return true;
        }
    }
    return false;
}

// True when `data` changes what a PDF prints of directory row `current` of `table`: a printed column, or
// (a client or a machine, which a PDF prints only while it lives) its deletion.
bool changesPrintedDirectoryRow(const std::string& table, const Json& data, const std::optional<Json>& current) {
    if (!current || !printed_columns::isPrintedDirectory(table)) {
        return false;
    }
    for (const printed_columns::DirectoryColumn& entry : printed_columns::kDirectoryColumns) {
        if (entry.table == table) {
            const std::string column(entry.column);
            if (data.value(column, Json()) != current->value(column, Json())) {
                return true;
            }
        }
    }
    return table != "companies" && isBlank(current->value("deleted_at", Json())) &&
           !isBlank(data.value("deleted_at", Json()));
}

// A local date-time text "YYYY-MM-DDTHH:MM:SS.mmm" (a zone after it ignored) in milliseconds.
std::optional<std::int64_t> millisOf(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (std::sscanf(value.get<std::string>().c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &year, &month, &day, &hour,
                    &minute, &second, &millis) != 7 ||
        month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    // Days from the civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60'000 + std::int64_t{second} * 1000 + millis;
}

// True when a row deleted as `row` says went with the deletion of its parent at `parentDeletedAt`: a deletion
// gives the rows it takes its own time; a row deleted on its own records its deletion as its last change
// (updated_at = deleted_at); rows deleted by an older version carry neither and count when deleted in the
// second before the parent.
bool deletedWithParent(const Json& row, const Json& parentDeletedAt) {
    const Json deletedAt = row.value("deleted_at", Json());
    if (!deletedAt.is_string() || !parentDeletedAt.is_string()) {
        return false;
    }
    if (deletedAt == parentDeletedAt) {
        return true;
    }
    const std::optional<std::int64_t> rowAt = millisOf(deletedAt);
    const std::optional<std::int64_t> parentAt = millisOf(parentDeletedAt);
    if (!rowAt || !parentAt) {
        return false;
    }
    if (*rowAt == *parentAt) {
        return true;
    }
    if (millisOf(row.value("updated_at", Json())) == rowAt) {
        return false;  // deleted on its own
    }
    return *rowAt >= *parentAt - 1000 && *rowAt <= *parentAt + 1000;
}

// The rows a deletion of a row of `table` takes besides it: a defect's or a stage's photos, a photo's marks.
struct TakenRows {
    const char* table;
    const char* column;
};
std::vector<TakenRows> rowsTakenWith(const std::string& table) {
    if (table == "defects") {
        return {{"document_photos", "defect_id"}};
    }
    if (table == "inspection_stages") {
        return {{"document_photos", "inspection_stage_id"}};
    }
    if (table == "document_photos") {
        return {{"photo_annotations", "photo_id"}};
    }
    return {};
}

// The rows of a document (its photos' marks come with the photos).
std::vector<TakenRows> rowsOfDocument() {
    std::vector<TakenRows> rows;
    for (const sync_tables::ParentLink& link : sync_tables::kParentLinks) {
        if (link.parentTable == "documents") {
            rows.push_back({link.table.data(), link.column.data()});
        }
    }
    return rows;
}

// The rows whose deletion takes a row of `table` with it (the reverse of rowsTakenWith): a mark's photo, a
// photo's defect or stage, and the document of any row of a document.
std::vector<TakenRows> holdersOf(const std::string& table) {
    std::vector<TakenRows> holders;
    for (const char* parent : {"defects", "inspection_stages", "document_photos"}) {
        for (const TakenRows& taken : rowsTakenWith(parent)) {
            if (table == taken.table) {
                holders.push_back({parent, taken.column});
            }
        }
    }
    for (const sync_tables::ParentLink& link : sync_tables::kParentLinks) {
        if (link.table == table && link.parentTable == "documents") {
            holders.push_back({"documents", link.column.data()});
        }
    }
    return holders;
}

std::string textIn(const Json& row, const char* column) {
    const auto value = row.find(column);
    return value != row.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// Takes the review's decision that stands on a document away: its comment was said of it and goes too.
void withdrawDecision(Json& document) {
    document["agreement_status"] = nullptr;
    document["agreement_comment"] = nullptr;
}

}  // namespace

bool ServerStore::photoOfDeletedHolder(const std::string& orgId, const std::string& table, const Json& data) {
    if (table != "document_photos") {
        return false;
    }
    for (const TakenRows& holder : holdersOf(table)) {
        const std::string holderId = textIn(data, holder.column);
        if (holderId.empty() || std::string_view(holder.table) == "documents") {
            continue;
        }
        auto row = db_->query(
            "SELECT 1 FROM rows WHERE org_id = ? AND table_name = ? AND id = ? AND json_valid(data) AND "
            "COALESCE(json_extract(data, '$.deleted_at'), '') <> ''",
            {orgId, std::string(holder.table), holderId});
        if (row.step()) {
            return true;
        }
    }
    return false;
}

void ServerStore::reviveRow(const std::string& orgId, const std::string& table, const std::string& id) {
    std::optional<Json> data;
    {
        auto row = db_->query("SELECT data FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
                              {orgId, table, id});
        if (row.step()) {
            data = Json::parse(row.text(0));
        }
    }
    if (!data || isBlank(data->value("deleted_at", Json()))) {
        return;
    }
    const Json deletedAt = (*data)["deleted_at"];
    (*data)["deleted_at"] = nullptr;
    storeRow(orgId, table, id, nextRevision(), *data);
    reviveRowsTakenWith(orgId, table, id, deletedAt, 0, true);
}

std::optional<std::pair<std::int64_t, Json>> ServerStore::undoDeletionForLaterChange(
    const std::string& orgId, const std::string& table, const std::string& id, const Json& current,
    const Json& event) {
    const Json& data = event["data"];
    if (event["operation"] != "upsert" || !isBlank(data.value("deleted_at", Json())) ||
        isBlank(current.value("deleted_at", Json()))) {
        return std::nullopt;
    }
    // The row and the rows whose deletion took it with them, up to its document: each deletion among them
    // gives way only to a change made after it, and then all of them do, so that the document comes back
    // whole with the row or the row stays deleted with it.
    struct Held {
        std::string table;
        std::string id;
        Json data;
    };
    std::vector<Held> chain{{table, id, current}};
    for (size_t next = 0; next < chain.size() && chain.size() < 8; ++next) {
        for (const TakenRows& holder : holdersOf(chain[next].table)) {
            const std::string holderId = textIn(chain[next].data, holder.column);
            if (holderId.empty() ||
                std::any_of(chain.begin(), chain.end(),
                            [&](const Held& held) { return held.table == holder.table && held.id == holderId; })) {
                continue;
            }
            auto row = db_->query("SELECT data FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
                                  {orgId, std::string(holder.table), holderId});
            if (row.step()) {
                chain.push_back({holder.table, holderId, Json::parse(row.text(0))});
            }
        }
    }
    // Decided by what the devices had received: the row's deletion stands when the deleting device had
    // received this change (its deletion knows every change the pushed version knows), whichever of the two
    // reached the server first. Versions of which either carries no knowledge are ordered by their stamps.
    // A version carries knowledge when it holds a knowledge text (one that cannot be read knows nothing);
    // work left unsent over an upgrade from an earlier build, or a deletion made by one, carries none. Two
    // versions are judged by knowledge only when both carry it: knowledge on one side alone says nothing of
    // the other.
    // One rule with the devices (change_knowledge::changeUndoesDeletion); where it goes by the stamps, every
    // deletion of the chain is judged by them.
    const std::string changeKnows = textIn(data, "change_knowledge");
    const std::string changedAt = textIn(data, "updated_at");
    const bool byKnowledge = change_knowledge::carriesKnowledge(changeKnows) &&
                             change_knowledge::carriesKnowledge(textIn(current, "change_knowledge"));
    for (const Held& held : chain) {
        if (isBlank(held.data.value("deleted_at", Json())) || (byKnowledge && &held != &chain.front())) {
            continue;
        }
        const std::string deletionKnows = byKnowledge ? textIn(held.data, "change_knowledge") : std::string();
        const std::string deletionUpdatedAt = textIn(held.data, "updated_at");
        const std::string deletedAt = textIn(held.data, "deleted_at");
        if (!change_knowledge::changeUndoesDeletion(
                change_knowledge::StampedVersion{byKnowledge ? changeKnows : std::string_view(), changedAt, {}},
                change_knowledge::StampedVersion{deletionKnows, deletionUpdatedAt, deletedAt})) {
            return std::nullopt;  // the deleting device had received the change, or deleted after it
        }
    }
    // Parents first: a document brings back the rows deleted with it, a defect its photos, a photo its marks.
    for (auto held = chain.rbegin(); held != chain.rend(); ++held) {
        reviveRow(orgId, held->table, held->id);
    }
    auto row = db_->query("SELECT rev, data FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
                          {orgId, table, id});
    if (!row.step()) {
        return std::nullopt;
    }
    return std::make_pair(row.integer(0), Json::parse(row.text(1)));
}

void ServerStore::reviveRowsTakenWith(const std::string& orgId, const std::string& table, const std::string& id,
                                      const Json& deletedAt, int depth, bool documentRows) {
    if (depth > 3) {
        return;
    }
    for (const TakenRows& taken : table == "documents" && documentRows ? rowsOfDocument() : rowsTakenWith(table)) {
        std::vector<std::pair<std::string, Json>> revived;
        {
            auto rows = db_->query(std::string("SELECT id, data FROM rows WHERE org_id = ? AND table_name = ? AND "
                                               "json_extract(data, '$.") +
                                       taken.column + "') = ?",
                                   {orgId, std::string(taken.table), id});
            while (rows.step()) {
                Json data = Json::parse(rows.text(1));
                if (deletedWithParent(data, deletedAt)) {
                    revived.emplace_back(rows.text(0), std::move(data));
                }
            }
        }
        for (auto& [childId, data] : revived) {
            if (photoOfDeletedHolder(orgId, taken.table, data)) {
                continue;  // a photo of a defect or a stage that stays deleted stays deleted with it
            }
            const Json childDeletedAt = data["deleted_at"];
            data["deleted_at"] = nullptr;
            storeRow(orgId, taken.table, childId, nextRevision(), data);
            reviveRowsTakenWith(orgId, taken.table, childId, childDeletedAt, depth + 1);
        }
    }
}

std::string ServerStore::authorOfNewRow(const std::string& orgId, const Membership& pusher,
                                        const Json& data) {
    const Json claimed = data.value("created_by_user_id", Json());
    if (!claimed.is_string() || claimed.get<std::string>().empty() || claimed == pusher.userId) {
        return pusher.userId;
    }
    const role_rules::Role role = role_rules::roleOf(pusher.role);
    const bool member =
        role_rules::seesAllDocuments(role) &&
        db_->scalarText(
               "SELECT user_id FROM memberships WHERE org_id = ? AND user_id = ? AND status = 'active'",
               {orgId, claimed.get<std::string>()})
            .has_value();
    return role_rules::keepsNamedAuthor(role, member) ? claimed.get<std::string>() : pusher.userId;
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
        if (table == event.end() || !table->is_string() || !isSyncedTable(table->get<std::string>())) {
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
        if (baseRev != event.end() && !baseRev->is_null() &&
            (!baseRev->is_number_integer() || !fitsInt64(*baseRev))) {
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
        if (*table == "companies") {
            // A company belongs to one organisation: a profile another organisation holds is never taken
            // into this one (the device that sends it keeps it and is told why).
            if (db_->scalarText("SELECT org_id FROM rows WHERE table_name = 'companies' AND id = ? AND "
                                "org_id <> ? LIMIT 1",
                                {id->get<std::string>(), *caller.orgId})) {
                throw ApiError(409,
                               where + ": the company " + id->get<std::string>() +
                                   " belongs to another organisation; a company is in one organisation only");
            }
        }
        for (const auto& [column, value] : data->items()) {
            if (value.is_object() || value.is_array()) {
                throw ApiError(422,
                               where + ".data." + column + ": must be text, a number, a boolean or null");
            }
            if (!fitsInt64(value)) {
                throw ApiError(422,
                               where + ".data." + column + ": an integer outside the signed 64-bit range");
            }
        }
    }
    const std::string writer = caller.writer();
    const role_rules::Role role = role_rules::roleOf(membership.role);
    return db_->transaction([&] {
        Json results = Json::array();
        for (const Json& event : *events) {
            const std::string table = event["table"];
            const std::string id = event["id"];
            const auto baseRevIt = event.find("base_rev");
            const std::optional<std::int64_t> baseRev =
                baseRevIt != event.end() && !baseRevIt->is_null()
                    ? std::optional<std::int64_t>(baseRevIt->get<std::int64_t>())
                    : std::nullopt;
            std::int64_t currentRev = 0;
            std::optional<Json> current;
            std::optional<std::string> author;
            std::optional<std::string> owner;  // the author of the row's document
            bool ownVersion = false;  // the current version is this writer's push from the same base
            {
                auto row = db_->query(
                    "SELECT rev, data, created_by_user_id, pushed_by, pushed_base_rev, owner_user_id FROM rows "
                    "WHERE org_id = ? AND table_name = ? AND id = ?",
                    {*caller.orgId, table, id});
                if (row.step()) {
                    currentRev = row.integer(0);
                    current = Json::parse(row.text(1));
                    author = row.optionalText(2);
                    owner = row.optionalText(5);
                    // The writer's earlier push was stored but its answer never reached it (server death,
                    // dropped connection, app exit): the device still names the base that push had, and
                    // what it sends now is its own later edit of that version, not a conflict.
                    ownVersion = row.optionalText(3) == writer &&
                                 (row.isNull(4) ? !baseRev : baseRev == row.integer(4));
                }
            }
            Json result = Json::object();
            result["table"] = table;
            result["id"] = id;
            role_rules::Verdict verdict = role_rules::decide(
                {role, table, current.has_value(), author == membership.userId || owner == membership.userId,
                 current && deletesRow(event, *current)});
            if (verdict != role_rules::Verdict::hide && !role_rules::seesAllDocuments(role) &&
                isDocumentFamily(table) && table != "documents" &&
                !inOwnDocument(*caller.orgId, table, event["data"], membership.userId)) {
                verdict = role_rules::Verdict::hide;  // a row added to a document the writer cannot see
            }
            if (verdict != role_rules::Verdict::hide && wrongReferenceOf(*caller.orgId, table, event["data"])) {
                verdict = role_rules::Verdict::hide;  // a row naming another organisation's or document's row
            }
            if (verdict == role_rules::Verdict::hide) {
                // A document row of another author: kept as it is, and not shown (a conflict without the
                // server's row).
                result["status"] = "conflict";
                result["server_rev"] = currentRev;
                results.push_back(result);
                continue;
            }
            if (verdict == role_rules::Verdict::write && current && baseRev != currentRev && !ownVersion) {
                // A change made on a version from before the row's deletion: when made after the deletion, it
                // undoes it (as a device decides when the two meet), and the device merges its change into
                // the row brought back, as into any newer version.
                if (auto revived = undoDeletionForLaterChange(*caller.orgId, table, id, *current, event)) {
                    currentRev = revived->first;
                    current = std::move(revived->second);
                    // Rows of this request answered with their deletion (a copy of the document that said
                    // nothing after it) are answered with the version brought back instead.
                    for (Json& earlier : results) {
                        const auto row = earlier.find("server_row");
                        if (row == earlier.end() || isBlank(row->value("deleted_at", Json()))) {
                            continue;
                        }
                        auto now = db_->query(
                            "SELECT rev, data FROM rows WHERE org_id = ? AND table_name = ? AND id = ?",
                            {*caller.orgId, earlier["table"].get<std::string>(), earlier["id"].get<std::string>()});
                        if (now.step()) {
                            Json data = Json::parse(now.text(1));
                            if (isBlank(data.value("deleted_at", Json()))) {
                                earlier["server_rev"] = now.integer(0);
                                earlier["server_row"] = std::move(data);
                            }
                        }
                    }
                }
            }
            // A change the writer's role does not allow is refused like a conflict: the device takes the
            // server's row back.
            if (verdict == role_rules::Verdict::refuse || (current && baseRev != currentRev && !ownVersion)) {
                result["status"] = "conflict";
                result["server_rev"] = currentRev;
                result["server_row"] = *current;
                results.push_back(result);
                continue;
            }
            Json data = event["data"];
            data["org_id"] = *caller.orgId;
            if (isDocumentFamily(table)) {
                // A row keeps the author it has here, whatever a device writes into the column later.
                data["created_by_user_id"] = author && !isBlank(Json(*author))
                                                 ? *author
                                                 : authorOfNewRow(*caller.orgId, membership, data);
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
            storeRow(*caller.orgId, table, id, rev, data, writer, baseRev);
            if (current && !isBlank(current->value("deleted_at", Json())) &&
                isBlank(data.value("deleted_at", Json()))) {
                // A deleted row lives again: what was deleted with it comes back with it, a document's own
                // rows included (the device that brings it back may hold them as they were, unsent).
                reviveRowsTakenWith(*caller.orgId, table, id, current->value("deleted_at", Json()), 0, true);
            }
            if (printedRowOfDocument(table) && changesPrintedRow(data, current)) {
                withdrawApproval(*caller.orgId, table, data);
            }
            if (changesPrintedDirectoryRow(table, data, current)) {
                withdrawApprovalsPrinting(*caller.orgId, table, id);
            }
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

void ServerStore::withdrawApproval(const std::string& orgId, const std::string& table, const Json& data) {
    // The approver saw the document as it was: a changed row of it is not covered. The document's new
    // revision carries the approval away to every device.
    std::optional<std::string> documentId = ownerDocumentOf(orgId, table, data);
    if (!documentId) {
        return;
    }
    // Only a document whose text names "approved" somewhere can be approved: every row's text is written
    // by storeRow's serialiser, which writes letters as they are, so the look into the text passes over
    // the documents that are not (nearly all of them) without reading their JSON.
    auto row = db_->query(
        "SELECT data FROM rows WHERE org_id = ? AND table_name = 'documents' AND id = ? AND "
        "instr(data, 'approved') > 0",
        {orgId, *documentId});
    if (!row.step()) {
        return;
    }
    Json document = Json::parse(row.text(0));
    const Json status = document.value("agreement_status", Json());
    if (!status.is_string() || trimmed(status.get<std::string>()) != "approved" ||
        !document.value("deleted_at", Json()).is_null()) {
        return;
    }
    withdrawDecision(document);
    storeRow(orgId, "documents", *documentId, nextRevision(), document);
}

void ServerStore::withdrawApprovalsPrinting(const std::string& orgId, const std::string& table,
                                            const std::string& id) {
    // The approver saw the PDF as it printed the row then. Which documents print it: as the PDF finds them
    // (the work-order customer when one is set, else the client; the owner; the machine; the company).
    const auto names = [&id](const Json& document, const char* column) {
        const Json value = document.value(column, Json());
        return value.is_string() && value.get<std::string>() == id;
    };
    std::vector<std::pair<std::string, Json>> printing;
    auto rows = db_->query(
        "SELECT id, data FROM rows WHERE org_id = ? AND table_name = 'documents' AND "
        "json_extract(data, '$.agreement_status') = 'approved'",
        {orgId});
    while (rows.step()) {
        Json document = Json::parse(rows.text(1), nullptr, false);
        if (!document.is_object() || !document.value("deleted_at", Json()).is_null()) {
            continue;
        }
        bool prints = false;
        if (table == "clients") {
            prints = names(document, "work_order_customer_id") || names(document, "work_order_owner_id") ||
                     (names(document, "client_id") && document.value("work_order_customer_id", Json()).is_null());
        } else if (table == "equipment") {
            prints = names(document, "equipment_id");
        } else if (table == "companies") {
            prints = names(document, "company_id");
        }
        if (prints) {
            printing.emplace_back(rows.text(0), std::move(document));
        }
    }
    for (auto& [documentId, document] : printing) {
        withdrawDecision(document);
        storeRow(orgId, "documents", documentId, nextRevision(), document);
    }
}

StoreAnswer ServerStore::pull(const Caller& caller, const Json& body) {
    std::lock_guard lock(mutex_);
    const Membership membership = requireOrganisation(caller);
    const auto cursorIt = body.find("cursor");
    std::int64_t cursor = 0;
    if (cursorIt != body.end() && !cursorIt->is_null()) {
        if (!cursorIt->is_number_integer() || !fitsInt64(*cursorIt)) {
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
    const bool seesAll = role_rules::seesAllDocuments(role_rules::roleOf(membership.role));
    auto rows = db_->query(
        "SELECT table_name, rev, data FROM rows WHERE org_id = ? AND rev > ? "
        "AND (family = 0 OR ? = 1 OR created_by_user_id = ? OR owner_user_id = ?) ORDER BY rev LIMIT ?",
        {*caller.orgId, cursor, std::int64_t{seesAll ? 1 : 0}, membership.userId, membership.userId, limit + 1});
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
    const bool seesAll = role_rules::seesAllDocuments(role_rules::roleOf(membership.role));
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
        // The decision before (a return's reason, an earlier approval's comment) gives way to the new
        // request, and its comment with it.
        withdrawDecision(*document);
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

namespace {

// A file whose modification time is at least this old is taken to hold still: a change of it would give
// it a newer time. A stamp taken of a younger file is not recorded.
constexpr time_t kStampSettledSeconds = 2;

// Syncs a folder, so that a file renamed into it is still there after a crash.
bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::filesystem::path ServerStore::blobPath(const std::string& hash) const {
    return dataDir_ / "blobs" / hash;
}

void ServerStore::removeBadBlobFile(const std::string& hash, std::uint64_t inode) {
    struct stat info {};
    if (::stat(blobPath(hash).c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_ino) == inode) {
        std::error_code ignored;
        std::filesystem::remove(blobPath(hash), ignored);
        db_->execute("DELETE FROM blob_stamps WHERE hash = ?", {hash});
    }
}

void ServerStore::removeUnfinishedUploads() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir_ / "blobs", error)) {
        if (entry.path().filename().string().rfind(".upload-", 0) == 0) {
            std::error_code ignored;
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

bool ServerStore::blobExists(const Caller& caller, const std::string& hash) {
    std::lock_guard lock(mutex_);
    requireOrganisation(caller);
    if (!isSha256Hex(hash)) {
        throw ApiError(400, "Not a SHA-256 hash");
    }
    const auto size =
        db_->scalarInteger("SELECT size FROM blobs WHERE org_id = ? AND hash = ?", {*caller.orgId, hash});
    struct stat info {};
    if (!size || ::stat(blobPath(hash).c_str(), &info) != 0) {
        return false;
    }
    // A file cut short (a full disk, a crash of the machine) is not the blob: the devices send it again.
    if (static_cast<std::int64_t>(info.st_size) != *size) {
        removeBadBlobFile(hash, static_cast<std::uint64_t>(info.st_ino));
        return false;
    }
    return true;
}

void ServerStore::recordBlobStamp(const std::string& hash, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return;
    }
    db_->execute(
        "INSERT INTO blob_stamps (hash, size, modified_ns, inode) VALUES (?, ?, ?, ?) ON CONFLICT(hash) DO "
        "UPDATE SET size = excluded.size, modified_ns = excluded.modified_ns, inode = excluded.inode",
        {hash, static_cast<std::int64_t>(info.st_size),
         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
         static_cast<std::int64_t>(info.st_ino)});
}

ServerStore::BlobFile ServerStore::openBlob(const Caller& caller, const std::string& hash) {
    if (!blobExists(caller, hash)) {
        throw ApiError(404, "Blob not found");
    }
    const int opened = ::open(blobPath(hash).c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        throw ApiError(404, "Blob not found");
    }
    auto fd = std::shared_ptr<const int>(new int(opened), [](const int* held) {
        ::close(*held);
        delete held;
    });
    struct stat info {};
    if (::fstat(*fd, &info) != 0) {
        throw ApiError(404, "Blob not found");
    }
    const std::int64_t modifiedNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    {
        std::lock_guard lock(mutex_);
        auto stamp = db_->query("SELECT size, modified_ns, inode FROM blob_stamps WHERE hash = ?", {hash});
        if (stamp.step() && stamp.integer(0) == static_cast<std::int64_t>(info.st_size) &&
            stamp.integer(1) == modifiedNs && stamp.integer(2) == static_cast<std::int64_t>(info.st_ino)) {
            return BlobFile{fd, static_cast<std::uint64_t>(info.st_size)};  // as it was when checked
        }
    }
    // Changed since it was checked, or never checked: its content is read and hashed first.
    const std::optional<std::string> actual = sha256HexOfFile(*fd);
    std::lock_guard lock(mutex_);
    if (actual != hash) {
        removeBadBlobFile(hash, static_cast<std::uint64_t>(info.st_ino));
        throw ApiError(404, "Blob not found");
    }
    struct stat after {};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (::fstat(*fd, &after) == 0 && after.st_mtim.tv_sec == info.st_mtim.tv_sec &&
        after.st_mtim.tv_nsec == info.st_mtim.tv_nsec && after.st_size == info.st_size &&
        info.st_mtim.tv_sec <= now.tv_sec - kStampSettledSeconds) {
        recordBlobStamp(hash, *fd);
    }
    return BlobFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

std::string ServerStore::readBlob(const Caller& caller, const std::string& hash) {
    const BlobFile file = openBlob(caller, hash);
    std::string bytes(static_cast<size_t>(file.size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(*file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ApiError(404, "Blob not found");
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

BlobUpload::BlobUpload(std::filesystem::path temporary)
    : path_(std::move(temporary)), hash_(std::make_unique<Sha256>()) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw ApiError(507, "The file could not be stored");
    }
}

BlobUpload::~BlobUpload() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!kept_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

void BlobUpload::write(const char* data, std::size_t size) {
    hash_->update(data, size);
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::write(fd_, data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ApiError(507, "The file could not be stored");
        }
        written += static_cast<std::size_t>(n);
    }
    size_ += size;
}

std::unique_ptr<BlobUpload> ServerStore::beginBlobUpload(const Caller& caller, const std::string& hash) {
    {
        std::lock_guard lock(mutex_);
        requireOrganisation(caller);
    }
    if (!isSha256Hex(hash)) {
        throw ApiError(400, "Not a SHA-256 hash");
    }
    return std::make_unique<BlobUpload>(dataDir_ / "blobs" / (".upload-" + randomHex(8)));
}

int ServerStore::putBlob(const Caller& caller, const std::string& hash, const std::string& bytes) {
    const std::unique_ptr<BlobUpload> upload = beginBlobUpload(caller, hash);
    upload->write(bytes.data(), bytes.size());
    return putBlob(caller, hash, *upload);
}

int ServerStore::putBlob(const Caller& caller, const std::string& hash, BlobUpload& upload) {
    {
        std::lock_guard lock(mutex_);
        requireOrganisation(caller);
    }
    if (!isSha256Hex(hash)) {
        throw ApiError(400, "Not a SHA-256 hash");
    }
    if (upload.hash_->hexDigest() != hash) {
        throw ApiError(422, "The content does not match its hash");
    }
    const std::filesystem::path target = blobPath(hash);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != upload.size()) {
        // Synced and renamed: a reader never sees half a file, and an answered upload is on disk. The
        // modification time is set a little into the past, to a whole second: any later change of the file
        // on disk, even within the same tick of the file system's clock, gives it another one, so that its
        // recorded stamp no longer matches.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - kStampSettledSeconds, 0}};
        bool ok = ::futimens(upload.fd_, times) == 0;
        ok = ok && ::fsync(upload.fd_) == 0;
        ok = ::close(upload.fd_) == 0 && ok;
        upload.fd_ = -1;
        if (!ok) {
            throw ApiError(507, "The file could not be stored");
        }
        {
            std::lock_guard lock(mutex_);
            std::filesystem::rename(upload.path_, target);
            upload.kept_ = true;
            // Checked above: the file as it now lies is the blob's content.
            const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                recordBlobStamp(hash, fd);
                ::close(fd);
            }
        }
        if (!syncFolder(dataDir_ / "blobs")) {
            throw ApiError(507, "The file could not be stored");
        }
    }
    std::lock_guard lock(mutex_);
    db_->execute("INSERT OR IGNORE INTO blobs (org_id, hash, size, created_at) VALUES (?, ?, ?, ?)",
                 {*caller.orgId, hash, static_cast<std::int64_t>(upload.size()), nowText()});
    return db_->changes() > 0 ? 201 : 200;
}

}  // namespace tobrin::server
