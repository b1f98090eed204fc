/*
 * Fills a table of libcrypto functions on the first call to openSsl and returns that same table
 * afterwards.
 */
#include "platform/runtime/openssl_crypto.h"

#include "platform/runtime/runtime_library.h"

namespace tobrin {

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library opened is libcrypto.so.3, the one these headers describe");

const OpenSslCrypto& openSsl() {
    static RuntimeLibrary library("libcrypto.so.3", "SHA-256 hashes and device pairing");
    return loadOnce<OpenSslCrypto>(library, [](RuntimeLibrary& crypto, OpenSslCrypto& api) {
// Each listed name serves as both the field and the looked-up symbol, so the two cannot differ.
#define TOBRIN_OPENSSL_CRYPTO_BIND(name) crypto.bind(api.name, #name);
        TOBRIN_OPENSSL_CRYPTO_FUNCTIONS(TOBRIN_OPENSSL_CRYPTO_BIND)
#undef TOBRIN_OPENSSL_CRYPTO_BIND
    });
}

}  // namespace tobrin
