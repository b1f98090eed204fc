// Tables: columns of fixed and shared widths, rows as tall as their tallest cell, ruled lines that take
// their own room between the cells. In the page flow a table splits between rows, and a row taller than a
// page inside its cells; each piece is drawn with its own outer border and, on a continuation, the table's
// header rows above its rows.

#include <QPainter>

#include <algorithm>
#include <numeric>
#include <vector>

#include "platform/pdf/pdf_element.h"

namespace tobrin::pdf {

namespace {

struct PlacedCell {
    LaidPtr content;  // null: empty
    QColor fill;
    Insets padding;
    QPointF contentOffset;  // from the cell's top-left corner
};

struct PlacedRow {
    double height = 0;
    std::vector<PlacedCell> cells;  // one per column
};

// What every piece of one table shares: the grid and the rows as laid out, with the running sums of
// their heights so that a piece of any run of rows knows its height at no cost.
struct TableGrid {
    std::vector<double> columnX;
    std::vector<double> columnWidths;
    double width = 0;      // the available width the table takes
    double gridWidth = 0;  // the width its lines span
    double line = 0;
    QColor lineColor;
    bool outer = true;
    int headerRows = 0;  // the first rows, repeated at the top of every continuation
    bool keepTogether = false;
    std::vector<PlacedRow> rows;
    std::vector<double> rowTops;  // rows.size() + 1 running sums

    double edge() const { return outer ? line : 0; }
    double rowsHeight(int begin, int end) const {
        return rowTops[static_cast<std::size_t>(end)] - rowTops[static_cast<std::size_t>(begin)];
    }
};

// Which rows a piece of a table holds, in this order: the header rows repeated (on a continuation), the
// continuation of a row cut on the page before (`lead`), the whole rows [begin, end), and the beginning of a
// row that goes on on the next page (`trail`).
struct PieceRows {
    bool header = false;
    std::shared_ptr<const PlacedRow> lead;
    int begin = 0;
    int end = 0;
    std::shared_ptr<const PlacedRow> trail;
};

// A run of a table's rows drawn as a table of its own, with its outer border.
class LaidTable final : public Laid {
  public:
    LaidTable(std::shared_ptr<const TableGrid> grid, PieceRows rows)
        : Laid(QSizeF(grid->width, 0)), grid_(std::move(grid)), rows_(std::move(rows)) {
        rows_.end = std::max(rows_.begin, rows_.end);
        const int count = rowCount();
        if (count > 0) {
            const double heights = (rows_.header ? grid_->rowsHeight(0, grid_->headerRows) : 0) +
                                   (rows_.lead ? rows_.lead->height : 0) +
                                   grid_->rowsHeight(rows_.begin, rows_.end) +
                                   (rows_.trail ? rows_.trail->height : 0);
            size_.setHeight(heights + grid_->line * (count - 1) + 2 * grid_->edge());
        }
    }

    void paint(PaintContext& context, QPointF topLeft) const override {
        const int count = rowCount();
        if (count == 0) {
            return;
        }
        const TableGrid& grid = *grid_;
        QPainter* painter = context.painter;
        const bool lines = grid.line > 0 && grid.lineColor.isValid();
        std::vector<QRectF> rules;
        double y = topLeft.y();
        if (grid.outer) {
            rules.emplace_back(topLeft.x(), y, grid.gridWidth, grid.line);
            y += grid.line;
        }
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                rules.emplace_back(topLeft.x(), y, grid.gridWidth, grid.line);
                y += grid.line;
            }
            const PlacedRow& row = rowAt(i);
            const QRectF rowRect(topLeft.x(), y, grid.gridWidth, row.height);
            if (context.shows(rowRect)) {
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    const PlacedCell& cell = row.cells[c];
                    const QRectF cellRect(topLeft.x() + grid.columnX[c], y, grid.columnWidths[c], row.height);
                    if (cell.fill.isValid()) {
                        painter->fillRect(cellRect, cell.fill);
                    }
                    if (cell.content) {
                        cell.content->paint(context, cellRect.topLeft() + cell.contentOffset);
                    }
                }
            }
            y += row.height;
        }
        if (grid.outer) {
            rules.emplace_back(topLeft.x(), y, grid.gridWidth, grid.line);
            y += grid.line;
        }
        if (!lines) {
            return;
        }
        // Vertical lines run the whole piece; where they cross the horizontal ones the colour is the same.
        const double top = topLeft.y();
        for (std::size_t c = 1; c < grid.columnX.size(); ++c) {
            rules.emplace_back(topLeft.x() + grid.columnX[c] - grid.line, top, grid.line, y - top);
        }
        if (grid.outer) {
            rules.emplace_back(topLeft.x(), top, grid.line, y - top);
            rules.emplace_back(topLeft.x() + grid.gridWidth - grid.line, top, grid.line, y - top);
        }
        for (const QRectF& rule : rules) {
            painter->fillRect(rule, grid.lineColor);
        }
    }

    // Between rows. The header rows never stand at the foot of a page without a row under them, and a
    // table kept together moves to the next page whole when it fits on a page. A row that would fit on a
    // fresh page moves there whole; a taller one is cut inside its cells when at least a third of a page is
    // left for it here (else it starts on the next page).
    std::optional<Cut> cut(const CutRoom& room) const override {
        const TableGrid& grid = *grid_;
        const int count = rowCount();
        const double edge = grid.edge();
        const bool force = room.force;
        if (grid.keepTogether && !force && height() <= room.fullRoom + kFitTolerance) {
            return std::nullopt;
        }
        // The piece's header rows: they stay only with something under them.
        const int headers = std::min(headerCount(), count);
        double top = edge;  // of row k within the piece
        int k = 0;
        while (k < count && top + rowAt(k).height + edge <= room.room + kFitTolerance) {
            top += rowAt(k).height + grid.line;
            ++k;
        }
        if (k == count) {
            return Cut{head(count, nullptr), nullptr};
        }
        if (k >= headers) {
            const PlacedRow& crossing = rowAt(k);
            const double rowRoom = room.room - top - edge;
            const double fullRowRoom = room.fullRoom - 2 * edge - headerHeight();
            const bool tall = crossing.height > fullRowRoom + kFitTolerance;
            const bool forceRow = force && k == headers;
            if (tall && (forceRow || rowRoom >= fullRowRoom / 3)) {
                if (std::optional<std::pair<PlacedRow, PlacedRow>> parts =
                        cutRow(crossing, rowRoom, fullRowRoom, forceRow)) {
                    auto first = std::make_shared<const PlacedRow>(std::move(parts->first));
                    LaidPtr tail;
                    if (!parts->second.cells.empty()) {
                        tail = rest(k + 1, std::make_shared<const PlacedRow>(std::move(parts->second)));
                    } else if (k + 1 < count) {
                        tail = rest(k + 1, nullptr);
                    }
                    return Cut{head(k, std::move(first)), std::move(tail)};
                }
            }
        }
        if (k <= headers) {
            if (!force) {
                return std::nullopt;
            }
            // Rows that cannot be cut, taller than the page: the first of them goes with the headers and
            // is clipped.
            k = std::min(count, headers + 1);
        }
        return Cut{head(k, nullptr), k < count ? rest(k, nullptr) : nullptr};
    }

  private:
    int headerCount() const {
        if (rows_.header) {
            return grid_->headerRows;
        }
        return std::max(0, grid_->headerRows - rows_.begin);  // the table's first piece holds them itself
    }
    // The height the repeated header rows take on a continuation.
    double headerHeight() const {
        const int headers = grid_->headerRows;
        return headers > 0 ? grid_->rowsHeight(0, headers) + grid_->line * headers : 0;
    }
    int repeated() const { return rows_.header ? grid_->headerRows : 0; }
    int rowCount() const {
        return repeated() + (rows_.lead ? 1 : 0) + (rows_.end - rows_.begin) + (rows_.trail ? 1 : 0);
    }

    // Row i of the piece: the repeated headers, the lead, the whole rows, the trail.
    const PlacedRow& rowAt(int i) const {
        if (i < repeated()) {
            return grid_->rows[static_cast<std::size_t>(i)];
        }
        i -= repeated();
        if (rows_.lead) {
            if (i == 0) {
                return *rows_.lead;
            }
            --i;
        }
        if (i < rows_.end - rows_.begin) {
            return grid_->rows[static_cast<std::size_t>(rows_.begin + i)];
        }
        return *rows_.trail;
    }

    // The first `count` rows of this piece followed by `trail` (a row's beginning, or null).
    LaidPtr head(int count, std::shared_ptr<const PlacedRow> trail) const {
        PieceRows piece = rows_;
        if (count == rowCount()) {
            if (trail) {
                piece.trail = std::move(trail);
            }
            return std::make_shared<LaidTable>(grid_, std::move(piece));
        }
        const int afterHeaders = count - repeated();
        const int lead = rows_.lead ? 1 : 0;
        piece.header = rows_.header && count > 0;
        piece.lead = afterHeaders > 0 ? rows_.lead : nullptr;
        piece.end = rows_.begin + std::clamp(afterHeaders - lead, 0, rows_.end - rows_.begin);
        piece.trail = std::move(trail);
        return std::make_shared<LaidTable>(grid_, std::move(piece));
    }

    // `lead` (a row's continuation, or null) followed by the rows of this piece from row `first` on, under
    // the repeated header rows.
    LaidPtr rest(int first, std::shared_ptr<const PlacedRow> lead) const {
        const int whole = rows_.end - rows_.begin;
        const int index = std::max(0, first - repeated() - (rows_.lead ? 1 : 0));  // among the whole rows
        PieceRows piece;
        piece.header = grid_->headerRows > 0;
        piece.lead = std::move(lead);
        if (index < whole) {
            piece.begin = rows_.begin + index;
            piece.end = rows_.end;
            piece.trail = rows_.trail;
        } else {
            piece.begin = piece.end = rows_.end;
            piece.trail = index == whole ? rows_.trail : nullptr;
        }
        return std::make_shared<LaidTable>(grid_, std::move(piece));
    }

    // One row cut in two: every cell's content cut against the room the piece leaves it, each part held
    // at the top of its cell. None when no cell has anything that stays here.
    std::optional<std::pair<PlacedRow, PlacedRow>> cutRow(const PlacedRow& row, double rowRoom,
                                                          double fullRowRoom, bool force) const {
        PlacedRow head;
        PlacedRow tail;
        head.cells.resize(row.cells.size());
        tail.cells.resize(row.cells.size());
        bool progress = false;
        bool anyTail = false;
        for (std::size_t c = 0; c < row.cells.size(); ++c) {
            const PlacedCell& cell = row.cells[c];
            PlacedCell& top = head.cells[c];
            PlacedCell& bottom = tail.cells[c];
            top.fill = bottom.fill = cell.fill;
            top.padding = bottom.padding = cell.padding;
            top.contentOffset = bottom.contentOffset = QPointF(cell.padding.left, cell.padding.top);
            if (!cell.content) {
                continue;
            }
            const double vertical = cell.padding.vertical();
            const std::optional<Cut> parts =
                cutLaid(cell.content, CutRoom{rowRoom - vertical, fullRowRoom - vertical, force});
            if (!parts) {
                bottom.content = cell.content;
            } else {
                top.content = parts->head;
                bottom.content = parts->tail;
                progress = progress || parts->head->height() > 0;
            }
            if (top.content) {
                head.height = std::max(head.height, top.content->height() + vertical);
            }
            if (bottom.content) {
                tail.height = std::max(tail.height, bottom.content->height() + vertical);
                anyTail = true;
            }
        }
        if (!progress) {
            return std::nullopt;
        }
        if (!anyTail) {
            tail.cells.clear();  // nothing goes on
        }
        return std::make_pair(std::move(head), std::move(tail));
    }

    std::shared_ptr<const TableGrid> grid_;
    PieceRows rows_;
};

class TableElement final : public Element {
  public:
    explicit TableElement(TableDefinition definition) : definition_(std::move(definition)) {
        if (definition_.columns.empty()) {
            definition_.columns.push_back(TableColumn::share(1));
        }
        definition_.lineWidth = std::max(0.0, definition_.lineWidth);
    }

    ElementKind kind() const override { return ElementKind::table; }

    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        maxWidth = std::max(0.0, maxWidth);
        const std::size_t count = definition_.columns.size();
        const double line = definition_.lineWidth;
        const double lineRoom = line * static_cast<double>(definition_.outerBorder ? count + 1 : count - 1);

        // Fixed columns first; the shared ones divide what is left.
        double fixed = 0;
        double flexTotal = 0;
        for (const TableColumn& column : definition_.columns) {
            if (column.flex > 0) {
                flexTotal += column.flex;
            } else {
                fixed += std::max(0.0, column.fixed);
            }
        }
        const double rest = std::max(0.0, maxWidth - lineRoom - fixed);
        std::vector<double> widths;
        std::vector<double> xs;
        double x = definition_.outerBorder ? line : 0;
        for (const TableColumn& column : definition_.columns) {
            const double width =
                column.flex > 0 ? rest * column.flex / flexTotal : std::max(0.0, column.fixed);
            xs.push_back(x);
            widths.push_back(width);
            x += width + line;
        }
        const double gridWidth = definition_.outerBorder ? x : x - line;

        std::vector<PlacedRow> rows;
        rows.reserve(definition_.rows.size());
        for (const TableRow& source : definition_.rows) {
            PlacedRow row;
            row.cells.resize(count);
            std::vector<double> cellHeights(count, 0);
            for (std::size_t c = 0; c < count; ++c) {
                if (c >= source.cells.size()) {
                    continue;
                }
                const TableCell& cell = source.cells[c];
                PlacedCell& placed = row.cells[c];
                placed.fill = cell.fill;
                placed.padding = cell.padding;
                placed.content =
                    cell.content ? layoutNode(cell.content, context, widths[c] - cell.padding.horizontal())
                                 : nullptr;
                const double contentHeight = placed.content ? placed.content->height() : 0;
                cellHeights[c] = std::max(contentHeight + cell.padding.vertical(), cell.minHeight);
                row.height = std::max(row.height, cellHeights[c]);
            }
            for (std::size_t c = 0; c < count && c < source.cells.size(); ++c) {
                const TableCell& cell = source.cells[c];
                PlacedCell& placed = row.cells[c];
                if (!placed.content) {
                    continue;
                }
                const double room = row.height - cell.padding.vertical();
                placed.contentOffset =
                    QPointF(cell.padding.left,
                            cell.padding.top + alignOffset(cell.vertical, room, placed.content->height()));
            }
            rows.push_back(std::move(row));
        }
        auto grid = std::make_shared<TableGrid>();
        grid->columnX = std::move(xs);
        grid->columnWidths = std::move(widths);
        grid->width = maxWidth;
        grid->gridWidth = gridWidth;
        grid->line = line;
        grid->lineColor = definition_.lineColor;
        grid->outer = definition_.outerBorder;
        grid->headerRows = std::clamp(definition_.headerRows, 0, static_cast<int>(rows.size()));
        grid->keepTogether = definition_.keepTogether;
        grid->rowTops.reserve(rows.size() + 1);
        grid->rowTops.push_back(0);
        for (const PlacedRow& row : rows) {
            grid->rowTops.push_back(grid->rowTops.back() + row.height);
        }
        grid->rows = std::move(rows);
        PieceRows all;
        all.end = static_cast<int>(grid->rows.size());
        return std::make_shared<LaidTable>(std::move(grid), std::move(all));
    }

  private:
    TableDefinition definition_;
};

}  // namespace

Node table(TableDefinition definition) {
    return std::make_shared<TableElement>(std::move(definition));
}

std::vector<TableColumn> shares(std::initializer_list<double> flexes) {
    std::vector<TableColumn> columns;
    columns.reserve(flexes.size());
    for (const double flex : flexes) {
        columns.push_back(TableColumn::share(flex));
    }
    return columns;
}

}  // namespace tobrin::pdf
