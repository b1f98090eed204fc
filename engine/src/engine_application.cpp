/*
 * Wraps Qt's event delivery so that whatever a handler throws becomes a report to the Framework
 * hook.
 */
#include "tobrin/engine/engine_application.h"

#include "tobrin/engine/error_hooks.h"

namespace tobrin::engine {

EngineApplication::EngineApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool EngineApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUncaught(ErrorSource::Framework, describeException(std::current_exception()));
        // The sender sees the event as not handled, and the event loop goes on.
        return false;
    }
}

}  // namespace tobrin::engine
