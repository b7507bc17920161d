/*
 * Declares the records that pass between the pack commands and binds each one to a json::Record
 * description giving its JSON name, its members and whether undeclared members are refused. A
 * manifest reaches the code inside the verify and install requests, or from the stored manifest
 * JSON. The content and its entries are parsed from the payload text and then tied back to the
 * manifest by verification. The status, action and search-hit records are built by the lifecycle
 * and install commands and written back as answers.
 */
#pragma once
// Knowledge pack records: the signed manifest, the payload's content and its
// entries, the requests of the pack commands and their answers. Manifests,
// contents, entries and requests are read strictly (no undeclared member, no
// default, no null, object or positional array form); answers write every
// member, an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"

namespace quorvellin::knowledge_packs {

// Every member except schemaVersion and signatureBase64url enters pack_signed_text, so changing
// any of them breaks the signature. contentBytes must equal the payload's byte length, and
// entryCount must equal the number of entries.
struct KnowledgePackManifest {
  // The contract accepts only 1.
  std::uint8_t schemaVersion = 0;
  std::string packId;
  std::string displayName;
  std::string description;
  std::string version;
  std::string kind;
  std::string fileName;
  // Must be 64 hex digits, and is compared exactly, as text, with sha256_hex of the payload.
  std::string sha256;
  std::uint64_t contentBytes = 0;
  std::uint64_t entryCount = 0;
  std::string language;
  std::string license;
  std::string permissions;
  std::string reviewStatus;
  // Decoded from base64url, it must have the Ed25519 signature length. It is not part of the text
  // it signs.
  std::string signatureBase64url;
};

// Verification caps term at 120 scalars, phonetic at 160, partOfSpeech at 80 and meaning at 2000.
// Every capped field except phonetic must also be non-blank. term_key(term) must be unique within
// a pack.
struct KnowledgePackEntry {
  std::string term;
  std::string phonetic;
  std::string partOfSpeech;
  std::string meaning;
  // At most 6 examples, each non-blank and at most 500 scalars.
  std::vector<std::string> examples;
  // At most 20 items, each non-blank and at most 120 scalars. Search ranks an exact match on one
  // of them as 2.
  std::vector<std::string> wordFamily;
};

// Parsed from the payload. schemaVersion must be 1, packId and version must equal the manifest's,
// title must equal the manifest's displayName, and notice must be non-blank and at most 500
// scalars.
struct KnowledgePackContent {
  std::uint8_t schemaVersion = 0;
  std::string packId;
  std::string version;
  std::string title;
  std::string notice;
  std::vector<KnowledgePackEntry> entries;
};

struct VerifyKnowledgePackManifestRequest {
  KnowledgePackManifest manifest;
};

// The payload arrives as text, and its byte length and SHA-256 are checked against the manifest.
struct InstallKnowledgePackRequest {
  KnowledgePackManifest manifest;
  std::string payloadText;
};

struct KnowledgePackRequest {
  std::string packId;
};

// Search reads an absent limit as 8 and clamps any value to 1..20.
struct KnowledgePackSearchRequest {
  std::string packId;
  std::string query;
  std::optional<std::uint64_t> limit;
};

// "ready", "broken" or "missing".
struct KnowledgePackStatus {
  std::string packId;
  std::optional<std::string> displayName;
  std::optional<std::string> activeVersion;
  std::optional<std::string> previousVersion;
  std::string state;
  // These counts come from the stored values and are 0 when the pack is missing or the stored
  // value is not positive.
  std::uint64_t installedBytes = 0;
  std::uint64_t entryCount = 0;
};

// action names the command, for example "uninstall", and state is the pack's state afterwards;
// uninstall answers a null activeVersion.
struct KnowledgePackActionResult {
  std::string packId;
  std::optional<std::string> displayName;
  std::optional<std::string> activeVersion;
  std::optional<std::string> previousVersion;
  std::string action;
  std::string state;
  std::uint64_t installedBytes = 0;
  std::uint64_t entryCount = 0;
};

struct KnowledgePackSearchHit {
  std::string packId;
  // The content's title, which verification requires to equal the manifest's displayName.
  std::string sourceTitle;
  KnowledgePackEntry entry;
};

}  // namespace quorvellin::knowledge_packs

namespace quorvellin::json {

template <>
struct Record<knowledge_packs::KnowledgePackManifest> {
  using T = knowledge_packs::KnowledgePackManifest;
  static constexpr std::string_view name = "KnowledgePackManifest";
  // An undeclared member in the manifest JSON makes parsing fail; check_pack_content reports the
  // same refusal for content as "not valid declarative JSON".
  static constexpr bool deny_unknown_fields = true;
  // The JSON member names equal the field names, so the signed manifest uses camelCase keys.
  static constexpr auto members = std::tuple{
      required("schemaVersion", &T::schemaVersion), required("packId", &T::packId),
      required("displayName", &T::displayName),     required("description", &T::description),
      required("version", &T::version),             required("kind", &T::kind),
      required("fileName", &T::fileName),           required("sha256", &T::sha256),
      required("contentBytes", &T::contentBytes),   required("entryCount", &T::entryCount),
      required("language", &T::language),           required("license", &T::license),
      required("permissions", &T::permissions),     required("reviewStatus", &T::reviewStatus),
      required("signatureBase64url", &T::signatureBase64url)};
};

template <>
struct Record<knowledge_packs::KnowledgePackEntry> {
  using T = knowledge_packs::KnowledgePackEntry;
  static constexpr std::string_view name = "KnowledgePackEntry";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members =
      std::tuple{required("term", &T::term),         required("phonetic", &T::phonetic),
                 required("partOfSpeech", &T::partOfSpeech), required("meaning", &T::meaning),
                 required("examples", &T::examples), required("wordFamily", &T::wordFamily)};
};

template <>
struct Record<knowledge_packs::KnowledgePackContent> {
  using T = knowledge_packs::KnowledgePackContent;
  static constexpr std::string_view name = "KnowledgePackContent";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members =
      std::tuple{required("schemaVersion", &T::schemaVersion), required("packId", &T::packId),
                 required("version", &T::version),             required("title", &T::title),
                 required("notice", &T::notice),               required("entries", &T::entries)};
};

template <>
struct Record<knowledge_packs::VerifyKnowledgePackManifestRequest> {
  using T = knowledge_packs::VerifyKnowledgePackManifestRequest;
  static constexpr std::string_view name = "VerifyKnowledgePackManifestRequest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{required("manifest", &T::manifest)};
};

template <>
struct Record<knowledge_packs::InstallKnowledgePackRequest> {
  using T = knowledge_packs::InstallKnowledgePackRequest;
  static constexpr std::string_view name = "InstallKnowledgePackRequest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members =
      std::tuple{required("manifest", &T::manifest), required("payloadText", &T::payloadText)};
};

template <>
struct Record<knowledge_packs::KnowledgePackRequest> {
  using T = knowledge_packs::KnowledgePackRequest;
  static constexpr std::string_view name = "KnowledgePackRequest";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto members = std::tuple{required("packId", &T::packId)};
};

template <>
struct Record<knowledge_packs::KnowledgePackSearchRequest> {
  using T = knowledge_packs::KnowledgePackSearchRequest;
  static constexpr std::string_view name = "KnowledgePackSearchRequest";
  static constexpr bool deny_unknown_fields = true;
  // `limit` holds its place (null when not given) in the array form.
  static constexpr bool full_array_form = true;
  // Of all the records read, only this one has a member that may be absent or null.
  static constexpr auto members = std::tuple{required("packId", &T::packId), required("query", &T::query),
                                             optional_or_null("limit", &T::limit)};
};

template <>
struct Record<knowledge_packs::KnowledgePackStatus> {
  using T = knowledge_packs::KnowledgePackStatus;
  static constexpr std::string_view name = "KnowledgePackStatus";
  // Answers set no deny_unknown_fields flag, since they are only written.
  static constexpr auto members = std::tuple{
      required("packId", &T::packId),
      optional_or_null("displayName", &T::displayName),
      optional_or_null("activeVersion", &T::activeVersion),
      optional_or_null("previousVersion", &T::previousVersion),
      required("state", &T::state),
      required("installedBytes", &T::installedBytes),
      required("entryCount", &T::entryCount)};
};

template <>
struct Record<knowledge_packs::KnowledgePackActionResult> {
  using T = knowledge_packs::KnowledgePackActionResult;
  static constexpr std::string_view name = "KnowledgePackActionResult";
  static constexpr auto members = std::tuple{
      required("packId", &T::packId),
      optional_or_null("displayName", &T::displayName),
      optional_or_null("activeVersion", &T::activeVersion),
      optional_or_null("previousVersion", &T::previousVersion),
      required("action", &T::action),
      required("state", &T::state),
      required("installedBytes", &T::installedBytes),
      required("entryCount", &T::entryCount)};
};

template <>
struct Record<knowledge_packs::KnowledgePackSearchHit> {
  using T = knowledge_packs::KnowledgePackSearchHit;
  static constexpr std::string_view name = "KnowledgePackSearchHit";
  static constexpr auto members = std::tuple{required("packId", &T::packId),
                                             required("sourceTitle", &T::sourceTitle),
                                             required("entry", &T::entry)};
};

}  // namespace quorvellin::json
