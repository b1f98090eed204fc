#pragma once

// The application of the start-up benchmark's processes: ends the process once the event in which its mark
// painted has been handled whole (the widget, everything drawn over it in the same paint, the window handed
// to the platform). Qt's libraries only, so that the hello window links nothing else.

#include <QApplication>
#include <QEvent>

#include <unistd.h>

#include <cstdio>

namespace tobrin::startup_bench {

class PaintMarkApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        const bool mark = event->type() == QEvent::Paint && receiver->isWidgetType() && isMark(receiver);
        if (mark && endBeforeMark_) {
            end();
        }
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        painted_ = painted_ || mark;
        if (painted_ && depth_ == 0) {
            atMark();
            end();
        }
        return handled;
    }

  protected:
    // Whether a paint event to `widget` is the mark.
    virtual bool isMark(QObject* widget) const = 0;
    // Runs once the mark's paint is handled, before the process ends.
    virtual void atMark() {}
    // Ends the process as the mark's paint event arrives, before it is handled.
    void endBeforeMark() { endBeforeMark_ = true; }

  private:
    static void end() {
        std::fflush(nullptr);
        ::_exit(0);
    }

    bool endBeforeMark_ = false;
    int depth_ = 0;
    bool painted_ = false;
};

}  // namespace tobrin::startup_bench
