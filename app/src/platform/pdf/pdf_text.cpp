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

// A laid paragraph, shared by the pieces the page flow cuts it into.
struct TextLines {
    std::unique_ptr<QTextLayout> layout;  // in units of 1/kScale point
    std::vector<LineBox> lines;
    QColor color;
};

// The lines [first, last) of a paragraph, the first one at the top.
class LaidText final : public Laid {
  public:
    LaidText(std::shared_ptr<const TextLines> text, double width, int first, int last)
        : Laid(QSizeF(width, heightOf(*text, first, last))),
          text_(std::move(text)),
          first_(first),
          last_(last) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        if (first_ >= last_) {
            return;
        }
        const std::vector<LineBox>& lines = text_->lines;
        const QPointF origin = topLeft - QPointF(0, lines[static_cast<std::size_t>(first_)].top);
        QPainter* painter = context.painter;
        painter->save();
        painter->setPen(text_->color);
        painter->translate(origin);
        painter->scale(1 / kScale, 1 / kScale);
        for (int i = first_; i < last_; ++i) {
            const LineBox& box = lines[static_cast<std::size_t>(i)];
            const QRectF rect(origin.x() + box.x, origin.y() + box.top, std::max(box.width, 1.0), box.height);
            if (context.shows(rect)) {
                text_->layout->lineAt(i).draw(painter, QPointF(0, 0));
            }
        }
        painter->restore();
    }

    // Between lines: as many as the room holds.
    std::optional<Cut> cut(const CutRoom& room) const override {
        int last = first_;
        while (last < last_ && heightOf(*text_, first_, last + 1) <= room.room + kFitTolerance) {
            ++last;
        }
        if (last == first_) {
            if (!room.force || first_ >= last_) {
                return std::nullopt;
            }
            last = first_ + 1;  // one line taller than the room: it goes as it is
        }
        Cut result{std::make_shared<LaidText>(text_, width(), first_, last), nullptr};
        if (last < last_) {
            result.tail = std::make_shared<LaidText>(text_, width(), last, last_);
        }
        return result;
    }

  private:
    static double heightOf(const TextLines& text, int first, int last) {
        if (first >= last) {
            return 0;
        }
        const LineBox& end = text.lines[static_cast<std::size_t>(last - 1)];
        return end.top + end.height - text.lines[static_cast<std::size_t>(first)].top;
    }

    std::shared_ptr<const TextLines> text_;
    int first_;
    int last_;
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
        auto laid = std::make_shared<TextLines>();
        laid->layout = std::move(layout);
        laid->lines = std::move(lines);
        laid->color = style_.color;
        const int count = static_cast<int>(laid->lines.size());
        return std::make_shared<LaidText>(std::move(laid), width, 0, count);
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
