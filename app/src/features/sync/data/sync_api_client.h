#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_error.h"
#include "core/json/json_text.h"
#include "features/sync/domain/sync_dtos.h"
#include "platform/http/http_client.h"

namespace tobrin {

// An answer of the sync server outside the statuses its operation accepts. Its text is
// "SyncApiException(" + status + "): " + body.
class SyncApiException : public AppError {
  public:
    SyncApiException(int statusCode, const QString& body);

    int statusCode() const { return statusCode_; }
    const QString& body() const { return body_; }

  private:
    int statusCode_;
    QString body_;
};

// An answer of the sync server longer than this device takes (SyncAnswerLimits): nothing past the limit was
// read. Its text names the request and the limit, for the log; screens say it in the interface language.
class SyncAnswerTooLarge : public FormatError {
  public:
    using FormatError::FormatError;
};

// How long an answer of the sync server may be: a JSON answer (and a file held in memory) is read whole
// and so bounded by `json`; a file streamed to disk by `blob` (and by the length the answer declares).
struct SyncAnswerLimits {
    qint64 json = qint64{64} << 20;
    qint64 blob = qint64{256} << 20;  // the largest file the server takes
};

// The time-outs of the sync API: every GET, POST and HEAD, the blob upload, and how long a blob transfer
// may go without moving a byte. Injectable so that tests can use short ones.
struct SyncApiTimeouts {
    std::chrono::milliseconds request{90000};
    std::chrono::milliseconds blob{180000};
    std::chrono::milliseconds blobStall{30000};
};

// The only speaker of the sync server's API. Blocking: call it off the UI thread. Each call builds its URL
// from the base URL and the path (an id or hash is one percent-encoded segment), adds the JSON and bearer
// headers and applies its time-out. Answers outside the accepted statuses throw SyncApiException; a 2xx
// body that is not a JSON object, or a record that does not read, throws FormatError; an answer longer
// than its limit (SyncAnswerLimits) throws SyncAnswerTooLarge as soon as that is seen; TimeoutError and
// TransportError come from the HTTP client unchanged. The token never appears in a failure's text.
class SyncApiClient {
  public:
    explicit SyncApiClient(const QString& baseUrl, std::optional<QString> token = std::nullopt,
                           SyncApiTimeouts timeouts = {}, std::shared_ptr<std::atomic_bool> abortFlag = {});

    const QString& baseUrl() const { return baseUrl_; }
    const std::optional<QString>& token() const { return token_; }
    void setToken(std::optional<QString> token) { token_ = std::move(token); }
    const SyncApiTimeouts& timeouts() const { return timeouts_; }
    void setAnswerLimits(SyncAnswerLimits limits) { limits_ = limits; }
    const SyncAnswerLimits& answerLimits() const { return limits_; }

    // Accounts.
    SignupResponse signup(const QString& email) const;
    // `deviceCookie`: what an earlier sign-in of this account set (AuthSession::deviceCookie), if any.
    AuthSession login(const QString& email, const QString& password, const QString& deviceCookie = {}) const;
    OrganizationRegistration registerOrganization(const QString& bootstrapToken, const QString& email,
                                                  const QString& orgName, const QString& password) const;
    AuthSession registerDevice(const QString& name) const;
    AuthSession selectCompany(const QString& orgId) const;
    AccountInfo accountInfo() const;
    AccountInfo changePassword(const QString& newPassword) const;
    AuthSession joinByInn(const QString& inn) const;
    AuthSession joinByInvite(const QString& code) const;

    // Companies.
    CompanyCreation createCompany(const std::optional<QString>& contactEmail,
                                  const std::optional<QString>& contactPhone,
                                  const std::optional<QString>& inn, const QString& name) const;
    CompanySummary updateCompanyProfile(const Json& fields) const;
    std::optional<QString> setCompanyLogo(const QString& contentHash) const;
    void clearCompanyLogo() const;

    // Document review.
    ApprovalRequest sendForApproval(const QString& documentId) const;
    QList<PendingReviewDocument> pendingReview() const;
    QString decideReview(const QString& documentId, bool approve,
                         const std::optional<QString>& comment) const;

    // Rows.
    PushResponse push(const std::vector<PushEvent>& events) const;
    PullResponse pull(qint64 cursor) const;
    QStringList ownedDocumentIds() const;

    // Blobs.
    bool blobExists(const QString& hash) const;
    QByteArray getBlob(const QString& hash) const;
    // The same request, the blob's bytes handed to `write` piece by piece as they arrive, never held
    // whole; a false answer ends the transfer with TransportError. Safe to call from several threads.
    void getBlobInto(const QString& hash, std::function<bool(const char* data, qint64 size)> write) const;
    void putBlob(const QString& hash, const QByteArray& bytes) const;

    // The URL of `path` (which starts with "/"): the base URL and the path, parsed strictly; FormatError
    // when it does not parse. `segment` percent-encodes one path segment ("/", "?", "#", "." included).
    QUrl endpoint(const QString& path) const;
    static QString segment(const QString& value);

  private:
    enum class Headers { json, plain, upload };

    HttpResponse send(const QByteArray& method, const QString& path, Headers headers, const QByteArray& body,
                      std::chrono::milliseconds timeout, std::chrono::milliseconds stall = {},
                      std::function<bool(const char*, qint64)> bodyWriter = {},
                      std::vector<std::pair<QByteArray, QByteArray>> extraHeaders = {}) const;
    Json get(const QString& path, bool json = true) const;
    Json post(const QString& path, const Json& body) const;
    Json postEmpty(const QString& path) const;
    static Json decode(const HttpResponse& response);

    QString baseUrl_;
    HttpClient client_;
    SyncApiTimeouts timeouts_;
    SyncAnswerLimits limits_;
    std::optional<QString> token_;
};

}  // namespace tobrin
