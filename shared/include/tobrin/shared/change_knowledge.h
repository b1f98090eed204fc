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

// A deletion (knowing `deletion`) meets a change of what the row says (knowing `change`): the change undoes
// the deletion unless the deleting device had received it.
inline bool changeUndoesDeletion(const Knowledge& change, const Knowledge& deletion) {
    return !knowsAllOf(deletion, change);
}

}  // namespace tobrin::change_knowledge
