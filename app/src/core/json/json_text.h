#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tobrin {

// Every JSON value of the application: object keys keep their insertion order, integers stay integers
// and doubles keep their fraction (4.0 is written "4.0").
using Json = nlohmann::ordered_json;

// Parses JSON text. Throws FormatError with a short reason when the text is not JSON.
Json parseJsonText(std::string_view text);
Json parseJsonText(const QString& text);

// Writes JSON: compact by default, or with `indent` spaces per level (reports use 2).
std::string toJsonText(const Json& value, int indent = -1);
QString toJsonQString(const Json& value, int indent = -1);

// Qt strings in and out of JSON.
inline Json jsonString(const QString& text) { return Json(text.toStdString()); }
// The string at `value`, or `fallback` when it is absent or not a string.
QString jsonToQString(const Json& value, const QString& fallback = {});

}  // namespace tobrin
