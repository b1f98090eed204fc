#pragma once

// The inside of the PDF layout layer: what a node is (Element), what laying it out gives (Laid), and the
// contexts of the two passes. Only the files of platform/pdf include this.

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/pdf/pdf_layout.h"

class QPainter;
class QPaintDevice;

namespace tobrin::pdf {

// What the layout pass needs: the device whose font metrics the painting will use, and the font families.
struct LayoutContext {
    const QPaintDevice* device = nullptr;
    QString regularFamily;
    QString boldFamily;

    QFont font(const TextStyle& style) const;
};

// What the paint pass needs. `visible` is the part of the page that shows (page coordinates): parts of a
// node that lie wholly outside it are not drawn at all, so clipped text never reaches the file.
struct PaintContext {
    QPainter* painter = nullptr;
    QRectF visible;

    bool shows(const QRectF& rect) const { return rect.intersects(visible); }
};

// A node laid out at one width: its size and how to draw it with its top-left corner at a point.
//
// A node that the page flow may split (text between lines, table between rows) has several bands; a piece
// is a run of bands [first, last) and rangeHeight tells how tall the piece stands when drawn on its own
// (a table piece gets its own top and bottom border).
class Laid {
  public:
    // Sizes are never negative (an invalid QSizeF is -1 × -1).
    explicit Laid(QSizeF size) : size_(std::max(0.0, size.width()), std::max(0.0, size.height())) {}
    virtual ~Laid() = default;
    Laid(const Laid&) = delete;
    Laid& operator=(const Laid&) = delete;

    QSizeF size() const { return size_; }
    double width() const { return size_.width(); }
    double height() const { return size_.height(); }

    virtual void paint(PaintContext& context, QPointF topLeft) const = 0;

    virtual int bandCount() const { return 1; }
    virtual double rangeHeight(int first, int last) const { return first < last ? size_.height() : 0; }
    virtual void paintRange(PaintContext& context, QPointF topLeft, int first, int last) const {
        if (first < last) {
            paint(context, topLeft);
        }
    }

  protected:
    QSizeF size_;
};

using LaidPtr = std::shared_ptr<const Laid>;

// The kinds the containers and the page flow treat apart; every other node is `content`.
enum class ElementKind { content, text, table, space, flexSpace, pageBreak, conditionalBreak };

class Element {
  public:
    virtual ~Element() = default;

    virtual ElementKind kind() const { return ElementKind::content; }
    // Lays the node out against `maxWidth`. `fillHeight` is given only to the content of a single page
    // (a column shares it among its flexible spaces); every other node ignores it.
    virtual LaidPtr layout(const LayoutContext& context, double maxWidth,
                           std::optional<double> fillHeight = std::nullopt) const = 0;

    // Space: its size; flexible space: its share; conditional break: its free space.
    virtual QSizeF spaceSize() const { return {}; }
    virtual int flexShare() const { return 0; }
    virtual double freeSpace() const { return 0; }
};

// Lays out a node that may be null (an empty cell or box): null gives an empty size.
LaidPtr layoutNode(const Node& node, const LayoutContext& context, double maxWidth);

// The offset that places an extent of `size` within `room` by `align`.
double alignOffset(Align align, double room, double size);

}  // namespace tobrin::pdf
