/*
 * Wraps OpenSSL's digests, HMAC, random source and Ed25519 in functions that take and return raw
 * bytes in strings. Smart pointers own the OpenSSL objects, so early returns release them. Key
 * generation draws a random seed and derives the public key from it; deriving and signing both
 * rebuild the private key from that seed through private_key. Blake2b512 is the one type that
 * keeps state between calls, from its constructor through update to finish.
 */
#include "base/crypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "base/encoding.h"

namespace base {
namespace {

// The free function is a template argument, so the deleter holds no data and the owning pointer
// stays the size of a plain one.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(SHA256_SIZE, '\0');
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
             nullptr);
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::string out(SHA256_SIZE, '\0');
  unsigned int len = 0;
  // An empty view may carry a null pointer, so an empty key is passed as a real zero-length string
  // instead.
  HMAC(EVP_sha256(), key.empty() ? "" : key.data(), static_cast<int>(key.size()), bytes_of(message),
       message.size(), reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

// Defined here so that the header needs no OpenSSL types.
struct Blake2b512::Ctx {
  MdCtx md;
};

Blake2b512::Blake2b512() : ctx_(std::make_unique<Ctx>()) {
  // A null `md` marks failure: update then does nothing and finish returns an empty string, so
  // callers need to check only the final digest.
  ctx_->md.reset(EVP_MD_CTX_new());
  if (ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_blake2b512(), nullptr) != 1) ctx_->md.reset();
}

// Has to stand here, after Ctx is complete, because unique_ptr can't delete an incomplete type.
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
  // A failed update drops the context, so a digest that misses some of the input can never come
  // out of finish.
  if (ctx_->md && EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1) ctx_->md.reset();
}

std::string Blake2b512::finish() {
  std::string out(BLAKE2B512_SIZE, '\0');
  unsigned int len = 0;
  bool ok = ctx_->md &&
            EVP_DigestFinal_ex(ctx_->md.get(), reinterpret_cast<unsigned char*>(out.data()), &len) == 1 &&
            len == BLAKE2B512_SIZE;
  // A finalised context takes no more data until it is initialised again; this readies it for the
  // next message.
  if (ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_blake2b512(), nullptr) != 1) ctx_->md.reset();
  if (!ok) return {};  // no digest: whatever compares with it fails
  return out;
}

std::string blake2b512(std::string_view bytes) {
  Blake2b512 h;
  h.update(bytes);
  return h.finish();
}

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return fail("random bytes: the random source failed");
  }
  return out;
}

Result<std::string> uuid_v4() {
  std::string b = TRY(random_bytes(16));
  // Sets the version: the high four bits become 4 and the low four stay random, so 0xAB turns into
  // 0x4B.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  // Sets the variant: the top two bits become 10, so 0xFF turns into 0xBF and the fourth group
  // starts with 8, 9, a or b.
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string h = hex_encode(b);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4),
                     h.substr(20));
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != ED25519_PUBLIC_KEY_SIZE || signature.size() != ED25519_SIGNATURE_SIZE)
    return false;
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing, which is also why the message is
  // passed in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; OpenSSL reports errors with other values, some of them negative, which a
  // plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message),
                          message.size()) == 1;
}

// RFC 8032 section 5.1.3 as verifiers apply it: y is the low 255 bits taken modulo p, and the key
// is a point if x^2 = (y^2 - 1) / (d y^2 + 1) has a root modulo p.
bool ed25519_public_key_valid(std::string_view public_key) {
  if (public_key.size() != ED25519_PUBLIC_KEY_SIZE) return false;
  unsigned char le[ED25519_PUBLIC_KEY_SIZE];
  std::copy(bytes_of(public_key), bytes_of(public_key) + ED25519_PUBLIC_KEY_SIZE, le);
  // The top bit holds the sign of x, which has no bearing on whether a root exists.
  le[31] &= 0x7F;
  BnCtx ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_lebin2bn(le, sizeof le, nullptr)), one(BN_new()), u(BN_new()),
      v(BN_new()), w(BN_new()), e(BN_new()), t(BN_new());
  if (!ctx || !p || !d || !y || !one || !u || !v || !w || !e || !t) return false;
  // Each step needs the ones before it, and the chain stops at the first failure. p is built as
  // 2^255 - 19, and d is made negative by subtracting from p. Reducing y maps the encodings from p
  // to 2^255 - 1 onto 0 to 18. The inverse of d y^2 + 1 always exists, as -1/d is no square modulo
  // p, so a failure there comes from the library and not from the key.
  bool ok = BN_set_word(one.get(), 1) && BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) &&
            // d = -121665 / 121666 mod p
            BN_set_word(t.get(), 121666) && BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) &&
            BN_set_word(d.get(), 121665) && BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) &&
            BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) &&
            BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) &&             // y^2
            BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get()) &&  // y^2 - 1
            BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) &&    // d y^2
            BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) &&  // d y^2 + 1
            BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) &&
            BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get());  // x^2
  if (!ok) return false;
  // Zero is its own root but would give 0, not 1, in the test below. It occurs for y = 1, where
  // y^2 - 1 vanishes and x is 0.
  if (BN_is_zero(w.get())) return true;
  // Euler's criterion: w^((p-1)/2) == 1 for a square.
  if (!BN_sub(e.get(), p.get(), one.get()) || !BN_rshift1(e.get(), e.get()) ||
      !BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get())) {
    return false;
  }
  // A value that is no square gives p - 1 here.
  return BN_is_one(t.get());
}

Result<Ed25519KeyPair> ed25519_generate() {
  // The seed is the whole private key; the public key is derived from it and can be worked out
  // again at any time.
  std::string seed = TRY(random_bytes(ED25519_SEED_SIZE));
  std::string pub = TRY(ed25519_public_key(seed));
  return Ed25519KeyPair{std::move(pub), std::move(seed)};
}

namespace {

// Shared by deriving and signing, so both refuse a seed of the wrong length with the same error
// before OpenSSL sees it.
Result<PKey> private_key(std::string_view seed) {
  if (seed.size() != ED25519_SEED_SIZE) return fail("ed25519 key: the seed must be 32 bytes");
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(seed), seed.size()));
  if (!key) return fail("ed25519 key: OpenSSL refused the seed");
  return key;
}

}  // namespace

Result<std::string> ed25519_public_key(std::string_view seed) {
  PKey key = TRY(private_key(seed));
  std::string pub(ED25519_PUBLIC_KEY_SIZE, '\0');
  // Goes in as the room available and comes back as the bytes written, hence the second check
  // against the expected size.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) != 1 ||
      len != ED25519_PUBLIC_KEY_SIZE) {
    return fail("ed25519 key: cannot derive the public key");
  }
  return pub;
}

// Ed25519 draws no randomness when signing, so the same seed and message give the same signature
// each time.
Result<std::string> ed25519_sign(std::string_view seed, std::string_view message) {
  PKey key = TRY(private_key(seed));
  MdCtx ctx(EVP_MD_CTX_new());
  std::string sig(ED25519_SIGNATURE_SIZE, '\0');
  std::size_t len = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes_of(message),
                     message.size()) != 1 ||
      len != ED25519_SIGNATURE_SIZE) {
    return fail("ed25519 sign: OpenSSL failed");
  }
  return sig;
}

}  // namespace base
