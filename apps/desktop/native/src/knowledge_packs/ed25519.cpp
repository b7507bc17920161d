/*
 * Ed25519 checks over OpenSSL. is_ed25519_point redoes the RFC 8032 point decoding with BIGNUM
 * arithmetic, and ed25519_verify hands key, signature and message to a one-shot EVP verify. Each
 * OpenSSL handle is held in a unique_ptr with a matching free functor, so every early return
 * releases it.
 */
#include "knowledge_packs/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace quorvellin::knowledge_packs {
namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// May hold null when allocation fails; the check after the declarations catches that.
Bn bn() { return Bn(BN_new()); }

}  // namespace

bool is_ed25519_point(std::string_view key) {
  if (key.size() != kEd25519KeyBytes) return false;
  std::array<unsigned char, kEd25519KeyBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(key[i]);
  // Bit 255 carries the sign of x; it is cleared so the remaining 255 bits give y.
  const bool x_odd = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), d = bn(), one = bn(), u = bn(), v = bn(), x2 = bn(), e = bn(), t = bn();
  if (!ctx || !p || !y || !d || !one || !u || !v || !x2 || !e || !t) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_one(one.get());
  // The key is little-endian, as RFC 8032 encodes it.
  if (!BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get())) return false;
  // A y at or above p is a non-canonical encoding and is refused.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  BN_set_word(t.get(), 121666);
  if (!BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
  BN_set_word(t.get(), 121665);
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  // Subtracting from p negates 121665/121666, which gives d.
  BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
  // x^2 = (y^2 - 1) / (d y^2 + 1); the point exists when that is a square.
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  // A denominator without an inverse refuses the key.
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
  // This happens for y = 1 or y = p - 1, where y^2 - 1 = 0.
  if (BN_is_zero(x2.get())) return !x_odd;  // x = 0 has no odd form
  // Euler's criterion: x2^((p-1)/2) = 1 for a square.
  BN_sub(e.get(), p.get(), one.get());
  BN_rshift1(e.get(), e.get());
  if (!BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get())) return false;
  return BN_is_one(t.get());
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  // Wrong lengths are refused before any OpenSSL call.
  if (key.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!pkey || !md) return false;
  // Ed25519 takes no separate digest, so the digest type is null and the whole message goes to
  // EVP_DigestVerify.
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means valid; 0 and negative error codes both give false.
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quorvellin::knowledge_packs
