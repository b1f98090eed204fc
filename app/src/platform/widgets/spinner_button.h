#pragma once

#include <QIcon>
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
    // The icon shown when not busy (the button's own icon); busy, the spinner takes its place.
    void setIdleIcon(const QIcon& icon);
    // The spinner's box and line width (18 and 2.2 unless set).
    void setSpinnerSize(int size, qreal lineWidth);
    // Busy, the button shows the spinner alone, without a label.
    void setSpinnerOnly(bool spinnerOnly) { spinnerOnly_ = spinnerOnly; }

  private:
    void advance();

    QTimer timer_;
    QString idleText_;
    QIcon idleIcon_;  // while busy: the icon to put back
    QSize idleIconSize_;
    int spinnerSize_ = 18;
    qreal lineWidth_ = 2.2;
    bool spinnerOnly_ = false;
    bool busy_ = false;
    int angle_ = 0;
};

}  // namespace tobrin
