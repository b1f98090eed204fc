#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppIconView;
class UpdateStatusProvider;

// The dashboard's note that a newer version is released: a tappable panel in the primary container
// colour with an update icon, "Доступна версия <version>. Нажмите, чтобы открыть страницу загрузок." (the
// same in both languages) and an open-in-new icon. A tap (or Enter, Space) asks the host's URL opener to
// open the download page. It takes no space while the status loads, when its check failed or when no
// newer version is named. It reads the cached update status when made, so the check runs once per
// process until the status is refreshed.
class UpdateBanner : public QFrame {
    Q_OBJECT
  public:
    UpdateBanner(UpdateStatusProvider& status, engine::Messenger& messenger, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    // The page a tap opens ("" while hidden).
    const QString& page() const { return page_; }
    void open();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void showStatus();
    void restyle();

    UpdateStatusProvider& status_;
    engine::Messenger& messenger_;
    AppIconView* icon_;
    QLabel* text_;
    AppIconView* openIcon_;
    QString page_;
};

}  // namespace tobrin
