#pragma once

#include <QString>

#include <exception>
#include <optional>

#include "core/app_error.h"

namespace tobrin {

class AppLocalizations;
class SyncApiException;

// The temporary password must be changed before this account can synchronise.
class SyncMustChangePassword : public AppError {
  public:
    SyncMustChangePassword() : AppError("Change the temporary password first") {}
};

// The server holds a company with the INN of the company the device tried to make its organisation:
// another one cannot be made with it. The text is the localised syncCompanyInnTaken.
class CompanyInnTaken : public AppError {
  public:
    // The setting (app_settings) that keeps the INN (normalised) the server refused so: the device then
    // tells the user how to join that company. A session with an organisation removes it.
    static constexpr const char* kNoteKey = "sync_company_inn_taken";

    explicit CompanyInnTaken(QString inn);
    // The INN that is taken, normalised.
    const QString& inn() const { return inn_; }

  private:
    QString inn_;
};

// Whether the server refused a new company because its INN is taken (409 naming the INN).
bool isInnTaken(const SyncApiException& error);

// Whether `failure` is a CompanyInnTaken.
bool isCompanyInnTaken(const std::exception_ptr& failure);
// The text of `key` with the company `name` ({name}) and the titles of the join screen's two ways into a
// company that exists ({invite}, {byInn}): what helps when the INN is taken.
QString companyInnTakenText(const AppLocalizations& l10n, const QString& key, const QString& name);

// The server's message in an error body: its "detail" text, or the "msg" of the first element of a
// "detail" list; otherwise the body without surrounding white space, or none when that is empty.
std::optional<QString> syncApiDetailText(const QString& body);

// The Russian text the screens show for a failed sync API call.
QString syncApiErrorMessage(const SyncApiException& error);

}  // namespace tobrin
