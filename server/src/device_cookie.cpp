/*
 * Issues and checks signed cookies of the form version.time.mark.signature. The constructor loads
 * the signing secret from the data folder or creates it, so one is in place before any cookie is
 * signed. A request's header goes through fromCookieHeader, and the value found there through
 * deviceOf, which recomputes the signature for the given account and returns the mark. Passing
 * that mark to issue renews the cookie for the same device.
 */
#include "device_cookie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "server_crypto.h"

namespace tobrin::server {

namespace {

constexpr const char* kSecretFile = "device-cookie.key";
constexpr std::size_t kSecretHexLength = 64;  // 32 random bytes

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and empty text gives one empty piece. The
// exact part count in deviceOf relies on this.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool isHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Returns an empty string for a file that cannot be opened, is a symbolic link or does not hold
// exactly 64 lowercase hex digits; the constructor then makes a new secret.
std::string readSecret(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    // One byte more than needed, so that a file that is too long shows: 65 bytes read fail the
    // length test below, where a 64-byte buffer would hide the excess.
    std::string text(kSecretHexLength + 1, '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    return text.size() == kSecretHexLength && isHex(text) ? text : std::string();
}

}  // namespace

DeviceCookies::DeviceCookies(const std::filesystem::path& dataDir) {
    const std::filesystem::path path = dataDir / kSecretFile;
    secret_ = readSecret(path);
    if (!secret_.empty()) {
        return;
    }
    // A new secret, written under a temporary name readable by the owner alone and renamed into place (a
    // damaged one is replaced: the cookies it signed simply stop counting).
    const std::string secret = randomHex(32);
    const std::filesystem::path temporary = dataDir / (std::string(kSecretFile) + ".new-" + randomHex(4));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    ok = ok && ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) {
        // close stands first so that it runs even after a failed write; its own failure counts
        // too.
        ok = ::close(fd) == 0 && ok;
    }
    std::error_code error;
    if (ok) {
        std::filesystem::rename(temporary, path, error);
    }
    if (!ok || error) {
        std::filesystem::remove(temporary, error);
        throw std::runtime_error("Cannot store the device cookie secret in " + dataDir.string());
    }
    secret_ = secret;
}

std::string DeviceCookies::sign(const std::string& payload) const {
    return hmacSha256Hex(secret_, payload);
}

std::string DeviceCookies::issue(const std::string& account, const std::optional<std::string>& device) const {
    // A given mark must be 32 lowercase hex digits, as randomHex(16) yields, or deviceOf will
    // reject the cookie.
    const std::string mark = device ? *device : randomHex(16);
    const std::string payload = "1." + std::to_string(unixNow()) + "." + mark;
    // The account is signed but not carried: the cookie does not show whose it is.
    return payload + "." + sign(payload + "\n" + account);
}

std::optional<std::string> DeviceCookies::deviceOf(const std::string& value, const std::string& account) const {
    if (value.size() > 256) {
        return std::nullopt;
    }
    const std::vector<std::string> parts = split(value, '.');
    // The shape is checked before any signing. At most 12 digits of time also keep std::stoll
    // below from overflowing.
    if (parts.size() != 4 || parts[0] != "1" || parts[1].empty() || parts[1].size() > 12 ||
        parts[1].find_first_not_of("0123456789") != std::string::npos || parts[2].size() != 32 ||
        !isHex(parts[2]) || parts[3].size() != 64) {
        return std::nullopt;
    }
    const std::string payload = parts[0] + "." + parts[1] + "." + parts[2];
    // Must build the signed text exactly as issue does. The payload holds no newline, so the
    // account's start is unambiguous; a cookie issued for another account fails here.
    if (!constantTimeEquals(sign(payload + "\n" + account), parts[3])) {
        return std::nullopt;
    }
    const std::int64_t issued = std::stoll(parts[1]);
    const std::int64_t age = unixNow() - issued;
    // A clock set back by up to 300 seconds is tolerated. The upper limit is 720 hours, or 2592000
    // seconds, and that exact age still passes.
    if (age < -300 || age > std::chrono::duration_cast<std::chrono::seconds>(kValidFor).count()) {
        return std::nullopt;
    }
    return parts[2];
}

std::optional<std::string> DeviceCookies::fromCookieHeader(const std::string& header) {
    const std::string prefix = std::string(kName) + "=";
    for (const std::string& piece : split(header, ';')) {
        std::size_t start = piece.find_first_not_of(' ');
        // The prefix includes "=", so a longer name that merely begins alike does not match. The
        // first match wins, and an empty value is returned as an empty string, which deviceOf
        // rejects.
        if (start != std::string::npos && piece.compare(start, prefix.size(), prefix) == 0) {
            std::string value = piece.substr(start + prefix.size());
            while (!value.empty() && value.back() == ' ') {
                value.pop_back();
            }
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace tobrin::server
