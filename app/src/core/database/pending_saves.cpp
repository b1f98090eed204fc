#include "core/database/pending_saves.h"

#include <QList>

namespace tobrin {

void PendingSaves::add(QObject* editor, Writer write) {
    if (!writers_.contains(editor)) {
        connect(editor, &QObject::destroyed, this, [this, editor] { writers_.remove(editor); });
    }
    writers_.insert(editor, std::move(write));
}

void PendingSaves::remove(QObject* editor) {
    if (writers_.remove(editor) > 0) {
        disconnect(editor, &QObject::destroyed, this, nullptr);
    }
}

void PendingSaves::writeAll() {
    // A writer may close its editor (and so unregister it): run over a copy.
    const QList<Writer> writers = writers_.values();
    for (const Writer& write : writers) {
        write();
    }
}

}  // namespace tobrin
