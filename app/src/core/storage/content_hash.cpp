/*
 * Takes SHA-256 through the process's OpenSSL and gives it as lowercase hexadecimal text, for
 * bytes in memory, a file read in chunks, or bytes on their way into a file. Sha256 holds one
 * running digest context. HashedFileOutput feeds each piece to it before the piece is held or
 * written, so the digest also covers bytes still waiting in memory; flush() must follow the last
 * write, or those bytes never reach the file.
 */
#include "core/storage/content_hash.h"

#include <QFile>
#include <QFileInfo>

#include <new>
#include <vector>

#include "platform/runtime/openssl_crypto.h"

namespace tobrin {

namespace {

constexpr qint64 kChunk = 1 << 20;

// Two digits per byte, high half first: 0x3f gives "3f", so a 32-byte digest gives 64 characters.
QString toHex(const unsigned char* digest, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(size) * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned int i = 0; i < size; ++i) {
        *out++ = QLatin1Char(kDigits[digest[i] >> 4]);
        *out++ = QLatin1Char(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    Context() : ctx(openSsl().EVP_MD_CTX_new()) {
        if (ctx == nullptr || openSsl().EVP_DigestInit_ex(ctx, openSsl().EVP_sha256(), nullptr) != 1) {
            // A constructor that throws gets no destructor call, so the context is freed here;
            // freeing null does nothing.
            openSsl().EVP_MD_CTX_free(ctx);
            throw std::bad_alloc();
        }
    }
    ~Context() { openSsl().EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes) {
    if (!bytes.isEmpty()) {
        openSsl().EVP_DigestUpdate(context_->ctx, bytes.data(), static_cast<size_t>(bytes.size()));
    }
}

QString Sha256::hexResult() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    openSsl().EVP_DigestFinal_ex(context_->ctx, digest, &size);
    // A finished context takes no more data until it is initialised again.
    openSsl().EVP_DigestInit_ex(context_->ctx, openSsl().EVP_sha256(), nullptr);
    return toHex(digest, size);
}

bool HashedFileOutput::write(const char* data, qint64 size) {
    if (size <= 0) {
        return size == 0;
    }
    sha_.addData(QByteArrayView(data, size));
    // A large piece skips the copy only when nothing is held, otherwise it would overtake earlier
    // bytes. With 100 KiB held, a 600 KiB piece is appended and all 700 KiB go out in one write.
    if (held_.isEmpty() && size >= kPiece) {
        return file_.write(data, size) == size;
    }
    if (held_.capacity() < kPiece) {
        held_.reserve(kPiece);
    }
    held_.append(data, static_cast<qsizetype>(size));
    return held_.size() < kPiece || flush();
}

bool HashedFileOutput::flush() {
    if (held_.isEmpty()) {
        return true;
    }
    const bool written = file_.write(held_) == held_.size();
    held_.resize(0);  // the capacity stays for the next piece
    return written;
}

bool isContentHash(const QString& value) {
    if (value.size() != 64) {
        return false;
    }
    for (const QChar c : value) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

QString sha256OfBytes(QByteArrayView bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    openSsl().EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &size, openSsl().EVP_sha256(), nullptr);
    return toHex(digest, size);
}

std::optional<QString> sha256OfFile(const QString& path) {
    try {
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            return std::nullopt;
        }
        QFile file(path);
        // The reads already fill a 1 MiB buffer, so QFile's own buffering would add nothing.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            return std::nullopt;
        }
        Sha256 hash;
        std::vector<char> buffer(static_cast<size_t>(kChunk));
        for (;;) {
            const qint64 read = file.read(buffer.data(), kChunk);
            // A read error gives no hash at all, not the hash of the part read so far.
            if (read < 0) {
                return std::nullopt;
            }
            if (read == 0) {
                break;
            }
            hash.addData(QByteArrayView(buffer.data(), read));
        }
        // An empty file arrives here at once and gets the digest of zero bytes, not none.
        return hash.hexResult();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tobrin
