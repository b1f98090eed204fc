/*
 * Works out where a request's body ends and reads exactly that many bytes from the stream.
 * requestFraming() turns the raw head into a BodyFraming, which readRequestBody() then follows,
 * either as one declared length or chunk by chunk. Size checks run before the bytes they cover are
 * read, and breaches of the format or of a limit leave as an ApiError. Reading stops at the last
 * byte of the body, so nothing that follows it on the connection is consumed.
 */
#include "request_framing.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "server_store.h"

namespace tobrin::server {

namespace {

constexpr std::size_t kMaxChunkLine = 1024;  // a chunk size with its extensions, or one trailer field
constexpr int kMaxTrailerFields = 32;
constexpr std::size_t kReadStep = 64 * 1024;

[[noreturn]] void malformed(const std::string& why) {
    throw ApiError(400, "Malformed request: " + why);
}

bool isTokenChar(unsigned char c) {
    return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trimmedOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The casts matter: std::tolower is undefined for a negative char other than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One line of a chunked body, without its CRLF.
std::string readLine(httplib::Stream& stream) {
    std::string line;
    char c = 0;
    while (true) {
        if (stream.read(&c, 1) != 1) {
            malformed("the body ended early");
        }
        if (c == '\n') {
            malformed("a line of the chunked body ends without CR");
        }
        if (c == '\r') {
            if (stream.read(&c, 1) != 1 || c != '\n') {
                malformed("a line of the chunked body ends without LF");
            }
            return line;
        }
        if (line.size() >= kMaxChunkLine) {
            malformed("a line of the chunked body is too long");
        }
        line.push_back(c);
    }
}

// Hands `count` bytes of the stream to `write`, a piece at a time, through `piece`.
void readExactly(httplib::Stream& stream, std::uint64_t count, std::string& piece, const BodyWriter& write) {
    piece.resize(kReadStep);
    while (count > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kReadStep));
        const ssize_t n = stream.read(piece.data(), step);
        if (n <= 0) {
            malformed("the body ended early");
        }
        write(piece.data(), static_cast<std::size_t>(n));
        count -= static_cast<std::uint64_t>(n);
    }
}

}  // namespace

BodyFraming requestFraming(std::string_view head) {
    if (head.size() < 4 || head.substr(head.size() - 4) != "\r\n\r\n") {
        malformed("the head does not end with an empty line");
    }
    // Since the rest still ends with CRLF, the find below always succeeds, and at least one line
    // results, which makes lines.front() valid later. "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives
    // two lines.
    head.remove_suffix(2);  // the empty line's CRLF; every line now ends with CRLF
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        lines.push_back(head.substr(0, end));
        head.remove_prefix(end + 2);
    }
    int lengths = 0;
    int encodings = 0;
    std::string_view length;
    std::string_view encoding;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Done before the request line is skipped, so that line is held to the same rule as the
        // header fields.
        if (line.find_first_of("\r\n") != std::string_view::npos) {
            malformed("a line ends with a bare CR or LF");
        }
        if (i == 0) {
            continue;  // the request line
        }
        if (line.empty() || line.front() == ' ' || line.front() == '\t') {
            malformed("a folded or empty header line");
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                         [](char c) { return isTokenChar(static_cast<unsigned char>(c)); })) {
            malformed("a header name that is not a token");
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmedOws(line.substr(colon + 1));
        // Fields are counted here and judged after the loop, so a repeated field is refused even
        // when both values are equal. The views point into the caller's head and are used only
        // before returning.
        if (equalsIgnoringCase(name, "Content-Length")) {
            ++lengths;
            length = value;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            ++encodings;
            encoding = value;
        }
    }
    if (lengths > 1 || encodings > 1 || (lengths > 0 && encodings > 0)) {
        malformed("the body's length is announced more than once");
    }
    BodyFraming framing;
    if (encodings == 1) {
        const std::string_view requestLine = lines.front();
        if (requestLine.size() >= 8 && requestLine.substr(requestLine.size() - 8) == "HTTP/1.0") {
            malformed("Transfer-Encoding on HTTP/1.0");
        }
        // The whole value must be this one word, so a list such as "gzip, chunked" is refused too.
        if (!equalsIgnoringCase(encoding, "chunked")) {
            malformed("a Transfer-Encoding other than chunked");
        }
        framing.kind = BodyFraming::Kind::chunked;
    } else if (lengths == 1) {
        if (length.empty() ||
            !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            malformed("a Content-Length that is not a number");
        }
        // Leading zeros are dropped before the digits are counted: "0005" becomes "5". For "000"
        // the search finds nothing, the minimum turns that into the full length, and the empty
        // rest yields a length of 0.
        const std::string_view digits = length.substr(std::min(length.find_first_not_of('0'), length.size()));
        // Any 19-digit number fits in 64 unsigned bits, so the loop below cannot overflow. Numbers
        // of 20 digits are refused as a group, though the smaller ones would fit.
        if (digits.size() > 19) {
            throw ApiError(413, "The request body is too large");
        }
        framing.kind = BodyFraming::Kind::length;
        for (const char c : digits) {
            framing.length = framing.length * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    return framing;
}

// Every growth of the body passes through grow(), whose order is fixed: the limit, then the
// checkpoint, at most once, then growing(). An exception from a callback ends the reading there.
// With Kind::none nothing is read and no callback runs.
void readRequestBody(httplib::Stream& stream, const BodyFraming& framing, std::uint64_t limit,
                     std::uint64_t checkpoint, const std::function<void()>& atCheckpoint,
                     const std::function<void(std::uint64_t)>& growing, const BodyWriter& write) {
    std::uint64_t size = 0;
    bool checked = false;
    const auto grow = [&](std::uint64_t total) {
        if (total > limit) {
            throw ApiError(413, "The request body is too large");
        }
        if (total > checkpoint && !checked) {
            checked = true;
            if (atCheckpoint) {
                atCheckpoint();
            }
        }
        if (growing) {
            growing(total);
        }
    };
    std::string piece;
    if (framing.kind == BodyFraming::Kind::length) {
        // The declared total is checked before the first byte is read, so a body that is too large
        // is refused without receiving it.
        grow(framing.length);
        readExactly(stream, framing.length, piece, write);
        return;
    }
    if (framing.kind != BodyFraming::Kind::chunked) {
        return;
    }
    while (true) {
        const std::string line = readLine(stream);
        // Drops any chunk extension: "1a;name=x" leaves "1a", a chunk of 26 bytes. Without a
        // semicolon the minimum keeps the whole line.
        const std::size_t digits = std::min(line.find(';'), line.size());
        const std::string_view sizeText = trimmedOws(std::string_view(line).substr(0, digits));
        // Sixteen hexadecimal digits are exactly 64 bits, so std::stoull below cannot overflow,
        // and the digit test keeps out the signs and the 0x prefix it would accept.
        if (sizeText.empty() || sizeText.size() > 16 || !std::all_of(sizeText.begin(), sizeText.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c));
            })) {
            malformed("a chunk size that is not a hexadecimal number");
        }
        const std::uint64_t chunk = std::stoull(std::string(sizeText), nullptr, 16);
        if (chunk == 0) {
            break;
        }
        // Must come before the addition. With 1 byte already read, a chunk of ffffffffffffffff
        // would make size + chunk wrap round to 0 and pass the limit in grow().
        if (chunk > limit) {
            throw ApiError(413, "The request body is too large");
        }
        grow(size + chunk);
        readExactly(stream, chunk, piece, write);
        size += chunk;
        char end[2] = {};
        if (stream.read(end, 1) != 1 || stream.read(end + 1, 1) != 1 || end[0] != '\r' || end[1] != '\n') {
            malformed("a chunk does not end with CRLF");
        }
    }
    // Trailer fields are read and dropped; the empty line ends the body.
    for (int fields = 0;; ++fields) {
        const std::string line = readLine(stream);
        if (line.empty()) {
            break;
        }
        if (fields >= kMaxTrailerFields) {
            malformed("too many trailer fields");
        }
    }
}

std::string readRequestBody(httplib::Stream& stream, const BodyFraming& framing, std::uint64_t limit,
                            std::uint64_t checkpoint, const std::function<void()>& atCheckpoint) {
    std::string body;
    // The body's memory is reserved from growing(), which runs only after the limit check, so a
    // refused size never leads to an allocation.
    readRequestBody(
        stream, framing, limit, checkpoint, atCheckpoint,
        [&](std::uint64_t total) { body.reserve(static_cast<std::size_t>(total)); },
        [&](const char* data, std::size_t size) { body.append(data, size); });
    return body;
}

}  // namespace tobrin::server
