#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tobrin::server {

// How the body of a request is delimited, read from its head exactly as it arrived.
struct BodyFraming {
    enum class Kind { none, length, chunked };
    Kind kind = Kind::none;
    std::uint64_t length = 0;  // for Kind::length
};

// The framing of a request head (request line, header fields, the empty line; every line ended by CRLF).
// Only one reading of the head is accepted, so that no one before or after this server could take the
// same bytes for a different request: throws ApiError 400 for a line ended by a bare CR or LF, a folded
// field line, a field name that is not a token (a space before the colon), more than one Content-Length
// or Transfer-Encoding field, both of them together, a Transfer-Encoding other than "chunked" alone (or
// on HTTP/1.0), and a Content-Length that is not plain digits; 413 for a length no integer holds.
BodyFraming requestFraming(std::string_view head);

// Reads the body that `framing` announces from `stream`. A chunked body is decoded as it arrives, and its
// size is checked before each chunk is read: past `limit` bytes it fails with ApiError 413 at once. When the
// body grows past `checkpoint` bytes, `atCheckpoint` is called first (it may throw to refuse). A body that
// ends early, or a chunk line, chunk end or trailer that breaks the format, fails with ApiError 400.
std::string readRequestBody(httplib::Stream& stream, const BodyFraming& framing, std::uint64_t limit,
                            std::uint64_t checkpoint, const std::function<void()>& atCheckpoint);

// The same reading, with the body handed to `write` in pieces of at most 64 KiB as it arrives. Before the
// body grows to `total` bytes (a declared length at once, a chunked body chunk by chunk) `growing(total)`
// is called after the checks above; it may throw to refuse.
using BodyWriter = std::function<void(const char*, std::size_t)>;
void readRequestBody(httplib::Stream& stream, const BodyFraming& framing, std::uint64_t limit,
                     std::uint64_t checkpoint, const std::function<void()>& atCheckpoint,
                     const std::function<void(std::uint64_t)>& growing, const BodyWriter& write);

}  // namespace tobrin::server
