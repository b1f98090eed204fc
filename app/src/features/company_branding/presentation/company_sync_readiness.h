#pragma once

#include <functional>

class QObject;

namespace tobrin {

class AppRepositories;

// After a profile became the active one (or the active one was saved): tells the watchers of the active
// company, then starts the sync controller's readiness check (matching the server company) without waiting
// for it; its failures are ignored. The one place the company screens reach the sync controller from.
// With `afterCheck`, that runs (while `guard` lives) once the check has ended well.
void startSyncReadinessCheck(AppRepositories& repositories, QObject* guard = nullptr,
                             std::function<void()> afterCheck = {});

}  // namespace tobrin
