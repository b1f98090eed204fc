// The plain nodes of the layout layer: spaces, rules, boxes, columns, rows and the page-flow markers.
// Texts live in pdf_text.cpp, tables in pdf_table.cpp, images and QR codes in pdf_image.cpp.

#include <QPainter>

#include <algorithm>
#include <numeric>
#include <vector>

#include "platform/pdf/pdf_element.h"

namespace tobrin::pdf {

QFont LayoutContext::font(const TextStyle& style) const {
    QFont font(style.bold ? boldFamily : regularFamily);
    font.setPointSizeF(style.size > 0 ? style.size : 12);
    font.setBold(style.bold);
    font.setItalic(false);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Only the document's own faces; characters they lack fall back through the font database.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferMatch));
    return font;
}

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

class LaidEmpty final : public Laid {
  public:
    explicit LaidEmpty(QSizeF size) : Laid(size) {}
    void paint(PaintContext&, QPointF) const override {}
};

}  // namespace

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
    QSizeF spaceSize() const override { return size_; }
    LaidPtr layout(const LayoutContext&, double, std::optional<double>) const override {
        return std::make_shared<LaidEmpty>(size_);
    }

  private:
    QSizeF size_;
};

class FlexSpaceElement final : public Element {
  public:
    explicit FlexSpaceElement(int share) : share_(std::max(0, share)) {}
    ElementKind kind() const override { return ElementKind::flexSpace; }
    int flexShare() const override { return share_; }
    LaidPtr layout(const LayoutContext&, double, std::optional<double>) const override {
        return std::make_shared<LaidEmpty>(QSizeF(0, 0));
    }

  private:
    int share_;
};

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
            if (rect.contains(childRect)) {
                child_->paint(context, childRect.topLeft());
            } else {
                // An exact size smaller than the child: the child shows only inside the box.
                painter->save();
                painter->setClipRect(rect, Qt::IntersectClip);
                const QRectF visible = context.visible;
                context.visible = visible.intersected(rect);
                child_->paint(context, childRect.topLeft());
                context.visible = visible;
                painter->restore();
            }
        }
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

  private:
    BoxStyle style_;
    LaidPtr child_;
    QPointF childOffset_;
};

class BoxElement final : public Element {
  public:
    BoxElement(Node child, BoxStyle style) : child_(std::move(child)), style_(std::move(style)) {}

    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        const Insets& padding = style_.padding;
        const double outerMax = style_.width ? std::max(0.0, *style_.width) : maxWidth;
        LaidPtr child = child_ ? layoutNode(child_, context, outerMax - padding.horizontal()) : nullptr;
        const QSizeF childSize = child ? child->size() : QSizeF(0, 0);

        double width = childSize.width() + padding.horizontal();
        if (style_.width) {
            width = std::max(0.0, *style_.width);
        } else if (style_.fillWidth) {
            width = std::max(maxWidth, width);
        }
        double height = childSize.height() + padding.vertical();
        if (style_.height) {
            height = std::max(0.0, *style_.height);
        } else if (style_.minHeight) {
            height = std::max(height, *style_.minHeight);
        }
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

class LaidGroup final : public Laid {
  public:
    LaidGroup(QSizeF size, std::vector<Placed> children) : Laid(size), children_(std::move(children)) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        if (!context.shows(QRectF(topLeft, size_).adjusted(-1, -1, 1, 1)) && !overflows()) {
            return;
        }
        for (const Placed& child : children_) {
            child.laid->paint(context, topLeft + child.offset);
        }
    }

  private:
    // A child wider than the group (a text that must not wrap) may show outside the group's own box.
    bool overflows() const {
        return std::any_of(children_.begin(), children_.end(), [this](const Placed& child) {
            return child.offset.x() + child.laid->width() > size_.width() + 0.01;
        });
    }

    std::vector<Placed> children_;
};

class ColumnElement final : public Element {
  public:
    ColumnElement(std::vector<Node> children, Align align, bool fillWidth)
        : children_(std::move(children)), align_(align), fillWidth_(fillWidth) {}

    LaidPtr layout(const LayoutContext& context, double maxWidth,
                   std::optional<double> fillHeight) const override {
        std::vector<LaidPtr> laid;
        laid.reserve(children_.size());
        double width = fillWidth_ ? maxWidth : 0;
        double height = 0;
        int shares = 0;
        for (const Node& child : children_) {
            LaidPtr item;
            if (child && child->kind() == ElementKind::space) {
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
        const double leftover = fillHeight && shares > 0 ? std::max(0.0, *fillHeight - height) : 0;

        std::vector<Placed> placed;
        placed.reserve(laid.size());
        double y = 0;
        for (std::size_t i = 0; i < laid.size(); ++i) {
            const Node& child = children_[i];
            if (child && child->kind() == ElementKind::flexSpace) {
                y += shares > 0 ? leftover * child->flexShare() / shares : 0;
                continue;
            }
            placed.push_back(
                {laid[i], QPointF(std::max(0.0, alignOffset(align_, width, laid[i]->width())), y)});
            y += laid[i]->height();
        }
        return std::make_shared<LaidGroup>(QSizeF(width, y), std::move(placed));
    }

  private:
    std::vector<Node> children_;
    Align align_;
    bool fillWidth_;
};

class ExpandedElement final : public Element {
  public:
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
        for (const Node& child : children_) {
            if (!child ||
                (child->kind() != ElementKind::flexSpace && child->kind() != ElementKind::pageBreak &&
                 child->kind() != ElementKind::conditionalBreak)) {
                items.push_back(&child);
            }
        }
        const std::size_t count = items.size();
        const double available = maxWidth - spacing_ * static_cast<double>(count > 0 ? count - 1 : 0);
        std::vector<LaidPtr> laid(count);
        std::vector<double> widths(count, 0);

        // The children of their own width first, in order, each within what the earlier ones left.
        double used = 0;
        int flexTotal = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Node& child = *items[i];
            if (child && dynamic_cast<const ExpandedElement*>(child.get()) != nullptr) {
                flexTotal += child->flexShare();
                continue;
            }
            if (child && child->kind() == ElementKind::space) {
                widths[i] = child->spaceSize().width();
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
            widths[i] = leftover * expanded->flexShare() / flexTotal;
            laid[i] = layoutNode(expanded->child(), context, widths[i]);
            used += widths[i];
        }

        const double spacingTotal = maxWidth - available;
        const bool takesAll = flexTotal > 0 || arrange_ != Arrange::start;
        const double width = takesAll ? std::max(maxWidth, used + spacingTotal) : used + spacingTotal;
        double height = 0;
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
                    gap += free / static_cast<double>(count - 1);
                }
                break;
        }
        std::vector<Placed> placed;
        placed.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const double y = alignOffset(vertical_, height, laid[i]->height());
            placed.push_back({laid[i], QPointF(x, y)});
            x += widths[i] + gap;
        }
        return std::make_shared<LaidGroup>(QSizeF(width, height), std::move(placed));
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

Node pageBreak() {
    return std::make_shared<BreakElement>(ElementKind::pageBreak, 0);
}

Node conditionalPageBreak(double freeSpace) {
    return std::make_shared<BreakElement>(ElementKind::conditionalBreak, freeSpace);
}

}  // namespace tobrin::pdf
