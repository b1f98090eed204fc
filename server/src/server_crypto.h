#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::server {

// Lowercase hexadecimal SHA-256 of `data`.
std::string sha256Hex(std::string_view data);
// SHA-256 of data that arrives in pieces.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, std::size_t size);
    std::string hexDigest();  // once

  private:
    void* context_;
};

// Lowercase hexadecimal HMAC-SHA256 of `data` under `key`.
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Lowercase hexadecimal SHA-256 of the whole file open as `fd` (read from its start, the offset left as it
// is); none when it cannot be read.
std::optional<std::string> sha256HexOfFile(int fd);
// `bytes` random bytes from the system's secure source, as lowercase hexadecimal text.
std::string randomHex(int bytes);
// A random text of `length` characters from an alphabet without look-alikes (for codes a person types).
std::string randomCode(int length);
// PBKDF2-HMAC-SHA256 of the password with the salt, 32 bytes as hexadecimal text.
std::string pbkdf2Hex(std::string_view password, std::string_view salt, int iterations);
// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);
// True for 64 lowercase hexadecimal characters.
bool isSha256Hex(std::string_view text);

}  // namespace tobrin::server
