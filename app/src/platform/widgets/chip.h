#pragma once

#include <QAbstractButton>

namespace tobrin {

// A chip of the theme: a pill-shaped outlined label in surfaceContainerHigh (secondaryContainer when a
// checkable chip is selected), labelMedium text, with its icon (16 pixels) before the text when it has
// one.
class Chip : public QAbstractButton {
    Q_OBJECT
  public:
    explicit Chip(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tobrin
