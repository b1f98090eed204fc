// Paragraphs: broken into lines with QTextLayout against the PDF writer itself, so that the widths
// measured here are the widths drawn.

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <vector>

#include "platform/pdf/pdf_element.h"

namespace tobrin::pdf {

namespace {

// Lines that must not wrap still need a finite width; no page comes near it.
constexpr double kUnwrappedLineWidth = 1.0e6;

class LaidText final : public Laid {
  public:
    LaidText(std::unique_ptr<QTextLayout> layout, std::vector<double> tops, std::vector<double> heights,
             QSizeF size, QColor color)
        : Laid(size),
          layout_(std::move(layout)),
          tops_(std::move(tops)),
          heights_(std::move(heights)),
          color_(std::move(color)) {}

    void paint(PaintContext& context, QPointF topLeft) const override {
        paintRange(context, topLeft, 0, bandCount());
    }

    int bandCount() const override { return static_cast<int>(tops_.size()); }

    double rangeHeight(int first, int last) const override {
        if (first >= last) {
            return 0;
        }
        return tops_[last - 1] + heights_[last - 1] - tops_[first];
    }

    void paintRange(PaintContext& context, QPointF topLeft, int first, int last) const override {
        if (first >= last) {
            return;
        }
        const QPointF origin = topLeft - QPointF(0, tops_[first]);
        context.painter->setPen(color_);
        for (int i = first; i < last; ++i) {
            const QTextLine line = layout_->lineAt(i);
            const QRectF rect(origin.x() + line.x(), origin.y() + tops_[i],
                              std::max(line.naturalTextWidth(), 1.0), heights_[i]);
            if (context.shows(rect)) {
                line.draw(context.painter, origin);
            }
        }
    }

  private:
    std::unique_ptr<QTextLayout> layout_;
    std::vector<double> tops_;
    std::vector<double> heights_;
    QColor color_;
};

class TextElement final : public Element {
  public:
    TextElement(QString content, TextStyle style, Align align, bool wrap)
        : content_(std::move(content)), style_(std::move(style)), align_(align), wrap_(wrap) {}

    ElementKind kind() const override { return ElementKind::text; }

    LaidPtr layout(const LayoutContext& context, double maxWidth, std::optional<double>) const override {
        maxWidth = std::max(0.0, maxWidth);
        QString content = content_;
        content.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        content.replace(QChar(u'\r'), QChar(u'\n'));
        content.replace(QChar(u'\n'), QChar::LineSeparator);

        auto layout = std::make_unique<QTextLayout>(content, context.font(style_), context.device);
        QTextOption option;
        option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);  // the lines are placed below
        layout->setTextOption(option);
        layout->setCacheEnabled(true);

        const double lineWidth = wrap_ ? maxWidth : kUnwrappedLineWidth;
        std::vector<double> tops;
        std::vector<double> heights;
        double y = 0;
        double widest = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, y));
            tops.push_back(y);
            heights.push_back(line.height());
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout->endLayout();

        // A centred or end-aligned text takes the whole width so that its lines stand within it.
        const double width = align_ == Align::start ? std::min(widest, maxWidth) : maxWidth;
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            const double x = std::max(0.0, alignOffset(align_, width, line.naturalTextWidth()));
            line.setPosition(QPointF(x, tops[static_cast<std::size_t>(i)]));
        }
        return std::make_shared<LaidText>(std::move(layout), std::move(tops), std::move(heights),
                                          QSizeF(width, y), style_.color);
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
