// Paragraphs: broken into lines with QTextLayout against the PDF writer itself, so that the widths
// measured here are the widths drawn.
//
// The writer works at 72 dots per inch, where one point is one device pixel, and the font machinery asks
// its font engines for whole pixel sizes: 7.5 pt would be set as 8 pt. So a text is laid out with its font
// kScale times larger and drawn scaled down by the same factor; every size the layouts use then comes out
// exactly (to 1/kScale of a point), and the file carries the true size.

#include <QPainter>
#include <QRegularExpression>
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

// A number in groups that reads as one: an optional "№ " or "+", an optional letter prefix joined by a
// hyphen ("DV-", "SN-"), then groups that begin with a digit, each joined to the one before by a hyphen,
// dash, point, comma, slash or colon, or by a space before a group of at least two digits (brackets around
// a group allowed): "+7 (913) 555-66-77", "1 234 567,89", "DV-2026-000042", "12.03.2026 09:00", "№ 17/03".
// A list such as "1, 2, 3" or "1 2 3" is not one number.
const QRegularExpression& groupedNumber() {
    static const QRegularExpression pattern(
        QString::fromUtf8(R"((?:№[ \x{00A0}]?)?\+?(?:\p{L}+[-\x{2010}\x{2011}])?\(?\p{N}[\p{L}\p{N}]*)"
                          R"((?:[-\x{2010}\x{2011}\x{2013}./,:]\(?\p{N}[\p{L}\p{N}]*)"
                          R"(|\)?[ \x{00A0}\x{202F}]\(?\p{N}{2}[\p{L}\p{N}]*)*\)?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The spans [start, end) of the text that no line may end inside: its grouped numbers that have a place
// where a line could break.
std::vector<std::pair<int, int>> unbreakableSpans(const QString& text) {
    std::vector<std::pair<int, int>> spans;
    QRegularExpressionMatchIterator matches = groupedNumber().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView found = match.capturedView();
        if (std::any_of(found.begin(), found.end(), [](QChar c) { return !c.isLetterOrNumber(); })) {
            spans.emplace_back(static_cast<int>(match.capturedStart()),
                               static_cast<int>(match.capturedEnd()));
        }
    }
    return spans;
}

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
    double widest = 0;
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
        double size = style_.size > 0 ? style_.size : 12;
        if (wrap_ && style_.minSize > 0 && style_.minSize < size) {
            // Widths grow with the size: the size at which the widest line just fits, checked again since
            // font sizes are not set with every fraction.
            for (int attempt = 0; attempt < 4 && size > style_.minSize; ++attempt) {
                const double widest = lay(context, size, std::nullopt)->widest;
                if (widest <= maxWidth) {
                    break;
                }
                size = std::max(style_.minSize, size * (maxWidth / widest) * (attempt == 0 ? 1.0 : 0.99));
            }
        }
        std::shared_ptr<TextLines> laid =
            lay(context, size, wrap_ ? std::optional<double>(maxWidth) : std::nullopt);

        // A centred or end-aligned text takes the whole width so that its lines stand within it.
        const double width = align_ == Align::start ? std::min(laid->widest, maxWidth) : maxWidth;
        for (std::size_t i = 0; i < laid->lines.size(); ++i) {
            LineBox& box = laid->lines[i];
            box.x = std::max(0.0, alignOffset(align_, width, box.width));
            laid->layout->lineAt(static_cast<int>(i)).setPosition(QPointF(box.x * kScale, box.top * kScale));
        }
        const int count = static_cast<int>(laid->lines.size());
        return std::make_shared<LaidText>(std::move(laid), width, 0, count);
    }

  private:
    // The lines at `size` points, broken against `lineWidth` (none: only at the text's own line breaks),
    // every line at the left; no line ends inside a grouped number that fits on a line.
    std::shared_ptr<TextLines> lay(const LayoutContext& context, double size,
                                   std::optional<double> lineWidth) const {
        TextStyle style = style_;
        style.size = size;
        QFont font = context.font(style);
        font.setPointSizeF(size * kScale);

        auto layout = std::make_unique<QTextLayout>(content_, font, context.device);
        QTextOption option;
        option.setWrapMode(lineWidth ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);  // the lines are placed by the caller
        layout->setTextOption(option);
        layout->setCacheEnabled(true);

        const double width = (lineWidth ? *lineWidth : kUnwrappedLineWidth) * kScale;
        const std::vector<std::pair<int, int>> spans =
            lineWidth ? unbreakableSpans(content_) : std::vector<std::pair<int, int>>{};
        auto laid = std::make_shared<TextLines>();
        double y = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            const int start = line.textStart();
            const int end = start + line.textLength();
            for (const auto& [from, to] : spans) {
                if (from > start && from < end && end < to) {
                    line.setNumColumns(from - start, width);  // the number begins the next line
                    break;
                }
            }
            line.setPosition(QPointF(0, y));
            const LineBox box{0, y / kScale, line.naturalTextWidth() / kScale, line.height() / kScale};
            laid->lines.push_back(box);
            y += line.height();
            laid->widest = std::max(laid->widest, box.width);
        }
        layout->endLayout();
        laid->layout = std::move(layout);
        laid->color = style_.color;
        return laid;
    }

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
