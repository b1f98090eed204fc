#pragma once

// The reading of JSON that comes from outside (a request body, a server's or a peer's answer) into the
// ordered values both the application and the sync server use, in time linear in the text.
//
// nlohmann's own builder looks every key of an object up among the keys already read before adding it
// (ordered objects are vectors), so an object of n keys costs n²/2 comparisons: a body of 100,000 keys took
// tens of seconds. This builder finds a key among its object's keys by a hash instead, and refuses an
// object with more keys than any record of the system has, so that what callers look up later in the
// value stays cheap as well. Keys keep their order of arrival; a repeated key keeps its first place and
// takes its last value, as nlohmann's builder does. Plain C++ only.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tobrin::bounded_json {

// Keys of one object, at most. The widest record the system exchanges (a document row with its sync,
// author and file columns) has under a hundred columns; the rest is room for columns added later.
inline constexpr std::size_t kMaxKeysPerObject = 256;

// Thrown by the builder when an object holds more keys than allowed.
class TooManyKeys : public std::runtime_error {
  public:
    explicit TooManyKeys(std::size_t limit)
        : std::runtime_error("A JSON object holds more than " + std::to_string(limit) + " keys") {}
};

// A SAX handler of nlohmann::ordered_json that builds the value into `root`. Callers that check values
// (integers past 64 bits, a memory budget) wrap it and forward each event, as with nlohmann's own builder.
class Builder {
  public:
    using Json = nlohmann::ordered_json;

    explicit Builder(Json& root, std::size_t maxKeysPerObject = kMaxKeysPerObject)
        : root_(root), maxKeys_(maxKeysPerObject) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json(Json::binary_t(std::move(value)))); }

    bool start_object(std::size_t) {
        Json* object = put(Json(Json::value_t::object));
        frames_.push_back(Frame{object, {}, nullptr});
        return true;
    }

    bool key(Json::string_t& name) {
        Frame& frame = frames_.back();
        // The object's members as the vector they are: appended to as they stand (the hash already knows
        // whether a key is new) and reached by place.
        auto& members = static_cast<Json::object_t::Container&>(*frame.value->get_ptr<Json::object_t*>());
        const auto [found, added] = frame.index.try_emplace(name, members.size());
        if (added) {
            if (members.size() >= maxKeys_) {
                throw TooManyKeys(maxKeys_);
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

    Json& root_;
    std::size_t maxKeys_;
    std::vector<Frame> frames_;
};

// Parses `text` whole. Throws nlohmann's parse_error or out_of_range for text that is not JSON (or holds a
// number no double holds), TooManyKeys for an object past `maxKeysPerObject`.
inline nlohmann::ordered_json parse(std::string_view text, std::size_t maxKeysPerObject = kMaxKeysPerObject) {
    nlohmann::ordered_json result;
    Builder builder(result, maxKeysPerObject);
    if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder)) {
        throw std::runtime_error("Invalid JSON");
    }
    return result;
}

}  // namespace tobrin::bounded_json
