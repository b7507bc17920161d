#pragma once
// Ed25519 signing for tests: key pairs made at test time or read from the
// development keys under tests/fixtures/keys/, and signed knowledge packs.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct evp_pkey_st EVP_PKEY;

namespace quorvellin::testing {

class Signer {
 public:
  // A fresh key pair.
  Signer();
  // The private key of a PEM file.
  explicit Signer(const std::filesystem::path& pem);
  // 32 raw private-key bytes (RFC 8032 test vectors).
  static Signer from_seed(std::string_view seed);

  // The raw public key as 43 base64url characters.
  std::string public_key() const;
  // The raw 64-byte signature.
  std::string sign_raw(std::string_view message) const;
  // The signature as 86 base64url characters.
  std::string sign(std::string_view message) const;

 private:
  explicit Signer(EVP_PKEY* key);
  std::shared_ptr<EVP_PKEY> key_;
};

// Trusts `signer` as the validation pack key for the scope's lifetime.
class ValidationPackKey {
 public:
  explicit ValidationPackKey(const Signer& signer);
  ~ValidationPackKey();
  ValidationPackKey(const ValidationPackKey&) = delete;
  ValidationPackKey& operator=(const ValidationPackKey&) = delete;
};

// A development key's PEM file under tests/fixtures/keys/.
std::filesystem::path fixture_key(const std::string& name);

struct PackEntry {
  std::string term;
  std::string meaning = "意思";
  std::vector<std::string> examples = {};
  std::vector<std::string> wordFamily = {};
  std::string phonetic = "";
  std::string partOfSpeech = "noun";
};

// A knowledge pack as the front end hands it over: manifest and payload text.
struct Pack {
  nlohmann::ordered_json manifest;
  std::string payload;
};

// The content of a pack: `entries` in order under the given id and version.
nlohmann::ordered_json pack_content(const std::string& pack_id, const std::string& version,
                                    const std::vector<PackEntry>& entries);

// A manifest that describes `payload` exactly, signed by `signer`.
Pack signed_pack(const Signer& signer, const std::string& pack_id, const std::string& version, std::string payload,
                 std::uint64_t entry_count);
Pack signed_pack(const Signer& signer, const std::string& pack_id, const std::string& version,
                 const std::vector<PackEntry>& entries);

// Signs the manifest again after a member changed.
void resign(const Signer& signer, nlohmann::ordered_json& manifest);

}  // namespace quorvellin::testing
