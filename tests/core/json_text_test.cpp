#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/json/json_text.h"

using tobrin::FormatError;
using tobrin::Json;

TEST(JsonText, KeepsKeyOrderAndTellsIntegersFromDoubles) {
    Json value;
    value["zeta"] = 1;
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
    for (const char* text : broken) {
        EXPECT_THROW(tobrin::parseJsonText(std::string_view(text)), FormatError) << text;
    }
}

TEST(JsonText, QtStringsGoInAndOut) {
    const Json value = tobrin::jsonString(QStringLiteral("Привет"));
    EXPECT_EQ(tobrin::jsonToQString(value), QStringLiteral("Привет"));
    EXPECT_EQ(tobrin::jsonToQString(Json(5), QStringLiteral("fallback")), QStringLiteral("fallback"));
    EXPECT_EQ(tobrin::parseJsonText(QStringLiteral("{\"k\":\"ё\"}"))["k"], "ё");
}
