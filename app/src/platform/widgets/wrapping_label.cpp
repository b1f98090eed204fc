/*
 * Remembers the heights QLabel worked out for recent widths, so that repeated questions from a
 * layout do not lay the text out again. The kept heights hold only for one state of the label,
 * which currentMeasure captures and heightForWidth compares on each call.
 */
#include "platform/widgets/wrapping_label.h"

#include <QPicture>
#include <QPixmap>

#include <algorithm>
#include <utility>

namespace tobrin {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

WrappingLabel::WrappingLabel(QWidget* parent) : WrappingLabel(QString(), parent) {}

// Must compare each property that currentMeasure fills in; one left out would let an outdated
// height be returned after it changed.
bool WrappingLabel::Measure::operator==(const Measure& other) const {
    return text == other.text && font == other.font && dpi == other.dpi && alignment == other.alignment &&
           wordWrap == other.wordWrap && format == other.format && interaction == other.interaction &&
           direction == other.direction && indent == other.indent && margin == other.margin &&
           contents == other.contents && frameWidth == other.frameWidth && minimumSize == other.minimumSize &&
           buddy == other.buddy && style == other.style;
}

WrappingLabel::Measure WrappingLabel::currentMeasure() const {
    Measure m;
    m.text = text();
    m.font = font();
    m.dpi = logicalDpiY();
    m.alignment = alignment();
    m.wordWrap = wordWrap();
    m.format = textFormat();
    m.interaction = textInteractionFlags();
    m.direction = layoutDirection();
    m.indent = indent();
    m.margin = margin();
    m.contents = contentsMargins();
    m.frameWidth = frameWidth();
    m.minimumSize = minimumSize();
    m.buddy = buddy();
    m.style = style();
    return m;
}

int WrappingLabel::heightForWidth(int width) const {
    // A picture, a pixmap or a movie is not laid out: QLabel answers at once.
    if (!pixmap().isNull() || movie() != nullptr || !picture().isNull()) {
        return QLabel::heightForWidth(width);
    }
    Measure now = currentMeasure();
    if (!(now == measure_)) {
        measure_ = std::move(now);
        // Both are reset together, so the first keptCount_ slots are the filled ones.
        keptCount_ = 0;
        nextSlot_ = 0;
    }
    for (int i = 0; i < keptCount_; ++i) {
        if (kept_[i].width == width) {
            return kept_[i].height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    // Counts real layouts only; answers from the kept heights return earlier.
    ++heightLayouts_;
    kept_[nextSlot_] = {width, height};
    // The slots are used in a ring: once all are full, a new width replaces the oldest.
    nextSlot_ = (nextSlot_ + 1) % kKeptWidths;
    keptCount_ = std::min(keptCount_ + 1, kKeptWidths);
    return height;
}

}  // namespace tobrin
