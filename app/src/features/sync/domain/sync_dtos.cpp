/*
 * Turns JSON answers into typed records and a push event into JSON. Each fromJson first makes sure
 * it has an object, then reads its keys through the wire helpers, which check a value's JSON type
 * before converting it and throw FormatError naming the record and the key. Nested records go
 * through recordList, which calls their own fromJson, so one bad element fails the whole answer
 * and no half-read record reaches the caller. Some keys are checked for type and then dropped.
 */
#include "features/sync/domain/sync_dtos.h"

#include <limits>

#include "core/app_error.h"

namespace tobrin {

namespace {

// Gives texts such as: PullChange: "data" must be an object. Callers rely on it not returning:
// they dereference the iterator or pointer right after the check, with no else branch.
[[noreturn]] void typeError(const char* record, const char* key, const char* expected) {
    throw FormatError(QStringLiteral("%1: \"%2\" must be %3")
                          .arg(QLatin1String(record), QLatin1String(key), QLatin1String(expected)));
}

// The value at `key`, or nullptr when the key is absent or null.
const Json* present(const Json& object, const char* key) {
    // The pointer returned points into `object`, so it is good only while that object lives
    // unchanged.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// The value must already be known to be a string: get_ref throws the JSON library's own error on
// another type, not FormatError.
QString textOf(const Json& value) {
    const std::string& text = value.get_ref<const std::string&>();
    // An empty text stays a text (not a null QString).
    return text.empty() ? QStringLiteral("") : QString::fromStdString(text);
}

// True when the number is an integer that fits qint64: 9223372036854775807 passes,
// 9223372036854775808 does not, nor does 1.0, which is held as a float.
bool isInt64(const Json& value) {
    // The unsigned case goes first because is_number_integer is true for unsigned values too and
    // would let those past the qint64 range through.
    if (value.is_number_unsigned()) {
        return value.get<Json::number_unsigned_t>() <=
               static_cast<Json::number_unsigned_t>(std::numeric_limits<qint64>::max());
    }
    return value.is_number_integer();
}

// Reads the array at `key` in its order, for any Record with a static fromJson. An absent or null
// key gives an empty list unless `required`; a value of another type throws either way.
template <typename Record>
QList<Record> recordList(const Json& object, const char* key, const char* record, bool required) {
    QList<Record> list;
    const Json* value = present(object, key);
    if (value == nullptr) {
        if (required) {
            typeError(record, key, "a list");
        }
        return list;
    }
    if (!value->is_array()) {
        typeError(record, key, "a list");
    }
    list.reserve(static_cast<qsizetype>(value->size()));
    for (const Json& element : *value) {
        list.append(Record::fromJson(element));
    }
    return list;
}

// Called only for the throw: a value of the wrong type refuses the record even though nothing
// keeps it.
void validateOptionalText(const Json& object, const char* key, const char* record) {
    (void)wire::optionalText(object, key, record);
}

void validateOptionalBool(const Json& object, const char* key, const char* record) {
    (void)wire::optionalBool(object, key, record);
}

}  // namespace

namespace wire {

// Without this check an array or a number would look like an object lacking every key, and a
// record with only optional keys would read as empty instead of failing.
const Json& object(const Json& json, const char* record) {
    if (!json.is_object()) {
        throw FormatError(QStringLiteral("%1: expected a JSON object").arg(QLatin1String(record)));
    }
    return json;
}

// Null is refused like a missing key, as it is no string; an empty text passes.
QString requiredText(const Json& object, const char* key, const char* record) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        typeError(record, key, "a text");
    }
    return textOf(*it);
}

// Keeps two cases apart: absent or null gives nullopt, while "" gives a text that is empty.
std::optional<QString> optionalText(const Json& object, const char* key, const char* record) {
    const Json* value = present(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(record, key, "a text or null");
    }
    return textOf(*value);
}

// The range check comes before get, which would otherwise convert a float or a too large number
// without an error.
qint64 requiredInt(const Json& object, const char* key, const char* record) {
    const auto it = object.find(key);
    if (it == object.end() || !isInt64(*it)) {
        typeError(record, key, "an integer");
    }
    return it->get<qint64>();
}

// Absent and null both read as false, so a caller cannot tell them from a false that was sent. 0
// and 1 are refused.
bool optionalBool(const Json& object, const char* key, const char* record) {
    const Json* value = present(object, key);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        typeError(record, key, "a boolean or null");
    }
    return value->get<bool>();
}

// Accepts a flat object only: each cell is null, a boolean, a number or a text. An object with no
// columns passes.
Json row(const Json& value, const char* key, const char* record) {
    if (!value.is_object()) {
        typeError(record, key, "an object");
    }
    for (const auto& [column, cell] : value.items()) {
        if (cell.is_object() || cell.is_array() || cell.is_binary()) {
            throw FormatError(
                QStringLiteral("%1: column \"%2\" of \"%3\" holds a nested value")
                    .arg(QLatin1String(record), QString::fromStdString(column), QLatin1String(key)));
        }
        // Only unsigned cells can exceed qint64 here; signed ones fit already and floats are left
        // as they are.
        if (cell.is_number_unsigned() && !isInt64(cell)) {
            throw FormatError(
                QStringLiteral("%1: column \"%2\" of \"%3\" holds an integer past 64 bits")
                    .arg(QLatin1String(record), QString::fromStdString(column), QLatin1String(key)));
        }
    }
    return value;  // a copy
}

}  // namespace wire

Json PushEvent::toJson() const {
    Json json = Json::object();
    json["table"] = table.toStdString();
    json["id"] = id.toStdString();
    json["operation"] = operation.toStdString();
    // The key is written even without a base revision, then as null; a revision of 0 still goes
    // out as 0.
    json["base_rev"] = baseRev ? Json(*baseRev) : Json();
    json["data"] = data;
    return json;
}

PushResult PushResult::fromJson(const Json& json) {
    static const char* record = "PushResult";
    wire::object(json, record);
    PushResult result;
    result.table = wire::requiredText(json, "table", record);
    result.id = wire::requiredText(json, "id", record);
    result.status = wire::requiredText(json, "status", record);
    result.serverRev = wire::requiredInt(json, "server_rev", record);
    // An absent or null row leaves serverRow unset; anything else must pass the checks of
    // wire::row.
    if (const Json* row = present(json, "server_row")) {
        result.serverRow = wire::row(*row, "server_row", record);
    }
    result.serverDocumentNumber = wire::optionalText(json, "server_document_number", record);
    return result;
}

PushResponse PushResponse::fromJson(const Json& json) {
    wire::object(json, "PushResponse");
    // The list must be there, though it may be empty: {"results": []} is a valid answer, {} is
    // not.
    return {recordList<PushResult>(json, "results", "PushResponse", true)};
}

PullChange PullChange::fromJson(const Json& json) {
    static const char* record = "PullChange";
    wire::object(json, record);
    PullChange change;
    change.table = wire::requiredText(json, "table", record);
    change.serverRev = wire::requiredInt(json, "server_rev", record);
    // Only absence is caught here; a null goes on to wire::row, which refuses it with the same
    // message.
    const auto data = json.find("data");
    if (data == json.end()) {
        typeError(record, "data", "an object");
    }
    change.data = wire::row(*data, "data", record);
    return change;
}

PullResponse PullResponse::fromJson(const Json& json) {
    static const char* record = "PullResponse";
    wire::object(json, record);
    PullResponse response;
    response.changes = recordList<PullChange>(json, "changes", record, true);
    response.nextCursor = wire::requiredInt(json, "next_cursor", record);
    // Not read with wire::optionalBool, since that would turn a missing or null key into false,
    // the same as an answer saying there is nothing more.
    const auto hasMore = json.find("has_more");
    if (hasMore == json.end() || !hasMore->is_boolean()) {
        typeError(record, "has_more", "a boolean");
    }
    response.hasMore = hasMore->get<bool>();
    return response;
}

CompanySummary CompanySummary::fromJson(const Json& json) {
    static const char* record = "CompanySummary";
    wire::object(json, record);
    CompanySummary company;
    company.orgId = wire::requiredText(json, "org_id", record);
    company.name = wire::requiredText(json, "name", record);
    company.inn = wire::optionalText(json, "inn", record);
    // Both flags become false when the key is missing, so neither role is assumed without being
    // sent.
    company.isAdmin = wire::optionalBool(json, "is_admin", record);
    company.isManager = wire::optionalBool(json, "is_manager", record);
    validateOptionalText(json, "role", record);
    validateOptionalText(json, "role_label", record);
    validateOptionalText(json, "fns_status", record);
    company.address = wire::optionalText(json, "address", record);
    company.phone = wire::optionalText(json, "phone", record);
    company.email = wire::optionalText(json, "email", record);
    company.website = wire::optionalText(json, "website", record);
    company.brandPrimaryColor = wire::optionalText(json, "brand_primary_color", record);
    company.brandAccentColor = wire::optionalText(json, "brand_accent_color", record);
    validateOptionalBool(json, "has_logo", record);
    company.logoContentHash = wire::optionalText(json, "logo_content_hash", record);
    return company;
}

PendingMembership PendingMembership::fromJson(const Json& json) {
    static const char* record = "PendingMembership";
    wire::object(json, record);
    PendingMembership membership;
    (void)wire::requiredText(json, "org_id", record);
    membership.name = wire::requiredText(json, "name", record);
    validateOptionalText(json, "role", record);
    // A missing label becomes an empty text, indistinguishable from one sent empty.
    membership.roleLabel = wire::optionalText(json, "role_label", record).value_or(QStringLiteral(""));
    return membership;
}

AuthSession AuthSession::fromJson(const Json& json) {
    static const char* record = "AuthSession";
    wire::object(json, record);
    AuthSession session;
    // The only key a session cannot do without; a missing company or pending list just reads as
    // empty.
    session.accessToken = wire::requiredText(json, "access_token", record);
    session.userId = wire::optionalText(json, "user_id", record);
    session.orgId = wire::optionalText(json, "org_id", record);
    validateOptionalText(json, "account_id", record);
    session.deviceId = wire::optionalText(json, "device_id", record);
    session.mustChangePassword = wire::optionalBool(json, "must_change_password", record);
    session.companies = recordList<CompanySummary>(json, "companies", record, false);
    session.pending = recordList<PendingMembership>(json, "pending", record, false);
    return session;
}

AccountInfo AccountInfo::fromJson(const Json& json) {
    static const char* record = "AccountInfo";
    wire::object(json, record);
    AccountInfo info;
    (void)wire::requiredText(json, "account_id", record);
    (void)wire::requiredText(json, "email", record);
    // Checked for type alone, so an unverified address does not show in the record; account_id and
    // email above must be present but are dropped too.
    validateOptionalBool(json, "email_verified", record);
    info.mustChangePassword = wire::optionalBool(json, "must_change_password", record);
    info.companies = recordList<CompanySummary>(json, "companies", record, false);
    info.pending = recordList<PendingMembership>(json, "pending", record, false);
    return info;
}

SignupResponse SignupResponse::fromJson(const Json& json) {
    static const char* record = "SignupResponse";
    wire::object(json, record);
    SignupResponse response;
    (void)wire::requiredText(json, "account_id", record);
    // Stays nullopt when no password was sent, which differs from an empty one.
    response.tempPassword = wire::optionalText(json, "temp_password", record);
    validateOptionalBool(json, "email_sent", record);
    return response;
}

PendingReviewDocument PendingReviewDocument::fromJson(const Json& json) {
    static const char* record = "PendingReviewDocument";
    wire::object(json, record);
    PendingReviewDocument document;
    document.id = wire::requiredText(json, "id", record);
    // Type and number fall back to an empty text, while updatedAt below keeps the difference
    // between missing and empty.
    document.documentType = wire::optionalText(json, "document_type", record).value_or(QStringLiteral(""));
    document.number = wire::optionalText(json, "number", record).value_or(QStringLiteral(""));
    document.updatedAt = wire::optionalText(json, "updated_at", record);
    return document;
}

}  // namespace tobrin
