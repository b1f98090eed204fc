#include "core/widgets/app_icon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

// The icon font is compiled into the static application library; naming its initialiser here makes
// every program that draws icons link it in.
static void initIconResources() {
    Q_INIT_RESOURCE(tobrin_icons);
}

namespace tobrin {
namespace {

const QString kIconFontPath = QStringLiteral(":/assets/icons/MaterialIcons-Regular.ttf");

// How a glyph is made from the font.
enum class Form {
    glyph,     // the font's glyph as it is
    outlined,  // the outlined form the font lacks: a 2-unit band along the inside of the filled glyph
};

struct IconSource {
    AppIcon icon;
    const char* name;  // the Material icon's name
    char16_t codepoint;
    Form form;
    double line = 2.0;  // the outlined form's line width, in grid units
};

// The one table of icons. Material's outlined "business" and "receipt_long" draw the same lines as
// their filled forms, so both forms take the font's glyph.
constexpr IconSource kIcons[] = {
    {AppIcon::arrowBack, "arrow_back", 0xe5c4, Form::glyph},
    {AppIcon::checklist, "checklist", 0xe6b1, Form::glyph},
    {AppIcon::document, "description", 0xe873, Form::glyph},
    {AppIcon::inbox, "inbox", 0xe156, Form::glyph},
    {AppIcon::person, "person", 0xe7fd, Form::glyph},
    {AppIcon::add, "add", 0xe145, Form::glyph},
    {AppIcon::contacts, "contacts", 0xe0ba, Form::glyph},
    {AppIcon::search, "search", 0xe8b6, Form::glyph},
    {AppIcon::settings, "settings_outlined", 0xe8b8, Form::outlined, 1.5},
    {AppIcon::photo, "photo", 0xe410, Form::glyph},
    {AppIcon::receiptLong, "receipt_long_outlined", 0xef6e, Form::glyph},
    {AppIcon::receiptLongFilled, "receipt_long", 0xef6e, Form::glyph},
    {AppIcon::folder, "folder_outlined", 0xe2c7, Form::outlined},
    {AppIcon::folderFilled, "folder", 0xe2c7, Form::glyph},
    {AppIcon::home, "home_outlined", 0xe88a, Form::outlined},
    {AppIcon::homeFilled, "home", 0xe88a, Form::glyph},
    {AppIcon::business, "business_outlined", 0xe0af, Form::glyph},
    {AppIcon::businessFilled, "business", 0xe0af, Form::glyph},
    {AppIcon::settingsFilled, "settings", 0xe8b8, Form::glyph},
    {AppIcon::error, "error", 0xe000, Form::glyph},
    {AppIcon::errorOutline, "error_outline", 0xe001, Form::glyph},
    {AppIcon::refresh, "refresh", 0xe5d5, Form::glyph},
    {AppIcon::tag, "tag", 0xe9ef, Form::glyph},
    {AppIcon::construction, "construction", 0xea3c, Form::glyph},
    {AppIcon::factCheck, "fact_check", 0xf0c5, Form::glyph},
    {AppIcon::assignment, "assignment", 0xe85d, Form::glyph},
    {AppIcon::checkCircle, "check_circle", 0xe86c, Form::glyph},
    {AppIcon::radioButtonUnchecked, "radio_button_unchecked", 0xe836, Form::glyph},
    {AppIcon::cancel, "cancel", 0xe5c9, Form::glyph},
    {AppIcon::chevronRight, "chevron_right", 0xe5cc, Form::glyph},
    {AppIcon::arrowForward, "arrow_forward", 0xe5c8, Form::glyph},
    {AppIcon::photoLibrary, "photo_library", 0xe413, Form::glyph},
    {AppIcon::edit, "edit", 0xe3c9, Form::glyph},
    {AppIcon::remove, "remove", 0xe15b, Form::glyph},
    {AppIcon::close, "close", 0xe5cd, Form::glyph},
    {AppIcon::check, "check", 0xe5ca, Form::glyph},
    {AppIcon::moreVert, "more_vert", 0xe5d4, Form::glyph},
    {AppIcon::arrowUpward, "arrow_upward", 0xe5d8, Form::glyph},
    {AppIcon::arrowDownward, "arrow_downward", 0xe5db, Form::glyph},
    {AppIcon::deleteOutline, "delete_outline", 0xe92e, Form::glyph},
    {AppIcon::camera, "camera_alt", 0xe3b0, Form::glyph},
    {AppIcon::comment, "comment", 0xe0b9, Form::glyph},
    {AppIcon::addPhoto, "add_a_photo", 0xe439, Form::glyph},
    {AppIcon::brokenImage, "broken_image", 0xe3ad, Form::glyph},
    {AppIcon::swapHoriz, "swap_horiz", 0xe8d4, Form::glyph},
    {AppIcon::save, "save", 0xe161, Form::glyph},
    {AppIcon::northEast, "north_east", 0xf1e1, Form::glyph},
    {AppIcon::cropSquare, "crop_square", 0xe3c6, Form::glyph},
    {AppIcon::draw, "draw", 0xe746, Form::glyph},
    {AppIcon::personAdd, "person_add", 0xe7fe, Form::glyph},
    {AppIcon::image, "image", 0xe3f4, Form::glyph},
    {AppIcon::people, "people", 0xe7fb, Form::glyph},
    {AppIcon::precisionManufacturing, "precision_manufacturing", 0xf049, Form::glyph},
    {AppIcon::badge, "badge", 0xea67, Form::glyph},
    {AppIcon::rule, "rule", 0xf1c2, Form::glyph},
    {AppIcon::upload, "upload", 0xf09b, Form::glyph},
    {AppIcon::download, "download", 0xf090, Form::glyph},
    {AppIcon::searchOff, "search_off", 0xea76, Form::glyph},
    {AppIcon::sortByAlpha, "sort_by_alpha", 0xe053, Form::glyph},
    {AppIcon::schedule, "schedule", 0xe8b5, Form::glyph},
    {AppIcon::calendarToday, "calendar_today", 0xe935, Form::glyph},
    {AppIcon::selectAll, "select_all", 0xe162, Form::glyph},
    {AppIcon::deselect, "deselect", 0xebb6, Form::glyph},
    {AppIcon::deleteIcon, "delete", 0xe872, Form::glyph},
    {AppIcon::checkBox, "check_box", 0xe834, Form::glyph},
    {AppIcon::checkBoxOutlineBlank, "check_box_outline_blank", 0xe835, Form::glyph},
    {AppIcon::cloudUpload, "cloud_upload_outlined", 0xe2c3, Form::outlined, 1.5},
    {AppIcon::cloudDone, "cloud_done_outlined", 0xe2bf, Form::outlined, 1.5},
    {AppIcon::taskAlt, "task_alt", 0xe2e6, Form::glyph},
    {AppIcon::hourglassEmpty, "hourglass_empty", 0xe88b, Form::glyph},
    {AppIcon::appRegistration, "app_registration", 0xef40, Form::glyph},
    {AppIcon::visibility, "visibility", 0xe8f4, Form::glyph},
    {AppIcon::visibilityOff, "visibility_off", 0xe8f5, Form::glyph},
    {AppIcon::send, "send", 0xe163, Form::glyph},
    {AppIcon::sync, "sync", 0xe627, Form::glyph},
    {AppIcon::lock, "lock", 0xe897, Form::glyph},
    {AppIcon::login, "login", 0xea77, Form::glyph},
    {AppIcon::logout, "logout", 0xe9ba, Form::glyph},
    {AppIcon::photoSizeSelectLarge, "photo_size_select_large", 0xe433, Form::glyph},
    {AppIcon::warningAmber, "warning_amber", 0xf083, Form::glyph},
    {AppIcon::cloudOff, "cloud_off", 0xe2c1, Form::glyph},
    {AppIcon::radioButtonChecked, "radio_button_checked", 0xe837, Form::glyph},
    {AppIcon::systemUpdate, "system_update", 0xe62a, Form::glyph},
    {AppIcon::openInNew, "open_in_new", 0xe89e, Form::glyph},
    {AppIcon::info, "info_outline", 0xe88f, Form::glyph},
    {AppIcon::share, "share", 0xe80d, Form::glyph},
    {AppIcon::star, "star", 0xe838, Form::glyph},
    {AppIcon::science, "science", 0xea4b, Form::glyph},
    {AppIcon::privacyTip, "privacy_tip", 0xf0dc, Form::glyph},
    {AppIcon::update, "update", 0xe923, Form::glyph},
    {AppIcon::language, "language", 0xe894, Form::glyph},
    {AppIcon::palette, "palette", 0xe40a, Form::glyph},
    {AppIcon::backup, "backup", 0xe864, Form::glyph},
    {AppIcon::restore, "restore", 0xe8b3, Form::glyph},
    {AppIcon::bugReport, "bug_report", 0xe868, Form::glyph},
    {AppIcon::feedback, "feedback", 0xe87f, Form::glyph},
    {AppIcon::drawOutlined, "draw_outlined", 0xe746, Form::outlined},
    {AppIcon::pictureAsPdf, "picture_as_pdf", 0xe415, Form::glyph},
    {AppIcon::print, "print", 0xe8ad, Form::glyph},
    {AppIcon::contentCopy, "content_copy", 0xe14d, Form::glyph},
};

const IconSource& sourceOf(AppIcon icon) {
    for (const IconSource& source : kIcons) {
        if (source.icon == icon) {
            return source;
        }
    }
    return kIcons[0];
}

// The glyph of `codepoint` on the 24-unit grid: the font's em is the grid and its baseline the bottom.
QPainterPath glyphPath(const QRawFont& font, char16_t codepoint) {
    const QChar character(codepoint);
    const QList<quint32> indexes = font.glyphIndexesForString(QString(character));
    if (indexes.isEmpty() || indexes.first() == 0) {
        return {};
    }
    QPainterPath path = font.pathForGlyph(indexes.first());
    path.translate(0, 24);
    path.setFillRule(Qt::WindingFill);
    return path;
}

// The outlined form of a filled glyph: what lies inside it within `line` units of its edge, so holes keep
// a rim and the outer shape becomes a line as wide as Material's outlined strokes.
QPainterPath outlinedPath(const QPainterPath& filled, double line) {
    QPainterPathStroker stroker;
    stroker.setWidth(2 * line);
    stroker.setJoinStyle(Qt::MiterJoin);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath band = filled.intersected(stroker.createStroke(filled));
    band.setFillRule(Qt::WindingFill);
    return band.simplified();
}

// Each icon's path is made the first time it is drawn (an application start draws a handful of the
// hundred); the font is read once, at the first of them. Paths live in fixed places, so the references
// handed out stay valid. The font is used under the lock: any thread may draw.
struct IconPaths {
    std::mutex fontLock;
    bool fontRead = false;
    QRawFont font;
    std::array<std::once_flag, std::size(kIcons)> made;
    std::array<QPainterPath, std::size(kIcons)> paths;
};

IconPaths& iconPaths() {
    static IconPaths cache;
    return cache;
}

const QPainterPath* pathOf(AppIcon icon) {
    std::size_t index = 0;
    while (index < std::size(kIcons) && kIcons[index].icon != icon) {
        ++index;
    }
    if (index == std::size(kIcons)) {
        return nullptr;
    }
    IconPaths& cache = iconPaths();
    std::call_once(cache.made[index], [&cache, index] {
        const IconSource& source = kIcons[index];
        const std::lock_guard lock(cache.fontLock);
        if (!cache.fontRead) {
            cache.fontRead = true;
            initIconResources();
            QFile file(kIconFontPath);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            cache.font = QRawFont(bytes, 24, QFont::PreferNoHinting);
        }
        QPainterPath path = cache.font.isValid() ? glyphPath(cache.font, source.codepoint) : QPainterPath();
        if (source.form == Form::outlined && !path.isEmpty()) {
            path = outlinedPath(path, source.line);
        }
        cache.paths[index] = path;
    });
    return &cache.paths[index];
}

}  // namespace

const QList<AppIcon>& allAppIcons() {
    static const QList<AppIcon> icons = [] {
        QList<AppIcon> list;
        for (const IconSource& source : kIcons) {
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
