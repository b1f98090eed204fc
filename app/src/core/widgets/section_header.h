#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tobrin {

// A section title in upper case (labelMedium, bold, spaced) with a compact text button at the end; the
// button is disabled when no action is given.
class SectionHeader : public QWidget {
    Q_OBJECT
  public:
    SectionHeader(const QString& title, const QString& actionLabel, std::function<void()> action = {},
                  QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QPushButton* actionButton() const { return button_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();

    QLabel* title_;
    QPushButton* button_;
};

}  // namespace tobrin
