// The yardstick of the start-up benchmark: a Qt hello window that exits once its first paint is done.
//
// A label saying "Hello" in a 1280 x 800 window; the process exits when the event in which the label drew
// its text has been handled whole (the window painted and handed to the platform), as the application's
// child in startup_bench does at its mark. Drawing the text makes Qt read fontconfig's configuration and
// font list and load a font engine, which any window with text does.
//
// With --before-text it exits when the label's first paint event arrives, before the label draws: the
// yardstick the earlier figures in bench/README.md were taken against (no font loaded at all).
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

class HelloApplication : public QApplication {
  public:
    HelloApplication(int& argc, char** argv, bool beforeText) : QApplication(argc, argv), beforeText_(beforeText) {}

    void watch(QObject* label) { label_ = label; }

    bool notify(QObject* receiver, QEvent* event) override {
        const bool mark = receiver == label_ && event->type() == QEvent::Paint;
        if (mark && beforeText_) {
            exitNow();
        }
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        painted_ = painted_ || mark;
        if (painted_ && depth_ == 0) {
            exitNow();
        }
        return handled;
    }

  private:
    static void exitNow() {
        std::fflush(nullptr);
        ::_exit(0);
    }

    bool beforeText_;
    QObject* label_ = nullptr;
    int depth_ = 0;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool beforeText = argc > 1 && qstrcmp(argv[1], "--before-text") == 0;
    HelloApplication app(argc, argv, beforeText);
    QLabel label(QStringLiteral("Hello"));
    app.watch(&label);
    label.resize(1280, 800);
    label.show();
    return QApplication::exec();
}
