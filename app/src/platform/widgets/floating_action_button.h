#pragma once

#include <QPointer>
#include <QPushButton>

#include "core/widgets/app_icon.h"

namespace tobrin {

// The extended floating action button: an icon and a label on the theme's "fab" button (56 pixels high,
// radius 16), floating over the bottom right corner of its host, 16 pixels in from both edges, and
// following the host's size. It stays above the host's other children.
class FloatingActionButton : public QPushButton {
    Q_OBJECT
  public:
    FloatingActionButton(AppIcon icon, const QString& label, QWidget* host);

    static constexpr int kMargin = 16;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();
    void place();

    AppIcon icon_;
    QPointer<QWidget> host_;
};

}  // namespace tobrin
