/*
 * Checks the conversion between JSON values, their text and Qt strings: key order, number types,
 * indentation, errors and the fallback for values that are not strings. The compact writer is
 * compared with the library's dump() over chosen values and over each possible byte, so a change
 * in escaping, number format or the handling of malformed UTF-8 shows up as a text difference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/json/json_text.h"

using tobrin::FormatError;
using tobrin::Json;

TEST(JsonText, KeepsKeyOrderAndTellsIntegersFromDoubles) {
    Json value;
    value["zeta"] = 1;
    // A whole double has to keep its ".0" in the text; written as 4 it would come back as an
    // integer.
    value["alpha"] = 4.0;
    value["mid"] = 2.5;
    value["count"] = 4;
    EXPECT_EQ(tobrin::toJsonText(value), R"({"zeta":1,"alpha":4.0,"mid":2.5,"count":4})");
    const Json back = tobrin::parseJsonText(tobrin::toJsonText(value));
    EXPECT_TRUE(back["alpha"].is_number_float());
    EXPECT_TRUE(back["count"].is_number_integer());
    EXPECT_EQ(back.begin().key(), "zeta");
}

TEST(JsonText, WritesReportsWithTwoSpaces) {
    Json value = {{"b", Json::array({1, 2})}, {"a", "текст"}};
    EXPECT_EQ(tobrin::toJsonText(value, 2), "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": \"текст\"\n}");
}

TEST(JsonText, BrokenTextGivesAFormatError) {
    const char* broken[] = {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1}}", "\xff\xfe"};
    // Besides unfinished text, the list has empty input, a complete object followed by one brace
    // too many, and bytes that are not UTF-8.
    for (const char* text : broken) {
        EXPECT_THROW(tobrin::parseJsonText(std::string_view(text)), FormatError) << text;
    }
}

TEST(JsonText, QtStringsGoInAndOut) {
    const Json value = tobrin::jsonString(QStringLiteral("Привет"));
    EXPECT_EQ(tobrin::jsonToQString(value), QStringLiteral("Привет"));
    // A number is not turned into text: what is not a string gives the fallback.
    EXPECT_EQ(tobrin::jsonToQString(Json(5), QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(tobrin::parseJsonText(QStringLiteral("{\"k\":\"ё\"}"))["k"], "ё");
}

// The compact text is written by the application's own writer; it must be the library's text to the byte,
// since stored bases, bodies and their hashes are compared as text.
TEST(JsonText, CompactTextIsTheLibrarysToTheByte) {
    // The reference form: -1 puts everything on one line, false leaves non-ASCII text unescaped,
    // and the replace handler writes U+FFFD for malformed UTF-8 where the default would throw.
    const auto library = [](const Json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string controls;
    // Starts at 0, so the string contains a NUL; it is kept as std::string because a C string
    // would end there.
    for (int c = 0; c < 0x20; ++c) {
        controls += static_cast<char>(c);
    }
    controls += "\x7f\"\\/";
    // The edges of each kind: both ends of the signed range, the unsigned maximum beyond it,
    // negative zero, and NaN, which JSON cannot express and the library writes as null.
    const std::vector<Json> cases = {
        Json(),
        Json(true),
        Json(false),
        Json(0),
        Json(-1),
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::int64_t>::max()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json(4.0),
        Json(-0.0),
        Json(1e300),
        Json(0.1),
        Json(std::numeric_limits<double>::quiet_NaN()),
        Json(""),
        Json("ООО «Клиент» — г. Москва, ул. Примерная 😀"),
        Json(controls),
        // Not well-formed UTF-8: a lone continuation byte, an overlong form, a surrogate, past U+10FFFF,
        // a sequence cut short at the end and in the middle.
        Json(std::string("a\x80z")),
        Json(std::string("\xc0\xaf")),
        Json(std::string("\xed\xa0\x80")),
        Json(std::string("\xf4\x90\x80\x80")),
        Json(std::string("end\xe2\x82")),
        Json(std::string("\xe2\x82z")),
        Json(std::string("\xf0\x9f\x98")),
        Json::object(),
        Json::array(),
        Json::binary({1, 2, 3}),
        Json{{"zeta", 1}, {"alpha", 4.0}, {"k\"ey\n", Json::array({Json(), "x", Json::object(), Json::array()})},
             {"вложенный", {{"a", {{"b", Json::array({1, -2, 3.5})}}}}}},
    };
    for (const Json& value : cases) {
        EXPECT_EQ(tobrin::toJsonText(value), library(value)) << library(value);
        EXPECT_EQ(tobrin::toJsonQString(value), QString::fromStdString(library(value)));
    }
    // Every byte value in a string, alone and between letters.
    for (int b = 0; b < 256; ++b) {
        // Built with a length of 1, so byte 0 gives a string of one character and not an empty
        // one.
        const Json alone(std::string(1, static_cast<char>(b)));
        // A byte from 0x80 up cannot stand alone in UTF-8, so half of these cases need the
        // replacement; the letters after it show that the writer picks up again at the right
        // place.
        const Json between("ab" + std::string(1, static_cast<char>(b)) + "cd");
        EXPECT_EQ(tobrin::toJsonText(alone), library(alone)) << b;
        EXPECT_EQ(tobrin::toJsonText(between), library(between)) << b;
    }
}
