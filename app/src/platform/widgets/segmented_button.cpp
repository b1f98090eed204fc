/*
 * Draws a row of equal segments and keeps one of them selected. The number of labels sets the
 * number of segments, so icon segments get empty labels. Painting, clicks and tooltips share
 * segmentRect, which keeps what is seen and what is hit the same. Mouse, keys and setSelectedIndex
 * go through select, which checks the range and emits selectionChanged.
 */
#include "platform/widgets/segmented_button.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

constexpr int kHeight = 40;
constexpr int kPad = 16;
constexpr double kRadius = 12;

}  // namespace

SegmentedButton::SegmentedButton(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setProperty("focusRingRadius", kRadius);
}

SegmentedButton::SegmentedButton(const QStringList& labels, QWidget* parent) : SegmentedButton(parent) {
    setSegments(labels);
}

// The selection is kept where possible and clamped otherwise: index 5 becomes 2 when three labels
// remain, and -1 becomes 0. An empty list gives -1. This changes the selection without emitting
// selectionChanged.
void SegmentedButton::setSegments(const QStringList& labels) {
    labels_ = labels;
    selected_ = labels_.isEmpty() ? -1 : std::clamp(selected_, 0, count() - 1);
    updateGeometry();
    update();
}

void SegmentedButton::setIconSegments(const QList<AppIcon>& icons, const QStringList& toolTips) {
    icons_ = icons;
    toolTips_ = toolTips;
    QStringList labels;
    // One empty label per icon makes count() equal the number of icons.
    for (qsizetype i = 0; i < icons.size(); ++i) {
        labels.append(QString());
    }
    setAccessibleDescription(toolTips.join(QStringLiteral(", ")));
    setSegments(labels);
}

bool SegmentedButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (int i = 0; i < count(); ++i) {
            // There may be fewer tooltips than segments; a segment past the end of the list shows
            // none.
            if (segmentRect(i).contains(help->pos()) && i < toolTips_.size()) {
                // Passing the segment's rectangle makes the tooltip go away once the pointer
                // leaves that segment.
                QToolTip::showText(help->globalPos(), toolTips_.at(i), this, segmentRect(i));
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void SegmentedButton::setShowsSelectedCheck(bool shows) {
    showsCheck_ = shows;
    updateGeometry();
    update();
}

void SegmentedButton::setSelectedIndex(int index) {
    select(index, true);
}

// An index out of range or already selected does nothing, so a slot that sets the same index again
// cannot start a loop. The new index is stored before the signal, so slots read it from
// selectedIndex().
void SegmentedButton::select(int index, bool notify) {
    if (index < 0 || index >= count() || index == selected_) {
        return;
    }
    selected_ = index;
    update();
    if (notify) {
        emit selectionChanged(index);
    }
}

QSize SegmentedButton::sizeHint() const {
    const QFontMetrics fm(AppTheme::of(this).font(TextStyle::labelLarge));
    int widest = icons_.isEmpty() ? (showsCheck_ ? 22 : 0) : 24;
    for (const QString& label : labels_) {
        widest = std::max(widest, fm.horizontalAdvance(label));
    }
    // All segments are as wide as the widest one needs: three segments with a widest label of 50
    // ask for 3 * (50 + 32) = 246. Without segments the hint still has room for one.
    return {std::max(1, count()) * (widest + 2 * kPad), kHeight};
}

QRect SegmentedButton::segmentRect(int index) const {
    if (count() == 0) {
        return {};
    }
    // Both edges come from the same formula, so neighbours meet without gaps and rounding is
    // spread out: a width of 100 in three parts gives edges 0, 33, 66, 100. Rounding one segment
    // width and multiplying it would leave pixels over at the end.
    const int left = width() * index / count();
    const int right = width() * (index + 1) / count();
    return {left, 0, right - left, height()};
}

void SegmentedButton::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    const ColorScheme& s = theme.scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 px outline on whole pixels and inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(outline, QColor::fromRgba(s.surface));
    // The clip gives the fill of the first and last segments the frame's rounded corners.
    p.setClipPath(outline);
    p.setFont(theme.font(TextStyle::labelLarge));
    for (int i = 0; i < count(); ++i) {
        const QRect r = segmentRect(i);
        const bool on = i == selected_;
        if (on) {
            p.fillRect(r, QColor::fromRgba(s.primaryContainer));
        }
        QColor ink = QColor::fromRgba(on ? s.onPrimaryContainer : theme.variantText());
        if (!isEnabled()) {
            ink.setAlphaF(0.38);
        }
        if (i < icons_.size()) {
            paintAppIcon(p, icons_.at(i), QRectF(r.center().x() - 11.5, r.center().y() - 11.5, 24, 24), ink);
        } else {
            // One line, scaled down (never wrapped) when it does not fit its segment.
            const bool check = on && showsCheck_;
            const QRect room = r.adjusted(6, 0, -6, 0);
            const int checkWidth = check ? 22 : 0;
            QFont font = theme.font(TextStyle::labelLarge);
            const int wanted = QFontMetrics(font).horizontalAdvance(labels_.at(i)) + checkWidth;
            // Only the text shrinks, while the check keeps its 22 px. With a room of 60 and a
            // label of 50, 72 are wanted, so a 14 px font becomes 14 * 38 / 50 = 10 px. The size
            // stops at 8 px.
            if (wanted > room.width() && room.width() > checkWidth) {
                font.setPixelSize(std::max(
                    8, font.pixelSize() * (room.width() - checkWidth) / std::max(1, wanted - checkWidth)));
            }
            p.setFont(font);
            const int textWidth = QFontMetrics(font).horizontalAdvance(labels_.at(i));
            const int left = r.center().x() - (textWidth + checkWidth) / 2;
            if (check) {
                paintAppIcon(p, AppIcon::check, QRectF(left, r.center().y() - 9, 18, 18), ink);
            }
            p.setPen(ink);
            p.drawText(QRect(left + checkWidth, r.top(), textWidth + 2, r.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, labels_.at(i));
            // Puts the theme's font back after a label that may have been scaled.
            p.setFont(theme.font(TextStyle::labelLarge));
        }
        if (i > 0) {
            p.setPen(QPen(QColor::fromRgba(theme.palette().border), 1));
            p.drawLine(QPointF(r.left() + 0.5, 0), QPointF(r.left() + 0.5, height()));
        }
    }
    // The outline comes last and unclipped: the clip would cut off the outer half of its line, and
    // the fills would cover the inner half.
    p.setClipping(false);
    p.setPen(QPen(QColor::fromRgba(hasFocus() ? s.primary : theme.palette().border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
}

// The place of the release decides, so dragging off the widget before letting go selects nothing.
void SegmentedButton::mouseReleaseEvent(QMouseEvent* event) {
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            select(i, true);
            return;
        }
    }
}

void SegmentedButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left) {
        // Stepping past either end is refused by select, so the keys stop there and do not wrap
        // round.
        select(selected_ - 1, true);
    } else if (event->key() == Qt::Key_Right) {
        select(selected_ + 1, true);
    } else {
        QWidget::keyPressEvent(event);
    }
}

}  // namespace tobrin
