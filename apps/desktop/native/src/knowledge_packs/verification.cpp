/*
 * Checks a manifest and its payload, both at install and whenever an installed pack is re-read.
 * verify_pack_payload checks the contract first, compares the payload's length and SHA-256 with
 * the manifest, and then calls verify_pack_signature. That call rebuilds pack_signed_text and
 * tries each key from pack_public_keys until one verifies. Last, check_pack_content parses the
 * payload, ties it to the manifest and validates every entry. The trusted keys come from build
 * macros, plus one key read from the environment only in validation mode.
 */
#include "knowledge_packs/verification.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "knowledge_packs/ed25519.hpp"
#include "workspace/path_rule.hpp"

// Build settings (cmake/knowledge_packs.cmake); the defaults are development keys.
#ifndef QUORVELLIN_PACK_PUBLIC_KEY_1
#error "QUORVELLIN_PACK_PUBLIC_KEY_1 is set by the build"
#endif
#ifndef QUORVELLIN_PACK_PUBLIC_KEY_2
#error "QUORVELLIN_PACK_PUBLIC_KEY_2 is set by the build"
#endif

namespace quorvellin::knowledge_packs {
namespace {

// Fixed failure texts, so callers and users see the same words for each kind of refusal.
constexpr std::string_view kOutsideContract = "knowledge pack manifest is outside the content-only contract";
constexpr std::string_view kChecksumMismatch = "knowledge pack payload checksum mismatch";
constexpr std::string_view kNotDeclarative = "knowledge pack content is not valid declarative JSON";
constexpr std::string_view kContentMismatch = "knowledge pack content does not match its signed manifest";
constexpr std::string_view kEntryInvalid = "knowledge pack entry is invalid";

// Text made only of white space counts as blank.
bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// Not blank and at most `max` characters (counted untrimmed).
bool is_filled(std::string_view text, std::size_t max) { return !is_blank(text) && unicode::scalar_count(text) <= max; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 1 to 40 bytes of ASCII letters, digits, '-' or '.', with at least one digit. "1.0.0" passes,
// while "beta" and "" fail.
bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > 40) return false;
  bool digit = false;
  for (const char c : version) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.') return false;
    digit = digit || is_ascii_digit(c);
  }
  return digit;
}

// Decodes the text scalar by scalar. C0 controls, DEL and the C1 range U+0080..U+009F all count.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = unicode::next_scalar(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// A bare name ending in ".json"; not "manifest.json", which the version
// folder holds beside the payload, and no control character (a NUL would cut
// the path short).
bool is_valid_file_name(std::string_view name) {
  return workspace::is_bare_file_name(name) && name.size() >= 5 && name.ends_with(".json") &&
         name != "manifest.json" && !has_control_character(name);
}

// An empty list passes; any item that is blank or too long fails the whole list.
bool all_filled(const std::vector<std::string>& items, std::size_t max_items, std::size_t max_chars) {
  if (items.size() > max_items) return false;
  for (const auto& item : items) {
    if (!is_filled(item, max_chars)) return false;
  }
  return true;
}

Status validate_pack_entry(const KnowledgePackEntry& entry) {
  // phonetic is only length-bound, so it may be empty or blank.
  const bool valid = is_filled(entry.term, 120) && unicode::scalar_count(entry.phonetic) <= 160 &&
                     is_filled(entry.partOfSpeech, 80) && is_filled(entry.meaning, 2000) &&
                     all_filled(entry.examples, 6, 500) && all_filled(entry.wordFamily, 20, 120);
  if (!valid) return fail(std::string(kEntryInvalid));
  return {};
}

Result<KnowledgePackContent> check_pack_content(const KnowledgePackManifest& manifest, std::string_view payload) {
  // Any parse failure, including an undeclared member or a wrong type, gives the same text.
  auto read = json::from_text<KnowledgePackContent>(payload);
  if (!read) return fail(std::string(kNotDeclarative));
  KnowledgePackContent content = std::move(*read);
  if (content.schemaVersion != 1 || content.packId != manifest.packId || content.version != manifest.version ||
      content.title != manifest.displayName || !is_filled(content.notice, 500) ||
      content.entries.size() != manifest.entryCount) {
    return fail(std::string(kContentMismatch));
  }
  // Duplicates are judged by term_key, so "Run" and " run " collide. Each entry is validated
  // before its key is inserted, and the first invalid or repeated entry stops the check.
  std::unordered_set<std::string> keys;
  keys.reserve(content.entries.size());
  for (const auto& entry : content.entries) {
    QV_CHECK(validate_pack_entry(entry));
    if (!keys.insert(term_key(entry.term)).second) return fail("knowledge pack contains duplicate terms");
  }
  return content;
}

// A key that fails to decode, has the wrong length or is not a curve point is skipped rather than
// failing the whole check.
bool verifies_with(std::string_view key_text, std::string_view signature, std::string_view message) {
  const auto key = base64url_decode(key_text);
  if (!key || key->size() != kEd25519KeyBytes || !is_ed25519_point(*key)) return false;
  return ed25519_verify(*key, signature, message);
}

}  // namespace

std::vector<std::string> pack_public_keys(bool validation_mode) {
  // The build's two keys always come first; the environment is read on every call.
  std::vector<std::string> keys = {QUORVELLIN_PACK_PUBLIC_KEY_1, QUORVELLIN_PACK_PUBLIC_KEY_2};
  if (validation_mode) {
    if (const char* extra = std::getenv(kValidationPackKeyVariable)) keys.emplace_back(extra);
  }
  return keys;
}

Status validate_pack_id(std::string_view pack_id) {
  // The general identifier rule applies first, with its own failure text.
  QV_CHECK(validate_identifier(pack_id, "knowledge pack id"));
  if (pack_id == "." || pack_id == "..") return fail("invalid knowledge pack id");
  return {};
}

// The domain comes first, then seven text members, then both counts in decimal, then four more
// text members. A '\n' goes before each of them.
std::string pack_signed_text(const KnowledgePackManifest& m) {
  std::string text(kPackSignatureDomain);
  for (const std::string_view piece :
       {std::string_view(m.packId), std::string_view(m.displayName), std::string_view(m.description),
        std::string_view(m.version), std::string_view(m.kind), std::string_view(m.fileName),
        std::string_view(m.sha256)}) {
    text += '\n';
    text += piece;
  }
  text += '\n' + std::to_string(m.contentBytes) + '\n' + std::to_string(m.entryCount);
  for (const std::string_view piece : {std::string_view(m.language), std::string_view(m.license),
                                       std::string_view(m.permissions), std::string_view(m.reviewStatus)}) {
    text += '\n';
    text += piece;
  }
  return text;
}

Status check_pack_manifest_contract(const KnowledgePackManifest& m) {
  QV_CHECK(validate_pack_id(m.packId));
  const bool sha_ok =
      m.sha256.size() == 64 && std::all_of(m.sha256.begin(), m.sha256.end(), [](char c) { return is_hex_digit(c); });
  // Every condition must hold. For example, contentBytes 99 fails and entryCount 5001 fails.
  // license is measured in bytes, while displayName and description are measured in scalars.
  const bool within = m.schemaVersion == 1 && m.kind == "knowledge_pack" && m.permissions == "none" &&
                      m.language == "en" && m.reviewStatus == "internal_validation" && is_valid_version(m.version) &&
                      is_filled(m.displayName, 80) && is_filled(m.description, 240) && !is_blank(m.license) &&
                      m.license.size() <= 120 && m.contentBytes >= 100 && m.contentBytes <= kMaxContentBytes &&
                      m.entryCount >= 1 && m.entryCount <= 5000 && sha_ok && is_valid_file_name(m.fileName);
  if (!within) return fail(std::string(kOutsideContract));
  return {};
}

Status verify_pack_signature(const KnowledgePackManifest& manifest, bool validation_mode) {
  const std::string message = pack_signed_text(manifest);
  const auto signature = base64url_decode(manifest.signatureBase64url);
  // A signature that fails to decode or has the wrong length fails without trying any key. The
  // first key that verifies accepts it.
  if (signature && signature->size() == kEd25519SignatureBytes) {
    for (const auto& key : pack_public_keys(validation_mode)) {
      if (verifies_with(key, *signature, message)) return {};
    }
  }
  return fail("official knowledge pack signature verification failed");
}

Result<KnowledgePackContent> verify_pack_payload(const KnowledgePackManifest& manifest, std::string_view payload,
                                                 bool validation_mode) {
  QV_CHECK(check_pack_manifest_contract(manifest));
  // Length is compared before hashing, and both are checked before the signature, so a payload
  // that does not match never reaches signature or content checks.
  if (payload.size() != manifest.contentBytes || sha256_hex(payload) != manifest.sha256) {
    return fail(std::string(kChecksumMismatch));
  }
  QV_CHECK(verify_pack_signature(manifest, validation_mode));
  return check_pack_content(manifest, payload);
}

// For example, "  Apple " gives "apple".
std::string term_key(std::string_view term) { return unicode::to_lower(unicode::trim_white_space(term)); }

}  // namespace quorvellin::knowledge_packs
