#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

namespace tobrin {

// The functions of OpenSSL's libcrypto the application uses: SHA-256 (content hashes) and the elliptic-curve
// arithmetic of device pairing. libcrypto is opened at the first hash or pairing (RuntimeLibrary), not
// when the process starts: the first window hashes nothing, and the library is large enough that mapping,
// relocating and initialising it shows in the start-up time. The headers give the types; nothing links it.
#define TOBRIN_OPENSSL_CRYPTO_FUNCTIONS(X)                                                                   \
    X(EVP_sha256) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)             \
    X(EVP_DigestFinal_ex) X(EVP_Digest) X(BN_new) X(BN_clear_free) X(BN_CTX_new) X(BN_CTX_free)            \
    X(BN_bin2bn) X(BN_bn2binpad) X(BN_nnmod) X(BN_sub) X(BN_is_zero) X(BN_priv_rand_range)                 \
    X(EC_GROUP_new_by_curve_name) X(EC_GROUP_get0_order) X(EC_POINT_new) X(EC_POINT_free)                  \
    X(EC_POINT_clear_free) X(EC_POINT_mul) X(EC_POINT_add) X(EC_POINT_oct2point) X(EC_POINT_point2oct)      \
    X(EC_POINT_is_at_infinity)

struct OpenSslCrypto {
#define TOBRIN_OPENSSL_CRYPTO_FIELD(name) decltype(&::name) name = nullptr;
    TOBRIN_OPENSSL_CRYPTO_FUNCTIONS(TOBRIN_OPENSSL_CRYPTO_FIELD)
#undef TOBRIN_OPENSSL_CRYPTO_FIELD
};

// The table, filled once per process. StateError naming the library when it cannot be opened.
const OpenSslCrypto& openSsl();

}  // namespace tobrin
