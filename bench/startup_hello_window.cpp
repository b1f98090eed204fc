// The yardstick of the start-up benchmark: a Qt hello window that exits once its first paint is done.
//
// A label saying "Hello" in a 1280 x 800 window; the process exits when the event in which the label drew
// its text has been handled whole (the window painted and handed to the platform), as the application's
// child in startup_bench does at its mark. Drawing the text makes Qt read fontconfig's configuration and
// font list and load a font engine, which any window with text does.
//
// With --before-text it exits when the label's first paint event arrives, before the label draws: the
// yardstick the earlier figures in bench/README.md were taken against (no font loaded at all).
#include <QLabel>

#include <cstdlib>

#include "paint_mark_application.h"

namespace {

class HelloApplication : public tobrin::startup_bench::PaintMarkApplication {
  public:
    HelloApplication(int& argc, char** argv, bool beforeText) : PaintMarkApplication(argc, argv) {
        if (beforeText) {
            endBeforeMark();
        }
    }

    void watch(QObject* label) { label_ = label; }

  protected:
    bool isMark(QObject* widget) const override { return widget == label_; }

  private:
    QObject* label_ = nullptr;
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
