/*
 * Breaks a button's label into lines that fit its width and lets the style draw them. linesFor
 * does the breaking for both heightForWidth and paintEvent, so the height given to a width matches
 * the lines painted at it. The size hints polish the button first, because its style may change
 * the font they measure with.
 */
#include "platform/widgets/wrapping_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace tobrin {
namespace {

constexpr int kHorizontalPadding = 20;  // the theme's button padding on each side
constexpr int kVerticalPadding = 12;    // above and below the lines, once they wrap
constexpr int kIconGap = 8;
constexpr int kMinimumHeight = 50;

}  // namespace

WrappingButton::WrappingButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

WrappingButton::WrappingButton(const QIcon& icon, const QString& text, QWidget* parent)
    : WrappingButton(text, parent) {
    setIcon(icon);
}

int WrappingButton::chromeWidth() const {
    // A 20 px icon makes this 40 + 28 = 68, which leaves 132 for text in a button 200 wide.
    const int icon = this->icon().isNull() ? 0 : iconSize().width() + kIconGap;
    return 2 * kHorizontalPadding + icon;
}

int WrappingButton::textRoom(int width) const {
    return std::max(1, width - chromeWidth());
}

QStringList WrappingButton::linesFor(int width) const {
    const QFontMetrics metrics = fontMetrics();
    const int room = textRoom(width);
    QStringList lines;
    QString line;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // Words are added until the next one would not fit. A word wider than the room gets a line
        // to itself and is not split.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > room) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    // An empty label still counts as one line.
    if (!line.isEmpty() || lines.isEmpty()) {
        lines << line;
    }
    return lines;
}

QSize WrappingButton::sizeHint() const {
    ensurePolished();
    const int width = chromeWidth() + fontMetrics().horizontalAdvance(text());
    // The hint asks for the whole label on one line.
    return {std::max(width, minimumSizeHint().width()), heightForWidth(width)};
}

QSize WrappingButton::minimumSizeHint() const {
    ensurePolished();
    // As narrow as the longest word allows.
    int widest = 0;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        widest = std::max(widest, fontMetrics().horizontalAdvance(word));
    }
    const int width = chromeWidth() + widest;
    return {width, heightForWidth(width)};
}

int WrappingButton::heightForWidth(int width) const {
    ensurePolished();
    const int lines = static_cast<int>(linesFor(width).size());
    const int own = lines * fontMetrics().lineSpacing() + 2 * kVerticalPadding;
    // With a line spacing of 18, one line needs 18 + 24 = 42 and gets 50, while two need 60. A
    // larger minimum height set on the button still holds.
    return std::max({kMinimumHeight, minimumHeight(), own});
}

void WrappingButton::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the option's text gets the line breaks, so text() keeps the whole label.
    option.text = linesFor(width()).join(QLatin1Char('\n'));
    painter.drawControl(QStyle::CE_PushButton, option);
}

}  // namespace tobrin
