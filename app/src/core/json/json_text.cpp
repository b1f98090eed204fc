#include "core/json/json_text.h"

#include "core/app_error.h"

namespace tobrin {

Json parseJsonText(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        throw FormatError(std::string("Invalid JSON: ") + e.what());
    }
}

Json parseJsonText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parseJsonText(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::string toJsonText(const Json& value, int indent) {
    // Invalid UTF-8 in a string is replaced rather than thrown: a report must always be writable.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

QString toJsonQString(const Json& value, int indent) { return QString::fromStdString(toJsonText(value, indent)); }

QString jsonToQString(const Json& value, const QString& fallback) {
    if (!value.is_string()) {
        return fallback;
    }
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace tobrin
