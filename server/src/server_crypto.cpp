/*
 * Wraps OpenSSL's hashing, keyed hashing, password derivation and random source, and gives the
 * results as text. Digests and random bytes pass through toHex(), so they come out in the
 * lowercase form that isSha256Hex() accepts. A failing OpenSSL call in these wrappers throws, so a
 * caller never receives a partial or empty digest; only an unreadable file is reported as an empty
 * optional.
 */
#include "server_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tobrin::server {

namespace {

// The high half of each byte comes first: 0xa3 becomes "a3", so the text is twice as long as the
// data.
std::string toHex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

std::vector<unsigned char> randomBytes(int count) {
    std::vector<unsigned char> bytes(static_cast<size_t>(count));
    // The result has to be checked: the vector starts as zeros, and on failure those could be
    // handed out as if they were random.
    if (RAND_bytes(bytes.data(), count) != 1) {
        throw std::runtime_error("No secure random bytes");
    }
    return bytes;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(digest, size);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        // EVP_MD_CTX_free accepts null, which covers a failed allocation.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw std::runtime_error("SHA-256 failed");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(const char* data, std::size_t size) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

// Finalising ends the calculation and the context is not initialised again, so no update() or
// second hexDigest() may follow.
std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(digest, size);
}

std::string hmacSha256Hex(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &size) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return toHex(digest, size);
}

// Reads with pread at an offset of its own, so other users of the descriptor are not disturbed,
// but the descriptor must be seekable. A read interrupted by a signal is repeated at the same
// offset, and a return of 0 marks the end of the file.
std::optional<std::string> sha256HexOfFile(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::vector<char> buffer(256 * 1024);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1) {
            throw std::runtime_error("SHA-256 failed");
        }
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return toHex(digest, size);
}

std::string randomHex(int bytes) {
    const std::vector<unsigned char> data = randomBytes(bytes);
    return toHex(data.data(), data.size());
}

std::string randomCode(int length) {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // 32 characters: no I, O, 0, 1
    const std::vector<unsigned char> data = randomBytes(length);
    std::string code;
    for (unsigned char byte : data) {
        // 256 is a multiple of 32, so each character stands for exactly 8 byte values and all are
        // equally likely. An alphabet whose size does not divide 256 would favour its first
        // characters.
        code.push_back(alphabet[byte % 32]);
    }
    return code;
}

// The same password, salt and iteration count are needed to get the same text again, so changing
// the count makes earlier results impossible to match.
std::string pbkdf2Hex(std::string_view password, std::string_view salt, int iterations) {
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof key, key) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return toHex(key, sizeof key);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs one common length, so the sizes are compared first and texts of
    // different length are unequal at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace tobrin::server
