#pragma once

#include <QString>

#include <optional>

#include "tobrin/engine/error_hooks.h"

namespace tobrin {

class ErrorLogQueue;

// Writes errors that nobody caught to the error log as "fatal" entries (action "uncaught_error", the
// source word as category: "zone", "platform" or "qt"). One per application core; the start-up sequence
// creates it over the registry's error-log queue and installs its hooks. Reporting only queues the entry
// (ErrorLogQueue), so a hook never waits for the database, whatever thread it runs on.
class CrashReporter {
public:
    explicit CrashReporter(ErrorLogQueue& errorLog);
    ~CrashReporter();

    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Queues one entry and returns. Never throws; a failing write is dropped, nothing is retried or
    // reported again.
    void report(const QString& error, const std::optional<QString>& stackTrace, const QString& source) const noexcept;

    // Installs the engine's three error hooks: the framework hook first passes the error to the hook that
    // was installed before it, then reports; the zone and platform hooks report. The destructor puts the
    // earlier hooks back when this reporter installed them.
    void installErrorHooks();

private:
    ErrorLogQueue& errorLog_;
    bool installed_ = false;
    engine::ErrorHook previousZone_;
    engine::ErrorHook previousPlatform_;
    engine::ErrorHook previousFramework_;
};

}  // namespace tobrin
