#pragma once

#include <QHash>
#include <QObject>

#include <functional>

namespace tobrin {

// Editors that hold edits not yet written (a save debounce under way) register here how to write them at
// once; work that is about to replace the database file (a restore) calls writeAll() first, so no edit
// made before it is lost or lands in the file that replaces it. Lives on the UI thread, like the editors.
class PendingSaves : public QObject {
    Q_OBJECT
  public:
    using Writer = std::function<void()>;

    explicit PendingSaves(QObject* parent = nullptr) : QObject(parent) {}

    // `write` must not throw (editors report their own failures). The registration ends with remove()
    // or when `editor` is destroyed.
    void add(QObject* editor, Writer write);
    void remove(QObject* editor);
    // Runs every registered writer once.
    void writeAll();
    int count() const { return static_cast<int>(writers_.size()); }

  private:
    QHash<QObject*, Writer> writers_;
};

}  // namespace tobrin
