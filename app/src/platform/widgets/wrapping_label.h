#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>

#include <array>

namespace tobrin {

// A label whose text wraps at word boundaries and which remembers the heights it gave for the last few
// widths. Layouts ask a wrapped label its height for each width they try, twice for each (its height and
// its least height), and again after every change anywhere in the window; QLabel lays the whole text out
// anew for each question. The answer is always QLabel's own: it is asked again whenever anything its
// layout depends on (text, font, margins, alignment, ...) is not what it was when the heights were kept.
class WrappingLabel : public QLabel {
    Q_OBJECT
  public:
    explicit WrappingLabel(const QString& text = {}, QWidget* parent = nullptr);
    explicit WrappingLabel(QWidget* parent);

    int heightForWidth(int width) const override;

    // How many times QLabel laid the text out for a height (for tests).
    int heightLayouts() const { return heightLayouts_; }

  private:
    // What QLabel's height for a width depends on, besides the width.
    struct Measure {
        QString text;
        QFont font;
        int dpi = 0;
        Qt::Alignment alignment;
        bool wordWrap = false;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextInteractionFlags interaction;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        int indent = 0;
        int margin = 0;
        QMargins contents;
        int frameWidth = 0;
        QSize minimumSize;
        const QWidget* buddy = nullptr;
        const QStyle* style = nullptr;

        bool operator==(const Measure& other) const;
    };
    Measure currentMeasure() const;

    static constexpr int kKeptWidths = 6;
    struct Kept {
        int width = 0;
        int height = 0;
    };
    mutable Measure measure_;
    mutable std::array<Kept, kKeptWidths> kept_{};
    mutable int keptCount_ = 0;
    mutable int nextSlot_ = 0;
    mutable int heightLayouts_ = 0;
};

}  // namespace tobrin
