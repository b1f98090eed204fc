#pragma once

#include <QString>

#include <optional>

#include "core/app_error.h"

namespace tobrin {

class SyncApiException;

// The temporary password must be changed before this account can synchronise.
class SyncMustChangePassword : public AppError {
  public:
    SyncMustChangePassword() : AppError("Change the temporary password first") {}
};

// The server's message in an error body: its "detail" text, or the "msg" of the first element of a
// "detail" list; otherwise the body without surrounding white space, or none when that is empty.
std::optional<QString> syncApiDetailText(const QString& body);

// The Russian text the screens show for a failed sync API call.
QString syncApiErrorMessage(const SyncApiException& error);

}  // namespace tobrin
