#pragma once

#include <QString>

#include <optional>

namespace tobrin {

class ErrorLogQueue;
class UserFriendlyErrorService;

// What a screen uses when its own work fails: the failure goes into the error log as a "ui" entry with
// the screen's action and screen names, and a full disk is always reported with the same message.
// Neither call ever throws or waits for the database: the entry is queued (ErrorLogQueue) and written in
// order on the queue's thread; a failing error-log write is dropped without a second report.
//   const QString key = errorReporting.reportSaveError(errorText(e), {}, "save", "signatureSaveError",
//                                                      "signature_pad");
//   snackBar.show(tr(key));
class ErrorReporting {
public:
    // `errorLog` may be null (no log yet): the entry is then skipped.
    ErrorReporting(ErrorLogQueue* errorLog, const UserFriendlyErrorService& messages);

    // Queues the entry (level "error", category "ui"); every failure is swallowed.
    void logError(const QString& error, const std::optional<QString>& stackTrace, const QString& action,
                  const QString& screen) const noexcept;
    // Logs the error and returns "not_enough_storage" for a full disk, otherwise `fallbackKey`.
    QString reportSaveError(const QString& error, const std::optional<QString>& stackTrace, const QString& action,
                            const QString& fallbackKey, const QString& screen) const noexcept;

private:
    ErrorLogQueue* errorLog_;
    const UserFriendlyErrorService& messages_;
};

}  // namespace tobrin
