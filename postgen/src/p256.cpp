// P-256 key generation, public key computation, signing and verification on
// OpenSSL 3's libcrypto, behind the raw-byte, 1/0 contract of p256.h.
//
// Keys enter OpenSSL through EVP_PKEY_fromdata, signatures leave and enter as
// DER (the form EVP_PKEY_sign/verify use) and are converted to and from the
// fixed 64-byte r||s here. The public key is d*G through EC_POINT_mul, which
// would accept any scalar; a private key of zero or not below the order n is
// refused before it gets there, as the signing code expects.
#include "p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

namespace {

const char curve_group_name[] = "prime256v1";

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct BnClearFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct BnCtxFree { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
struct GroupFree { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct PointFree { void operator()(EC_POINT* p) const { EC_POINT_free(p); } };
struct ParamBldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };
struct EcdsaSigFree { void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); } };

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;

// The largest DER ECDSA-Sig-Value of P-256: two 33-byte INTEGERs.
constexpr size_t der_signature_capacity = 72;

// Private scalars live in secure-heap bignums so that OpenSSL wipes them.
Bn private_scalar(const uint8_t private_key[32]) {
    Bn d(BN_secure_new());
    if (!d || BN_bin2bn(private_key, 32, d.get()) == nullptr) return nullptr;
    return d;
}

// Builds an EVP_PKEY on P-256 from an uncompressed point (0x04||X||Y) and,
// when `d` is given, the private scalar.
Pkey make_pkey(const uint8_t point[65], const BIGNUM* d) {
    ParamBld builder(OSSL_PARAM_BLD_new());
    if (!builder) return nullptr;
    if (!OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                         curve_group_name, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point, 65))
        return nullptr;
    if (d != nullptr && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d))
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params) return nullptr;

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* raw = nullptr;
    const int selection = d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0) return nullptr;
    return Pkey(raw);
}

void to_uncompressed_point(const uint8_t public_key[64], uint8_t point[65]) {
    point[0] = 0x04;
    memcpy(point + 1, public_key, 64);
}

// Computes d*G as an uncompressed point; false when d is not in 1..n-1.
bool multiply_generator(const BIGNUM* d, uint8_t point[65]) {
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BnCtx bn_ctx(BN_CTX_secure_new());
    if (!group || !bn_ctx) return false;
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    if (BN_is_zero(d) || BN_cmp(d, order) >= 0) return false;

    Point q(EC_POINT_new(group.get()));
    if (!q || !EC_POINT_mul(group.get(), q.get(), d, nullptr, nullptr, bn_ctx.get())) return false;
    return EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, point, 65,
                              bn_ctx.get()) == 65;
}

// Turns a DER ECDSA-Sig-Value from OpenSSL into r||s.
bool der_to_raw_signature(const uint8_t* der, size_t der_size, uint8_t signature[64]) {
    const unsigned char* cursor = der;
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, long(der_size)));
    if (!sig) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    return BN_bn2binpad(r, signature, 32) == 32 && BN_bn2binpad(s, signature + 32, 32) == 32;
}

// Turns r||s into DER; returns its size, 0 on failure.
size_t raw_to_der_signature(const uint8_t signature[64], uint8_t der[der_signature_capacity]) {
    EcdsaSig sig(ECDSA_SIG_new());
    if (!sig) return 0;
    BIGNUM* r = BN_bin2bn(signature, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature + 32, 32, nullptr);
    if (r == nullptr || s == nullptr || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return 0;
    }
    if (i2d_ECDSA_SIG(sig.get(), nullptr) > int(der_signature_capacity)) return 0;
    unsigned char* cursor = der;
    const int size = i2d_ECDSA_SIG(sig.get(), &cursor);
    return size > 0 ? size_t(size) : 0;
}

}  // namespace

int p256_compute_public_key(const uint8_t private_key[32], uint8_t public_key[64]) {
    if (private_key == nullptr || public_key == nullptr) return 0;
    Bn d = private_scalar(private_key);
    uint8_t point[65];
    if (!d || !multiply_generator(d.get(), point)) return 0;
    memcpy(public_key, point + 1, 64);
    return 1;
}

int p256_make_key(uint8_t public_key[64], uint8_t private_key[32]) {
    if (public_key == nullptr || private_key == nullptr) return 0;
    Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!pkey) return 0;
    BIGNUM* raw_d = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw_d)) return 0;
    Bn d(raw_d);
    if (BN_bn2binpad(d.get(), private_key, 32) != 32) {
        OPENSSL_cleanse(private_key, 32);
        return 0;
    }
    if (!p256_compute_public_key(private_key, public_key)) {
        OPENSSL_cleanse(private_key, 32);
        return 0;
    }
    return 1;
}

int p256_sign(const uint8_t private_key[32], const uint8_t* message_hash, uint32_t hash_size,
              uint8_t signature[64]) {
    if (private_key == nullptr || message_hash == nullptr || hash_size == 0 || signature == nullptr)
        return 0;
    Bn d = private_scalar(private_key);
    uint8_t point[65];
    if (!d || !multiply_generator(d.get(), point)) return 0;
    Pkey pkey = make_pkey(point, d.get());
    if (!pkey) return 0;

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return 0;
    uint8_t der[der_signature_capacity];
    size_t der_size = sizeof der;
    if (EVP_PKEY_sign(ctx.get(), der, &der_size, message_hash, hash_size) <= 0) return 0;
    return der_to_raw_signature(der, der_size, signature) ? 1 : 0;
}

int p256_verify(const uint8_t public_key[64], const uint8_t* message_hash, uint32_t hash_size,
                const uint8_t signature[64]) {
    if (public_key == nullptr || message_hash == nullptr || hash_size == 0 || signature == nullptr)
        return 0;
    uint8_t point[65];
    to_uncompressed_point(public_key, point);
    Pkey pkey = make_pkey(point, nullptr);
    if (!pkey) return 0;

    uint8_t der[der_signature_capacity];
    const size_t der_size = raw_to_der_signature(signature, der);
    if (der_size == 0) return 0;

    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return 0;
    return EVP_PKEY_verify(ctx.get(), der, der_size, message_hash, hash_size) == 1 ? 1 : 0;
}
