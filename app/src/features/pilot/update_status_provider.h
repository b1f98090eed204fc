#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include "features/pilot/update_checker.h"

namespace tobrin {

// The update status, checked once and kept: the first read() runs UpdateChecker::check off the UI thread
// and later reads keep its result (the status, or the failure to read the running version) until
// invalidate(). Lives on the UI thread; `changed` tells the watchers (the dashboard's banner, the about
// screen) that status(), error() or isLoading() changed.
class UpdateStatusProvider : public QObject {
    Q_OBJECT
  public:
    explicit UpdateStatusProvider(const UpdateChecker& checker, QObject* parent = nullptr);

    // Starts the check unless a result is held or a check runs.
    void read();
    // Forgets the result. When it had been read, the check runs again at once; the watchers keep seeing
    // the old status until the new one arrives.
    void invalidate();

    // The status of the last check; none before it ends and after a failed one.
    const std::optional<UpdateStatus>& status() const { return status_; }
    // Why the last check failed, or none.
    const std::optional<QString>& error() const { return error_; }
    bool isLoading() const { return loading_; }
    // How many checks have ended (with a status or a failure).
    int completedChecks() const { return completed_; }

  signals:
    void changed();

  private:
    void start();

    const UpdateChecker& checker_;
    std::optional<UpdateStatus> status_;
    std::optional<QString> error_;
    bool read_ = false;
    bool loading_ = false;
    bool again_ = false;  // invalidated while a check ran: its result is stale
    int completed_ = 0;
};

}  // namespace tobrin
