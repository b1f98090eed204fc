// The page flow: every group is laid out and cut into pages first, then the pages are drawn, so each
// footer is built with the file's real page count.

#include "platform/pdf/pdf_document.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <optional>

#include "core/app_error.h"
#include "platform/pdf/pdf_element.h"
#include "platform/pdf/pdf_font_registry.h"
#include "platform/pdf/pdf_jpeg_pass_through.h"

namespace tobrin::pdf {

namespace {

constexpr double kTolerance = kFitTolerance;
// A node taller than a page starts on the page it reaches only when at least this share of the body is
// left for it; a smaller remnant would hold a sliver of it and leave most of the page empty.
constexpr double kTallStartShare = 1.0 / 3.0;
// A footer that grows with the page count (more digits, a wrapped line) makes the pages be cut again;
// after this many rounds the tallest footer seen is kept.
constexpr int kPaginationRounds = 4;

struct Group {
    PageFormat format;
    bool single = false;
    Node content;            // single page
    std::vector<Node> body;  // flow
    FooterBuilder footer;
};

// A node, or a piece of it, at `y` below the top of the page's content area.
struct Placement {
    LaidPtr laid;
    double y = 0;

    double height() const { return laid->height(); }
};

struct Page {
    std::size_t group = 0;
    std::vector<Placement> items;
    LaidPtr footer;
};

struct LaidGroupBody {
    LaidPtr single;
    std::vector<LaidPtr> flow;  // one per body node; null for the page-flow markers and spaces
    double footerReserve = 0;
};

bool isMarker(const Node& node) {
    if (!node) {
        return true;
    }
    switch (node->kind()) {
        case ElementKind::pageBreak:
        case ElementKind::conditionalBreak:
        case ElementKind::space:
        case ElementKind::flexSpace:
            return true;
        default:
            return false;
    }
}

class FlowPaginator {
  public:
    FlowPaginator(std::size_t group, double bodyHeight) : bodyHeight_(std::max(1.0, bodyHeight)) {
        current_.group = group;
    }

    void add(const Node& node, const LaidPtr& laid) {
        if (!node) {
            return;
        }
        switch (node->kind()) {
            case ElementKind::pageBreak:
                if (!fresh_) {
                    newPage();
                }
                return;
            case ElementKind::conditionalBreak:
                if (!fresh_ && bodyHeight_ - y_ < node->freeSpace() - kTolerance) {
                    newPage();
                }
                return;
            case ElementKind::flexSpace:
                return;
            case ElementKind::space:
                addSpace(node->spaceSize().height());
                return;
            case ElementKind::text:
            case ElementKind::table:
                addFlowing(laid, true, node->keepsWithPrevious());
                return;
            case ElementKind::content:
                addFlowing(laid, false, node->keepsWithPrevious());
                return;
        }
    }

    std::vector<Page> finish() {
        if (!current_.items.empty() || pages_.empty()) {
            pages_.push_back(std::move(current_));
        }
        return std::move(pages_);
    }

  private:
    void newPage() {
        const std::size_t group = current_.group;
        pages_.push_back(std::move(current_));
        current_ = Page{};
        current_.group = group;
        y_ = 0;
        fresh_ = true;
    }

    // Space that does not fit fills the page and is not carried over to the top of the next one: the next
    // node starts a new page (or, kept with the node before, takes that one's end along).
    void addSpace(double height) {
        spaceAfterLast_ += height;
        if (y_ + height > bodyHeight_ + kTolerance) {
            if (!fresh_) {
                y_ = bodyHeight_;
            }
            return;
        }
        y_ += height;
    }

    void place(const LaidPtr& laid) {
        Placement placement{laid, y_};
        y_ += placement.height();
        current_.items.push_back(std::move(placement));
        fresh_ = false;
        spaceAfterLast_ = 0;
    }

    // Texts and tables continue on the next page between lines and rows (a table row taller than a page
    // inside its cells); any other node moves to the next page whole unless it is taller than a page, when
    // it is cut where it can be. What cannot be cut and is taller than a page is clipped. A node kept with
    // the one before takes that one's last part along when nothing of it fits here.
    void addFlowing(const LaidPtr& laid, bool continues, bool keepWithPrevious) {
        LaidPtr rest = laid;
        bool untouched = true;  // nothing of the node is placed yet
        while (rest) {
            const double room = bodyHeight_ - y_;
            if (rest->height() <= room + kTolerance) {
                place(rest);
                return;
            }
            const bool tall = rest->height() > bodyHeight_ + kTolerance;
            const bool startsHere = fresh_ || room >= bodyHeight_ * kTallStartShare - kTolerance;
            if (continues || (tall && startsHere)) {
                const bool force = fresh_ && y_ <= 0;
                if (const std::optional<Cut> pieces = cutLaid(rest, CutRoom{room, bodyHeight_, force})) {
                    place(pieces->head);
                    untouched = false;
                    rest = pieces->tail;
                    if (rest) {
                        newPage();
                    }
                    continue;
                }
            }
            if (!fresh_) {
                if (keepWithPrevious && untouched) {
                    untouched = false;
                    if (pullLastOver()) {
                        continue;
                    }
                }
                newPage();
            } else if (y_ > 0) {
                y_ = 0;  // nothing but space above it: the space gives way
            } else {
                place(rest);  // not reached: a forced cut always takes something
                return;
            }
        }
    }

    // Starts a new page with the last line or row of the page's last node (the node whole when it cannot
    // be cut, or when it is a table kept together), followed by the space that stood under it. False, and
    // nothing changed, when that node stands alone on its page.
    bool pullLastOver() {
        if (current_.items.empty()) {
            return false;
        }
        const Placement last = current_.items.back();
        const double gap = spaceAfterLast_;
        current_.items.pop_back();
        const double top = y_;
        y_ = last.y;
        std::optional<Cut> pieces;
        if (last.height() > 2 * kTolerance) {
            pieces = cutLaid(last.laid, CutRoom{last.height() - 2 * kTolerance, bodyHeight_, false});
        }
        if (pieces && pieces->tail && pieces->head->height() > 0) {
            place(pieces->head);
            newPage();
            place(pieces->tail);
        } else if (!current_.items.empty()) {
            newPage();
            place(last.laid);
        } else {
            current_.items.push_back(last);
            y_ = top;
            spaceAfterLast_ = gap;
            return false;
        }
        addSpace(gap);
        return true;
    }

    double bodyHeight_;
    std::vector<Page> pages_;
    Page current_;
    double y_ = 0;
    bool fresh_ = true;
    double spaceAfterLast_ = 0;  // the space asked for since the last node was placed
};

QPageLayout pageLayoutOf(const PageFormat& format) {
    return QPageLayout(QPageSize(format.size, QPageSize::Point), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Point);
}

}  // namespace

struct PdfDocument::Impl {
    FontFamilies families;
    QString title;
    QString creator;
    std::vector<Group> groups;
    bool jpegPassThrough = true;
    int pageCount = 0;

    std::vector<Page> paginate(const std::vector<LaidGroupBody>& laid) const {
        std::vector<Page> pages;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Group& group = groups[g];
            if (group.single) {
                Page page;
                page.group = g;
                page.items.push_back({laid[g].single, 0});
                pages.push_back(std::move(page));
                continue;
            }
            FlowPaginator paginator(g, group.format.contentHeight() - laid[g].footerReserve);
            for (std::size_t i = 0; i < group.body.size(); ++i) {
                paginator.add(group.body[i], laid[g].flow[i]);
            }
            for (Page& page : paginator.finish()) {
                pages.push_back(std::move(page));
            }
        }
        return pages;
    }

    void setUp(QPdfWriter& writer) const {
        writer.setResolution(72);
        writer.setTitle(title);
        writer.setCreator(creator);
        writer.setPageLayout(pageLayoutOf(groups.front().format));
    }

    void paintAll(QPdfWriter& writer, const std::vector<Page>& pages, const std::vector<LaidGroupBody>& laid,
                  JpegPassThrough* jpegs) const {
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw StateError("The PDF cannot be written");
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Page& page = pages[i];
            if (i > 0) {
                writer.setPageLayout(pageLayoutOf(groups[page.group].format));
                if (!writer.newPage()) {
                    throw StateError("The PDF cannot be written");
                }
            }
            paintPage(painter, page, laid[page.group].footerReserve, jpegs);
        }
        if (!painter.end()) {
            throw StateError("The PDF cannot be written");
        }
    }

    void paintPage(QPainter& painter, const Page& page, double footerReserve, JpegPassThrough* jpegs) const {
        const PageFormat& format = groups[page.group].format;
        const QRectF pageRect(QPointF(0, 0), format.size);
        const QPointF origin(format.margins.left, format.margins.top);
        const double bodyHeight = std::max(1.0, format.contentHeight() - footerReserve);
        const QRectF bodyRect(origin, QSizeF(format.contentWidth(), bodyHeight));

        PaintContext context{&painter, pageRect, jpegs};
        for (const Placement& item : page.items) {
            const QPointF topLeft = origin + QPointF(0, item.y);
            const bool clipped = item.y + item.height() > bodyHeight + kTolerance;
            if (clipped) {
                painter.save();
                painter.setClipRect(bodyRect.adjusted(-format.margins.left, 0, format.margins.right, 0));
                context.visible = bodyRect.adjusted(-format.margins.left, 0, format.margins.right, 0);
            }
            item.laid->paint(context, topLeft);
            if (clipped) {
                painter.restore();
                context.visible = pageRect;
            }
        }
        if (page.footer) {
            const double top = format.margins.top + format.contentHeight() - page.footer->height();
            page.footer->paint(context, QPointF(format.margins.left, top));
        }
    }
};

PdfDocument::PdfDocument(const PdfFonts& fonts) : impl_(std::make_unique<Impl>()) {
    impl_->families = registerFonts(fonts);
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::setTitle(const QString& title) {
    impl_->title = title;
}

void PdfDocument::setCreator(const QString& creator) {
    impl_->creator = creator;
}

void PdfDocument::setJpegPassThrough(bool enabled) {
    impl_->jpegPassThrough = enabled;
}

void PdfDocument::addPage(const PageFormat& format, Node content) {
    Group group;
    group.format = format;
    group.single = true;
    group.content = std::move(content);
    impl_->groups.push_back(std::move(group));
}

void PdfDocument::addFlow(const PageFormat& format, std::vector<Node> body, FooterBuilder footer) {
    Group group;
    group.format = format;
    group.body = std::move(body);
    group.footer = std::move(footer);
    impl_->groups.push_back(std::move(group));
}

QByteArray PdfDocument::render() {
    Impl& d = *impl_;
    if (d.groups.empty()) {
        throw StateError("The PDF has no pages");
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) {
        throw StateError("The PDF cannot be written");
    }
    QPdfWriter writer(&buffer);
    d.setUp(writer);

    // First pass: lay everything out against the writer's own metrics and cut it into pages.
    const LayoutContext context{&writer, d.families.regular, d.families.bold};
    std::vector<LaidGroupBody> laid(d.groups.size());
    for (std::size_t g = 0; g < d.groups.size(); ++g) {
        const Group& group = d.groups[g];
        const double width = group.format.contentWidth();
        if (group.single) {
            laid[g].single = group.content
                                 ? group.content->layout(context, std::max(0.0, width),
                                                         std::max(0.0, group.format.contentHeight()))
                                 : layoutNode(nullptr, context, width);
            continue;
        }
        laid[g].flow.reserve(group.body.size());
        for (const Node& node : group.body) {
            laid[g].flow.push_back(isMarker(node) ? nullptr : layoutNode(node, context, width));
        }
        if (group.footer) {
            laid[g].footerReserve = layoutNode(group.footer(PageContext{1, 1}), context, width)->height();
        }
    }
    std::vector<Page> pages;
    for (int round = 0; round < kPaginationRounds; ++round) {
        pages = d.paginate(laid);
        const int count = static_cast<int>(pages.size());
        bool grew = false;
        for (int i = 0; i < count; ++i) {
            Page& page = pages[static_cast<std::size_t>(i)];
            const Group& group = d.groups[page.group];
            if (!group.footer) {
                continue;
            }
            page.footer =
                layoutNode(group.footer(PageContext{i + 1, count}), context, group.format.contentWidth());
            if (page.footer->height() > laid[page.group].footerReserve + kTolerance) {
                laid[page.group].footerReserve = page.footer->height();
                grew = true;
            }
        }
        if (!grew) {
            break;
        }
    }

    // Second pass: draw. JPEGs carried as they are go in once Qt has written the file.
    std::optional<JpegPassThrough> jpegs;
    if (d.jpegPassThrough && JpegPassThrough::available()) {
        jpegs.emplace();
    }
    d.paintAll(writer, pages, laid, jpegs ? &*jpegs : nullptr);
    buffer.close();
    if (bytes.isEmpty()) {
        throw StateError("The PDF cannot be written");
    }
    if (jpegs && !jpegs->isEmpty()) {
        try {
            bytes = jpegs->substitute(bytes);
        } catch (const StateError&) {
            // Not expected of a file Qt has just written: then every picture goes through Qt's writer.
            QByteArray plain;
            QBuffer again(&plain);
            if (!again.open(QIODevice::WriteOnly)) {
                throw StateError("The PDF cannot be written");
            }
            QPdfWriter second(&again);
            d.setUp(second);
            d.paintAll(second, pages, laid, nullptr);
            again.close();
            if (plain.isEmpty()) {
                throw StateError("The PDF cannot be written");
            }
            bytes = std::move(plain);
        }
    }
    d.pageCount = static_cast<int>(pages.size());
    return bytes;
}

int PdfDocument::pageCount() const {
    return impl_->pageCount;
}

}  // namespace tobrin::pdf
