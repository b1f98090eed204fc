#pragma once

#include <QLabel>
#include <QStringList>

namespace tobrin {

// A label that cuts its text with an ellipsis to the width it gets. By default each line of the text
// (split at '\n') stays one line, cut where `elideMode` says; with a line limit the text wraps at word
// boundaries and what does not fit in that many lines is cut at the end of the last one. It keeps the
// whole text (for tooltips and tests) and asks for no more width than an ellipsis.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    void setElideMode(Qt::TextElideMode mode);
    // Wraps the text over at most `maxLines` lines (0: no wrapping, one line per line of the text).
    void setWrappedLines(int maxLines);
    // The text as it is shown at the current width, lines joined by '\n'.
    QString shownText() const;
    bool isElided() const { return shownText() != fullText_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList shownLines(int width) const;

    QString fullText_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
    int wrappedLines_ = 0;
};

}  // namespace tobrin
