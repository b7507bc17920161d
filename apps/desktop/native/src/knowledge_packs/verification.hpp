#pragma once
// The four checks a knowledge pack must pass: the content-only contract of its
// manifest, the Ed25519 signature under a trusted key, the payload's length
// and checksum, and the content read from the payload. Pure functions of their
// inputs and the build's keys: no file, no database, no event.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "knowledge_packs/records.hpp"

namespace quorvellin::knowledge_packs {

// First line of every signed manifest text; the publisher signs with it.
inline constexpr std::string_view kPackSignatureDomain = "qv-knowledge-v1.0";
// In validation mode only: one more trusted pack key (43 base64url characters).
inline constexpr const char* kValidationPackKeyVariable = "QUORVELLIN_VALIDATION_PACK_PUBLIC_KEY";

inline constexpr std::uint64_t kMaxContentBytes = 5'242'880;

// The trusted public keys in the order they are tried: the build's two, then
// the validation key when `validation_mode` and the variable is set.
std::vector<std::string> pack_public_keys(bool validation_mode);

// The identifier rule, and not "." or ".." (which would name the managed
// folder or its parent); fails with "invalid knowledge pack id".
Status validate_pack_id(std::string_view pack_id);

// The text the publisher signs: the domain and the thirteen signed members,
// one per line.
std::string pack_signed_text(const KnowledgePackManifest& manifest);

Status check_pack_manifest_contract(const KnowledgePackManifest& manifest);
Status verify_pack_signature(const KnowledgePackManifest& manifest, bool validation_mode);
// Contract, length, checksum, signature, then content, in this order.
Result<KnowledgePackContent> verify_pack_payload(const KnowledgePackManifest& manifest, std::string_view payload,
                                                 bool validation_mode);

// The term trimmed and lower-cased: two entries with one key are duplicates.
std::string term_key(std::string_view term);

}  // namespace quorvellin::knowledge_packs
