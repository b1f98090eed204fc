#include "features/sync/data/wire_json.h"

#include <limits>
#include <string>

#include "core/app_error.h"
#include "tobrin/shared/bounded_json.h"

namespace tobrin {

namespace {

// What an answer may take once read, beside its text (the builder's estimate, from above). The largest
// answer of the sync is a page of 500 rows (with their bases some 130,000 members of small values, under
// 32 MiB read) or a list of every document id (a few times its text); texts take about their own length.
std::size_t treeAllowance(std::size_t textBytes) {
    return (std::size_t{32} << 20) + 4 * textBytes;
}

// Builds the document with the bounded builder (linear time; keys per object, nesting and the memory of
// the tree bounded) and refuses integers past 64 bits: the parser hands them over as reals, but their text
// has no fraction and no exponent.
class StrictSax {
  public:
    StrictSax(Json& result, const bounded_json::Limits& limits) : dom_(result, limits) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) {
        if (value > static_cast<Json::number_unsigned_t>(std::numeric_limits<qint64>::max())) {
            tooLarge();
        }
        return dom_.number_unsigned(value);
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        if (text.find_first_of(".eE") == std::string::npos) {
            tooLarge();
        }
        return dom_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }
    // The message names the position only: the parser's own text quotes the body, which may hold a token.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        throw FormatError("Invalid JSON near byte " + std::to_string(position));
    }

  private:
    [[noreturn]] static void tooLarge() {
        throw FormatError("Invalid JSON: an integer does not fit in 64 bits");
    }

    bounded_json::Builder dom_;
};

}  // namespace

Json parseWireJson(const QByteArray& body) {
    Json result;
    try {
        StrictSax sax(result, bounded_json::Limits{bounded_json::kMaxKeysPerObject, bounded_json::kMaxDepth,
                                                   treeAllowance(static_cast<std::size_t>(body.size()))});
        if (!Json::sax_parse(body.constBegin(), body.constEnd(), &sax)) {
            throw FormatError("Invalid JSON");
        }
    } catch (const bounded_json::LimitExceeded& error) {
        // Whatever was built of it is gone before the failure travels on.
        result = Json();
        throw FormatError(error.what());
    }
    return result;
}

}  // namespace tobrin
