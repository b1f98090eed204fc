/*
 * Builds, edits and stores the arrows and rectangles drawn on a photo, with coordinates as
 * fractions of the picture from 0 to 1. Reading, copying and moving all end in the two factories,
 * arrow() and rectangle(), which bring the geometry into range. The factories also decide which
 * optional fields are filled, and the other methods dereference those fields according to the tool
 * without checking them. Edits return a new element and leave the old one unchanged.
 */
#include "features/documents/domain/photo_annotation_element.h"

#include <algorithm>
#include <cmath>

#include "core/app_error.h"

namespace tobrin {
namespace {

double clamp01(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// A stored number: a JSON number, or a text that parses as a finite real; anything else is `fallback`.
double readNumber(const Json& object, const char* key, double fallback) {
    // A missing key, a value of another type such as null or a boolean, and an unparsable text all
    // end at the fallback, so a bad number never throws. The text "0.5" reads as 0.5. The closing
    // isfinite test matters because clamp01 would pass a NaN through unchanged.
    const auto found = object.find(key);
    if (found == object.end()) {
        return fallback;
    }
    double value = fallback;
    if (found->is_number()) {
        value = found->get<double>();
    } else if (found->is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(found->get<std::string>()).toDouble(&ok);
        if (!ok) {
            return fallback;
        }
        value = parsed;
    }
    return std::isfinite(value) ? value : fallback;
}

// Returns a reference into `object`, so it is valid only while that JSON value lives; fromJson
// uses it at once. The end() test must come before the dereference.
const Json& requirePointObject(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) {
        throw FormatError(QStringLiteral("An arrow needs \"%1\" as an object").arg(QLatin1String(key)));
    }
    return *found;
}

}  // namespace

// These names are also the ones fromJson accepts, so both places must change together. Anything
// other than arrow is named rectangle.
QString photoAnnotationToolName(PhotoAnnotationTool tool) {
    return tool == PhotoAnnotationTool::arrow ? QStringLiteral("arrow") : QStringLiteral("rectangle");
}

AnnotationPoint AnnotationPoint::normalized() const {
    return {clamp01(x_), clamp01(y_)};
}

// Clamps each axis separately: (0.9, 0.5) moved by (0.3, 0.1) gives (1.0, 0.6), so a point at an
// edge can still slide along it.
AnnotationPoint AnnotationPoint::translate(double dx, double dy) const {
    return {clamp01(x_ + dx), clamp01(y_ + dy)};
}

Json AnnotationPoint::toJson() const {
    Json json = Json::object();
    json["x"] = x_;
    json["y"] = y_;
    return json;
}

// Coordinates are not brought into range here; arrow() does that when it normalizes both ends.
AnnotationPoint AnnotationPoint::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw FormatError("An annotation point must be an object");
    }
    return {readNumber(json, "x", 0.0), readNumber(json, "y", 0.0)};
}

// Fills only the two end points; the rectangle fields stay unset. The stroke width is kept as
// given.
PhotoAnnotationElement PhotoAnnotationElement::arrow(const QString& color, AnnotationPoint start,
                                                     AnnotationPoint end, double strokeWidth) {
    PhotoAnnotationElement element;
    element.tool_ = PhotoAnnotationTool::arrow;
    element.color_ = color;
    element.strokeWidth_ = strokeWidth;
    element.start_ = start.normalized();
    element.end_ = end.normalized();
    return element;
}

PhotoAnnotationElement PhotoAnnotationElement::rectangle(const QString& color, double x, double y,
                                                         double width, double height, double strokeWidth) {
    PhotoAnnotationElement element;
    element.tool_ = PhotoAnnotationTool::rectangle;
    element.color_ = color;
    element.strokeWidth_ = strokeWidth;
    element.x_ = clamp01(x);
    element.y_ = clamp01(y);
    // The size is cut to the room right of x, then raised to kMinimumSize: x 0.75 with width 0.5
    // gives 0.25. The minimum is applied last, so it wins when the room left is smaller. x_ and y_
    // must be set before these lines, which read the clamped values.
    element.width_ = std::max(std::min(width, 1.0 - *element.x_), kMinimumSize);
    element.height_ = std::max(std::min(height, 1.0 - *element.y_), kMinimumSize);
    return element;
}

PhotoAnnotationElement PhotoAnnotationElement::copyWith(const std::optional<QString>& color,
                                                        const std::optional<AnnotationPoint>& start,
                                                        const std::optional<AnnotationPoint>& end,
                                                        const std::optional<double>& width,
                                                        const std::optional<double>& height) const {
    const QString newColor = color.value_or(color_);
    if (tool_ == PhotoAnnotationTool::arrow) {
        return arrow(newColor, start.value_or(*start_), end.value_or(*end_), strokeWidth_);
    }
    return rectangle(newColor, *x_, *y_, width.value_or(*width_), height.value_or(*height_), strokeWidth_);
}

// An arrow's ends are clamped one by one, so pushing it against an edge shortens it: x from 0.5 to
// 0.9 moved by 0.2 becomes 0.7 to 1.0. A rectangle instead stops at the edge with its size kept: x
// 0.5 and width 0.25 moved by 0.5 stops at 0.75.
PhotoAnnotationElement PhotoAnnotationElement::moved(double dx, double dy) const {
    if (tool_ == PhotoAnnotationTool::arrow) {
        return arrow(color_, start_->translate(dx, dy), end_->translate(dx, dy), strokeWidth_);
    }
    // The upper bound can fall below 0 only for a rectangle wider than the picture, which the
    // constructor rules out; max() keeps clamp's precondition anyway.
    const double newX = std::clamp(*x_ + dx, 0.0, std::max(0.0, 1.0 - *width_));
    const double newY = std::clamp(*y_ + dy, 0.0, std::max(0.0, 1.0 - *height_));
    return rectangle(color_, newX, newY, *width_, *height_, strokeWidth_);
}

Json PhotoAnnotationElement::toJson() const {
    Json json = Json::object();
    json["type"] = photoAnnotationToolName(tool_).toStdString();
    json["color"] = color_.toStdString();
    json["strokeWidth"] = strokeWidth_;
    // Writes only the fields of the element's own tool, since the others are unset optionals.
    if (tool_ == PhotoAnnotationTool::arrow) {
        json["start"] = start_->toJson();
        json["end"] = end_->toJson();
    } else {
        json["x"] = *x_;
        json["y"] = *y_;
        json["width"] = *width_;
        json["height"] = *height_;
    }
    return json;
}

QString PhotoAnnotationElement::toJsonText() const {
    return toJsonQString(toJson());
}

// Wrong structure throws FormatError, while a missing or unknown type throws ArgumentError, so
// callers can tell the two apart. Numbers are lenient and fall back to defaults.
PhotoAnnotationElement PhotoAnnotationElement::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw FormatError("An annotation element must be a JSON object");
    }
    const auto type = json.find("type");
    if (type != json.end() && !type->is_null() && !type->is_string()) {
        throw FormatError("The annotation type must be text");
    }
    const QString typeName = type != json.end() && type->is_string()
                                 ? QString::fromStdString(type->get<std::string>())
                                 : QString();
    if (typeName != QLatin1String("arrow") && typeName != QLatin1String("rectangle")) {
        // The quoted name is cut to 80 characters to keep the message short whatever the input
        // holds.
        const QString shown =
            type == json.end() || type->is_null() ? QStringLiteral("null") : typeName.left(80);
        throw ArgumentError(QStringLiteral("Unsupported annotation type (type: %1)").arg(shown));
    }

    // A missing or null colour keeps the default; other non-text values throw. The text itself is
    // not checked for being a colour.
    QString color = kDefaultColor;
    if (const auto found = json.find("color"); found != json.end() && !found->is_null()) {
        if (!found->is_string()) {
            throw FormatError("The annotation colour must be text");
        }
        color = QString::fromStdString(found->get<std::string>());
    }
    const double strokeWidth = readNumber(json, "strokeWidth", kDefaultStrokeWidth);

    if (typeName == QLatin1String("arrow")) {
        // An arrow must have both point objects, yet a coordinate missing inside one reads as 0.
        const AnnotationPoint start = AnnotationPoint::fromJson(requirePointObject(json, "start"));
        const AnnotationPoint end = AnnotationPoint::fromJson(requirePointObject(json, "end"));
        return arrow(color, start, end, strokeWidth);
    }
    // A rectangle has no required fields: a missing position reads as 0, and a missing size as 0,
    // which rectangle() raises to kMinimumSize.
    return rectangle(color, readNumber(json, "x", 0.0), readNumber(json, "y", 0.0),
                     readNumber(json, "width", 0.0), readNumber(json, "height", 0.0), strokeWidth);
}

}  // namespace tobrin
