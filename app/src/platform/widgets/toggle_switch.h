#pragma once

#include <QAbstractButton>

namespace tobrin {

// The on/off switch of the theme: a 52 x 32 track, primary when on and surfaceContainerHighest when
// off, outlined in the border colour; the thumb onPrimary when on, and when off white in the light
// theme or the variant text colour in the dark one.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {52, 32}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Centre of the thumb in widget coordinates, for tests that sample colours.
    QPoint thumbCenter() const;
    QRgb thumbColor() const;
    QRgb trackColor() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tobrin
