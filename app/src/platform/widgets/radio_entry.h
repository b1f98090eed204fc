#pragma once

#include <QAbstractButton>

class QLabel;

namespace tobrin {

// One choice of several, as a row: the radio mark, the title and, when there is one, a muted subtitle
// under it that wraps. A click or Space selects it; the caller groups the entries (QButtonGroup), which
// may also leave all of them unselected.
class RadioEntry : public QAbstractButton {
    Q_OBJECT
  public:
    RadioEntry(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

  private:
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace tobrin
