// The yardstick of the start-up benchmark: a Qt hello window that exits at its first paint.
//
// It exits when its first paint event arrives, before the label draws its text, so it never loads a font.
// With --draw-text it exits once the label has drawn "Hello": what painting any text adds (fontconfig's
// configuration and font list, the first font engine), for comparisons by hand.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPaintEvent>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

class DrawnLabel : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        std::fflush(nullptr);
        ::_exit(0);
    }
};

class FirstPaint : public QObject {
  public:
    explicit FirstPaint(QObject* target) : target_(target) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_ && event->type() == QEvent::Paint) {
            std::fflush(nullptr);
            ::_exit(0);
        }
        return false;
    }

  private:
    QObject* target_;
};

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool drawText = argc > 1 && qstrcmp(argv[1], "--draw-text") == 0;
    QApplication app(argc, argv);
    DrawnLabel label(QStringLiteral("Hello"));
    FirstPaint mark(&label);
    if (!drawText) {
        app.installEventFilter(&mark);
    }
    label.resize(1280, 800);
    label.show();
    return QApplication::exec();
}
