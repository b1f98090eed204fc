#pragma once

#include <QPushButton>
#include <QTimer>

namespace tobrin {

// A push button that can show a small spinning indicator before its label while work runs. Busy, it
// is disabled and may show another label ("Saving…"); idle again, it gets its own label back.
class SpinnerButton : public QPushButton {
    Q_OBJECT
  public:
    explicit SpinnerButton(const QString& text = {}, QWidget* parent = nullptr);

    void setBusy(bool busy, const QString& busyText = {});
    bool isBusy() const { return busy_; }
    // The label shown when not busy.
    QString idleText() const { return idleText_; }
    void setIdleText(const QString& text);

  private:
    void advance();

    QTimer timer_;
    QString idleText_;
    bool busy_ = false;
    int angle_ = 0;
};

}  // namespace tobrin
