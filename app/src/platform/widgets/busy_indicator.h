#pragma once

#include <QTimer>
#include <QWidget>

namespace tobrin {

// An indeterminate circular progress indicator in the theme's primary colour: shown while a screen
// loads or a check runs. It turns only while visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 36, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {diameter_, diameter_}; }
    bool isSpinning() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace tobrin
