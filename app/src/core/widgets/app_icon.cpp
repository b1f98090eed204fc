#include "core/widgets/app_icon.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>

#include "core/widgets/app_icon_forms.h"

// The icon font is compiled into the static application library; naming its initialiser here makes
// every program that reads it link it in.
static void initIconResources() {
    Q_INIT_RESOURCE(tobrin_icons);
}

namespace tobrin {

QString icon_forms::iconFontResourcePath() {
    initIconResources();
    return QStringLiteral(":/assets/icons/MaterialIcons-Regular.ttf");
}

namespace {

using icon_forms::IconSource;
using icon_forms::kIconCount;
using icon_forms::kIconSources;

// One element of an icon's path, as QPainterPath holds it (its type: a move, a line, a curve's first
// control point or the data of the curve that follows).
struct IconPathElement {
    unsigned char type;
    double x;
    double y;
};

// Where an icon's elements lie in kIconPathElements.
struct IconPathSpan {
    std::size_t first;
    std::size_t count;
    bool winding;  // filled with the non-zero rule, else the odd-even one
};

// kIconPathElements and kIconPathSpans (one per entry of kIconSources, in its order): the shapes made from
// the icon font when the library was built.
#include "app_icon_paths.inc"

static_assert(std::size(kIconPathSpans) == kIconCount, "the icon shapes were made from another table of icons");

const IconSource& sourceOf(AppIcon icon) {
    for (const IconSource& source : kIconSources) {
        if (source.icon == icon) {
            return source;
        }
    }
    return kIconSources[0];
}

// The path of the icon at `index` of the table, from the elements made at build time.
QPainterPath builtPath(std::size_t index) {
    const IconPathSpan span = kIconPathSpans[index];
    QPainterPath path;
    if (span.count == 0) {
        return path;
    }
    path.setFillRule(span.winding ? Qt::WindingFill : Qt::OddEvenFill);
    path.reserve(static_cast<int>(span.count));
    const IconPathElement* element = kIconPathElements + span.first;
    const IconPathElement* end = element + span.count;
    while (element < end) {
        switch (element->type) {
        case QPainterPath::MoveToElement:
            path.moveTo(element->x, element->y);
            ++element;
            break;
        case QPainterPath::CurveToElement:
            // A curve's first control point, then its second and its end point.
            if (end - element < 3) {
                return path;
            }
            path.cubicTo(element[0].x, element[0].y, element[1].x, element[1].y, element[2].x, element[2].y);
            element += 3;
            break;
        default:
            path.lineTo(element->x, element->y);
            ++element;
            break;
        }
    }
    return path;
}

// Each icon's path is made the first time it is drawn (an application start draws a handful of the
// hundred). Paths live in fixed places, so the references handed out stay valid; any thread may draw.
struct IconPaths {
    std::array<std::once_flag, kIconCount> made;
    std::array<QPainterPath, kIconCount> paths;
};

IconPaths& iconPaths() {
    static IconPaths cache;
    return cache;
}

const QPainterPath* pathOf(AppIcon icon) {
    std::size_t index = 0;
    while (index < kIconCount && kIconSources[index].icon != icon) {
        ++index;
    }
    if (index == kIconCount) {
        return nullptr;
    }
    IconPaths& cache = iconPaths();
    std::call_once(cache.made[index], [&cache, index] { cache.paths[index] = builtPath(index); });
    return &cache.paths[index];
}

}  // namespace

const QList<AppIcon>& allAppIcons() {
    static const QList<AppIcon> icons = [] {
        QList<AppIcon> list;
        for (const IconSource& source : kIconSources) {
            list.append(source.icon);
        }
        return list;
    }();
    return icons;
}

QString appIconName(AppIcon icon) {
    return QString::fromLatin1(sourceOf(icon).name);
}

const QPainterPath& appIconPath(AppIcon icon) {
    static const QPainterPath none;
    const QPainterPath* path = pathOf(icon);
    return path == nullptr ? none : *path;
}

void paintAppIcon(QPainter& painter, AppIcon icon, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.fillPath(appIconPath(icon), color);
    painter.restore();
}

QIcon appIconAsIcon(AppIcon icon, const QColor& color, int size) {
    QIcon result;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintAppIcon(painter, icon, QRectF(0, 0, size, size), color);
        painter.end();
        // The same pixmap for every mode: a disabled control dims its icon through its own colours.
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected}) {
            result.addPixmap(pixmap, mode);
        }
    }
    return result;
}

AppIconView::AppIconView(AppIcon icon, int glyphSize, QWidget* parent)
    : QWidget(parent), icon_(icon), glyphSize_(glyphSize) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppIconView::setBackground(QRgb fill, int boxSize, double cornerRadius) {
    fill_ = fill;
    boxSize_ = boxSize;
    radius_ = cornerRadius;
    updateGeometry();
    update();
}

void AppIconView::setGlyphColor(QRgb color) {
    glyphColor_ = color;
    update();
}

void AppIconView::setIcon(AppIcon icon) {
    icon_ = icon;
    update();
}

QSize AppIconView::sizeHint() const {
    const int side = std::max(glyphSize_, boxSize_);
    return {side, side};
}

void AppIconView::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize side = sizeHint();
    const QRectF box((width() - side.width()) / 2.0, (height() - side.height()) / 2.0, side.width(),
                     side.height());
    if (boxSize_ > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(fill_));
        if (radius_ < 0) {
            p.drawEllipse(box);
        } else {
            p.drawRoundedRect(box, radius_, radius_);
        }
    }
    const QRectF glyph(box.center().x() - glyphSize_ / 2.0, box.center().y() - glyphSize_ / 2.0, glyphSize_,
                       glyphSize_);
    paintAppIcon(p, icon_, glyph, QColor::fromRgba(glyphColor_));
}

}  // namespace tobrin
