/*
 * Keeps one hook per error source in a process-wide table and routes uncaught errors to it. A
 * caught exception is first turned into text by describeException, then reportUncaught looks up
 * the hook and runs it. A mutex guards the table, while a per-thread counter stops reports from
 * nesting.
 */
#include "tobrin/engine/error_hooks.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <cstdio>

namespace tobrin::engine {
namespace {

void printToStderr(const UncaughtError& error) {
    // Both values are filled in by one arg call, so a "%1" inside the message is printed as it is.
    const QByteArray line = QStringLiteral("Tobrin: uncaught error (%1): %2\n")
                                .arg(errorSourceName(error.source), error.message)
                                .toUtf8();
    std::fputs(line.constData(), stderr);
}

struct Hooks {
    QMutex mutex;
    // Indexed by the numeric value of ErrorSource (Zone 0, Platform 1, Framework 2), so a new
    // source needs another slot here.
    std::array<ErrorHook, 3> hooks{printToStderr, printToStderr, printToStderr};
};

Hooks& hooks() {
    static Hooks instance;
    return instance;
}

// Being per thread, it drops only reports nested in a running hook; other threads still report
// meanwhile.
thread_local int reportingDepth = 0;

}  // namespace

QString errorSourceName(ErrorSource source) {
    switch (source) {
        case ErrorSource::Zone:
            return QStringLiteral("zone");
        case ErrorSource::Platform:
            return QStringLiteral("platform");
        case ErrorSource::Framework:
            return QStringLiteral("qt");
    }
    return QStringLiteral("zone");
}

ErrorHook setErrorHook(ErrorSource source, ErrorHook hook) {
    Hooks& h = hooks();
    QMutexLocker lock(&h.mutex);
    ErrorHook previous = std::move(h.hooks[static_cast<size_t>(source)]);
    h.hooks[static_cast<size_t>(source)] = std::move(hook);
    return previous;
}

void reportUncaught(ErrorSource source, const QString& message, const QString& stackTrace) noexcept {
    if (reportingDepth > 0) {
        return;  // a hook failed while reporting: drop it rather than report again
    }
    ++reportingDepth;
    try {
        ErrorHook hook;
        {
            Hooks& h = hooks();
            QMutexLocker lock(&h.mutex);
            // The hook is copied under the lock and called after its release, so a hook may call
            // setErrorHook without deadlock.
            hook = h.hooks[static_cast<size_t>(source)];
        }
        // An empty hook silences its source.
        if (hook) {
            hook(UncaughtError{source, message, stackTrace});
        }
    } catch (...) {
        // The reporter itself failed; nothing more can be done without risking a loop.
    }
    --reportingDepth;
}

QString describeException(const std::exception_ptr& error) noexcept {
    try {
        if (error) {
            // Rethrowing is the way to reach the type behind an exception_ptr; the handlers below
            // then sort it.
            std::rethrow_exception(error);
        }
        return QStringLiteral("unknown error");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

}  // namespace tobrin::engine
