#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tobrin::server {

using Json = nlohmann::ordered_json;

class ServerDatabase;
class Sha256;

// A refusal that the HTTP layer answers as {"detail": detail} with the status.
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
    int status() const { return status_; }
    std::string detail() const { return what(); }

  private:
    int status_;
};

// The signed-in side of a request, from its bearer token.
struct Caller {
    std::string accountId;
    std::string email;
    std::optional<std::string> orgId;
    std::optional<std::string> deviceId;
    bool mustChangePassword = false;
    std::string sessionHash;  // SHA-256 of the bearer token

    // Who pushed: the device when the token is bound to one, else the session itself.
    std::string writer() const { return deviceId ? "device:" + *deviceId : "session:" + sessionHash; }
};

// An answer of the store: a status (200 or 201) and a JSON object, or the object already written as text
// (a pull page splices the stored row texts in without parsing them again).
struct StoreAnswer {
    int status = 200;
    Json body;
    std::optional<std::string> text;
};

// A blob's bytes as they arrive: written to a new temporary file of the blobs folder and hashed on the
// way, so that no upload is held in memory. The file goes with the upload unless the store kept it.
class BlobUpload {
  public:
    explicit BlobUpload(std::filesystem::path temporary);  // ApiError 507 when the file cannot be made
    ~BlobUpload();
    BlobUpload(const BlobUpload&) = delete;
    BlobUpload& operator=(const BlobUpload&) = delete;

    void write(const char* data, std::size_t size);  // ApiError 507 when the disk refuses
    std::uint64_t size() const { return size_; }

  private:
    friend class ServerStore;
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::unique_ptr<Sha256> hash_;
    bool kept_ = false;
};

// Everything the sync server keeps, in DIR/server.sqlite (WAL) and the blob files in DIR/blobs/<hash>:
// accounts with salted PBKDF2 passwords, organisations and memberships, sessions kept as SHA-256 of their
// token, the rows of each organisation under one revision counter, blobs, one-time codes. Every call is
// serialised by one mutex (password hashing and blob file work run outside it); refusals throw ApiError.
class ServerStore {
  public:
    static constexpr int kMaxPushEvents = 25;
    static constexpr int kMaxPullLimit = 500;

    ServerStore(const std::filesystem::path& dataDir, int passwordIterations);
    ~ServerStore();

    // Accounts and sessions.
    Caller authenticate(const std::string& bearerToken);
    StoreAnswer signup(const Json& body);
    StoreAnswer login(const Json& body);
    StoreAnswer registerOrganisation(const Json& body);
    StoreAnswer registerDevice(const Caller& caller, const Json& body);
    StoreAnswer selectCompany(const Caller& caller, const Json& body);
    StoreAnswer accountInfo(const Caller& caller);
    StoreAnswer changePassword(const Caller& caller, const Json& body);
    StoreAnswer joinByInn(const Caller& caller, const Json& body);
    StoreAnswer joinByInvite(const Caller& caller, const Json& body);

    // Organisations.
    StoreAnswer createCompany(const Caller& caller, const Json& body);
    StoreAnswer updateCompanyProfile(const Caller& caller, const Json& body);
    StoreAnswer setCompanyLogo(const Caller& caller, const Json& body);
    StoreAnswer clearCompanyLogo(const Caller& caller);

    // Review.
    StoreAnswer sendForApproval(const Caller& caller, const std::string& documentId);
    StoreAnswer pendingReview(const Caller& caller);
    StoreAnswer decideReview(const Caller& caller, const std::string& documentId, const Json& body);

    // Rows.
    StoreAnswer push(const Caller& caller, const Json& body);
    StoreAnswer pull(const Caller& caller, const Json& body);
    StoreAnswer ownedDocumentIds(const Caller& caller);

    // Blobs of the caller's organisation; `hash` must be 64 lowercase hexadecimal characters (400). A stored
    // file whose size (asked) or content (read) no longer matches is removed and counts as missing.
    //
    // A file's content is checked when it is stored, and the file's stamp (size, modification time, inode)
    // is recorded then; a file whose stamp is still the recorded one is served without being read first.
    // Any other file (changed on disk since, or stored before stamps were recorded) is hashed before it is
    // served, and its stamp recorded once it has settled.
    bool blobExists(const Caller& caller, const std::string& hash);
    // The stored file of a blob, open for reading; 404 when missing or damaged.
    struct BlobFile {
        std::shared_ptr<const int> fd;  // closed when the last holder lets go
        std::uint64_t size = 0;
    };
    BlobFile openBlob(const Caller& caller, const std::string& hash);
    std::string readBlob(const Caller& caller, const std::string& hash);  // openBlob, read whole
    int putBlob(const Caller& caller, const std::string& hash,
                const std::string& bytes);  // 201 new, 200 known
    // An upload of `hash` into the caller's organisation, checked before any byte is taken (401, 403, 400);
    // then putBlob with it once every byte has arrived: 422 when they do not hash to `hash`.
    std::unique_ptr<BlobUpload> beginBlobUpload(const Caller& caller, const std::string& hash);
    int putBlob(const Caller& caller, const std::string& hash, BlobUpload& upload);
    // Removes the temporary files of uploads that a crash interrupted; only while nothing else serves the
    // folder.
    void removeUnfinishedUploads();

    // What a person does at the console.
    std::string createRegistrationCode();
    // The organisation by id, INN or exact name; throws ApiError 404 when there is none.
    std::string createInvite(const std::string& organisation, bool manager);
    void approveMembership(const std::string& email, const std::string& organisation);
    std::string listing();

  private:
    struct Membership {
        std::string userId;
        std::string role;
    };

    // Both hash (tens of milliseconds): called outside the mutex.
    std::string passwordRecord(const std::string& password) const;
    bool passwordMatches(const std::string& password, const std::string& record) const;
    std::string issueToken(const std::string& accountId, const std::optional<std::string>& orgId,
                           const std::optional<std::string>& deviceId);
    Json sessionAnswer(const std::string& token, const std::string& accountId,
                       const std::optional<std::string>& orgId, const std::optional<std::string>& deviceId);
    Json companies(const std::string& accountId);
    Json pendingMemberships(const std::string& accountId);
    Json companySummary(const std::string& orgId, const std::string& role);
    std::optional<Membership> activeMembership(const std::string& accountId, const std::string& orgId);
    Membership requireOrganisation(const Caller& caller);
    Membership requireAdmin(const Caller& caller);
    std::optional<std::string> lastOrganisation(const std::string& accountId);
    std::string findOrganisation(const std::string& reference);
    std::string createAccount(const std::string& email, const std::string& passwordRecord, bool mustChange);
    std::string addMembership(const std::string& accountId, const std::string& orgId, const std::string& role,
                              const std::string& status);
    std::int64_t nextRevision();
    std::string nextDocumentNumber(const std::string& orgId, const std::string& documentType, int year);
    std::optional<Json> visibleRow(const Caller& caller, const Membership& membership,
                                   const std::string& table, const std::string& id, std::int64_t* rev);
    // The document a row of the document family belongs to (a photo's marks through their photo).
    std::optional<std::string> ownerDocumentOf(const std::string& orgId, const std::string& table,
                                               const Json& data);
    // Whether the document `data` (a row of `table`) belongs to is held here and is `userId`'s (a row that
    // names no document at all passes).
    bool inOwnDocument(const std::string& orgId, const std::string& table, const Json& data,
                       const std::string& userId);
    // The first column of `data` (a row of `table`) that names a row it may not: one held only by another
    // organisation, or (a photo's defect or stage) one of another document. None when all are fine.
    std::optional<std::string> wrongReferenceOf(const std::string& orgId, const std::string& table,
                                                const Json& data);
    // A deleted row of `table` lives again: the rows deleted with it (at `deletedAt`) live again, each with a
    // new revision, and what went with those; a photo whose defect or stage stays deleted stays deleted. The
    // rows of a document only with `documentRows` (otherwise the device that brought the document back sends
    // them).
    void reviveRowsTakenWith(const std::string& orgId, const std::string& table, const std::string& id,
                             const Json& deletedAt, int depth = 0, bool documentRows = false);
    // A deleted row lives again, with a new revision and the rows deleted with it; nothing for a live row.
    void reviveRow(const std::string& orgId, const std::string& table, const std::string& id);
    // True for a photo whose defect or stage is deleted: it stays deleted with that row.
    bool photoOfDeletedHolder(const std::string& orgId, const std::string& table, const Json& data);
    // A push `event` of a live version of a row held deleted (`current`), made on a version from before the
    // deletion: when it was made after every deletion that took the row (its own, its photo's, its defect's
    // or stage's, its document's), by the rule the devices decide by, those rows live again with what was
    // deleted with them, and the row's new revision and version are returned; none when a deletion stands.
    std::optional<std::pair<std::int64_t, Json>> undoDeletionForLaterChange(const std::string& orgId,
                                                                            const std::string& table,
                                                                            const std::string& id,
                                                                            const Json& current,
                                                                            const Json& event);
    // Takes the review's approval away from the document of a changed printed row.
    void withdrawApproval(const std::string& orgId, const std::string& table, const Json& data);
    // The approvals of the documents whose PDF prints directory row `id` of `table`, taken away.
    void withdrawApprovalsPrinting(const std::string& orgId, const std::string& table, const std::string& id);
    // The author of the document a row of the document family belongs to (its own author when no document
    // of it is held).
    std::optional<std::string> ownerOfRow(const std::string& orgId, const std::string& table, const Json& data,
                                          const std::optional<std::string>& author);
    // `pusher` and `pushedBaseRev`: the writer and the base revision of the push that made this version;
    // none for a version the server made itself.
    void storeRow(const std::string& orgId, const std::string& table, const std::string& id, std::int64_t rev,
                  const Json& data, const std::optional<std::string>& pusher = std::nullopt,
                  std::optional<std::int64_t> pushedBaseRev = std::nullopt);
    // The author of a document-family row that a push brings to the server for the first time: the row's
    // own author when that is the pusher, or a member of the organisation whose row an administrator or a
    // manager carries (received from a colleague's device); otherwise the pusher.
    std::string authorOfNewRow(const std::string& orgId, const Membership& pusher, const Json& data);
    std::filesystem::path blobPath(const std::string& hash) const;
    // Removes the stored file of `hash` when it is still the file (inode) found not to match; a fresh upload
    // may have replaced it meanwhile. Called under the mutex.
    void removeBadBlobFile(const std::string& hash, std::uint64_t inode);
    // Records the stamp of the blob file open as `fd` as that of a file whose content is `hash`.
    void recordBlobStamp(const std::string& hash, int fd);

    std::filesystem::path dataDir_;
    int passwordIterations_;
    std::mutex mutex_;
    std::unique_ptr<ServerDatabase> db_;
};

}  // namespace tobrin::server
