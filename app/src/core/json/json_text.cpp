#include "core/json/json_text.h"

#include <limits>

#include "core/app_error.h"
#include "tobrin/shared/bounded_json.h"

namespace tobrin {

Json parseJsonText(std::string_view text) {
    try {
        // Read in time linear in the text (a repeated key keeps its first place and its last value, as
        // nlohmann's own reading does). Bodies from servers and peers have their own readers, which also
        // bound the keys of an object.
        return bounded_json::parse(text, std::numeric_limits<std::size_t>::max());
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
