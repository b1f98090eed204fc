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

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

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

// A short, stable check of a value's text form (FNV-1a, 32 bits, in hex).
inline std::string valueCheck(std::string_view canonical) {
    std::uint32_t hash = 2166136261u;
    for (const char c : canonical) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    static const char* const digits = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

// The counts and the field knowledge a text holds; a field entry that is malformed, or names a device the
// counts do not hold, or a count above the one held, is left out.
inline RowKnowledge parseRow(std::string_view text) {
    RowKnowledge row;
    row.counts = parse(text);
    if (row.counts.empty()) {
        return row;
    }
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    const auto devices = value.find(std::string(kFieldsKey));
    if (devices == value.end() || !devices->is_object() || devices->size() > kMaxDevices) {
        return row;
    }
    for (const auto& [mark, fields] : devices->items()) {
        const auto held = row.counts.find(mark);
        if (held == row.counts.end() || !fields.is_object() || fields.size() > kMaxFields) {
            continue;
        }
        for (const auto& [name, entry] : fields.items()) {
            if (name.empty() || name.size() > kMaxFieldNameBytes || !entry.is_string() ||
                row.fields.size() >= kMaxFields) {
                continue;
            }
            const std::string& form = entry.get_ref<const std::string&>();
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
            row.fields[name] = FieldChange{mark, count, form.substr(dot + 1)};
        }
    }
    return row;
}

// The text form of a row's knowledge: the counts, and the field knowledge of the devices they hold.
inline std::string text(const RowKnowledge& row) {
    if (row.counts.empty()) {
        return std::string();
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [mark, count] : row.counts) {
        object[mark] = count;
    }
    nlohmann::json devices = nlohmann::json::object();
    std::size_t written = 0;
    for (const auto& [name, change] : row.fields) {
        const auto held = row.counts.find(change.mark);
        if (held == row.counts.end() || change.count <= 0 || change.count > held->second ||
            written >= kMaxFields) {
            continue;
        }
        devices[change.mark][name] = std::to_string(change.count) + "." + change.check;
        ++written;
    }
    if (!devices.empty()) {
        object[std::string(kFieldsKey)] = std::move(devices);
    }
    return object.dump();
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

}  // namespace tobrin::change_knowledge
