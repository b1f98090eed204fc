#pragma once

#include <QPushButton>
#include <QStringList>

namespace tobrin {

// A push button of the theme whose label wraps onto more lines, at its spaces, when the button is
// narrower than the label, and which grows in height with the lines: a long label is never cut.
// text() stays the whole label.
class WrappingButton : public QPushButton {
    Q_OBJECT
  public:
    explicit WrappingButton(const QString& text = {}, QWidget* parent = nullptr);
    WrappingButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr);

    // The lines the label takes at the button's present width.
    QStringList shownLines() const { return linesFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList linesFor(int width) const;
    int textRoom(int width) const;
    int chromeWidth() const;
};

}  // namespace tobrin
