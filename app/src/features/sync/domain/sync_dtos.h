#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/json/json_text.h"

namespace tobrin {

// The records that travel between the device and the sync server as JSON. Readers (`fromJson`) take a
// decoded object and fail with FormatError naming the record and key when a required key is missing or a
// value has another type (validated-only keys included); keys they do not know are ignored. Ints are JSON
// integers within 64 bits: 12.0 is not one. Row maps (`data`, `serverRow`) are flat: a nested object or
// list in them is a format error.

// One changed row of the outbox, as sent by a push.
struct PushEvent {
    QString table;
    QString id;
    QString operation;  // "upsert" or "delete"
    std::optional<qint64> baseRev;
    Json data = Json::object();  // every column of the row with its stored value

    // {"table", "id", "operation", "base_rev", "data"} in this order.
    Json toJson() const;
};

struct PushResult {
    QString table;
    QString id;
    QString status;  // "conflict" when the server kept its own version; anything else: accepted
    qint64 serverRev = 0;
    std::optional<Json> serverRow;
    std::optional<QString> serverDocumentNumber;

    bool isConflict() const { return status == QLatin1String("conflict"); }
    static PushResult fromJson(const Json& json);
};

struct PushResponse {
    QList<PushResult> results;
    static PushResponse fromJson(const Json& json);
};

struct PullChange {
    QString table;
    qint64 serverRev = 0;
    Json data = Json::object();
    static PullChange fromJson(const Json& json);
};

struct PullResponse {
    QList<PullChange> changes;
    qint64 nextCursor = 0;
    bool hasMore = false;
    static PullResponse fromJson(const Json& json);
};

// One company (a server organisation) the account belongs to.
struct CompanySummary {
    QString orgId;
    QString name;
    std::optional<QString> inn;
    std::optional<QString> address;
    std::optional<QString> phone;
    std::optional<QString> email;
    std::optional<QString> website;
    std::optional<QString> brandPrimaryColor;
    std::optional<QString> brandAccentColor;
    std::optional<QString> logoContentHash;
    bool isAdmin = false;
    bool isManager = false;
    static CompanySummary fromJson(const Json& json);
};

// A request to join a company that waits for approval.
struct PendingMembership {
    QString name;
    QString roleLabel;
    static PendingMembership fromJson(const Json& json);
};

struct AuthSession {
    QString accessToken;
    std::optional<QString> userId;
    std::optional<QString> orgId;
    std::optional<QString> deviceId;
    bool mustChangePassword = false;
    QList<CompanySummary> companies;
    QList<PendingMembership> pending;
    // The server's sign-in cookie for this device ("name=value"), when a sign-in's answer set one: sent
    // with the account's next sign-ins, it keeps strangers' wrong passwords from locking this device out.
    QString deviceCookie;

    // A session without a user or an organisation has no company selected.
    bool hasCompany() const { return userId.has_value() && orgId.has_value(); }
    static AuthSession fromJson(const Json& json);
};

struct AccountInfo {
    bool mustChangePassword = false;
    QList<CompanySummary> companies;
    QList<PendingMembership> pending;
    static AccountInfo fromJson(const Json& json);
};

struct SignupResponse {
    std::optional<QString> tempPassword;
    static SignupResponse fromJson(const Json& json);
};

struct PendingReviewDocument {
    QString id;
    QString documentType;
    QString number;
    std::optional<QString> updatedAt;
    static PendingReviewDocument fromJson(const Json& json);
};

// Small results of single operations.
struct CompanyCreation {
    std::optional<QString> accountId;
    QString orgId;
    QString userId;
};

struct OrganizationRegistration {
    QString orgId;
    QString userId;
};

struct ApprovalRequest {
    std::optional<QString> notifiedEmail;
    QString status;
};

struct AddedCompany {
    QList<CompanySummary> companies;
    QString orgId;
};

// Reading helpers shared with the API client; `record` names the reader in failure texts.
namespace wire {
const Json& object(const Json& json, const char* record);
QString requiredText(const Json& object, const char* key, const char* record);
std::optional<QString> optionalText(const Json& object, const char* key, const char* record);
qint64 requiredInt(const Json& object, const char* key, const char* record);
bool optionalBool(const Json& object, const char* key, const char* record);
// A flat row: an object whose values are text, numbers, booleans or null.
Json row(const Json& value, const char* key, const char* record);
}  // namespace wire

}  // namespace tobrin
