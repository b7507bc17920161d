/*
 * Checks minisign signatures with OpenSSL: a public key text and a four-line signature text are
 * parsed into fixed-size byte arrays, their key ids must match, and then two Ed25519 checks must
 * pass. The first covers either the message itself (algorithm "Ed") or its BLAKE2b-512 digest
 * (algorithm "ED"); the second, the global signature, covers the first signature's bytes followed
 * by the trusted comment, so that comment cannot be changed without failing. The file form streams
 * the file in 1 MiB blocks, hashing them when prehashed and otherwise gathering the whole content
 * up to a caller-given limit.
 */
#include "core/minisign.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/base64.hpp"

namespace quorvellin {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix, so the stored trusted comment starts at the first byte
// after it.
constexpr std::string_view kTrusted = "trusted comment: ";

// Lines without their line feed and an optional carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A final line without a line feed is still kept, but a text ending in a line feed yields no
    // empty last line; a blank line in the middle does give an empty entry, which makes the line
    // counts below fail.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_to(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Reads exactly N bytes from `bytes`; every caller has already checked the decoded length, so
  // each substr here is at least N long.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 verification in OpenSSL is one-shot over the whole message.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // A minisign Ed25519 signature is always 64 bytes, matching the arrays the parsers fill.
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// ok_ stays false after the first failed step, so a failed init or update surfaces only when
// finish reports that the digest is not available.
class Blake2b512 {
 public:
  Blake2b512() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1;
  }
  void update(const void* data, std::size_t size) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1; }
  Result<std::string> finish() {
    unsigned char digest[64];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 64) {
      return fail("BLAKE2b-512 is not available");
    }
    return std::string(reinterpret_cast<const char*>(digest), 64);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
};

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) return fail("the signature was made with another key");
  return {};
}

// The signature over the message (or its digest), then the global signature.
Status verify_parts(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view signed_bytes) {
  if (!ed25519_verify(key.key, signature.signature.data(), signed_bytes)) return fail("the signature does not verify");
  // The global signature is checked over the 64 signature bytes followed by the trusted comment
  // text, in that order.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), global)) {
    return fail("the trusted comment's signature does not verify");
  }
  return {};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  std::size_t at = 0;
  // An optional untrusted comment line may precede the single base64 line of the key; any other
  // count of lines is rejected.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) at = 1;
  if (lines.size() != at + 1) return fail("not a minisign public key");
  const auto bytes = base64_decode(lines[at]);
  // 42 bytes are the 2-byte algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 key.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") return fail("not a minisign public key");
  MinisignPublicKey key;
  copy_to(key.key_id, bytes->substr(2, 8));
  copy_to(key.key, bytes->substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("not a minisign signature");
  }
  const auto bytes = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature; the global
  // signature line decodes to 64 bytes alone.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) return fail("not a minisign signature");
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return fail("not a minisign signature");
  // "ED" means the signature covers the BLAKE2b-512 digest of the message; "Ed" means it covers
  // the message bytes directly.
  signature.prehashed = algorithm == "ED";
  copy_to(signature.key_id, bytes->substr(2, 8));
  copy_to(signature.signature, bytes->substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(signature.global_signature, *global);
  return signature;
}

Status verify_minisign(std::string_view public_key_text, std::string_view signature_text, std::string_view message) {
  const auto key = QV_TRY(parse_minisign_public_key(public_key_text));
  const auto signature = QV_TRY(parse_minisign_signature(signature_text));
  QV_CHECK(check_key_id(key, signature));
  if (!signature.prehashed) return verify_parts(key, signature, message);
  Blake2b512 digest;
  digest.update(message.data(), message.size());
  // The 64-byte digest, not the message, is what both the prehashed signature and verify_parts
  // check.
  return verify_parts(key, signature, QV_TRY(digest.finish()));
}

Status verify_minisign_file(std::string_view public_key_text, std::string_view signature_text,
                            const std::filesystem::path& file, std::uintmax_t legacy_limit) {
  const auto key = QV_TRY(parse_minisign_public_key(public_key_text));
  const auto signature = QV_TRY(parse_minisign_signature(signature_text));
  QV_CHECK(check_key_id(key, signature));
  // The "e" in the mode is glibc's close-on-exec flag, so the open descriptor does not pass into
  // child processes.
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rbe"), &std::fclose);
  if (!in) return fail("cannot read the signed file");
  std::vector<char> buffer(1u << 20);
  Blake2b512 digest;
  std::string whole;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    // fread answers 0 both at the end and on a read error; the ferror check after the loop tells
    // them apart.
    if (got == 0) break;
    if (signature.prehashed) {
      digest.update(buffer.data(), got);
    } else {
      // The limit is checked before appending, so with a limit of 1 MiB a 1 MiB file passes but
      // one more byte fails without buffering it.
      if (whole.size() + got > legacy_limit) return fail("the signed file is too large for a legacy signature");
      whole.append(buffer.data(), got);
    }
  }
  if (std::ferror(in.get())) return fail("cannot read the signed file");
  if (!signature.prehashed) return verify_parts(key, signature, whole);
  return verify_parts(key, signature, QV_TRY(digest.finish()));
}

}  // namespace quorvellin
