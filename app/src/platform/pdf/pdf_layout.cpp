// The plain nodes of the layout layer: spaces, rules, boxes, columns, rows and the page-flow markers.
// Texts live in pdf_text.cpp, tables in pdf_table.cpp, images and QR codes in pdf_image.cpp.

#include <QPainter>

#include <algorithm>
#include <numeric>
#include <vector>

#include "platform/pdf/pdf_element.h"

namespace tobrin::pdf {

// Builds layout nodes and turns them into measured pieces that can be painted or cut at a page
// end. The factory functions at the end wrap children into element objects; laying one out against
// a maximum width lays out its children first and gives a tree of laid pieces with fixed sizes and
// offsets. Such a tree is then painted from a top-left point, or divided by cutLaid into a head
// that stays and a tail that goes on. Laid pieces do not change once built: a cut makes new groups
// and boxes that share the untouched children. Layout must come first, since painting and cutting
// use only the stored sizes.
QFont LayoutContext::font(const TextStyle& style) const {
    QFont font(style.bold ? boldFamily : regularFamily);
    font.setPointSizeF(style.size > 0 ? style.size : 12);
    font.setBold(style.bold);
    font.setItalic(false);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Only the document's own faces; characters they lack fall back through the font database. No
    // ligatures for Latin and Cyrillic: "ff" or "fi" drawn as one glyph would read back from the file as
    // another character, and ids, numbers and names must copy and search as they were written.
    font.setStyleStrategy(
        QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferMatch | QFont::PreferNoShaping));
    return font;
}

// Distance from the start edge for something of `size` within `room`: 100 of room and a size of 40
// give 0, 30 or 60. The result is negative for center and end when the size exceeds the room, so
// the box and the column clamp it to 0.
double alignOffset(Align align, double room, double size) {
    switch (align) {
        case Align::start:
            return 0;
        case Align::center:
            return (room - size) / 2;
        case Align::end:
            return room - size;
    }
    return 0;
}

namespace {

// Stands for whatever takes room but draws nothing: spaces, flexible spaces, page-flow markers and
// null nodes.
class LaidEmpty final : public Laid {
  public:
    explicit LaidEmpty(QSizeF size) : Laid(size) {}
    void paint(PaintContext&, QPointF) const override {}
    // Space that does not fit ends the piece and is not carried over to the next one.
    std::optional<Cut> cut(const CutRoom& room) const override {
        // A space of 30 with 12 left becomes a head of 12 and no tail, so the next page does not
        // begin with the other 18. A negative room gives a head of height 0.
        return Cut{std::make_shared<LaidEmpty>(QSizeF(width(), std::max(0.0, room.room))), nullptr};
    }
};

}  // namespace

// Tries in a fixed order: a piece that fits is kept whole, then it may divide itself, then `force`
// keeps it whole although it is too tall. No result means that nothing can stay here and the
// caller has to move the piece on. With `force` set there is always a result, so the caller has
// something to place even when the piece cannot be divided.
std::optional<Cut> cutLaid(const LaidPtr& laid, const CutRoom& room) {
    if (laid->height() <= room.room + kFitTolerance) {
        return Cut{laid, nullptr};
    }
    if (std::optional<Cut> pieces = laid->cut(room)) {
        return pieces;
    }
    if (room.force) {
        return Cut{laid, nullptr};
    }
    return std::nullopt;
}

// Null nodes become an empty piece, so containers can measure and place the result without a
// check. The width is clamped here because callers subtract freely: a box 20 wide with 15 of
// padding on either side asks for -10 and its child gets 0. No fill height is handed on from here.
LaidPtr layoutNode(const Node& node, const LayoutContext& context, double maxWidth) {
    if (!node) {
        return std::make_shared<LaidEmpty>(QSizeF(0, 0));
    }
    return node->layout(context, std::max(0.0, maxWidth));
}

namespace {

// --- spaces, breaks and rules --------------------------------------------------------------------------

class SpaceElement final : public Element {
  public:
    SpaceElement(double width, double height) : size_(std::max(0.0, width), std::max(0.0, height)) {}
    ElementKind kind() const override { return ElementKind::space; }
    // Columns and rows read this size instead of calling layout, because each of them counts only
    // one of the two dimensions.
    QSizeF spaceSize() const override { return size_; }
    LaidPtr layout(const LayoutContext&, double, std::optional<double>) const override {
        return std::make_shared<LaidEmpty>(size_);
    }

  private:
    QSizeF size_;
};

class FlexSpaceElement final : public Element {
  public:
    // A negative share counts as 0, so the sum of shares that a column divides by cannot be pulled
    // down by one child.
    explicit FlexSpaceElement(int share) : share_(std::max(0, share)) {}
    ElementKind kind() const override { return ElementKind::flexSpace; }
    int flexShare() const override { return share_; }
    // Has no size of its own; the column adds this space's part of the leftover height when it
    // places the children after it.
    LaidPtr layout(const LayoutContext&, double, std::optional<double>) const override {
        return std::make_shared<LaidEmpty>(QSizeF(0, 0));
    }

  private:
    int share_;
};

// Serves both the unconditional and the conditional page break. The kind and the free space are
// data for the page flow; laid out inside a column it is an empty piece of no height, and a row
// drops it.
class BreakElement final : public Element {
  public:
    BreakElement(ElementKind kind, double freeSpace) : kind_(kind), freeSpace_(freeSpace) {}
    ElementKind kind() const override { return kind_; }
    double freeSpace() const override { return freeSpace_; }
    LaidPtr layout(const LayoutContext&, double, std::optional<double>) const override {
        return std::make_shared<LaidEmpty>(QSizeF(0, 0));
    }

  private:
    ElementKind kind_;
    double freeSpace_;
};

// Another node, in the page flow kept with the node before it.
class KeepWithPreviousElement final : public Element {
  public:
    explicit KeepWithPreviousElement(Node node) : node_(std::move(node)) {}
    // The wrapper answers as the node inside it, so a wrapped space or flexible space is still
    // treated as one by columns and rows. A wrapper around null counts as plain content.
    ElementKind kind() const override { return node_ ? node_->kind() : ElementKind::content; }
    LaidPtr layout(const LayoutContext& context, double maxWidth,
                   std::optional<double> fillHeight) const override {
        // Calls the node directly, not through layoutNode, so that the fill height reaches a
        // wrapped column and its flexible spaces can still stretch.
        return node_ ? node_->layout(context, maxWidth, fillHeight) : layoutNode(nullptr, context, maxWidth);
    }
    QSizeF spaceSize() const override { return node_ ? node_->spaceSize() : QSizeF(); }
    int flexShare() const override { return node_ ? node_->flexShare() : 0; }
    double freeSpace() const override { return node_ ? node_->freeSpace() : 0; }
    bool keepsWithPrevious() const override { return true; }

  private:
    Node node_;
};

class LaidFill final : public Laid {
  public:
    LaidFill(QSizeF size, QColor color) : Laid(size), color_(std::move(color)) {}
    void paint(PaintContext& context, QPointF topLeft) const override {
        const QRectF rect(topLeft, size_);
        if (color_.isValid() && !rect.isEmpty() && context.shows(rect)) {
            context.painter->fillRect(rect, color_);
        }
    }

  private:
    QColor color_;
};

class RuleElement final : public Element {
  public:
    RuleElement(double thickness, QColor color)
        : thickness_(std::max(0.0, thickness)), color_(std::move(color)) {}
    // Takes the whole width offered, which also makes a surrounding column that wide. In a row it
    // uses up everything the children before it left.
    LaidPtr layout(const LayoutContext&, double maxWidth, std::optional<double>) const override {
        return std::make_shared<LaidFill>(QSizeF(maxWidth, thickness_), color_);
    }

  private:
    double thickness_;
    QColor color_;
};

// --- box -----------------------------------------------------------------------------------------------

class LaidBox final : public Laid {
  public:
    LaidBox(QSizeF size, const BoxStyle& style, LaidPtr child, QPointF childOffset)
        : Laid(size), style_(style), child_(std::move(child)), childOffset_(childOffset) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        const QRectF rect(topLeft, size_);
        if (!context.shows(rect)) {
            return;
        }
        QPainter* painter = context.painter;
        if (style_.fill.isValid()) {
            painter->fillRect(rect, style_.fill);
        }
        if (child_) {
            const QRectF childRect(topLeft + childOffset_, child_->size());
            // A child that lies within the box is painted without touching the painter's state;
            // the save, clip and restore are spent only on one that reaches outside.
            if (rect.contains(childRect)) {
                child_->paint(context, childRect.topLeft());
            } else {
                // An exact size smaller than the child: the child shows only inside the box.
                painter->save();
                painter->setClipRect(rect, Qt::IntersectClip);
                // The context is passed by reference and also serves the nodes painted later, so
                // its visible area is narrowed along with the painter's clip and must be put back
                // together with it.
                const QRectF visible = context.visible;
                context.visible = visible.intersected(rect);
                child_->paint(context, childRect.topLeft());
                context.visible = visible;
                painter->restore();
            }
        }
        // Painted last, so the lines lie over the fill and the child. Layout reserves no room for
        // them: content that should stay clear of a border needs padding at least as wide.
        const Border& border = style_.border;
        if (!border.isEmpty() && border.color.isValid()) {
            const double w = size_.width();
            const double h = size_.height();
            if (border.left > 0) {
                painter->fillRect(QRectF(topLeft.x(), topLeft.y(), border.left, h), border.color);
            }
            if (border.top > 0) {
                painter->fillRect(QRectF(topLeft.x(), topLeft.y(), w, border.top), border.color);
            }
            if (border.right > 0) {
                painter->fillRect(QRectF(topLeft.x() + w - border.right, topLeft.y(), border.right, h),
                                  border.color);
            }
            if (border.bottom > 0) {
                painter->fillRect(QRectF(topLeft.x(), topLeft.y() + h - border.bottom, w, border.bottom),
                                  border.color);
            }
        }
    }

    // Inside its child; each piece keeps the padding, fill and border and holds its part at the top. A
    // box of an exact height (its child clipped) is cut nowhere.
    std::optional<Cut> cut(const CutRoom& room) const override {
        if (!child_ || style_.height) {
            return std::nullopt;
        }
        const Insets& padding = style_.padding;
        // The padding is repeated on each piece, so the child may use only what remains. With 10
        // of padding above and below and 100 of room the child is cut at 80, and a head that uses
        // all of it makes a box of exactly 100.
        const std::optional<Cut> pieces = cutLaid(
            child_, CutRoom{room.room - padding.vertical(), room.fullRoom - padding.vertical(), room.force});
        if (!pieces) {
            return std::nullopt;
        }
        Cut result{piece(pieces->head), nullptr};
        if (pieces->tail) {
            result.tail = piece(pieces->tail);
        }
        return result;
    }

  private:
    LaidPtr piece(const LaidPtr& part) const {
        // The height follows from the part alone, so a minimum height is not applied again to the
        // pieces. The horizontal offset stays valid because the width is unchanged, while the
        // vertical one returns to the top padding whatever the box's vertical alignment was.
        const QSizeF size(width(), part->height() + style_.padding.vertical());
        return std::make_shared<LaidBox>(size, style_, part, QPointF(childOffset_.x(), style_.padding.top));
    }

    BoxStyle style_;
    LaidPtr child_;
    QPointF childOffset_;
};

class BoxElement final : public Element {
  public:
    BoxElement(Node child, BoxStyle style) : child_(std::move(child)), style_(std::move(style)) {}

    // Sizes the box from the child outwards: the child is measured within the outer width less the
    // padding, then the box takes its own size, then the child is aligned in what is left inside.
    // An exact width or height wins over fillWidth or minHeight.
    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        const Insets& padding = style_.padding;
        const double outerMax = style_.width ? std::max(0.0, *style_.width) : maxWidth;
        // A null child stays null here instead of becoming an empty piece, which lets the laid box
        // skip it when painting and refuse to be cut.
        LaidPtr child = child_ ? layoutNode(child_, context, outerMax - padding.horizontal()) : nullptr;
        const QSizeF childSize = child ? child->size() : QSizeF(0, 0);

        double width = childSize.width() + padding.horizontal();
        if (style_.width) {
            width = std::max(0.0, *style_.width);
        } else if (style_.fillWidth) {
            // The maximum keeps the box around a child that came out wider than the available
            // width, such as a text that must not wrap.
            width = std::max(maxWidth, width);
        }
        double height = childSize.height() + padding.vertical();
        if (style_.height) {
            height = std::max(0.0, *style_.height);
        } else if (style_.minHeight) {
            height = std::max(height, *style_.minHeight);
        }
        // A box 100 wide with 10 of padding on both sides has 80 inside; a centred child of 40 is
        // offset by 20 there and so starts at 30.
        const double roomX = width - padding.horizontal();
        const double roomY = height - padding.vertical();
        // A child taller than an exact height keeps its top edge in view and is cut at the bottom.
        const double x =
            padding.left + std::max(0.0, alignOffset(style_.horizontal, roomX, childSize.width()));
        const double y = padding.top + std::max(0.0, alignOffset(style_.vertical, roomY, childSize.height()));
        return std::make_shared<LaidBox>(QSizeF(width, height), style_, std::move(child), QPointF(x, y));
    }

  private:
    Node child_;
    BoxStyle style_;
};

// --- column and row ------------------------------------------------------------------------------------

struct Placed {
    LaidPtr laid;
    QPointF offset;
};

// Tells a laid group how to divide itself; painting is the same for both.
enum class Direction { down, across };

class LaidGroup final : public Laid {
  public:
    LaidGroup(QSizeF size, Direction direction, std::vector<Placed> children)
        : Laid(size), direction_(direction), children_(std::move(children)) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        // Skips the whole subtree when the group is out of view. The margin of 1 gives a group
        // without width or height an area to test, and a group with overflowing children is walked
        // through even when its own box is not shown.
        if (!context.shows(QRectF(topLeft, size_).adjusted(-1, -1, 1, 1)) && !overflows()) {
            return;
        }
        for (const Placed& child : children_) {
            child.laid->paint(context, topLeft + child.offset);
        }
    }

    std::optional<Cut> cut(const CutRoom& room) const override {
        return direction_ == Direction::down ? cutDown(room) : cutAcross(room);
    }

  private:
    // A column: the children that fit stay, the one across the cut is cut itself (or moves on whole),
    // the rest follow it in the tail.
    std::optional<Cut> cutDown(const CutRoom& room) const {
        // Relies on the children standing in order from top to bottom: the first one whose bottom
        // passes the room ends the search, and its index splits the list into head and tail.
        std::size_t crossing = 0;
        bool progress = false;  // something of height stays above the cut
        while (crossing < children_.size()) {
            const Placed& child = children_[crossing];
            if (child.offset.y() + child.laid->height() > room.room + kFitTolerance) {
                break;
            }
            progress = progress || child.laid->height() > 0;
            ++crossing;
        }
        if (crossing == children_.size()) {
            // The group can be taller than its placed children, for example when flexible space
            // follows the last one. There is nothing left to carry over then, so it stays one
            // piece of its full size.
            return Cut{std::make_shared<LaidGroup>(size_, direction_, children_), nullptr};
        }
        const Placed& child = children_[crossing];
        const double top = child.offset.y();
        // The child's room starts at its own top. Force is passed down only while nothing of
        // height stays above it; otherwise a child that cannot be divided would be kept here and
        // run past the cut, although it could move to the next piece.
        const std::optional<Cut> pieces =
            cutLaid(child.laid, CutRoom{room.room - top, room.fullRoom, room.force && !progress});
        // A part of it stays above the cut (a space that ends there is used up whole).
        const bool cutInside = pieces && (pieces->head->height() > 0 || !pieces->tail);
        // A head without height would bring the caller no further, so it is told that nothing can
        // stay and the group moves on undivided.
        if (!progress && !(pieces && pieces->head->height() > 0)) {
            return std::nullopt;
        }

        std::vector<Placed> head(children_.begin(),
                                 children_.begin() + static_cast<std::ptrdiff_t>(crossing));
        std::vector<Placed> tail;
        double shift = top;  // how far the children after the cut move up
        if (cutInside) {
            head.push_back({pieces->head, child.offset});
            const double bottom = top + child.laid->height();
            const double rest = pieces->tail ? pieces->tail->height() : 0;
            if (pieces->tail) {
                tail.push_back({pieces->tail, QPointF(child.offset.x(), 0)});
            }
            // The following children move up to sit right under the tail. With 100 of room and a
            // child from 60 to 140 cut into 36 and 44, the shift is 140 - 44 = 96, so the next
            // child goes from 140 to 44. When no tail is left the shift is the child's full bottom
            // and the next child starts at 0.
            shift = bottom - rest;
        } else {
            // Here the child moves on whole to the top of the tail, and the rest keep their
            // distance to it because the shift is its old top.
            tail.push_back({child.laid, QPointF(child.offset.x(), 0)});
        }
        for (std::size_t i = crossing + 1; i < children_.size(); ++i) {
            tail.push_back({children_[i].laid, children_[i].offset - QPointF(0, shift)});
        }
        return Cut{group(std::move(head)), tail.empty() ? nullptr : group(std::move(tail))};
    }

    // A row: every child cut at the same height, each part held at the top of its piece.
    std::optional<Cut> cutAcross(const CutRoom& room) const {
        std::vector<Placed> head;
        std::vector<Placed> tail;
        bool progress = false;
        // Each child gets the full room, without regard to its vertical offset, since the pieces
        // are held at the top. One that fits appears only in the head, one that cannot be divided
        // only in the tail; the horizontal offsets are kept, so the columns still line up.
        for (const Placed& child : children_) {
            const std::optional<Cut> pieces = cutLaid(child.laid, room);
            const QPointF x(child.offset.x(), 0);
            if (!pieces) {
                tail.push_back({child.laid, x});
                continue;
            }
            progress = progress || pieces->head->height() > 0;
            head.push_back({pieces->head, x});
            if (pieces->tail) {
                tail.push_back({pieces->tail, x});
            }
        }
        // Without a child of some height in the head, the row moves on undivided.
        if (!progress) {
            return std::nullopt;
        }
        return Cut{group(std::move(head)), tail.empty() ? nullptr : group(std::move(tail))};
    }

    // The height is measured anew from the children given, while the width stays that of the whole
    // group so that the offsets set by alignment remain right in both pieces.
    LaidPtr group(std::vector<Placed> children) const {
        double height = 0;
        for (const Placed& child : children) {
            height = std::max(height, child.offset.y() + child.laid->height());
        }
        return std::make_shared<LaidGroup>(QSizeF(width(), height), direction_, std::move(children));
    }

    // A child wider than the group (a text that must not wrap) may show outside the group's own box.
    bool overflows() const {
        // The small allowance keeps rounding in the summed widths from counting as an overflow.
        return std::any_of(children_.begin(), children_.end(), [this](const Placed& child) {
            return child.offset.x() + child.laid->width() > size_.width() + 0.01;
        });
    }

    Direction direction_;
    std::vector<Placed> children_;
};

class ColumnElement final : public Element {
  public:
    ColumnElement(std::vector<Node> children, Align align, bool fillWidth)
        : children_(std::move(children)), align_(align), fillWidth_(fillWidth) {}

    LaidPtr layout(const LayoutContext& context, double maxWidth,
                   std::optional<double> fillHeight) const override {
        // Works in two passes, because aligning needs the final width and the flexible spaces need
        // the total height, and both are known only after all children are measured. `laid` keeps
        // one entry for each child, null ones included, so the second pass can use the same index
        // for both lists.
        std::vector<LaidPtr> laid;
        laid.reserve(children_.size());
        double width = fillWidth_ ? maxWidth : 0;
        double height = 0;
        int shares = 0;
        for (const Node& child : children_) {
            LaidPtr item;
            if (child && child->kind() == ElementKind::space) {
                // The width of a space is dropped, so it cannot widen the column.
                item = std::make_shared<LaidEmpty>(QSizeF(0, child->spaceSize().height()));
            } else {
                item = layoutNode(child, context, maxWidth);
                width = std::max(width, item->width());
            }
            if (child && child->kind() == ElementKind::flexSpace) {
                shares += child->flexShare();
            }
            height += item->height();
            laid.push_back(std::move(item));
        }
        // Without a fill height, without shares or with content already taller than the page
        // leaves, the flexible spaces get nothing.
        const double leftover = fillHeight && shares > 0 ? std::max(0.0, *fillHeight - height) : 0;

        std::vector<Placed> placed;
        placed.reserve(laid.size());
        double y = 0;
        for (std::size_t i = 0; i < laid.size(); ++i) {
            const Node& child = children_[i];
            if (child && child->kind() == ElementKind::flexSpace) {
                // With a fill height of 100, children of 40 and 20, and flexible spaces of share 1
                // and 3, the leftover 40 is split into 10 and 30. The spaces only advance y and
                // are not placed themselves.
                y += shares > 0 ? leftover * child->flexShare() / shares : 0;
                continue;
            }
            placed.push_back(
                {laid[i], QPointF(std::max(0.0, alignOffset(align_, width, laid[i]->width())), y)});
            y += laid[i]->height();
        }
        return std::make_shared<LaidGroup>(QSizeF(width, y), Direction::down, std::move(placed));
    }

  private:
    std::vector<Node> children_;
    Align align_;
    bool fillWidth_;
};

class ExpandedElement final : public Element {
  public:
    // The share is at least 1, so a row with an expanded child never divides by a flex total of 0.
    ExpandedElement(Node child, int flex) : child_(std::move(child)), flex_(std::max(1, flex)) {}
    int flexShare() const override { return flex_; }
    const Node& child() const { return child_; }
    // Outside a row it is just its child.
    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        return layoutNode(child_, context, maxWidth);
    }

  private:
    Node child_;
    int flex_;
};

class RowElement final : public Element {
  public:
    RowElement(std::vector<Node> children, Arrange arrange, Align vertical, double spacing)
        : children_(std::move(children)),
          arrange_(arrange),
          vertical_(vertical),
          spacing_(std::max(0.0, spacing)) {}

    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        // Flexible spaces and page-flow markers take no room in a row and are left out.
        std::vector<const Node*> items;
        // Dropped before the children are counted, so they bring no spacing either. A null child
        // stays in the list and does get its spacing.
        for (const Node& child : children_) {
            if (!child ||
                (child->kind() != ElementKind::flexSpace && child->kind() != ElementKind::pageBreak &&
                 child->kind() != ElementKind::conditionalBreak)) {
                items.push_back(&child);
            }
        }
        const std::size_t count = items.size();
        // The spacing between the children is set aside before widths are given out. The test for
        // 0 matters because the count is unsigned and 0 - 1 would wrap to a huge number.
        const double available = maxWidth - spacing_ * static_cast<double>(count > 0 ? count - 1 : 0);
        std::vector<LaidPtr> laid(count);
        std::vector<double> widths(count, 0);

        // The children of their own width first, in order, each within what the earlier ones left.
        double used = 0;
        int flexTotal = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Node& child = *items[i];
            // Expanded children are only counted here; their width depends on what all the others
            // use, wherever they stand in the row.
            if (child && dynamic_cast<const ExpandedElement*>(child.get()) != nullptr) {
                flexTotal += child->flexShare();
                continue;
            }
            if (child && child->kind() == ElementKind::space) {
                widths[i] = child->spaceSize().width();
                // The height of a space is dropped, so it cannot make the row taller.
                laid[i] = std::make_shared<LaidEmpty>(QSizeF(widths[i], 0));
            } else {
                laid[i] = layoutNode(child, context, available - used);
                widths[i] = laid[i]->width();
            }
            used += widths[i];
        }
        // The expanded children share what is left by their flex.
        const double leftover = std::max(0.0, available - used);
        for (std::size_t i = 0; i < count; ++i) {
            const auto* expanded = dynamic_cast<const ExpandedElement*>(items[i]->get());
            if (expanded == nullptr) {
                continue;
            }
            // With a width of 200, spacing of 10 and three children, 180 is available; a fixed
            // child of 60 leaves 120, which flexes of 1 and 2 share as 40 and 80. The full share
            // counts as used even when the child comes out narrower, so the next child starts
            // after it.
            widths[i] = leftover * expanded->flexShare() / flexTotal;
            laid[i] = layoutNode(expanded->child(), context, widths[i]);
            used += widths[i];
        }

        const double spacingTotal = maxWidth - available;
        const bool takesAll = flexTotal > 0 || arrange_ != Arrange::start;
        // Expanded children and arrangements other than start need the full width to have a
        // meaning. Otherwise the row shrinks to its children and their spacing. Content wider than
        // the maximum widens the row in both cases.
        const double width = takesAll ? std::max(maxWidth, used + spacingTotal) : used + spacingTotal;
        double height = 0;
        // Each slot has been filled by one of the two loops above, so no entry is null here.
        for (const LaidPtr& item : laid) {
            height = std::max(height, item->height());
        }

        const double free = std::max(0.0, width - used - spacingTotal);
        double x = 0;
        double gap = spacing_;
        switch (arrange_) {
            case Arrange::start:
                break;
            case Arrange::center:
                x = free / 2;
                break;
            case Arrange::end:
                x = free;
                break;
            case Arrange::spaceBetween:
                if (count > 1) {
                    // The free width is added to the normal spacing. Three children of 30 in 200
                    // with spacing 10 leave 90 free, so the gap is 10 + 45 = 55, they start at 0,
                    // 85 and 170, and the last ends at the right edge. A single child stays at the
                    // left.
                    gap += free / static_cast<double>(count - 1);
                }
                break;
        }
        std::vector<Placed> placed;
        placed.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Needs no clamp: the row is as tall as its tallest child, so the offset cannot be
            // negative.
            const double y = alignOffset(vertical_, height, laid[i]->height());
            placed.push_back({laid[i], QPointF(x, y)});
            x += widths[i] + gap;
        }
        return std::make_shared<LaidGroup>(QSizeF(width, height), Direction::across, std::move(placed));
    }

  private:
    std::vector<Node> children_;
    Arrange arrange_;
    Align vertical_;
    double spacing_;
};

}  // namespace

Node space(double width, double height) {
    return std::make_shared<SpaceElement>(width, height);
}

Node flexSpace(int share) {
    return std::make_shared<FlexSpaceElement>(share);
}

Node rule(double thickness, const QColor& color) {
    return std::make_shared<RuleElement>(thickness, color);
}

Node box(Node child, const BoxStyle& style) {
    return std::make_shared<BoxElement>(std::move(child), style);
}

// Unlike a space it keeps both dimensions in rows and columns, and its exact height means it is
// not divided at a page end.
Node sizedBox(double width, double height) {
    BoxStyle style;
    style.width = width;
    style.height = height;
    return box(nullptr, style);
}

Node column(std::vector<Node> children, Align align, bool fillWidth) {
    return std::make_shared<ColumnElement>(std::move(children), align, fillWidth);
}

Node row(std::vector<Node> children, Arrange arrange, Align vertical, double spacing) {
    return std::make_shared<RowElement>(std::move(children), arrange, vertical, spacing);
}

Node expanded(Node child, int flex) {
    return std::make_shared<ExpandedElement>(std::move(child), flex);
}

// Null is accepted and gives an empty node that still carries the keep mark.
Node keepWithPrevious(Node node) {
    return std::make_shared<KeepWithPreviousElement>(std::move(node));
}

Node pageBreak() {
    return std::make_shared<BreakElement>(ElementKind::pageBreak, 0);
}

Node conditionalPageBreak(double freeSpace) {
    return std::make_shared<BreakElement>(ElementKind::conditionalBreak, freeSpace);
}

}  // namespace tobrin::pdf
