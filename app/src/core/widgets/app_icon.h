#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPainterPath>
#include <QWidget>

class QPainter;

namespace tobrin {

// The icons of the interface, each named after the Material icon it shows. The glyphs come from the
// bundled Material Icons font; the outlined forms the font does not carry are derived from its filled
// glyphs (see app_icon.cpp, the one table of icons).
enum class AppIcon {
    arrowBack,
    checklist,
    document,
    inbox,
    person,
    add,
    contacts,
    search,
    settings,
    photo,
    // The home shell's sections, each as an outline and a filled glyph (the filled one marks the
    // selected destination).
    receiptLong,
    receiptLongFilled,
    folder,
    folderFilled,
    home,
    homeFilled,
    business,
    businessFilled,
    settingsFilled,
    error,
    errorOutline,
    refresh,
    tag,
    construction,
    // The document screens' actions and states.
    factCheck,
    assignment,
    checkCircle,
    radioButtonUnchecked,
    cancel,
    chevronRight,
    arrowForward,
    photoLibrary,
    edit,
    remove,
    close,
    check,
    moreVert,
    arrowUpward,
    arrowDownward,
    deleteOutline,
    // The outlined pen (a signing party not signed yet; `edit` marks a signed one).
    editOutlined,
    camera,
    comment,
    // The photo, annotation and signature screens' actions and states.
    addPhoto,
    brokenImage,
    swapHoriz,
    save,
    northEast,
    cropSquare,
    draw,
    // The company screens' actions.
    personAdd,
    image,
    // The directories and the dashboard.
    people,
    precisionManufacturing,
    badge,
    rule,
    upload,
    download,
    searchOff,
    sortByAlpha,
    schedule,
    calendarToday,
    selectAll,
    deselect,
    deleteIcon,
    checkBox,
    checkBoxOutlineBlank,
    cloudUpload,
    cloudDone,
    taskAlt,
    // The account screens.
    hourglassEmpty,
    appRegistration,
    visibility,
    visibilityOff,
    // The draft preview's approval card.
    send,
    // The sync settings and the review queue.
    sync,
    lock,
    login,
    logout,
    photoSizeSelectLarge,
    warningAmber,
    cloudOff,
    radioButtonChecked,
    // The dashboard's update banner.
    systemUpdate,
    openInNew,
};

// Every icon, in declaration order.
const QList<AppIcon>& allAppIcons();
// The Material name of the icon ("settings", "receipt_long_outlined", ...).
QString appIconName(AppIcon icon);
// The glyph's shape on a 24-unit grid (filled with the non-zero rule).
const QPainterPath& appIconPath(AppIcon icon);

// Draws `icon` into `box` in `color`.
void paintAppIcon(QPainter& painter, AppIcon icon, const QRectF& box, const QColor& color);
// The glyph as a QIcon of `size` logical pixels (for tool buttons and actions).
QIcon appIconAsIcon(AppIcon icon, const QColor& color, int size = 24);

// A widget that shows one glyph at a fixed size, optionally on a filled shape (disc or rounded tile).
class AppIconView : public QWidget {
    Q_OBJECT
  public:
    AppIconView(AppIcon icon, int glyphSize, QWidget* parent = nullptr);

    // A filled background of `boxSize` behind the glyph; cornerRadius < 0 makes it a disc.
    void setBackground(QRgb fill, int boxSize, double cornerRadius);
    void setGlyphColor(QRgb color);
    void setIcon(AppIcon icon);

    AppIcon icon() const { return icon_; }
    QRgb glyphColor() const { return glyphColor_; }
    QRgb backgroundColor() const { return fill_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    AppIcon icon_;
    int glyphSize_;
    int boxSize_ = 0;
    double radius_ = -1;
    QRgb fill_ = 0;
    QRgb glyphColor_ = 0xFF000000;
};

}  // namespace tobrin
