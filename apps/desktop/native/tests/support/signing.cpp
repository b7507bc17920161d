/*
 * Wraps an OpenSSL Ed25519 key in a shared handle and builds signed knowledge-pack fixtures from
 * it. Every public constructor delegates to the private one taking an EVP_PKEY, so a key that
 * failed to generate, read or import throws in one place. signed_pack writes a manifest that
 * carries the payload's digest, size and entry count. resign then signs the text that
 * knowledge_packs::pack_signed_text derives from that manifest, parsed back as a
 * KnowledgePackManifest. ValidationPackKey publishes a signer's public key through an environment
 * variable for as long as the object lives.
 */
#include "support/signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/record.hpp"
#include "knowledge_packs/records.hpp"
#include "knowledge_packs/verification.hpp"

namespace quorvellin::testing {
namespace {

// Turns each OpenSSL or file failure into an exception, so a broken fixture stops the test where
// it breaks instead of yielding an empty key or signature.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

// Copies of a Signer share one key through the shared_ptr, and EVP_PKEY_free releases it when the
// last copy goes.
Signer::Signer(EVP_PKEY* key) : key_(key, EVP_PKEY_free) { check(key != nullptr, "no Ed25519 key"); }

// EVP_PKEY_Q_keygen returns null on failure, which the delegated constructor refuses.
Signer::Signer() : Signer(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

Signer::Signer(const std::filesystem::path& pem)
    : Signer([&] {
        FILE* file = std::fopen(pem.c_str(), "rb");
        check(file != nullptr, "cannot open the key file");
        // The file is closed before the key is checked, so a PEM that doesn't parse still releases
        // its handle; the null key from a failed read is refused by the delegated constructor.
        EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        return key;
      }()) {}

Signer Signer::from_seed(std::string_view seed) {
  // The seed bytes are passed unchanged as the raw private key; a seed OpenSSL rejects comes back
  // as null and throws in the constructor.
  return Signer(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
}

std::string Signer::public_key() const {
  // An Ed25519 public key is 32 bytes, so one fixed buffer is enough; encoded as base64url it
  // becomes the 43 characters the header names.
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  check(EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) == 1,
        "no public key");
  return base64url_encode(raw);
}

std::string Signer::sign_raw(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signatures are 64 bytes, so the buffer is sized once and its length is handed to
  // OpenSSL as the room available.
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 has no separate digest: the null digest and the one-shot EVP_DigestSign over the whole
  // message are how OpenSSL signs with it.
  check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1,
        "signing failed");
  return signature;
}

std::string Signer::sign(std::string_view message) const { return base64url_encode(sign_raw(message)); }

// setenv with overwrite 1 replaces any key already set, and the destructor unsets the variable
// rather than restoring an earlier value, so instances don't nest.
ValidationPackKey::ValidationPackKey(const Signer& signer) {
  ::setenv(knowledge_packs::kValidationPackKeyVariable, signer.public_key().c_str(), 1);
}

ValidationPackKey::~ValidationPackKey() { ::unsetenv(knowledge_packs::kValidationPackKeyVariable); }

std::filesystem::path fixture_key(const std::string& name) {
  // For the name "core" the path is <source dir>/tests/fixtures/keys/core-dev.pem.
  return std::filesystem::path(QUORVELLIN_SOURCE_DIR) / "tests" / "fixtures" / "keys" / (name + "-dev.pem");
}

nlohmann::ordered_json pack_content(const std::string& pack_id, const std::string& version,
                                    const std::vector<PackEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    list.push_back({{"term", e.term},
                    {"phonetic", e.phonetic},
                    {"partOfSpeech", e.partOfSpeech},
                    {"meaning", e.meaning},
                    {"examples", e.examples},
                    {"wordFamily", e.wordFamily}});
  }
  // ordered_json keeps insertion order, so dump() gives the same text for the same entries, and
  // the manifest's digest and size describe exactly that text.
  return {{"schemaVersion", 1}, {"packId", pack_id},   {"version", version},
          {"title", "核心词汇"}, {"notice", "仅供学习使用。"}, {"entries", list}};
}

void resign(const Signer& signer, nlohmann::ordered_json& manifest) {
  // The old signature is cleared and the record is parsed from the manifest's dumped text, so the
  // signed text is derived just as a reader of this JSON derives it, and it covers any member a
  // test changed.
  manifest["signatureBase64url"] = "";
  const auto record = json::from_value<knowledge_packs::KnowledgePackManifest>(json::Value::parse(manifest.dump()));
  check(record.has_value(), "the manifest does not read");
  manifest["signatureBase64url"] = signer.sign(knowledge_packs::pack_signed_text(*record));
}

Pack signed_pack(const Signer& signer, const std::string& pack_id, const std::string& version, std::string payload,
                 std::uint64_t entry_count) {
  // sha256 and contentBytes come from the payload itself, while entry_count is taken as given, so
  // a test can pass a count that disagrees with the payload.
  nlohmann::ordered_json manifest = {{"schemaVersion", 1},
                                     {"packId", pack_id},
                                     {"displayName", "核心词汇"},
                                     {"description", "高中英语核心词汇。"},
                                     {"version", version},
                                     {"kind", "knowledge_pack"},
                                     {"fileName", pack_id + ".json"},
                                     {"sha256", sha256_hex(payload)},
                                     {"contentBytes", payload.size()},
                                     {"entryCount", entry_count},
                                     {"language", "en"},
                                     {"license", "CC BY 4.0"},
                                     {"permissions", "none"},
                                     {"reviewStatus", "internal_validation"},
                                     {"signatureBase64url", ""}};
  resign(signer, manifest);
  return {std::move(manifest), std::move(payload)};
}

Pack signed_pack(const Signer& signer, const std::string& pack_id, const std::string& version,
                 const std::vector<PackEntry>& entries) {
  // The payload is the dumped pack content and the count is entries.size(): three entries give
  // entryCount 3.
  return signed_pack(signer, pack_id, version, pack_content(pack_id, version, entries).dump(), entries.size());
}

}  // namespace quorvellin::testing
