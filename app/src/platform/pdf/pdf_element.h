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

class JpegPassThrough;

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
    // Set: JPEGs that the PDF can carry as they are are drawn as stand-ins for it (pdf_jpeg_pass_through.h).
    JpegPassThrough* jpegs = nullptr;

    bool shows(const QRectF& rect) const { return rect.intersects(visible); }
};

class Laid;
using LaidPtr = std::shared_ptr<const Laid>;

// Heights are sums of many small numbers: a part that fits up to this much is taken to fit.
inline constexpr double kFitTolerance = 0.01;

// The room a node is cut against in the page flow.
struct CutRoom {
    double room = 0;      // how tall the first part may stand
    double fullRoom = 0;  // how tall a part may stand at the top of a fresh page
    // Nothing else stands on the page yet: when not even the first unbreakable part (a line, an image)
    // fits, it is taken all the same and clipped, so that the flow goes on.
    bool force = false;
};

// A node cut in two: `head` stands on the current page, `tail` (null: nothing left) continues on the next.
struct Cut {
    LaidPtr head;
    LaidPtr tail;
};

// A node laid out at one width: its size and how to draw it with its top-left corner at a point.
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

    // Cuts a node taller than `room.room` where a cut loses nothing: a text between its lines, a column
    // between (or inside) its children, a table between its rows or, for a row taller than a page, inside
    // its cells. The head is at most `room.room` tall unless forced; none when nothing fits. Pieces keep
    // the node's width. Unbreakable nodes (images, QR codes, boxes of an exact height) give none.
    // Called through cutLaid, which handles the nodes that fit whole.
    virtual std::optional<Cut> cut(const CutRoom& room) const {
        (void)room;
        return std::nullopt;
    }

  protected:
    QSizeF size_;
};

// `laid` whole when it fits in `room.room`; else its cut; else, when forced, `laid` whole (to be clipped).
std::optional<Cut> cutLaid(const LaidPtr& laid, const CutRoom& room);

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
    // In the page flow: its first part stands on the page where the node before it ends (keepWithPrevious).
    virtual bool keepsWithPrevious() const { return false; }
};

// Lays out a node that may be null (an empty cell or box): null gives an empty size.
LaidPtr layoutNode(const Node& node, const LayoutContext& context, double maxWidth);

// The offset that places an extent of `size` within `room` by `align`.
double alignOffset(Align align, double room, double size);

}  // namespace tobrin::pdf
