#pragma once

// The reading of JSON that comes from outside (a request body, a server's or a peer's answer) into the
// ordered values both the application and the sync server use, in time linear in the text and in memory
// bounded by the caller.
//
// nlohmann's own builder looks every key of an object up among the keys already read before adding it
// (ordered objects are vectors), so an object of n keys costs n²/2 comparisons: a body of 100,000 keys took
// tens of seconds. This builder finds a key among its object's keys by a hash instead, and refuses an
// object with more keys than any record of the system has, so that what callers look up later in the
// value stays cheap as well. Keys keep their order of arrival; a repeated key keeps its first place and
// takes its last value, as nlohmann's builder does.
//
// Text of a few bytes can stand for a far larger tree: "[[[[..." nests one array per byte and "[[],[],..."
// makes an array of three bytes take some sixty. So the builder also refuses, before it builds the value
// that would pass them, nesting deeper than a limit and a tree whose memory would pass a budget. Plain C++
// only.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tobrin::bounded_json {

// Keys of one object, at most. The widest record the system exchanges (a document row with its sync,
// author and file columns) has under a hundred columns; the rest is room for columns added later.
inline constexpr std::size_t kMaxKeysPerObject = 256;

// Arrays and objects inside one another, at most. The deepest value the system writes (a push event's row
// inside its list inside the body, a photo annotation's points) is a handful of levels down.
inline constexpr int kMaxDepth = 32;

// What the builder may take: keys per object, nesting, and the memory of the tree (estimated from above,
// see Builder::cost; no limit: the largest value of std::size_t).
struct Limits {
    std::size_t maxKeysPerObject = kMaxKeysPerObject;
    int maxDepth = kMaxDepth;
    std::size_t maxTreeBytes = static_cast<std::size_t>(-1);
};

// Thrown by the builder when the value passes one of its limits.
class LimitExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
class TooManyKeys : public LimitExceeded {
  public:
    explicit TooManyKeys(std::size_t limit)
        : LimitExceeded("A JSON object holds more than " + std::to_string(limit) + " keys") {}
};
class TooDeep : public LimitExceeded {
  public:
    explicit TooDeep(int limit)
        : LimitExceeded("JSON nested deeper than " + std::to_string(limit) + " levels") {}
};
class TooLarge : public LimitExceeded {
  public:
    explicit TooLarge(std::size_t limit)
        : LimitExceeded("The JSON value would take more than " + std::to_string(limit) + " bytes when read") {
    }
};

// A SAX handler of nlohmann::ordered_json that builds the value into `root`. Callers that check values
// (integers past 64 bits, a memory budget) wrap it and forward each event, as with nlohmann's own builder.
class Builder {
  public:
    using Json = nlohmann::ordered_json;

    // Keys per object bounded only (text the program wrote itself).
    explicit Builder(Json& root, std::size_t maxKeysPerObject = kMaxKeysPerObject)
        : Builder(root,
                  Limits{maxKeysPerObject, std::numeric_limits<int>::max(), static_cast<std::size_t>(-1)}) {}
    Builder(Json& root, const Limits& limits) : root_(root), limits_(limits) {}

    // The estimated bytes of what was built so far.
    std::size_t treeBytes() const { return spent_; }

    bool null() { return spend(kSlot) && put(Json(nullptr)); }
    bool boolean(bool value) { return spend(kSlot) && put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return spend(kSlot) && put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return spend(kSlot) && put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) {
        return spend(kSlot) && put(Json(value));
    }
    bool string(Json::string_t& value) {
        return spend(kSlot + kHeapText + textBytes(value.size())) && put(Json(std::move(value)));
    }
    bool binary(Json::binary_t& value) {
        return spend(kSlot + kContainer + value.size()) && put(Json(Json::binary_t(std::move(value))));
    }

    bool start_object(std::size_t) {
        enter();
        Json* object = put(Json(Json::value_t::object));
        frames_.push_back(Frame{object, {}, nullptr});
        return true;
    }

    bool key(Json::string_t& name) {
        // The member's key and its place in the object's vector, and the key once more in the index.
        spend(kMember + 2 * textBytes(name.size()) + kIndexEntry);
        Frame& frame = frames_.back();
        // The object's members as the vector they are: appended to as they stand (the hash already knows
        // whether a key is new) and reached by place.
        auto& members = static_cast<Json::object_t::Container&>(*frame.value->get_ptr<Json::object_t*>());
        const auto [found, added] = frame.index.try_emplace(name, members.size());
        if (added) {
            if (members.size() >= limits_.maxKeysPerObject) {
                throw TooManyKeys(limits_.maxKeysPerObject);
            }
            members.emplace_back(std::move(name), Json());
        }
        frame.slot = &members[found->second].second;
        return true;
    }

    bool end_object() {
        frames_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        enter();
        Json* array = put(Json(Json::value_t::array));
        frames_.push_back(Frame{array, {}, nullptr});
        return true;
    }

    bool end_array() {
        frames_.pop_back();
        return true;
    }

    // The parser's own exception, of its own type (a syntax error, a number out of range).
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        if (const auto* syntax = dynamic_cast<const nlohmann::detail::parse_error*>(&error)) {
            throw *syntax;
        }
        if (const auto* range = dynamic_cast<const nlohmann::detail::out_of_range*>(&error)) {
            throw *range;
        }
        return false;
    }

    // What a value costs, from above (64-bit glibc): its slot in the parent (16 bytes, twice over for the
    // vector's spare room), the heap block of an array's or object's vector or of a string, an object
    // member's key beside its value, and the heap block of a text past the small-string buffer.
    static constexpr std::size_t kSlot = 2 * sizeof(Json);
    static constexpr std::size_t kContainer = 48;
    static constexpr std::size_t kHeapText = 48;
    static constexpr std::size_t kMember = 2 * sizeof(std::string);
    static constexpr std::size_t kIndexEntry = 64;
    static constexpr std::size_t textBytes(std::size_t length) { return length < 16 ? 0 : length + 24; }

  private:
    struct Frame {
        Json* value;
        std::unordered_map<std::string, std::size_t> index;  // objects: key -> place
        Json* slot;                                          // objects: where the next value goes
    };

    Json* put(Json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.value->is_array()) {
            auto& items = *frame.value->get_ptr<Json::array_t*>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *frame.slot = std::move(value);
        return frame.slot;
    }

    bool spend(std::size_t bytes) {
        spent_ += bytes;
        if (spent_ > limits_.maxTreeBytes) {
            throw TooLarge(limits_.maxTreeBytes);
        }
        return true;
    }

    // Refused before the array or object one level too deep is made.
    void enter() {
        if (static_cast<int>(frames_.size()) >= limits_.maxDepth) {
            throw TooDeep(limits_.maxDepth);
        }
        spend(kSlot + kContainer);
    }

    Json& root_;
    Limits limits_;
    std::size_t spent_ = 0;
    std::vector<Frame> frames_;
};

// Parses `text` whole. Throws nlohmann's parse_error or out_of_range for text that is not JSON (or holds a
// number no double holds), a LimitExceeded (TooManyKeys, TooDeep, TooLarge) for a value past `limits`.
inline nlohmann::ordered_json parse(std::string_view text, const Limits& limits) {
    nlohmann::ordered_json result;
    Builder builder(result, limits);
    if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder)) {
        throw std::runtime_error("Invalid JSON");
    }
    return result;
}

// Keys per object bounded only (text the program wrote itself).
inline nlohmann::ordered_json parse(std::string_view text, std::size_t maxKeysPerObject = kMaxKeysPerObject) {
    return parse(text,
                 Limits{maxKeysPerObject, std::numeric_limits<int>::max(), static_cast<std::size_t>(-1)});
}

}  // namespace tobrin::bounded_json
