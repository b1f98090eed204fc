#pragma once

#include <QApplication>

#include "tobrin/engine/export.h"

namespace tobrin::engine {

// The process's QApplication with a backstop: an exception that escapes an event handler is
// reported to the "qt" hook instead of unwinding through the event loop.
class TOBRIN_ENGINE_EXPORT EngineApplication : public QApplication {
    Q_OBJECT
public:
    EngineApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tobrin::engine
