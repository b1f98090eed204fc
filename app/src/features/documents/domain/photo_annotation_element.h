#pragma once

#include <QString>

#include <optional>

#include "core/json/json_text.h"

namespace tobrin {

// The kinds of marks drawn on a photo. The storage name ("arrow", "rectangle") is the element's "type" in
// JSON and the `annotation_type` column of its row.
enum class PhotoAnnotationTool { arrow, rectangle };

QString photoAnnotationToolName(PhotoAnnotationTool tool);

// A point relative to the picture: x from 0 (left edge) to 1 (right edge), y from 0 (top) to 1 (bottom).
class AnnotationPoint {
  public:
    constexpr AnnotationPoint() = default;
    constexpr AnnotationPoint(double x, double y) : x_(x), y_(y) {}

    double x() const { return x_; }
    double y() const { return y_; }

    // A copy with x and y each clamped to 0..1.
    AnnotationPoint normalized() const;
    // Moved by a relative offset, each coordinate clamped to 0..1.
    AnnotationPoint translate(double dx, double dy) const;

    // {"x": 0.25, "y": 0.5}
    Json toJson() const;
    // Reads "x" and "y" by the tolerant number rule (a number, or a text holding one; anything else is 0).
    // The point is returned as read, not clamped. Throws FormatError when `json` is not an object.
    static AnnotationPoint fromJson(const Json& json);

    friend bool operator==(const AnnotationPoint&, const AnnotationPoint&) = default;

  private:
    double x_ = 0;
    double y_ = 0;
};

// One mark on a photo, in coordinates relative to the picture. Built only through arrow() and
// rectangle(), which keep it inside the picture:
//   arrow: both points in 0..1;
//   rectangle: x and y in 0..1, width at least 0.01 and, where possible, at most 1 - x (height likewise).
// The fields of the other kind are empty.
class PhotoAnnotationElement {
  public:
    static constexpr double kDefaultStrokeWidth = 4.0;
    static constexpr double kMinimumSize = 0.01;
    static inline const QString kDefaultColor = QStringLiteral("#FF0000");

    static PhotoAnnotationElement arrow(const QString& color, AnnotationPoint start, AnnotationPoint end,
                                        double strokeWidth = kDefaultStrokeWidth);
    static PhotoAnnotationElement rectangle(const QString& color, double x, double y, double width,
                                            double height, double strokeWidth = kDefaultStrokeWidth);

    PhotoAnnotationTool tool() const { return tool_; }
    const QString& color() const { return color_; }
    double strokeWidth() const { return strokeWidth_; }
    const std::optional<AnnotationPoint>& start() const { return start_; }
    const std::optional<AnnotationPoint>& end() const { return end_; }
    const std::optional<double>& x() const { return x_; }
    const std::optional<double>& y() const { return y_; }
    const std::optional<double>& width() const { return width_; }
    const std::optional<double>& height() const { return height_; }

    // An arrow takes the given colour, start and end; a rectangle the given colour, width and height.
    // Position and stroke width stay (use moved() to shift).
    PhotoAnnotationElement copyWith(const std::optional<QString>& color = std::nullopt,
                                    const std::optional<AnnotationPoint>& start = std::nullopt,
                                    const std::optional<AnnotationPoint>& end = std::nullopt,
                                    const std::optional<double>& width = std::nullopt,
                                    const std::optional<double>& height = std::nullopt) const;
    // Shifted by a relative offset: an arrow's points are clamped one by one (it gets shorter at an edge),
    // a rectangle keeps its size and stops at the edge.
    PhotoAnnotationElement moved(double dx, double dy) const;

    // The stored form: keys in a fixed order, every number a real ("strokeWidth":4.0).
    Json toJson() const;
    // The compact JSON text of toJson(), as stored in `json_data`.
    QString toJsonText() const;
    // Reads the stored form tolerantly (colour and numbers fall back to their defaults, values are
    // corrected to the invariants). Throws ArgumentError("Unsupported annotation type ...") for a missing,
    // null or unknown type, FormatError when the JSON is not an element (not an object, a type or colour
    // that is not text, an arrow without its two point objects).
    static PhotoAnnotationElement fromJson(const Json& json);

    friend bool operator==(const PhotoAnnotationElement&, const PhotoAnnotationElement&) = default;

  private:
    PhotoAnnotationElement() = default;

    PhotoAnnotationTool tool_ = PhotoAnnotationTool::rectangle;
    QString color_ = kDefaultColor;
    double strokeWidth_ = kDefaultStrokeWidth;
    std::optional<AnnotationPoint> start_;
    std::optional<AnnotationPoint> end_;
    std::optional<double> x_;
    std::optional<double> y_;
    std::optional<double> width_;
    std::optional<double> height_;
};

}  // namespace tobrin
