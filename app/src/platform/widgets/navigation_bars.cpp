/*
 * Lays out and paints a set of destinations as a bottom bar or as one of two rails, while buttons
 * that paint nothing lie over them and take clicks and keys. A layout pass fills `items_` with
 * rectangles and label lines and sets `labelFont_`; the buttons take their geometry from it, and
 * the size hint and painting read the same items. A change of labels, font or size therefore has
 * to run relayout() before the bar is measured or painted. The selection lives in `selected_` and
 * is mirrored into the buttons' checked state.
 */
#include "platform/widgets/navigation_bars.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"

namespace tobrin {
namespace {

// A destination's button: it takes clicks and the keyboard focus; the bar paints it.
class DestinationButton : public QAbstractButton {
  public:
    explicit DestinationButton(QWidget* parent) : QAbstractButton(parent) {
        // Tab reaches it; a click selects without leaving a focus ring behind.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        // The bar paints a ring around the indicator, so this property keeps the application's
        // focus ring away from the button.
        setProperty("drawsOwnFocusRing", true);
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {}
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // QAbstractButton clicks on Space by itself; going through animateClick() makes Enter
            // end in the same `clicked` signal.
            animateClick();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

constexpr double kBarLabelPixels = 10.5;  // labelSmall at 10.5, line height 1.1, bold
constexpr double kRailLabelPixels = 12.0;
constexpr double kExtendedLabelPixels = 14.0;
constexpr double kSmallestLabelPixels = 8.0;
constexpr double kLineHeight = 1.1;
constexpr int kLabelGap = 4;  // the least room between two labels of the bar

// A bold label font of a fractional logical pixel size (point sizes follow the widget's logical DPI).
QFont labelFontOf(const QWidget* widget, double pixels) {
    QFont font = AppTheme::of(widget).font(TextStyle::labelSmall);
    const int dpi = widget->logicalDpiY() > 0 ? widget->logicalDpiY() : 96;
    // A pixel size can only be set as a whole number, so the fraction goes in through points: 10.5
    // pixels at 96 dpi are 7.875 points.
    font.setPointSizeF(pixels * 72.0 / dpi);
    font.setWeight(QFont::Bold);
    return font;
}

int lineHeightOf(const QFont& font, double pixels) {
    // A font's own height may exceed the nominal line, and the larger of the two is taken. For 12
    // pixels the line is at least 14, which is 13.2 rounded up.
    return std::max(QFontMetrics(font).height(), static_cast<int>(std::ceil(pixels * kLineHeight)));
}

// Greedy word wrap at spaces: a word is never broken, so a line is at most as wide as its widest word
// when `width` is less than that.
QStringList wrapWords(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // With a width of 60, words of 40 and 30 and a space of 3 make 73, so the second word
        // starts a new line. The test for an empty line lets a word that is too wide stand alone
        // instead of adding an empty line before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    // An empty text still gives one empty line, so the rail reserves the height of a line for it.
    if (!line.isEmpty() || lines.isEmpty()) {
        lines << line;
    }
    return lines;
}

int widestWord(const QList<NavDestination>& destinations, const QFontMetrics& metrics) {
    int widest = 0;
    for (const NavDestination& destination : destinations) {
        for (const QString& word : destination.label.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            widest = std::max(widest, metrics.horizontalAdvance(word));
        }
    }
    return widest;
}

}  // namespace

// The index is stored unchecked: one outside the list leaves no destination marked as selected.
NavigationBar::NavigationBar(Form form, const QList<NavDestination>& destinations, int selectedIndex,
                             QWidget* parent)
    : QWidget(parent), form_(form), destinations_(destinations), selected_(selectedIndex) {
    setObjectName(QStringLiteral("navigationBar"));
    // The buttons have to exist before relayout(), which hands each of them its rectangle.
    rebuildButtons();
    if (form_ == Form::bottomBar) {
        setFixedHeight(kBottomBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    relayout();
}

void NavigationBar::rebuildButtons() {
    // Buttons that are still needed are kept, so new labels do not cost a button its keyboard
    // focus. Adding and removing happen only at the end of the list, so the index captured by a
    // click handler remains the button's position.
    while (buttons_.size() > destinations_.size()) {
        delete buttons_.takeLast();
    }
    while (buttons_.size() < destinations_.size()) {
        const int i = static_cast<int>(buttons_.size());
        auto* button = new DestinationButton(this);
        button->setObjectName(QStringLiteral("navDestination%1").arg(i));
        button->installEventFilter(this);
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            // A click on the checked button has just unchecked it, and this call checks it again.
            // It also runs before the signal, so a listener that asks for selectedIndex() gets the
            // new value. The signal is sent even when the destination was already selected.
            setSelectedIndex(i);
            emit selected(i);
        });
        buttons_.append(button);
    }
    for (int i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setText(destinations_[i].label);
        buttons_[i]->setAccessibleName(destinations_[i].label);
        buttons_[i]->setCheckable(true);
        buttons_[i]->setChecked(i == selected_);
    }
}

// An index out of range is ignored. Selecting from code sends no `selected`, which comes only from
// clicks.
void NavigationBar::setSelectedIndex(int index) {
    if (index < 0 || index >= buttons_.size()) {
        return;
    }
    selected_ = index;
    for (int i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setChecked(i == selected_);
    }
    update();
}

void NavigationBar::setDestinations(const QList<NavDestination>& destinations) {
    destinations_ = destinations;
    // The cached width is matched by form and font, not by labels, so without this reset the rail
    // would keep the width of the old labels.
    railWidth_ = -1;
    rebuildButtons();
    relayout();
    // This follows relayout() because the size hint of a rail reads the new items.
    updateGeometry();
    update();
}

QStringList NavigationBar::shownLabelLines(int index) const {
    // For an index out of range, value() returns a default item, so the result is an empty list;
    // the two rectangle getters below return a null rectangle in the same way.
    return items_.value(index).lines;
}

QRect NavigationBar::labelRect(int index) const {
    return items_.value(index).label;
}

QRect NavigationBar::indicatorRect(int index) const {
    return items_.value(index).indicator;
}

int NavigationBar::railWidth() const {
    // The labels are measured once for their form and font: the layout asks for the width at every hint.
    const QFont font =
        labelFontOf(this, form_ == Form::extendedRail ? kExtendedLabelPixels : kRailLabelPixels);
    // The font is built anew for each call and compared, so a changed theme font or logical DPI
    // leads to a fresh measurement without a reset.
    if (railWidth_ >= 0 && form_ == railWidthForm_ && font == railWidthFont_) {
        return railWidth_;
    }
    const QFontMetrics metrics(font);
    int width = 0;
    if (form_ == Form::extendedRail) {
        // The fixed parts add up to 100: a label 120 wide gives 220, while one 90 wide would give
        // 190 and is raised to 200.
        int widest = 0;
        for (const NavDestination& destination : destinations_) {
            widest = std::max(widest, metrics.horizontalAdvance(destination.label));
        }
        // margin, indicator padding, icon, gap, label, indicator padding, margin
        width = std::max(200, 12 + 16 + 24 + 12 + widest + 24 + 12);
    } else {
        // A widest word of 70 gives 90, and one of 50 gives 70, which is raised to 80.
        width = std::max(80, widestWord(destinations_, metrics) + 2 * 10);
    }
    railWidthForm_ = form_;
    railWidthFont_ = font;
    railWidth_ = width;
    return width;
}

QSize NavigationBar::sizeHint() const {
    if (form_ == Form::bottomBar) {
        return {360, kBottomBarHeight};
    }
    int height = 12;
    for (const Item& item : items_) {
        // QRect::bottom() is the last row inside the rectangle, hence the 1. Three destinations of
        // the extended rail start at 12, 72 and 132, the last ends at 188, and the hint is 200
        // high.
        height = std::max(height, item.hit.bottom() + 1);
    }
    return {railWidth(), height + 12};
}

QSize NavigationBar::minimumSizeHint() const {
    if (form_ == Form::bottomBar) {
        // A minimum width of 0 lets the window become narrower than the labels would like; the
        // layout answers with smaller text.
        return {0, kBottomBarHeight};
    }
    return sizeHint();
}

void NavigationBar::relayout() {
    // Clearing comes before the early return, so an empty list leaves nothing to paint.
    items_.clear();
    if (destinations_.isEmpty()) {
        return;
    }
    switch (form_) {
        case Form::bottomBar:
            layoutBottomBar();
            break;
        case Form::rail:
            layoutRail();
            break;
        case Form::extendedRail:
            layoutExtendedRail();
            break;
    }
    for (int i = 0; i < buttons_.size() && i < items_.size(); ++i) {
        buttons_[i]->setGeometry(items_[i].hit);
    }
}

// Equal slots across the width; each label centred under its icon on one line, allowed to spread into
// the free room of its neighbours' slots. Only when two labels would still touch does the label size
// step down (not below 8), so no label is ever cut.
void NavigationBar::layoutBottomBar() {
    const int n = static_cast<int>(destinations_.size());
    // Before the first real size the width may be 0, and the 1 keeps the slots positive.
    const int inner = std::max(width(), 1);
    const double slot = inner / static_cast<double>(n);
    double pixels = kBarLabelPixels;
    QList<int> widths;
    QList<double> lefts;
    while (true) {
        labelFont_ = labelFontOf(this, pixels);
        const QFontMetrics metrics(labelFont_);
        widths.clear();
        lefts.clear();
        for (const NavDestination& destination : destinations_) {
            widths << metrics.horizontalAdvance(destination.label);
        }
        bool fits = true;
        for (int i = 0; i < n; ++i) {
            // In a bar 360 wide with four destinations a slot is 90 and the first centre is 45. A
            // label of 60 then runs from 15 to 75, and the next one, starting at 105, is clear of
            // 75 + 4.
            const double centre = slot * (i + 0.5);
            // Labels keep 2 pixels from the bar's edges. The inner maximum matters when a label is
            // wider than the bar: the upper bound would fall below the lower one, which std::clamp
            // does not allow.
            const double left =
                std::clamp(centre - widths[i] / 2.0, 2.0, std::max(2.0, inner - 2.0 - widths[i]));
            lefts << left;
            if (i > 0 && left < lefts[i - 1] + widths[i - 1] + kLabelGap) {
                fits = false;
            }
        }
        // From 10.5 down to 8 in steps of 0.25 the loop tries at most eleven sizes. Font, widths
        // and left edges all belong to the last size tried, and the code below relies on that.
        if (fits || pixels <= kSmallestLabelPixels) {
            break;
        }
        pixels -= 0.25;
    }
    const int lineHeight = lineHeightOf(labelFont_, pixels);
    const int indicatorTop = 10;
    const int indicatorHeight = 28;
    const int labelTop = indicatorTop + indicatorHeight + 4;
    for (int i = 0; i < n; ++i) {
        Item item;
        // Both edges are rounded from the same products, so neighbouring slots share an edge
        // without gap or overlap. A width of 362 with four slots gives edges at 0, 91, 181, 272
        // and 362.
        const int x0 = static_cast<int>(std::lround(slot * i));
        const int x1 = static_cast<int>(std::lround(slot * (i + 1)));
        item.hit = QRect(x0, 0, x1 - x0, kBottomBarHeight);
        // Slots narrower than 64 get a narrower indicator: a slot of 50 gives 42.
        const int indicatorWidth = std::min(56, item.hit.width() - 8);
        // For an even width center() falls on the left one of the two middle pixels, and the 1
        // makes up for it: in a slot from 0 to 90 the indicator starts at 17 and leaves 17 free on
        // each side.
        item.indicator = QRect(item.hit.center().x() - indicatorWidth / 2 + 1, indicatorTop, indicatorWidth,
                               indicatorHeight);
        item.icon = QRect(item.indicator.center().x() - 11, indicatorTop + 2, 24, 24);
        // The left edge is rounded down, and the extra pixel of width makes room for the fraction
        // lost.
        item.label = QRect(static_cast<int>(std::floor(lefts[i])), labelTop, widths[i] + 1, lineHeight);
        item.lines = QStringList{destinations_[i].label};
        items_ << item;
    }
}

// Narrow rail: indicator and icon, the label under them wrapped at spaces into centred lines.
void NavigationBar::layoutRail() {
    labelFont_ = labelFontOf(this, kRailLabelPixels);
    const QFontMetrics metrics(labelFont_);
    const int lineHeight = lineHeightOf(labelFont_, kRailLabelPixels);
    const int railW = railWidth();
    int y = 12;
    for (const NavDestination& destination : destinations_) {
        Item item;
        // The rail is at least 20 wider than its widest word and only 12 are taken off here, so
        // every word fits on a line.
        item.lines = wrapWords(destination.label, metrics, railW - 2 * 6);
        const int labelHeight = lineHeight * static_cast<int>(item.lines.size());
        // Two label lines of 14 give 32 + 4 + 28 + 4 = 68, and the next destination starts 76
        // further down.
        const int height = 32 + 4 + labelHeight + 4;
        item.hit = QRect(0, y, railW, height);
        item.indicator = QRect((railW - 56) / 2, y, 56, 32);
        item.icon = QRect(item.indicator.center().x() - 11, y + 4, 24, 24);
        item.label = QRect(4, y + 32 + 4, railW - 8, labelHeight);
        items_ << item;
        y += height + 8;
    }
}

// Extended rail: one pill per destination with the icon and the label beside it.
void NavigationBar::layoutExtendedRail() {
    labelFont_ = labelFontOf(this, kExtendedLabelPixels);
    const int railW = railWidth();
    const int lineHeight = lineHeightOf(labelFont_, kExtendedLabelPixels);
    int y = 12;
    for (const NavDestination& destination : destinations_) {
        Item item;
        item.hit = QRect(0, y, railW, 56);
        item.indicator = QRect(12, y, railW - 24, 56);
        item.icon = QRect(item.indicator.left() + 16, y + 16, 24, 24);
        // The box reaches the indicator's right edge. In a rail 200 wide it starts at 64 and is
        // 124 wide, while a label measures at most 100 there, so 24 remain free.
        item.label = QRect(item.icon.right() + 1 + 12, y + (56 - lineHeight) / 2,
                           item.indicator.right() - item.icon.right() - 12, lineHeight);
        item.lines = QStringList{destination.label};
        items_ << item;
        y += 56 + 4;
    }
}

void NavigationBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the bottom bar depends on the new size; the rails come out with the same rectangles.
    relayout();
}

void NavigationBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The items are renewed before updateGeometry(), since the layout will then ask for a size
        // hint computed from them.
        relayout();
        updateGeometry();
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        update();
    }
}

bool NavigationBar::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // The buttons draw nothing themselves, so a change of hover or focus shows only when
            // the bar repaints. The event is not consumed and still reaches the button.
            update();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void NavigationBar::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& scheme = theme.scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor::fromRgba(scheme.surface));
    painter.setFont(labelFont_);
    const QFontMetrics metrics(labelFont_);
    for (int i = 0; i < items_.size() && i < destinations_.size(); ++i) {
        const Item& item = items_[i];
        const bool on = i == selected_;
        const double radius = item.indicator.height() / 2.0;
        if (on) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgba(scheme.primaryContainer));
            painter.drawRoundedRect(item.indicator, radius, radius);
        }
        QAbstractButton* button = buttons_.value(i);
        // The hover tint is laid over the selected indicator, so a destination can show both at
        // once.
        if (button != nullptr && button->underMouse()) {
            painter.setPen(Qt::NoPen);
            QColor hover = QColor::fromRgba(scheme.onSurface);
            hover.setAlphaF(0.08f);
            painter.setBrush(hover);
            painter.drawRoundedRect(item.indicator, radius, radius);
        }
        if (button != nullptr && button->hasFocus()) {
            painter.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            painter.setBrush(Qt::NoBrush);
            // With a pen of 2 the ring covers the strip from 1 to 3 pixels outside the indicator,
            // and the radius grows by the same 2 to keep the curves parallel.
            const QRectF ring = QRectF(item.indicator).adjusted(-2, -2, 2, 2);
            painter.drawRoundedRect(ring, radius + 2, radius + 2);
        }
        const QColor colour = QColor::fromRgba(on ? scheme.primary : theme.variantText());
        paintAppIcon(painter, on ? destinations_[i].selectedIcon : destinations_[i].icon, item.icon, colour);
        painter.setPen(colour);
        // The rail made the box a whole number of lines high, so the division gives back the exact
        // line height. The test for an empty list avoids dividing by zero.
        const int lineHeight =
            item.lines.isEmpty() ? 0 : item.label.height() / static_cast<int>(item.lines.size());
        const Qt::Alignment align =
            form_ == Form::extendedRail ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter;
        for (int line = 0; line < item.lines.size(); ++line) {
            const QRect box(item.label.left(), item.label.top() + line * lineHeight, item.label.width(),
                            lineHeight);
            painter.drawText(box, static_cast<int>(align) | Qt::TextSingleLine, item.lines[line]);
        }
    }
}

}  // namespace tobrin
