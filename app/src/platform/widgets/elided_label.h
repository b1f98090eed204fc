#pragma once

#include <QLabel>

namespace tobrin {

// A one-line label that cuts its text with an ellipsis to the width it gets. It keeps the whole text
// (for tooltips and tests) and asks for no more width than an ellipsis.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    // The text as it is shown at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != fullText_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString fullText_;
};

}  // namespace tobrin
