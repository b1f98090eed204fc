/*
 * Breaks and cuts a text to a given width and paints the resulting lines itself. shownLines does
 * the breaking for painting, for shownText and for heightForWidth, so the height asked for matches
 * the lines drawn. The full text is kept apart from the cut one, which is worked out anew for each
 * use and not stored. Setters that change the size needed call updateGeometry as well as update.
 */
#include "platform/widgets/elided_label.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tobrin {

namespace {

// The first line takes the font height and each further one a line spacing: height 15 and spacing
// 17 give 49 for three lines. Counts below 1 are taken as 1.
int linesHeight(const QFontMetrics& fm, int lines) {
    return fm.height() + (std::max(1, lines) - 1) * fm.lineSpacing();
}

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // With Ignored the layout disregards the hint's width, so a long text does not widen the
    // window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setText(text);  // keeps QLabel's accessibility and size logic in step
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    update();
}

void ElidedLabel::setWrappedLines(int maxLines) {
    wrappedLines_ = std::max(0, maxLines);
    QSizePolicy policy = sizePolicy();
    // Keeps the policy in agreement with hasHeightForWidth().
    policy.setHeightForWidth(wrappedLines_ > 0);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList ElidedLabel::shownLines(int width) const {
    const QFontMetrics fm = fontMetrics();
    QStringList lines;
    if (wrappedLines_ == 0) {
        for (const QString& line : fullText_.split(QLatin1Char('\n'))) {
            lines << fm.elidedText(line, mode_, width);
        }
        return lines;
    }
    // Line breaks and runs of spaces become single spaces here, so in wrapped mode only the width
    // and the line limit decide where lines end.
    const QString text = fullText_.simplified();
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        // With a limit of 2, the first line is taken as wrapped; at the second, lines.size() is 1
        // and all the remaining text goes into it.
        if (lines.size() == wrappedLines_ - 1) {
            // The last line allowed takes the rest of the text, cut at its end.
            lines << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // An empty text still yields one line, so the label keeps the height of a line.
    if (lines.isEmpty()) {
        lines << QString();
    }
    return lines;
}

QString ElidedLabel::shownText() const {
    return shownLines(contentsRect().width()).join(QLatin1Char('\n'));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    // A wrapped text's height depends on the width, which is unknown here, so one line is the
    // least; heightForWidth gives the real height.
    const int lines = wrappedLines_ > 0 ? 1 : int(fullText_.count(QLatin1Char('\n'))) + 1;
    return {fm.horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
            linesHeight(fm, lines) + m.top() + m.bottom()};
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const QMargins m = contentsMargins();
    int width = 0;
    const QStringList lines = fullText_.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        width = std::max(width, fm.horizontalAdvance(line));
    }
    const int count = wrappedLines_ > 0 ? 1 : int(lines.size());
    return {width + m.left() + m.right(), linesHeight(fm, count) + m.top() + m.bottom()};
}

bool ElidedLabel::hasHeightForWidth() const {
    return wrappedLines_ > 0;
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // The margins come off first, because painting breaks the lines to the width of
    // contentsRect().
    const int lines = int(shownLines(width - m.left() - m.right()).size());
    return linesHeight(fontMetrics(), lines) + m.top() + m.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QStringList lines = shownLines(contentsRect().width());
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    const int lineSpacing = fontMetrics().lineSpacing();
    const int height = linesHeight(fontMetrics(), int(lines.size()));
    const QRect area = contentsRect();
    int top = area.top();
    // bottom() is the last pixel inside, hence the 1. Whatever is neither bottom nor top is
    // centred.
    if (vertical & Qt::AlignBottom) {
        top = area.bottom() + 1 - height;
    } else if (!(vertical & Qt::AlignTop)) {
        top = area.top() + (area.height() - height) / 2;
    }
    for (const QString& line : lines) {
        p.drawText(QRect(area.left(), top, area.width(), fontMetrics().height()),
                   Qt::AlignLeft | Qt::AlignVCenter, line);
        // The same step as in linesHeight, which the block's vertical position was worked out
        // with.
        top += lineSpacing;
    }
}

}  // namespace tobrin
