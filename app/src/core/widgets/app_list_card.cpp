/*
 * Draws a clickable card and turns mouse, context menu and keyboard input into two callbacks, one
 * for a tap and one for a long press. A left press starts a timer when there is a long-press
 * callback; if the timeout comes before the release, longPressed_ tells the release handler that
 * the press is already used up. Label fonts are set again on theme changes, while the card's own
 * colours are read at each paint.
 */
#include "core/widgets/app_list_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "platform/widgets/elided_label.h"
#include "tobrin/engine/error_hooks.h"

namespace tobrin {

namespace {

constexpr double kRadius = 14;

}  // namespace

AppListCard::AppListCard(const AppAccent& accent, AppIcon icon, const QString& title,
                         const std::optional<QString>& subtitle, QWidget* trailing,
                         std::function<void()> onTap, std::function<void()> onLongPress, QWidget* parent)
    : QFrame(parent),
      accent_(accent),
      tile_(new AppIconView(icon, 22, this)),
      title_(new ElidedLabel(title, this)),
      onTap_(std::move(onTap)),
      onLongPress_(std::move(onLongPress)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tile_->setBackground(accent_.soft, 44, 11);
    tile_->setGlyphColor(accent_.main);
    title_->setProperty("textStyle", QStringLiteral("titleSmall"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kStripeWidth + 12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    // Equal stretches above and below keep the text vertically centred, whether the column holds
    // one line or two.
    column->addStretch(1);
    column->addWidget(title_);
    if (subtitle.has_value() && !subtitle->isEmpty()) {
        subtitle_ = new ElidedLabel(*subtitle, this);
        subtitle_->setProperty("textStyle", QStringLiteral("bodySmall"));
        column->addWidget(subtitle_);
    }
    column->addStretch(1);
    row->addLayout(column, 1);
    if (trailing != nullptr) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    pressTimer_.setSingleShot(true);
    pressTimer_.setInterval(500);
    connect(&pressTimer_, &QTimer::timeout, this, [this] {
        // Set before the callback runs, so that a release arriving during or after it is not taken
        // as a tap as well.
        longPressed_ = true;
        runLongPress();
    });
    refresh();
}

// The labels hold their own fonts, so these must be set again when the theme changes; for the rest
// update() is enough, since paintEvent looks up the colours itself.
void AppListCard::refresh() {
    const AppTheme& theme = AppTheme::of(this);
    title_->setFont(theme.font(TextStyle::titleSmall));
    if (subtitle_ != nullptr) {
        subtitle_->setFont(theme.font(TextStyle::bodySmall));
    }
    update();
}

void AppListCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange ||
        event->type() == QEvent::StyleChange) {
        refresh();
    }
    QFrame::changeEvent(event);
}

void AppListCard::paintEvent(QPaintEvent* /*event*/) {
    const AppTheme& theme = AppTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at width 200 the right edge runs along 199.5 and covers 199 to 200.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(shape, QColor::fromRgba(theme.scheme().surface));
    // The clip gives the stripe the card's rounded corners; restore() lifts it before the border
    // is drawn, whose outer half it would cut off.
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, kStripeWidth, height()), QColor::fromRgba(accent_.main));
    p.restore();
    p.setPen(QPen(QColor::fromRgba(hasFocus() ? theme.scheme().primary : theme.palette().border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

void AppListCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        longPressed_ = false;
        if (onLongPress_) {
            pressTimer_.start();
        }
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void AppListCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Released after 300 ms, the timer stops here and the tap runs; after 700 ms longPressed_
        // is already true and the tap is skipped. Letting go outside the card also cancels the
        // tap.
        pressTimer_.stop();
        if (!longPressed_ && rect().contains(event->position().toPoint()) && onTap_) {
            engine::guardedCall(engine::ErrorSource::Zone, onTap_);
        }
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void AppListCard::contextMenuEvent(QContextMenuEvent* event) {
    if (onLongPress_) {
        runLongPress();
        event->accept();
        return;
    }
    QFrame::contextMenuEvent(event);
}

void AppListCard::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        onTap_) {
        engine::guardedCall(engine::ErrorSource::Zone, onTap_);
        return;
    }
    QFrame::keyPressEvent(event);
}

void AppListCard::runLongPress() {
    if (onLongPress_) {
        engine::guardedCall(engine::ErrorSource::Zone, onLongPress_);
    }
}

}  // namespace tobrin
