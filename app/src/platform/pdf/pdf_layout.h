#pragma once

// The PDF layout layer: a small declarative tree of layout nodes that PdfDocument (pdf_document.h) flows
// over pages. Nodes are immutable values made by the factory functions below; building them does no input
// or output and needs no paint device, so a layout can be assembled on any thread and tested on its own.
//
// Units are points (1/72 inch); x grows to the right, y downwards. A node is laid out against a maximum
// width and reports the size it takes:
//
//   - text: the width of its widest line (at most the available width); a text aligned centre or end takes
//     the whole available width so that its lines stand centred or right within it;
//   - box: its fixed width, else its child's width plus padding (fillWidth: the whole available width);
//   - column: the widest child (fillWidth: the whole available width); children are placed one below the
//     other and aligned across by `align`;
//   - row: children side by side; `expanded` children share what the others leave by their flex, the rest
//     take their own width; `arrange` places them when room is left;
//   - table: always the whole available width; fixed columns first, flex columns share the rest;
//   - image: the largest size inside its bounding box (capped by the available width) with the image's
//     proportions kept;
//   - qrCode: a square of the given size.
//
// In the page flow of PdfDocument the top-level nodes are placed one below the other. A top-level text
// continues on the next page between its lines and a top-level table between its rows; every other node
// moves to the next page whole. What is taller than a whole page is cut where no line is cut in half:
//
//   - a table row taller than a page is cut inside its cells: each cell's content goes on in the same cell
//     of the row's next piece (a text between its lines, a column between or inside its children, a box
//     or row inside its children, a nested table between its rows). Every piece is drawn as a row of its
//     own height with the row's fills and lines, its parts held at the top of their cells. Such a row
//     starts on the page it reaches when at least a third of the page is left for it, else on the next;
//     a row that fits on a page never is cut;
//   - any other node taller than a page (a column, a box, a row) is cut the same way inside its children.
//
// What cannot be cut (an image, a QR code, one line, a box of an exact height) and is taller than a page
// is clipped at the page's content bottom.

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tobrin::pdf {

class Element;
using Node = std::shared_ptr<const Element>;

struct Insets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    static Insets all(double value) { return {value, value, value, value}; }
    static Insets symmetric(double horizontal, double vertical) {
        return {horizontal, vertical, horizontal, vertical};
    }
    double horizontal() const { return left + right; }
    double vertical() const { return top + bottom; }
};

// Horizontal placement (left, centre, right) and vertical placement (top, centre, bottom).
enum class Align { start, center, end };

enum class Arrange { start, center, end, spaceBetween };

struct TextStyle {
    double size = 12;  // points
    bool bold = false;
    QColor color = QColor(0, 0, 0);
    // Above 0: a wrapping text whose line is too wide for its width is set smaller, down to this size,
    // before it wraps (an amount that should stay on one line).
    double minSize = 0;
};

// Encoded image bytes (JPEG, PNG, anything Qt's image plug-ins read) with their pixel size. The layout keeps
// the bytes and decodes them only while the page is drawn, so many photos never sit decoded in memory at
// once.
struct PdfImage {
    QByteArray bytes;
    QSize pixelSize;  // upright size as decoded (EXIF orientation applied)

    // Reads the header of `bytes`; none when Qt's image plug-ins cannot read them.
    static std::optional<PdfImage> fromEncoded(const QByteArray& bytes);
    bool isLandscape() const { return pixelSize.width() >= pixelSize.height(); }
};

struct Border {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    QColor color = QColor(0, 0, 0);

    static Border all(double width, const QColor& color) { return {width, width, width, width, color}; }
    static Border bottomOnly(double width, const QColor& color) { return {0, 0, 0, width, color}; }
    bool isEmpty() const { return left <= 0 && top <= 0 && right <= 0 && bottom <= 0; }
};

struct BoxStyle {
    Insets padding;
    QColor fill;                      // invalid: no fill
    Border border;                    // drawn inside the box's edges
    std::optional<double> width;      // exact outer width
    std::optional<double> height;     // exact outer height (the child is clipped when taller)
    std::optional<double> minHeight;  // outer height at least this
    bool fillWidth = false;           // take the whole available width
    Align horizontal = Align::start;  // where the child sits inside the padding
    Align vertical = Align::start;
};

// --- nodes ---------------------------------------------------------------------------------------------

// A paragraph: "\n" breaks lines; long lines wrap at word boundaries (or anywhere inside a word longer
// than the width). A number written in groups (a phone number "+7 913 555-66-77", an amount "1 234,50", a
// date, a document number "DV-2026-000042" or "№ 17/03") wraps as one word, unless it is longer than a
// whole line. With wrap false each line is kept whole and may run past the available width.
Node text(const QString& content, const TextStyle& style = {}, Align align = Align::start, bool wrap = true);

// Empty space: in a column or the page flow `height` counts, in a row `width` counts.
Node space(double width, double height);
inline Node vspace(double height) {
    return space(0, height);
}
inline Node hspace(double width) {
    return space(width, 0);
}

// Flexible vertical space inside a single page's column (PdfDocument::addPage): the height that the page
// leaves is shared among the flexible spaces by their shares. Anywhere else it takes no room.
Node flexSpace(int share = 1);

// A horizontal line across the available width.
Node rule(double thickness, const QColor& color);

Node box(Node child, const BoxStyle& style);
// A box of exact size with nothing in it.
Node sizedBox(double width, double height);

Node column(std::vector<Node> children, Align align = Align::start, bool fillWidth = false);
Node row(std::vector<Node> children, Arrange arrange = Arrange::start, Align vertical = Align::start,
         double spacing = 0);
// Inside a row: the child takes a share of the width the other children leave.
Node expanded(Node child, int flex = 1);

// The image scaled to the largest size inside maxWidth × maxHeight (and the available width) with its
// proportions kept. A missing maxWidth means the available width.
Node image(const PdfImage& image, std::optional<double> maxWidth, double maxHeight);

// A QR code of `payload` with error correction level L, drawn as black squares on a white square of
// `size` points (the code's quiet zone included).
Node qrCode(const QString& payload, double size);

// Page flow only: the node's first part (a line, a table's first rows, or the node whole) stands on the same
// page as the end of the node before it. When it has to start a new page, the last line or row of the node
// before (or that node whole, when it cannot be cut) goes to the new page with it, unless that node stands
// alone on its page. For a note under a table, a table under its banner, a total under its lines.
Node keepWithPrevious(Node node);

// Page flow only: always start a new page (on a fresh page it does nothing), and start a new page when
// less than `freeSpace` points remain for content (footer excluded).
Node pageBreak();
Node conditionalPageBreak(double freeSpace);

// --- tables --------------------------------------------------------------------------------------------

struct TableColumn {
    double fixed = 0;  // points; used when flex is 0
    double flex = 0;   // share of what the fixed columns leave

    static TableColumn fixedWidth(double points) { return {points, 0}; }
    static TableColumn share(double flex) { return {0, flex}; }
};

struct TableCell {
    Node content;  // null: an empty cell
    QColor fill;   // invalid: no fill
    Insets padding;
    double minHeight = 0;  // outer height at least this
    Align vertical = Align::start;
};

struct TableRow {
    std::vector<TableCell> cells;  // one per column; missing cells are empty
};

struct TableDefinition {
    std::vector<TableColumn> columns;  // empty: one column over the whole width
    std::vector<TableRow> rows;
    double lineWidth = 0;  // 0: no lines
    QColor lineColor = QColor(0, 0, 0);
    bool outerBorder = true;  // with lineWidth: the outer edge as well as the inner lines
    // The first rows are the table's header: they never end a page without the row under them, and they
    // are repeated at the top of every page the table continues on.
    int headerRows = 0;
    // A table that fits on a page is never split: it moves to the next page whole.
    bool keepTogether = false;
};

// A row is as tall as its tallest cell; each cell's content sits inside its padding at its vertical
// place. In the page flow a table continues on the next page between rows, and a row taller than a page
// inside its cells (see the top of this file).
Node table(TableDefinition definition);

// Proportional columns: table columns sharing the width as `flexes`.
std::vector<TableColumn> shares(std::initializer_list<double> flexes);

}  // namespace tobrin::pdf
