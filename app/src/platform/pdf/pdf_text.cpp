// Paragraphs: broken into lines with QTextLayout against the PDF writer itself, so that the widths
// measured here are the widths drawn.
//
// The writer works at 72 dots per inch, where one point is one device pixel, and the font machinery asks
// its font engines for whole pixel sizes: 7.5 pt would be set as 8 pt. So a text is laid out with its font
// kScale times larger and drawn scaled down by the same factor; every size the layouts use then comes out
// exactly (to 1/kScale of a point), and the file carries the true size.

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <vector>

#include "platform/pdf/pdf_element.h"

namespace tobrin::pdf {

namespace {

constexpr double kScale = 20;
// Lines that must not wrap still need a finite width; no page comes near it.
constexpr double kUnwrappedLineWidth = 1.0e5;

// One line in points.
struct LineBox {
    double x = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

class LaidText final : public Laid {
  public:
    LaidText(std::unique_ptr<QTextLayout> layout, std::vector<LineBox> lines, QSizeF size, QColor color)
        : Laid(size), layout_(std::move(layout)), lines_(std::move(lines)), color_(std::move(color)) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        paintRange(context, topLeft, 0, bandCount());
    }

    int bandCount() const override { return static_cast<int>(lines_.size()); }

    double rangeHeight(int first, int last) const override {
        if (first >= last) {
            return 0;
        }
        const LineBox& end = lines_[static_cast<std::size_t>(last - 1)];
        return end.top + end.height - lines_[static_cast<std::size_t>(first)].top;
    }

    void paintRange(PaintContext& context, QPointF topLeft, int first, int last) const override {
        if (first >= last) {
            return;
        }
        const QPointF origin = topLeft - QPointF(0, lines_[static_cast<std::size_t>(first)].top);
        QPainter* painter = context.painter;
        painter->save();
        painter->setPen(color_);
        painter->translate(origin);
        painter->scale(1 / kScale, 1 / kScale);
        for (int i = first; i < last; ++i) {
            const LineBox& box = lines_[static_cast<std::size_t>(i)];
            const QRectF rect(origin.x() + box.x, origin.y() + box.top, std::max(box.width, 1.0), box.height);
            if (context.shows(rect)) {
                layout_->lineAt(i).draw(painter, QPointF(0, 0));
            }
        }
        painter->restore();
    }

  private:
    std::unique_ptr<QTextLayout> layout_;  // in units of 1/kScale point
    std::vector<LineBox> lines_;
    QColor color_;
};

class TextElement final : public Element {
  public:
    TextElement(QString content, TextStyle style, Align align, bool wrap)
        : content_(std::move(content)), style_(std::move(style)), align_(align), wrap_(wrap) {
        content_.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        content_.replace(QChar(u'\r'), QChar(u'\n'));
        content_.replace(QChar(u'\n'), QChar::LineSeparator);
    }

    ElementKind kind() const override { return ElementKind::text; }

    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        maxWidth = std::max(0.0, maxWidth);
        QFont font = context.font(style_);
        font.setPointSizeF(font.pointSizeF() * kScale);

        auto layout = std::make_unique<QTextLayout>(content_, font, context.device);
        QTextOption option;
        option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);  // the lines are placed below
        layout->setTextOption(option);
        layout->setCacheEnabled(true);

        const double lineWidth = (wrap_ ? maxWidth : kUnwrappedLineWidth) * kScale;
        std::vector<LineBox> lines;
        double y = 0;
        double widest = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, y));
            const LineBox box{0, y / kScale, line.naturalTextWidth() / kScale, line.height() / kScale};
            lines.push_back(box);
            y += line.height();
            widest = std::max(widest, box.width);
        }
        layout->endLayout();

        // A centred or end-aligned text takes the whole width so that its lines stand within it.
        const double width = align_ == Align::start ? std::min(widest, maxWidth) : maxWidth;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            LineBox& box = lines[i];
            box.x = std::max(0.0, alignOffset(align_, width, box.width));
            layout->lineAt(static_cast<int>(i)).setPosition(QPointF(box.x * kScale, box.top * kScale));
        }
        return std::make_shared<LaidText>(std::move(layout), std::move(lines), QSizeF(width, y / kScale),
                                          style_.color);
    }

  private:
    QString content_;
    TextStyle style_;
    Align align_;
    bool wrap_;
};

}  // namespace

Node text(const QString& content, const TextStyle& style, Align align, bool wrap) {
    return std::make_shared<TextElement>(content, style, align, wrap);
}

}  // namespace tobrin::pdf
