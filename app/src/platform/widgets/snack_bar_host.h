#pragma once

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <functional>

class QLabel;
class QPushButton;

namespace tobrin {

// Short messages floating above the bottom of a page: the message bar of the theme (its own
// background, light text, the action in primary, radius 12). A new message replaces the one shown;
// each hides itself after its duration.
class SnackBarHost : public QFrame {
    Q_OBJECT
  public:
    // Floats over `host` and follows its size.
    explicit SnackBarHost(QWidget* host);

    void showMessage(const QString& text, const QString& actionLabel = {}, std::function<void()> action = {},
                     int durationMs = 4000);
    void hideCurrent();

    bool isShowing() const { return !isHidden(); }
    QString currentText() const;
    QString currentActionLabel() const;
    // Presses the action as a user would (tests and keyboard users).
    void triggerAction();

    // The host nearest to `place`: one on the widget or an ancestor; none gives nullptr.
    static SnackBarHost* of(const QWidget* place);
    // Shows `text` on the host nearest to `place`, making one on its window when there is none.
    static SnackBarHost* show(QWidget* place, const QString& text, const QString& actionLabel = {},
                              std::function<void()> action = {});

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();
    void restyle();

    QPointer<QWidget> host_;
    QLabel* label_;
    QPushButton* actionButton_;
    std::function<void()> action_;
    QTimer timer_;
};

}  // namespace tobrin
