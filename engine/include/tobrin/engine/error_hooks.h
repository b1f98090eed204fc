#pragma once

#include <QString>

#include <exception>
#include <functional>

#include "tobrin/engine/export.h"

namespace tobrin::engine {

// Where an exception that nobody caught was stopped.
enum class ErrorSource {
    Zone,       // asynchronous work of the application: background tasks, callbacks, timers
    Platform,   // the engine's top level outside the application's own work: channel handlers, the entry point
    Framework,  // Qt's event delivery: painting, layout, event handlers (the notify backstop)
};

// The fixed words the error log uses for the sources: "zone", "platform", "qt".
TOBRIN_ENGINE_EXPORT QString errorSourceName(ErrorSource source);

struct UncaughtError {
    ErrorSource source = ErrorSource::Zone;
    QString message;
    QString stackTrace;  // empty when nothing is known
};

using ErrorHook = std::function<void(const UncaughtError&)>;

// Installs the hook for one source and returns the one installed before, so a new hook can chain
// after it. Every source starts with a hook that prints the error to stderr.
TOBRIN_ENGINE_EXPORT ErrorHook setErrorHook(ErrorSource source, ErrorHook hook);

// Hands an uncaught error to its source's hook. Never throws; an error raised by a hook while it is
// reporting is dropped, so a failing hook cannot start a loop of reports.
TOBRIN_ENGINE_EXPORT void reportUncaught(ErrorSource source, const QString& message,
                                         const QString& stackTrace = {}) noexcept;

// The text of an exception: what() for standard exceptions, a fixed text for anything else.
TOBRIN_ENGINE_EXPORT QString describeException(const std::exception_ptr& error) noexcept;

// Runs `work`, and reports whatever it throws to the hook of `source`. Returns false when it threw.
template <typename Work>
bool guardedCall(ErrorSource source, Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        reportUncaught(source, describeException(std::current_exception()));
        return false;
    }
}

}  // namespace tobrin::engine
