#include "core/json/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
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

namespace {

// Invalid UTF-8 in a string is replaced rather than thrown: a report must always be writable.
std::string libraryText(const Json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The length of the well-formed UTF-8 sequence (no overlong form, no surrogate, nothing past U+10FFFF) that
// starts with the byte at `bytes[0]`, a byte of 0x80 or more; 0 when there is none: exactly what the
// library's writer takes as it is.
std::size_t wellFormedSequence(const unsigned char* bytes, std::size_t left) {
    const unsigned char lead = bytes[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (bytes[k] < 0x80 || bytes[k] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// True when none of the eight bytes needs a look: no control character, quote, backslash or byte of 0x80
// or more.
bool eightPlainBytes(const unsigned char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHigh;  // a byte under 0x20
    return ((word & kHigh) | below | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\'))) == 0;
}

// A string as the library writes it (ensure_ascii off): quotes, backslashes and control characters
// escaped, everything else as it is; a string that is not well-formed UTF-8 is left to the library.
void writeString(std::string& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    out.reserve(start + size + 2);
    out += '"';
    std::size_t plain = 0;
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8 && eightPlainBytes(bytes + i)) {
            i += 8;
            continue;
        }
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            const std::size_t length = wellFormedSequence(bytes + i, size - i);
            if (length == 0) {
                out.resize(start);
                out += libraryText(Json(text), -1);
                return;
            }
            i += length;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(text, plain, i - plain);
        plain = i + 1;
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escaped, sizeof escaped);
            }
        }
    }
    out.append(text, plain, std::string::npos);
    out += '"';
}

template <typename Integer>
void writeInteger(std::string& out, Integer number) {
    char digits[24];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number);
    out.append(digits, end);
}

// The compact form, written as the library writes it, without its per-character output: object keys in
// their order, integers as integers; numbers with a fraction and binary values are the library's own.
void writeCompact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            writeInteger(out, value.get<Json::number_integer_t>());
            return;
        case Json::value_t::number_unsigned:
            writeInteger(out, value.get<Json::number_unsigned_t>());
            return;
        case Json::value_t::string:
            writeString(out, value.get_ref<const Json::string_t&>());
            return;
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeString(out, key);
                out += ':';
                writeCompact(out, item);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : value.get_ref<const Json::array_t&>()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                writeCompact(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::number_float:
        case Json::value_t::binary:
            out += libraryText(value, -1);
            return;
    }
}

}  // namespace

std::string toJsonText(const Json& value, int indent) {
    if (indent >= 0) {
        return libraryText(value, indent);
    }
    std::string out;
    writeCompact(out, value);
    return out;
}

QString toJsonQString(const Json& value, int indent) { return QString::fromStdString(toJsonText(value, indent)); }

QString jsonToQString(const Json& value, const QString& fallback) {
    if (!value.is_string()) {
        return fallback;
    }
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace tobrin
