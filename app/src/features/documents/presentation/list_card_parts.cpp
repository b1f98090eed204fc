/*
 * Builds the actions menu and the pill label that list cards show. The menu button filters a fixed
 * table of entries by what the card allows and wraps each remaining one in a row widget. It
 * records that entry in `entries_`, and a click or a direct call then goes through `choose`, which
 * consults the same list before running a callback. The pill measures, elides and paints its label
 * from one set of constants and one font, so its size hint and its drawing agree. Colours come
 * from the theme: the menu reads them once at construction, the pill at each paint.
 */
#include "features/documents/presentation/list_card_parts.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"

namespace tobrin {

namespace {

// Shared by the size hint, the elision and the painting. Everything but the text takes 2 * 10 + 14
// + 6 = 40 pixels of the width, so a change here moves all three together.
constexpr int kPillHeight = 26;
constexpr int kPillPadding = 10;
constexpr int kPillIcon = 14;
constexpr int kPillGap = 6;

// Measuring and painting both take their font from here; with different fonts the elided text
// would not fit the room computed for it.
QFont pillFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

ListCardMenuRow::ListCardMenuRow(WorkflowIcon icon, const QString& label, bool destructive, QWidget* parent)
    : QWidget(parent), destructive_(destructive) {
    const ColorScheme& scheme = AppTheme::of(parent).scheme();
    color_ = destructive ? scheme.error : scheme.onSurface;
    setFixedHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(12);
    auto* glyph = new QLabel(this);
    glyph->setPixmap(workflowPixmap(icon, QColor::fromRgba(color_), 20));
    row->addWidget(glyph);
    label_ = new QLabel(label, this);
    // `name()` gives the colour as #rrggbb, so any alpha in the scheme's colour is dropped for the
    // label.
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(color_).name()));
    row->addWidget(label_, 1);
}

QString ListCardMenuRow::label() const {
    return label_->text();
}

ListCardActionsMenu::ListCardActionsMenu(const AppLocalizations& l10n, bool canMoveUp, bool canMoveDown,
                                         const QString& photosLabel, Actions actions, QWidget* parent)
    : QToolButton(parent), menu_(new QMenu(this)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("listCardActions"));
    setIcon(workflowIcon(WorkflowIcon::moreVert, QColor::fromRgba(AppTheme::of(parent).variantText())));
    setToolTip(l10n.text(QStringLiteral("actions")));
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    struct Entry {
        ListCardAction action;
        WorkflowIcon icon;
        QString label;
        bool shown;
    };
    // The array order is the menu order. An entry whose `shown` is false gets no row, no action
    // and no place in `entries_`.
    const Entry entries[] = {
        {ListCardAction::edit, WorkflowIcon::edit, l10n.text(QStringLiteral("edit")), true},
        {ListCardAction::photos, WorkflowIcon::photoLibrary, photosLabel, true},
        {ListCardAction::moveUp, WorkflowIcon::arrowUpward, l10n.text(QStringLiteral("move_up")), canMoveUp},
        {ListCardAction::moveDown, WorkflowIcon::arrowDownward, l10n.text(QStringLiteral("move_down")),
         canMoveDown},
        {ListCardAction::remove, WorkflowIcon::deleteOutline, l10n.text(QStringLiteral("delete")), true},
    };
    for (const Entry& entry : entries) {
        if (!entry.shown) {
            continue;
        }
        auto* row =
            new ListCardMenuRow(entry.icon, entry.label, entry.action == ListCardAction::remove, menu_);
        auto* action = new QWidgetAction(menu_);
        // The action takes ownership of the row, and the menu owns the action, so the pointers
        // kept in `rows_` do not own anything.
        action->setDefaultWidget(row);
        // Copied because `entry` refers to a local array that is gone by the time the user clicks.
        const ListCardAction value = entry.action;
        connect(action, &QAction::triggered, this, [this, value] { choose(value); });
        menu_->addAction(action);
        entries_.append(entry.action);
        rows_.append(row);
    }
}

void ListCardActionsMenu::choose(ListCardAction action) {
    const std::function<void()>* run = nullptr;
    switch (action) {
        case ListCardAction::edit:
            run = &actions_.edit;
            break;
        case ListCardAction::photos:
            run = &actions_.photos;
            break;
        case ListCardAction::moveUp:
            run = &actions_.moveUp;
            break;
        case ListCardAction::moveDown:
            run = &actions_.moveDown;
            break;
        case ListCardAction::remove:
            run = &actions_.remove;
            break;
    }
    // Two conditions guard the call: the callback may be empty, and the entry may have been left
    // out. With `canMoveUp` false, `choose(ListCardAction::moveUp)` does nothing even if a
    // callback was given.
    if (run != nullptr && *run && entries_.contains(action)) {
        (*run)();
    }
}

ListCardPill::ListCardPill(const QString& label, WorkflowIcon icon, bool muted, QWidget* parent)
    : QWidget(parent), label_(label), icon_(icon), muted_(muted) {
    setToolTip(label);
    // The hint is the largest width a layout should give, and `minimumSizeHint` returns the same
    // size, so the pill keeps its measured width.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize ListCardPill::sizeHint() const {
    const int text = QFontMetrics(pillFont(this)).horizontalAdvance(label_);
    // A text 100 pixels wide gives 40 + 100 + 1 = 141; from 139 pixels on the cap of 180 applies.
    // The extra pixel is slack, so a label that fits is not elided by rounding.
    return {std::min(kMaxWidth, 2 * kPillPadding + kPillIcon + kPillGap + text + 1), kPillHeight};
}

QString ListCardPill::shownLabel() const {
    // The text's share of the real width: 140 pixels at the full 180. A pill narrower than 40
    // would give a negative room, which is raised to 0 below.
    const int room = std::min(width(), kMaxWidth) - 2 * kPillPadding - kPillIcon - kPillGap;
    return QFontMetrics(pillFont(this)).elidedText(label_, Qt::ElideRight, std::max(0, room));
}

QRgb ListCardPill::background() const {
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    if (muted_) {
        // A scheme colour of 0 counts as not set, and a more basic colour of the scheme stands in;
        // the other colour choices of the pill follow the same rule.
        return scheme.surfaceContainerHighest != 0 ? scheme.surfaceContainerHighest : scheme.surface;
    }
    QColor fill = QColor::fromRgba(scheme.primaryContainer != 0 ? scheme.primaryContainer : scheme.primary);
    fill.setAlphaF(0.55);
    return fill.rgba();
}

QRgb ListCardPill::foreground() const {
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    if (muted_) {
        return scheme.onSurfaceVariant != 0 ? scheme.onSurfaceVariant : scheme.onSurface;
    }
    return scheme.onPrimaryContainer != 0 ? scheme.onPrimaryContainer : scheme.onPrimary;
}

void ListCardPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A layout may still make the widget wider than the cap; the shape then stays at 180 pixels
    // from the left edge, matching the room used by `shownLabel`.
    const QRectF box(0, 0, std::min(width(), kMaxWidth), kPillHeight);
    QPainterPath shape;
    shape.addRoundedRect(box, kPillHeight / 2.0, kPillHeight / 2.0);
    // `fromRgba` keeps the alpha set in `background`; building a QColor straight from the QRgb
    // would paint the fill opaque.
    painter.fillPath(shape, QColor::fromRgba(background()));
    const QColor color = QColor::fromRgba(foreground());
    painter.drawPixmap(QPointF(kPillPadding, (kPillHeight - kPillIcon) / 2.0),
                       workflowPixmap(icon_, color, kPillIcon));
    painter.setPen(color);
    painter.setFont(pillFont(this));
    // The text starts at 10 + 14 + 6 = 30 and, at full width, is 140 wide, which leaves the 10
    // pixels of padding on the right.
    const QRectF text(kPillPadding + kPillIcon + kPillGap, 0,
                      box.width() - 2 * kPillPadding - kPillIcon - kPillGap, kPillHeight);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shownLabel());
}

}  // namespace tobrin
