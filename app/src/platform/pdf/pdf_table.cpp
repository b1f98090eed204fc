// Tables: columns of fixed and shared widths, rows as tall as their tallest cell, ruled lines that take
// their own room between the cells. In the page flow a table splits between rows; each piece is drawn
// with its own outer border.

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
    QPointF contentOffset;  // from the cell's top-left corner
};

struct PlacedRow {
    double height = 0;
    std::vector<PlacedCell> cells;  // one per column
};

class LaidTable final : public Laid {
  public:
    LaidTable(double width, std::vector<double> columnX, std::vector<double> columnWidths, double gridWidth,
              std::vector<PlacedRow> rows, double line, QColor lineColor, bool outer)
        : Laid(QSizeF(width, 0)),
          columnX_(std::move(columnX)),
          columnWidths_(std::move(columnWidths)),
          gridWidth_(gridWidth),
          rows_(std::move(rows)),
          line_(line),
          lineColor_(std::move(lineColor)),
          outer_(outer) {
        // Running sums of the row heights, so that the page flow asks for any run of rows at no cost.
        rowTops_.reserve(rows_.size() + 1);
        rowTops_.push_back(0);
        for (const PlacedRow& row : rows_) {
            rowTops_.push_back(rowTops_.back() + row.height);
        }
        size_.setHeight(rangeHeight(0, bandCount()));
    }

    void paint(PaintContext& context, QPointF topLeft) const override {
        paintRange(context, topLeft, 0, bandCount());
    }

    int bandCount() const override { return static_cast<int>(rows_.size()); }

    double rangeHeight(int first, int last) const override {
        if (first >= last) {
            return 0;
        }
        return rowTops_[static_cast<std::size_t>(last)] - rowTops_[static_cast<std::size_t>(first)] +
               line_ * (last - first - 1) + (outer_ ? 2 * line_ : 0);
    }

    void paintRange(PaintContext& context, QPointF topLeft, int first, int last) const override {
        if (first >= last) {
            return;
        }
        QPainter* painter = context.painter;
        const bool lines = line_ > 0 && lineColor_.isValid();
        std::vector<QRectF> rules;
        double y = topLeft.y();
        if (outer_) {
            rules.emplace_back(topLeft.x(), y, gridWidth_, line_);
            y += line_;
        }
        for (int i = first; i < last; ++i) {
            if (i > first) {
                rules.emplace_back(topLeft.x(), y, gridWidth_, line_);
                y += line_;
            }
            const PlacedRow& row = rows_[static_cast<std::size_t>(i)];
            const QRectF rowRect(topLeft.x(), y, gridWidth_, row.height);
            if (context.shows(rowRect)) {
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    const PlacedCell& cell = row.cells[c];
                    const QRectF cellRect(topLeft.x() + columnX_[c], y, columnWidths_[c], row.height);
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
        if (outer_) {
            rules.emplace_back(topLeft.x(), y, gridWidth_, line_);
            y += line_;
        }
        if (!lines) {
            return;
        }
        // Vertical lines run the whole piece; where they cross the horizontal ones the colour is the same.
        const double top = topLeft.y();
        for (std::size_t c = 1; c < columnX_.size(); ++c) {
            rules.emplace_back(topLeft.x() + columnX_[c] - line_, top, line_, y - top);
        }
        if (outer_) {
            rules.emplace_back(topLeft.x(), top, line_, y - top);
            rules.emplace_back(topLeft.x() + gridWidth_ - line_, top, line_, y - top);
        }
        for (const QRectF& rule : rules) {
            painter->fillRect(rule, lineColor_);
        }
    }

  private:
    std::vector<double> columnX_;
    std::vector<double> columnWidths_;
    double gridWidth_;
    std::vector<PlacedRow> rows_;
    std::vector<double> rowTops_;
    double line_;
    QColor lineColor_;
    bool outer_;
};

class TableElement final : public Element {
  public:
    explicit TableElement(TableSpec spec) : spec_(std::move(spec)) {
        if (spec_.columns.empty()) {
            spec_.columns.push_back(TableColumn::share(1));
        }
        spec_.lineWidth = std::max(0.0, spec_.lineWidth);
    }

    ElementKind kind() const override { return ElementKind::table; }

    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        maxWidth = std::max(0.0, maxWidth);
        const std::size_t count = spec_.columns.size();
        const double line = spec_.lineWidth;
        const double lineRoom = line * static_cast<double>(spec_.outerBorder ? count + 1 : count - 1);

        // Fixed columns first; the shared ones divide what is left.
        double fixed = 0;
        double flexTotal = 0;
        for (const TableColumn& column : spec_.columns) {
            if (column.flex > 0) {
                flexTotal += column.flex;
            } else {
                fixed += std::max(0.0, column.fixed);
            }
        }
        const double rest = std::max(0.0, maxWidth - lineRoom - fixed);
        std::vector<double> widths;
        std::vector<double> xs;
        double x = spec_.outerBorder ? line : 0;
        for (const TableColumn& column : spec_.columns) {
            const double width =
                column.flex > 0 ? rest * column.flex / flexTotal : std::max(0.0, column.fixed);
            xs.push_back(x);
            widths.push_back(width);
            x += width + line;
        }
        const double gridWidth = spec_.outerBorder ? x : x - line;

        std::vector<PlacedRow> rows;
        rows.reserve(spec_.rows.size());
        for (const TableRow& source : spec_.rows) {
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
        return std::make_shared<LaidTable>(maxWidth, std::move(xs), std::move(widths), gridWidth,
                                           std::move(rows), line, spec_.lineColor, spec_.outerBorder);
    }

  private:
    TableSpec spec_;
};

}  // namespace

Node table(TableSpec spec) {
    return std::make_shared<TableElement>(std::move(spec));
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
