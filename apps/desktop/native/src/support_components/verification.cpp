/*
 * Checks the compiled-in official release and payload bytes read from disk.
 * verify_component_signature decodes the base64url key and signature and checks their lengths and
 * the key's curve point. It then verifies the Ed25519 signature over component_signed_text, then
 * the payload's SHA-256, and last the manifest contract. check_component_payload is applied
 * separately to installed bytes, as rollback does, and manifest_of builds the record that
 * installation stores.
 */
#include "support_components/verification.hpp"

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "knowledge_packs/ed25519.hpp"
#include "workspace/path_rule.hpp"

// Signature checks are the knowledge packs' Ed25519 module (its public header).
namespace quorvellin::support_components {

// Members follow the struct's order; schemaVersion is fixed at 1 and trust names a bundled signed
// release.
SupportComponentManifest manifest_of(const OfficialComponentRelease& r) {
  return {1,        r.componentId, r.displayName,         r.version, r.kind, r.fileName, r.sha256,
          r.permissions, r.signatureBase64url, "quorvellin_signed_bundled_release"};
}

std::string component_signed_text(const OfficialComponentRelease& r) {
  std::string text(component_signature_domain());
  for (const std::string* piece : {&r.componentId, &r.version, &r.kind, &r.fileName, &r.sha256, &r.permissions}) {
    text += '\n';
    text += *piece;
  }
  return text;
}

Status verify_component_signature(const OfficialComponentRelease& release, std::string_view public_key) {
  const auto key = base64url_decode(public_key);
  if (!key) return fail("official component public key is invalid");
  // Lengths are checked before anything is parsed, so a wrong-sized key or signature fails with
  // its own message.
  if (key->size() != knowledge_packs::kEd25519KeyBytes) return fail("official component public key has invalid length");
  const auto signature = base64url_decode(release.signatureBase64url);
  if (!signature) return fail("official component signature is invalid");
  if (signature->size() != knowledge_packs::kEd25519SignatureBytes) {
    return fail("official component signature has invalid length");
  }
  if (!knowledge_packs::is_ed25519_point(*key)) return fail("official component public key cannot be parsed");
  if (!knowledge_packs::ed25519_verify(*key, *signature, component_signed_text(release))) {
    return fail("official component signature verification failed");
  }
  // Runs only after the signature holds, so the compared digest is the signed one.
  if (sha256_hex(release.payload) != release.sha256) return fail("official component payload checksum mismatch");
  return check_component_manifest_contract(release);
}

Status check_component_manifest_contract(const OfficialComponentRelease& r) {
  QV_CHECK(validate_identifier(r.componentId, "component id"));
  // Display name and version must be non-blank after trimming, kind exactly "instruction_pack",
  // permissions exactly "none", and the file name bare.
  const bool within = !unicode::trim_white_space(r.displayName).empty() &&
                      !unicode::trim_white_space(r.version).empty() && r.kind == "instruction_pack" &&
                      r.permissions == "none" && workspace::is_bare_file_name(r.fileName);
  if (!within) return fail("official component manifest is outside the Beta contract");
  return {};
}

Result<std::string> check_component_payload(std::string_view kind, std::string_view bytes) {
  if (kind != "instruction_pack") return fail("unsupported support component kind");
  if (!unicode::is_valid_utf8(bytes)) return fail("support component is not valid UTF-8");
  const std::string_view text = unicode::trim_white_space(bytes);
  // The tests apply to the trimmed text: at least 200 bytes (not characters) and three fixed
  // heading lines present anywhere.
  const bool healthy = text.size() >= 200 && text.find("# 澄栎学习方法核心包") != std::string_view::npos &&
                       text.find("## 费曼讲解") != std::string_view::npos &&
                       text.find("## 共同边界") != std::string_view::npos;
  if (!healthy) return fail("learning-method component health check failed");
  return std::string(text);
}

}  // namespace quorvellin::support_components
