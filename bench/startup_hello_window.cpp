// The yardstick of the start-up benchmark: a Qt hello window that exits at its first paint.
#include <QApplication>
#include <QEvent>
#include <QLabel>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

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
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    FirstPaint mark(&label);
    app.installEventFilter(&mark);
    label.resize(1280, 800);
    label.show();
    return QApplication::exec();
}
