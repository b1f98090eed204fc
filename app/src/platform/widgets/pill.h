#pragma once

#include <QWidget>

#include "core/theme/app_colors.h"

namespace tobrin {

// A fully rounded capsule in an accent's soft colour with a dot in the accent's main colour and a bold
// label in its strong colour; only as wide as its content.
class Pill : public QWidget {
    Q_OBJECT
  public:
    explicit Pill(QWidget* parent = nullptr);
    Pill(const QString& text, const AppAccent& accent, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setAccent(const AppAccent& accent);
    AppAccent accent() const { return accent_; }
    void setDotVisible(bool visible);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Geometry inside the pill, for tests that sample colours.
    QRect dotRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont labelFont() const;

    QString text_;
    AppAccent accent_;
    bool dotVisible_ = true;
};

}  // namespace tobrin
