/*
 * Pins down how a photo mark is read from JSON, limited to the picture, moved, copied and written
 * back, and how relative positions turn into screen points and back again. Positions are fractions
 * of the picture from 0 to 1, and numbers outside that range are pulled in, not refused. Reading
 * ends in one of three ways: an element with defaults filled in, an ArgumentError for a type that
 * is missing or unknown, or a FormatError for a structure that cannot be a mark. The tests share
 * no state and touch neither files nor a database.
 */
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/json/json_text.h"
#include "features/documents/domain/annotation_coordinate_mapper.h"
#include "features/documents/domain/photo_annotation_element.h"

namespace tobrin {
namespace {

using Element = PhotoAnnotationElement;

std::string text(const Element& element) {
    return element.toJsonText().toStdString();
}

// The texts passed here are all well-formed JSON, so the errors expected below concern their
// content, not their syntax.
Element read(const char* json) {
    return Element::fromJson(parseJsonText(std::string_view(json)));
}

// Whole texts are compared, so a reordered key or a 4 in place of 4.0 fails. The arrow is built
// without a stroke width and must still write the default, 4.0.
TEST(PhotoAnnotationJson, StoredFormKeepsKeyOrderAndWritesEveryNumberAsReal) {
    EXPECT_EQ(
        text(Element::arrow("#FF0000", {0.1, 0.2}, {0.5, 1})),
        R"({"type":"arrow","color":"#FF0000","strokeWidth":4.0,"start":{"x":0.1,"y":0.2},"end":{"x":0.5,"y":1.0}})");
    EXPECT_EQ(
        text(Element::rectangle("#00FF00", 0, 0.25, 0.3, 0.2, 6)),
        R"({"type":"rectangle","color":"#00FF00","strokeWidth":6.0,"x":0.0,"y":0.25,"width":0.3,"height":0.2})");
    // The shortest text that reads back to the same double, not a rounded one.
    EXPECT_EQ(
        text(Element::rectangle("#0000FF", 1.0 / 3, 0.1 + 0.2, 0.5, 0.5, 4.5)),
        R"({"type":"rectangle","color":"#0000FF","strokeWidth":4.5,"x":0.3333333333333333,"y":0.30000000000000004,"width":0.5,"height":0.5})");
}

// Building an element already limits it, so reading must not change it a second time. The third
// mark shows this: 1 - 0.995 leaves 0.005, the width becomes the minimum 0.01, and reading that
// back must give 0.01 again.
TEST(PhotoAnnotationJson, StoredFormReadsBackToTheSameElement) {
    const Element elements[] = {
        Element::arrow("#123456", {0.125, 0.7}, {0.9, 0.05}, 7.25),
        Element::rectangle("#ABCDEF", 1.0 / 3, 0.2, 0.4, 0.6, 12),
        Element::rectangle("#FF0000", 0.995, 0.5, 0.3, 0.1),  // reaches beyond the edge by less than 0.01
    };
    for (const Element& element : elements) {
        EXPECT_EQ(Element::fromJson(parseJsonText(element.toJsonText())), element) << text(element);
    }
}

// Holds a function instead of an expected element because the cases look at different fields.
struct TolerantRead {
    const char* json;
    std::function<void(const Element&)> check;
};

TEST(PhotoAnnotationJson, TolerantReads) {
    const TolerantRead cases[] = {
        {R"({"type":"rectangle","x":"0.25","y":0.5,"width":0.2,"height":0.2})",
         [](const Element& e) {
             // The text names neither stroke width nor colour, so both defaults apply, while the
             // quoted "0.25" is still taken as a number.
             EXPECT_EQ(e.strokeWidth(), 4.0);
             EXPECT_EQ(*e.x(), 0.25);
             EXPECT_EQ(e.color(), "#FF0000");
         }},
        {R"({"type":"rectangle","x":0.1,"y":0.1,"width":-1,"height":0.2})",
         [](const Element& e) { EXPECT_DOUBLE_EQ(*e.width(), 0.01); }},
        {R"({"type":"rectangle","color":null,"strokeWidth":null,"x":true,"y":"abc","width":"","height":[1]})",
         [](const Element& e) {
             // A boolean, a word, an empty string and an array all count as no number: positions
             // fall to 0 and sizes to the 0.01 minimum. A null colour or stroke width acts like a
             // missing one.
             EXPECT_EQ(e.color(), "#FF0000");
             EXPECT_EQ(e.strokeWidth(), 4.0);
             EXPECT_EQ(*e.x(), 0.0);
             EXPECT_EQ(*e.y(), 0.0);
             EXPECT_DOUBLE_EQ(*e.width(), 0.01);
             EXPECT_DOUBLE_EQ(*e.height(), 0.01);
         }},
        {R"({"type":"rectangle","strokeWidth":" 8 ","x":1.2,"y":-3,"width":0.5,"height":2})",
         [](const Element& e) {
             EXPECT_EQ(e.strokeWidth(), 8.0);
             EXPECT_EQ(*e.x(), 1.0);
             // x is limited before the width: 1.2 becomes 1, which leaves no room, so 0.5 shrinks
             // to 0.01. The height of 2 has the full range from y = 0 and stops at 1.
             EXPECT_DOUBLE_EQ(*e.width(), 0.01);
             EXPECT_EQ(*e.y(), 0.0);
             EXPECT_EQ(*e.height(), 1.0);
         }},
        // A text that only a lenient parser takes for a number does not become NaN or infinity.
        {R"({"type":"rectangle","strokeWidth":"nan","x":"inf","y":0.5,"width":0.1,"height":0.1})",
         [](const Element& e) {
             EXPECT_EQ(e.strokeWidth(), 4.0);
             EXPECT_EQ(*e.x(), 0.0);
         }},
        {R"({"type":"arrow","color":"#00FF00","strokeWidth":2,"start":{"x":1.7,"y":"0.5"},"end":{}})",
         [](const Element& e) {
             EXPECT_EQ(e.tool(), PhotoAnnotationTool::arrow);
             EXPECT_EQ(e.strokeWidth(), 2.0);
             EXPECT_EQ(*e.start(), AnnotationPoint(1, 0.5));
             // An empty object is a valid end and gives the origin; a missing or null one is an
             // error, as the FormatError cases show.
             EXPECT_EQ(*e.end(), AnnotationPoint(0, 0));
             EXPECT_FALSE(e.x().has_value());
         }},
        {R"({"type":"arrow","start":{"x":-0.5,"y":0.2},"end":{"x":0.3,"y":9},"x":0.5,"extra":"kept out"})",
         [](const Element& e) {
             EXPECT_EQ(*e.start(), AnnotationPoint(0, 0.2));
             EXPECT_EQ(*e.end(), AnnotationPoint(0.3, 1));
             // The text does carry x 0.5, but an arrow must not take over a rectangle's field.
             EXPECT_FALSE(e.x().has_value());
         }},
    };
    for (const TolerantRead& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(read(c.json));
    }
}

// "Arrow" is among the unknown types because names are matched with their case. A type that is a
// number, such as 5, belongs to the second group.
TEST(PhotoAnnotationJson, UnknownOrMissingTypeIsAnArgumentErrorAndBrokenElementsAFormatError) {
    for (const char* json :
         {R"({"type":"circle"})", R"({"type":null,"x":0})", R"({"x":0.5})", R"({"type":"Arrow"})"}) {
        try {
            read(json);
            // Without this line a read that throws nothing would pass unnoticed.
            ADD_FAILURE() << json << " was read";
        } catch (const ArgumentError& error) {
            EXPECT_TRUE(error.message().startsWith("Unsupported annotation type"))
                << error.message().toStdString();
        }
    }
    for (const char* json :
         {R"({"type":5})", R"({"type":"rectangle","color":255})", R"({"type":"arrow","end":{"x":0,"y":0}})",
          R"({"type":"arrow","start":[0,0],"end":{"x":0,"y":0}})",
          R"({"type":"arrow","start":null,"end":{}})", "[]", "\"rectangle\"", "null"}) {
        EXPECT_THROW(read(json), FormatError) << json;
    }
}

TEST(PhotoAnnotationElement, RectangleStaysInsideThePicture) {
    struct Case {
        double x, width, expectedX, expectedWidth;
    };
    // The position is limited to 0..1 first, then the width to what is left, but never below 0.01.
    // So 0.95 with 0.3 gives 0.05, while 0.995 leaves just 0.005 and the minimum wins, letting the
    // rectangle end at 1.005.
    for (const Case& c : {Case{0.95, 0.3, 0.95, 0.05}, Case{0.2, 0, 0.2, 0.01}, Case{1.2, 0.5, 1, 0.01},
                          Case{-0.5, 0.4, 0, 0.4}, Case{0.995, 0.5, 0.995, 0.01}}) {
        const Element e = Element::rectangle("#FF0000", c.x, 0.5, c.width, 0.2);
        // Compared with a margin because 1 - 0.95 is not exactly 0.05 in binary floating point.
        EXPECT_NEAR(*e.x(), c.expectedX, 1e-12) << c.x << " " << c.width;
        EXPECT_NEAR(*e.width(), c.expectedWidth, 1e-12) << c.x << " " << c.width;
        EXPECT_DOUBLE_EQ(*e.height(), 0.2);
        EXPECT_FALSE(e.start().has_value());
    }
}

TEST(PhotoAnnotationElement, MovedStopsAtTheEdges) {
    // The right edge is already at 0.8 + 0.2 = 1, so x stays and the width is kept; y would be 0.1
    // - 0.5 and stops at 0.
    const Element rect = Element::rectangle("#00FF00", 0.8, 0.1, 0.2, 0.3, 6).moved(0.1, -0.5);
    EXPECT_DOUBLE_EQ(*rect.x(), 0.8);
    EXPECT_DOUBLE_EQ(*rect.y(), 0.0);
    EXPECT_DOUBLE_EQ(*rect.width(), 0.2);
    EXPECT_EQ(rect.color(), "#00FF00");
    EXPECT_EQ(rect.strokeWidth(), 6.0);
    EXPECT_DOUBLE_EQ(*Element::rectangle("#FF0000", 0.2, 0.2, 0.2, 0.2).moved(0.3, 0).x(), 0.5);

    // An arrow's ends are limited one by one, so its length is not kept: 0.9 and 0.95 both end at
    // 1.0.
    const Element arrow = Element::arrow("#FF0000", {0.9, 0.5}, {0.95, 0.5}, 5).moved(0.1, 0);
    EXPECT_EQ(*arrow.start(), AnnotationPoint(1.0, 0.5));
    EXPECT_EQ(*arrow.end(), AnnotationPoint(1.0, 0.5));
    EXPECT_EQ(arrow.strokeWidth(), 5.0);
}

TEST(PhotoAnnotationElement, CopyWithChangesOnlyWhatItMay) {
    const Element arrow = Element::arrow("#FF0000", {0.1, 0.1}, {0.2, 0.2}, 8);
    // An empty optional keeps the old value, here the start; the new end is limited from 2 to 1.
    const Element recoloured = arrow.copyWith(QString("#0000FF"), std::nullopt, AnnotationPoint(2, 0.5));
    EXPECT_EQ(recoloured.color(), "#0000FF");
    EXPECT_EQ(*recoloured.start(), AnnotationPoint(0.1, 0.1));
    EXPECT_EQ(*recoloured.end(), AnnotationPoint(1, 0.5));
    EXPECT_EQ(recoloured.strokeWidth(), 8.0);

    const Element rect = Element::rectangle("#FF0000", 0.7, 0.2, 0.1, 0.1, 3);
    // The start point is handed to a rectangle on purpose: it must be ignored and leave start()
    // empty.
    const Element resized = rect.copyWith(std::nullopt, AnnotationPoint(0, 0), std::nullopt, 0.6, 0.3);
    EXPECT_DOUBLE_EQ(*resized.x(), 0.7);
    EXPECT_DOUBLE_EQ(*resized.width(), 0.3);  // limited to 1 - x
    EXPECT_DOUBLE_EQ(*resized.height(), 0.3);
    EXPECT_EQ(resized.strokeWidth(), 3.0);
    EXPECT_FALSE(resized.start().has_value());
}

TEST(AnnotationCoordinateMapper, FitsThePictureAndMapsBothWays) {
    struct Case {
        QSizeF canvas, image;
        QRectF expected;
    };
    // The picture is scaled by the smaller of the two side ratios and centred. For 600 x 200 on
    // 300 x 300 that is min(0.5, 1.5) = 0.5, so 300 x 100 with (300 - 100) / 2 = 100 above it. A
    // zero or negative side gives an empty rectangle.
    const Case cases[] = {
        {{200, 100}, {100, 100}, QRectF(QPointF(50, 0), QPointF(150, 100))},
        {{100, 200}, {100, 100}, QRectF(QPointF(0, 50), QPointF(100, 150))},
        {{400, 300}, {4000, 3000}, QRectF(QPointF(0, 0), QPointF(400, 300))},
        {{300, 300}, {600, 200}, QRectF(QPointF(0, 100), QPointF(300, 200))},
        {{0, 100}, {100, 100}, QRectF(0, 0, 0, 0)},
        {{100, 100}, {100, -1}, QRectF(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnnotationCoordinateMapper::imageRect(c.canvas, c.image), c.expected)
            << c.canvas.width() << "x" << c.canvas.height() << " " << c.image.width() << "x"
            << c.image.height();
    }

    const QRectF rect(QPointF(50, 0), QPointF(150, 100));
    // 50 + 0.25 * 100 = 75 across and 0.5 * 100 = 50 down; the next line takes the same point
    // back.
    EXPECT_EQ(AnnotationCoordinateMapper::toScreen({0.25, 0.5}, rect), QPointF(75, 50));
    EXPECT_EQ(AnnotationCoordinateMapper::toRelative({75, 50}, rect), AnnotationPoint(0.25, 0.5));
    EXPECT_EQ(AnnotationCoordinateMapper::toRelative({10, 50}, rect), AnnotationPoint(0, 0.5));
    EXPECT_EQ(AnnotationCoordinateMapper::toRelative({400, -20}, rect), AnnotationPoint(1, 0));
    // With an empty rectangle there is nothing to divide by, so the origin is the answer.
    EXPECT_EQ(AnnotationCoordinateMapper::toRelative({75, 50}, QRectF(0, 0, 0, 0)), AnnotationPoint(0, 0));
}

}  // namespace
}  // namespace tobrin
