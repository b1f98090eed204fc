#pragma once

#include <QObject>

namespace tobrin {

// A counter that tells lists to reload after rows from elsewhere were written here (a server pull or a
// peer exchange). Starts at 0, lives in memory only; used on the UI thread.
class LocalDataRevision : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    int value() const { return value_; }
    // Adds 1, tells the watchers once and returns the new value.
    int bump();

  signals:
    void changed(int value);

  private:
    int value_ = 0;
};

}  // namespace tobrin
