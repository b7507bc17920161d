// Build step that signs and embeds the official support component:
//
//   component_release_gen OUT_CPP PAYLOAD SIGNING_KEY_PEM PUBLIC_KEY DOMAIN
//                         COMPONENT_ID DISPLAY_NAME VERSION KIND FILE_NAME PERMISSIONS
//
// It hashes the payload, signs the release's signed text with the private key
// (read here only; it never reaches the program), checks that the key pair is
// the configured public key and that the signature verifies under it, and
// writes a source file holding the release, the payload bytes, the public key
// and the domain. The output is rewritten only when its bytes change.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "component_release_gen: " << text << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
      out += "\"\"";  // ends the escape before a following hex digit
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 12) die("expected 11 arguments");
  const fs::path out_path = argv[1];
  const std::string payload = read_file(argv[2]);
  const std::string public_key = argv[4];
  const std::string domain = argv[5], component_id = argv[6], display_name = argv[7], version = argv[8],
                    kind = argv[9], file_name = argv[10], permissions = argv[11];

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(payload.data(), payload.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1) {
    die("SHA-256 failed");
  }
  const std::string sha256 = hex(digest, digest_length);
  const std::string message =
      domain + '\n' + component_id + '\n' + version + '\n' + kind + '\n' + file_name + '\n' + sha256 + '\n' + permissions;

  FILE* key_file = std::fopen(argv[3], "rb");
  if (!key_file) die(std::string("cannot read the signing key ") + argv[3]);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr),
                                                         EVP_PKEY_free);
  std::fclose(key_file);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) die("the signing key is not an Ed25519 private key");

  unsigned char raw_public[32];
  std::size_t raw_length = sizeof raw_public;
  if (EVP_PKEY_get_raw_public_key(key.get(), raw_public, &raw_length) != 1 || raw_length != 32) {
    die("cannot read the signing key's public half");
  }
  if (base64url(raw_public, raw_length) != public_key) {
    die("the signing key does not belong to QUORVELLIN_COMPONENT_PUBLIC_KEY");
  }

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char signature[64];
  std::size_t signature_length = sizeof signature;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &signature_length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    die("signing failed");
  }
  // The signature must hold under the configured public key itself.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> verifier(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_public, raw_length), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> vctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!verifier || !vctx || EVP_DigestVerifyInit(vctx.get(), nullptr, nullptr, nullptr, verifier.get()) != 1 ||
      EVP_DigestVerify(vctx.get(), signature, signature_length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
    die("the component signature does not verify under QUORVELLIN_COMPONENT_PUBLIC_KEY");
  }

  std::ostringstream body;
  body << "// Generated by component_release_gen at build time; do not edit.\n"
       << "#include \"support_components/release.hpp\"\n\n"
       << "namespace quorvellin::support_components {\nnamespace {\n\nconstexpr char kPayload[] = {";
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i % 16 == 0) body << "\n   ";
    body << ' ' << static_cast<int>(static_cast<signed char>(payload[i])) << ',';
  }
  body << " 0};\n\n}  // namespace\n\n"
       << "std::string_view component_signature_domain() { return " << cpp_string(domain) << "; }\n\n"
       << "std::string_view component_public_key() { return " << cpp_string(public_key) << "; }\n\n"
       << "const OfficialComponentRelease& official_release() {\n"
       << "  static const OfficialComponentRelease release{\n"
       << "      " << cpp_string(component_id) << ",\n      " << cpp_string(display_name) << ",\n      "
       << cpp_string(version) << ",\n      " << cpp_string(kind) << ",\n      " << cpp_string(file_name) << ",\n      "
       << cpp_string(sha256) << ",\n      " << cpp_string(permissions) << ",\n      "
       << cpp_string(base64url(signature, signature_length)) << ",\n      std::string(kPayload, " << payload.size()
       << ")};\n  return release;\n}\n\n}  // namespace quorvellin::support_components\n";

  const std::string bytes = body.str();
  std::error_code ec;
  if (fs::exists(out_path, ec) && read_file(out_path) == bytes) return 0;
  fs::create_directories(out_path.parent_path(), ec);
  const fs::path temp = out_path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) die("cannot write " + temp.string());
  }
  fs::rename(temp, out_path, ec);
  if (ec) die("cannot write " + out_path.string() + ": " + ec.message());
  return 0;
}
