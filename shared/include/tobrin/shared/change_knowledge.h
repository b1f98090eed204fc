#pragma once

// What the version of a row knows of the changes made to it: for each device that changed the row, how many
// of its changes the version holds. A device that changes a row counts one more change of its own into the
// row's knowledge (the column change_knowledge, a JSON object of device mark to count); a row received from
// elsewhere brings the knowledge it had there, and a merge of two versions knows what either knew.
//
// Two versions are compared by it, never by the clocks that stamped them: a version that knows every change
// the other knows came after it (or is the same); when each knows a change the other lacks, they were made
// apart, neither having received the other. The sync server and the devices decide with it whether a
// deletion was made with a change in view (the deletion stands) or without it (the change undoes it).
// Plain C++ only.

#include <nlohmann/json.hpp>

#include "tobrin/shared/change_order.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrin::change_knowledge {

// A knowledge text longer than this, or with more devices, is not read (a hostile or broken value counts as
// knowing nothing).
inline constexpr std::size_t kMaxTextBytes = 16 * 1024;
inline constexpr std::size_t kMaxDevices = 256;
inline constexpr std::size_t kMaxMarkBytes = 64;

using Knowledge = std::map<std::string, std::int64_t>;

// The knowledge a text holds; empty for an empty, malformed or oversized text, and an entry that is not a
// positive count is left out.
inline Knowledge parse(std::string_view text) {
    Knowledge knowledge;
    if (text.empty() || text.size() > kMaxTextBytes) {
        return knowledge;
    }
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object() || value.size() > kMaxDevices) {
        return knowledge;
    }
    for (const auto& [mark, count] : value.items()) {
        if (mark.empty() || mark.size() > kMaxMarkBytes || !count.is_number_integer()) {
            continue;
        }
        const std::int64_t n = count.is_number_unsigned()
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                         count.get<std::uint64_t>(), static_cast<std::uint64_t>(INT64_MAX)))
                                   : count.get<std::int64_t>();
        if (n > 0) {
            knowledge[mark] = n;
        }
    }
    return knowledge;
}

// The text form (keys in order, compact).
inline std::string text(const Knowledge& knowledge) {
    if (knowledge.empty()) {
        return std::string();
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [mark, count] : knowledge) {
        object[mark] = count;
    }
    return object.dump();
}

// True when `holder` knows every change `other` knows (equal knowledge included).
inline bool knowsAllOf(const Knowledge& holder, const Knowledge& other) {
    for (const auto& [mark, count] : other) {
        const auto held = holder.find(mark);
        if (held == holder.end() || held->second < count) {
            return false;
        }
    }
    return true;
}

// What a version merged from both knows.
inline Knowledge merged(const Knowledge& first, const Knowledge& second) {
    Knowledge result = first;
    for (const auto& [mark, count] : second) {
        std::int64_t& slot = result[mark];
        slot = std::max(slot, count);
    }
    return result;
}

// How two versions stand to each other.
enum class Order {
    same,        // each knows what the other knows
    before,      // the first is known by the second, which knows more
    after,       // the first knows all the second does, and more
    apart,       // each knows a change the other lacks: made without having received the other
};

inline Order order(const Knowledge& first, const Knowledge& second) {
    const bool firstKnows = knowsAllOf(first, second);
    const bool secondKnows = knowsAllOf(second, first);
    if (firstKnows && secondKnows) {
        return Order::same;
    }
    if (firstKnows) {
        return Order::after;
    }
    return secondKnows ? Order::before : Order::apart;
}

// What a version knows of each of its fields: the change that gave the field its value (the device that made
// it and that device's count then) and a short check of the value it gave. A version of the row knows that
// change when it holds that device's count or more. Two versions that hold different values of a field are
// ordered by it: the one that knows the change that gave the other's value came later for that field, whatever
// else either changed. A field whose value no longer matches its check (changed by a build that kept no field
// knowledge) has none.
//
// The field knowledge travels in the same text as the counts, under a key no device mark takes ("~"): for
// each device that gave fields their values, each such field maps to "<count>.<check>". A reader that knows
// only the counts passes the key over (its value is no count), and a writer that counts one more change of a
// device into the text keeps it as it is.
struct FieldChange {
    std::string mark;
    std::int64_t count = 0;
    std::string check;
};
using FieldKnowledge = std::map<std::string, FieldChange>;

inline constexpr std::string_view kFieldsKey = "~";
inline constexpr std::size_t kMaxFields = 200;
inline constexpr std::size_t kMaxFieldNameBytes = 64;

// A row's knowledge whole: the counts and what it knows of each field.
struct RowKnowledge {
    Knowledge counts;
    FieldKnowledge fields;
};

// FNV-1a (32 bits) over `bytes`, continued from `hash` (a check can be hashed as its text is built).
inline constexpr std::uint32_t kValueCheckSeed = 2166136261u;
inline std::uint32_t valueCheckHash(std::uint32_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// The check's text: the hash in eight hex digits.
inline std::string valueCheckText(std::uint32_t hash) {
    static const char* const digits = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

// A short, stable check of a value's text form (FNV-1a, 32 bits, in hex).
inline std::string valueCheck(std::string_view canonical) {
    return valueCheckText(valueCheckHash(kValueCheckSeed, canonical));
}

namespace detail {

// A knowledge text as read, before its entries are judged: the top-level entries (a count when its value is
// an integer within 64 bits, else none) and, under the fields key, each device's entries (a text value or
// none). Entries in key order, as a JSON object reads them.
struct RawEntry {
    std::string key;
    bool isInteger = false;
    std::int64_t integer = 0;
};
struct RawField {
    std::string name;
    bool isText = false;
    std::string text;
};
struct RawDevice {
    std::string mark;
    bool isObject = false;
    std::vector<RawField> fields;
};
struct RawKnowledge {
    std::vector<RawEntry> top;      // every top-level entry, the fields key among them
    bool fieldsIsObject = false;    // the fields key holds an object
    std::size_t fieldsSize = 0;     // how many entries it holds
    std::vector<RawDevice> devices;
};

// The text as a JSON reader reads it; none when it is no object.
inline std::optional<RawKnowledge> rawOfJson(std::string_view text) {
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    RawKnowledge raw;
    for (const auto& [key, entry] : value.items()) {
        RawEntry top{key, false, 0};
        if (entry.is_number_integer()) {
            top.isInteger = true;
            top.integer = entry.is_number_unsigned()
                              ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                    entry.get<std::uint64_t>(), static_cast<std::uint64_t>(INT64_MAX)))
                              : entry.get<std::int64_t>();
        }
        raw.top.push_back(std::move(top));
        if (key != kFieldsKey) {
            continue;
        }
        raw.fieldsIsObject = entry.is_object();
        raw.fieldsSize = entry.size();
        if (!raw.fieldsIsObject || raw.fieldsSize > kMaxDevices) {
            continue;
        }
        for (const auto& [mark, fields] : entry.items()) {
            RawDevice device{mark, fields.is_object(), {}};
            if (device.isObject && fields.size() <= kMaxFields) {
                for (const auto& [name, form] : fields.items()) {
                    device.fields.push_back(
                        RawField{name, form.is_string(), form.is_string() ? form.get<std::string>() : std::string()});
                }
            } else if (device.isObject) {
                device.isObject = false;  // too many entries: passed over whole
            }
            raw.devices.push_back(std::move(device));
        }
    }
    return raw;
}

// The text in the compact form `text` writes (keys in order, no spaces, plain ASCII texts without escapes,
// counts as plain digits, fields of text values) read without a JSON reader; none for anything else, which
// the JSON reader then reads. Both read such a text alike.
class CompactReader {
  public:
    explicit CompactReader(std::string_view text) : text_(text) {}

    std::optional<RawKnowledge> read() {
        RawKnowledge raw;
        if (!take('{')) {
            return std::nullopt;
        }
        if (take('}')) {
            return at_ == text_.size() ? std::optional<RawKnowledge>(std::move(raw)) : std::nullopt;
        }
        std::string_view previous;
        bool first = true;
        do {
            std::string_view key;
            if (!keyAfter(previous, first, key) || !take(':')) {
                return std::nullopt;
            }
            first = false;
            previous = key;
            if (key == kFieldsKey) {
                if (!fields(raw)) {
                    return std::nullopt;
                }
                raw.top.push_back(RawEntry{std::string(key), false, 0});
                continue;
            }
            std::int64_t count = 0;
            if (!integer(count)) {
                return std::nullopt;
            }
            raw.top.push_back(RawEntry{std::string(key), true, count});
        } while (take(','));
        if (!take('}') || at_ != text_.size()) {
            return std::nullopt;
        }
        return raw;
    }

  private:
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // A plain text: printable ASCII, no quote or backslash.
    bool plain(std::string_view& out) {
        if (!take('"')) {
            return false;
        }
        const std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20 || c >= 0x7F || c == '\\') {
                return false;
            }
            ++at_;
        }
        if (at_ >= text_.size()) {
            return false;
        }
        out = text_.substr(begin, at_ - begin);
        ++at_;
        return true;
    }
    // A key strictly after the one before it (a text out of order or repeated is left to the JSON reader).
    bool keyAfter(std::string_view previous, bool first, std::string_view& key) {
        return plain(key) && (first || previous < key);
    }
    bool integer(std::int64_t& out) {
        const std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        const std::size_t digits = at_ - begin;
        if (digits == 0 || digits > 18 || (digits > 1 && text_[begin] == '0')) {
            return false;
        }
        out = 0;
        for (std::size_t i = begin; i < at_; ++i) {
            out = out * 10 + (text_[i] - '0');
        }
        return at_ < text_.size() && (text_[at_] == ',' || text_[at_] == '}');
    }
    bool fields(RawKnowledge& raw) {
        raw.fieldsIsObject = true;
        if (!take('{')) {
            return false;
        }
        if (take('}')) {
            return true;
        }
        std::string_view previousMark;
        bool firstMark = true;
        do {
            std::string_view mark;
            if (!keyAfter(previousMark, firstMark, mark) || !take(':') || !take('{')) {
                return false;
            }
            firstMark = false;
            previousMark = mark;
            RawDevice device{std::string(mark), true, {}};
            if (!take('}')) {
                std::string_view previousName;
                bool firstName = true;
                do {
                    std::string_view name;
                    std::string_view form;
                    if (!keyAfter(previousName, firstName, name) || !take(':') || !plain(form)) {
                        return false;
                    }
                    firstName = false;
                    previousName = name;
                    device.fields.push_back(RawField{std::string(name), true, std::string(form)});
                } while (take(','));
                if (!take('}')) {
                    return false;
                }
            }
            if (device.fields.size() > kMaxFields) {
                device.isObject = false;
                device.fields.clear();
            }
            raw.devices.push_back(std::move(device));
            ++raw.fieldsSize;
        } while (take(','));
        return take('}');
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

inline std::optional<RawKnowledge> rawOf(std::string_view text) {
    if (std::optional<RawKnowledge> compact = CompactReader(text).read()) {
        return compact;
    }
    return rawOfJson(text);
}

// The counts of a text read.
inline Knowledge countsOf(const RawKnowledge& raw) {
    Knowledge knowledge;
    if (raw.top.size() > kMaxDevices) {
        return knowledge;
    }
    for (const RawEntry& entry : raw.top) {
        if (entry.key.empty() || entry.key.size() > kMaxMarkBytes || !entry.isInteger) {
            continue;
        }
        if (entry.integer > 0) {
            knowledge[entry.key] = entry.integer;
        }
    }
    return knowledge;
}

}  // namespace detail

// The counts and the field knowledge a text holds; a field entry that is malformed, or names a device the
// counts do not hold, or a count above the one held, is left out.
inline RowKnowledge parseRow(std::string_view text) {
    RowKnowledge row;
    if (text.empty() || text.size() > kMaxTextBytes) {
        return row;
    }
    const std::optional<detail::RawKnowledge> raw = detail::rawOf(text);
    if (!raw) {
        return row;
    }
    row.counts = detail::countsOf(*raw);
    if (row.counts.empty() || !raw->fieldsIsObject || raw->fieldsSize > kMaxDevices) {
        return row;
    }
    for (const detail::RawDevice& device : raw->devices) {
        const auto held = row.counts.find(device.mark);
        if (held == row.counts.end() || !device.isObject) {
            continue;
        }
        for (const detail::RawField& field : device.fields) {
            const std::string& name = field.name;
            if (name.empty() || name.size() > kMaxFieldNameBytes || !field.isText ||
                row.fields.size() >= kMaxFields) {
                continue;
            }
            const std::string& form = field.text;
            const std::size_t dot = form.find('.');
            if (dot == std::string::npos || dot == 0 || dot > 18 || form.size() - dot - 1 != 8) {
                continue;
            }
            std::int64_t count = 0;
            bool digitsOnly = true;
            for (std::size_t i = 0; i < dot; ++i) {
                digitsOnly = digitsOnly && form[i] >= '0' && form[i] <= '9';
                count = count * 10 + (form[i] - '0');
            }
            if (!digitsOnly || count <= 0 || count > held->second) {
                continue;
            }
            row.fields[name] = FieldChange{device.mark, count, form.substr(dot + 1)};
        }
    }
    return row;
}

namespace detail {

// A key or text as a compact JSON writer writes it (bytes above ASCII as they are).
inline void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    if (std::none_of(text.begin(), text.end(), [](char c) {
            return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
        })) {
        out.append(text);
        out.push_back('"');
        return;
    }
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    static const char* const hex = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[u >> 4]);
                    out.push_back(hex[u & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace detail

// The text form of a row's knowledge: the counts, and the field knowledge of the devices they hold (keys in
// order, compact, as a JSON writer writes the object).
inline std::string text(const RowKnowledge& row) {
    if (row.counts.empty()) {
        return std::string();
    }
    std::map<std::string, std::vector<std::pair<const std::string*, std::string>>> devices;
    std::size_t written = 0;
    for (const auto& [name, change] : row.fields) {
        const auto held = row.counts.find(change.mark);
        if (held == row.counts.end() || change.count <= 0 || change.count > held->second ||
            written >= kMaxFields) {
            continue;
        }
        std::string form = std::to_string(change.count);
        form.push_back('.');
        form.append(change.check);
        devices[change.mark].emplace_back(&name, std::move(form));
        ++written;
    }
    std::string out;
    out.reserve(32 + row.counts.size() * 48 + written * 32);
    out.push_back('{');
    bool first = true;
    bool fieldsWritten = devices.empty();
    const auto writeFields = [&] {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        detail::appendQuoted(out, kFieldsKey);
        out += ":{";
        bool firstDevice = true;
        for (const auto& [mark, fields] : devices) {
            if (!firstDevice) {
                out.push_back(',');
            }
            firstDevice = false;
            detail::appendQuoted(out, mark);
            out += ":{";
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i > 0) {
                    out.push_back(',');
                }
                detail::appendQuoted(out, *fields[i].first);
                out.push_back(':');
                detail::appendQuoted(out, fields[i].second);
            }
            out.push_back('}');
        }
        out.push_back('}');
        fieldsWritten = true;
    };
    for (const auto& [mark, count] : row.counts) {
        if (!fieldsWritten && std::string_view(mark) >= kFieldsKey) {
            writeFields();
            if (mark == kFieldsKey) {
                continue;  // the fields take the key
            }
        }
        if (!first) {
            out.push_back(',');
        }
        first = false;
        detail::appendQuoted(out, mark);
        out.push_back(':');
        out += std::to_string(count);
    }
    if (!fieldsWritten) {
        writeFields();
    }
    out.push_back('}');
    return out;
}

// True when a version knowing `holder` had received the change `change`.
inline bool knowsChange(const Knowledge& holder, const FieldChange& change) {
    const auto held = holder.find(change.mark);
    return held != holder.end() && held->second >= change.count;
}

// A deletion (knowing `deletion`) meets a change of what the row says (knowing `change`): the change undoes
// the deletion unless the deleting device had received it.
inline bool changeUndoesDeletion(const Knowledge& change, const Knowledge& deletion) {
    return !knowsAllOf(deletion, change);
}

// True when a version carries knowledge: its knowledge text holds something (one that cannot be read knows
// nothing, but is knowledge). Work left unsent over an upgrade from a build that kept none, or a deletion
// made by one, carries none.
inline bool carriesKnowledge(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

// A version of a row as a deletion and a change are judged: its knowledge text and its stamps.
struct StampedVersion {
    std::string_view knowledge;
    std::string_view updatedAt;
    std::string_view deletedAt;
};

// The one rule by which the sync server and every device (its merge of the server's version, its apply of a
// row received over the local network) settle a change of what a row says against the row's deletion: true
// when the change undoes the deletion. Where both versions carry knowledge, the change undoes it unless the
// deleting device had received it; where either carries none (knowledge on one side alone says nothing of
// the other), the change undoes it when stamped after the deletion (equal stamps: the deletion stands).
inline bool changeUndoesDeletion(const StampedVersion& change, const StampedVersion& deletion) {
    if (carriesKnowledge(change.knowledge) && carriesKnowledge(deletion.knowledge)) {
        return changeUndoesDeletion(parse(change.knowledge), parse(deletion.knowledge));
    }
    return change_order::changeUndoesDeletion(change.updatedAt,
                                              change_order::stampOf(deletion.updatedAt, deletion.deletedAt));
}

}  // namespace tobrin::change_knowledge
