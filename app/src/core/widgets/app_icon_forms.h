#pragma once

#include <QPainterPath>

#include <cstddef>
#include <iterator>

#include "core/widgets/app_icon.h"

class QRawFont;

// The one table of icons and how each shape is made from the bundled Material Icons font. The shapes are
// made once, when the application is built (app/tools/icon_paths.cpp writes them into a table the
// library compiles in), so a start reads no font to draw its icons; the test of the icons makes them again
// from the font and compares.
namespace tobrin::icon_forms {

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
inline constexpr IconSource kIconSources[] = {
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

inline constexpr std::size_t kIconCount = std::size(kIconSources);

// The shape of `source` on the 24-unit grid (filled with the non-zero rule), made from the icon font;
// empty when the font lacks the glyph.
QPainterPath makeIconPath(const QRawFont& font, const IconSource& source);

// The icon font's file in the resources of the application library (defined with the icons, in
// app_icon.cpp).
QString iconFontResourcePath();

}  // namespace tobrin::icon_forms
