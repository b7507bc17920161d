/*
 * Turns build-time macros into the update configuration and decides rollout placement. A marker
 * such as "[quorvellin-rollout:25]" on the first line of release notes sets the percentage and is
 * removed from the notes shown. Eligibility hashes the installation ID with the version into a
 * bucket from 0 to 99 that stays the same for that pair. The macros default to empty, which
 * update_configuration rejects.
 */
#include "updates/rollout.hpp"

#include <openssl/sha.h>

#include <cstdlib>

#include "core/unicode.hpp"

#ifndef QUORVELLIN_UPDATE_PUBLIC_KEY
#define QUORVELLIN_UPDATE_PUBLIC_KEY ""
#endif
#ifndef QUORVELLIN_UPDATE_ENDPOINT
#define QUORVELLIN_UPDATE_ENDPOINT ""
#endif

namespace quorvellin::updates {
namespace {

constexpr std::string_view kMarkerPrefix = "[quorvellin-rollout:";
constexpr const char* kValidationKeyVariable = "QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY";

// The number of a marker line, or nothing when the line is no marker.
std::optional<std::uint8_t> marker_percentage(std::string_view line) {
  if (!line.starts_with(kMarkerPrefix) || !line.ends_with(']')) return std::nullopt;
  // Example: "[quorvellin-rollout:+40]" leaves "+40"; the plus sign is dropped, giving 40.
  std::string_view number = line.substr(kMarkerPrefix.size(), line.size() - kMarkerPrefix.size() - 1);
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // The early stop keeps value bounded however many digits follow.
    if (value > 255) return std::nullopt;  // an unsigned 8-bit number overflows
  }
  // Values 101 to 255 make the line not a marker, so the notes keep it and the percentage stays
  // 100.
  if (value > 100) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

UpdateConfiguration compiled_update_configuration(bool validation_mode) {
  UpdateConfiguration compiled{QUORVELLIN_UPDATE_PUBLIC_KEY, QUORVELLIN_UPDATE_ENDPOINT};
  if (validation_mode) {
    // A set but empty variable still replaces the key, and update_configuration then fails.
    if (const char* key = std::getenv(kValidationKeyVariable)) compiled.public_key = key;
  }
  return compiled;
}

Result<UpdateConfiguration> update_configuration(const UpdateConfiguration& compiled) {
  const auto key = unicode::trim_white_space(compiled.public_key);
  if (key.empty()) return fail("signed update public key is not configured");
  const auto endpoint = unicode::trim_white_space(compiled.endpoint);
  if (!endpoint.starts_with("https://")) return fail("signed HTTPS update endpoint is not configured");
  return UpdateConfiguration{std::string(key), std::string(endpoint)};
}

RolloutNotes parse_rollout_percentage(const std::optional<std::string>& notes) {
  // No notes at all means full rollout and null notes.
  if (!notes) return {100, std::nullopt};
  const std::string_view text = unicode::trim_white_space(*notes);
  if (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view first = text.substr(0, end);
    // Drops a trailing carriage return, so CRLF notes still match.
    if (first.ends_with('\r') && end != std::string_view::npos) first.remove_suffix(1);
    if (const auto percentage = marker_percentage(first)) {
      const std::string_view rest =
          end == std::string_view::npos ? std::string_view{} : unicode::trim_white_space(text.substr(end + 1));
      if (rest.empty()) return {*percentage, std::nullopt};
      return {*percentage, std::string(rest)};
    }
  }
  // Without a marker, the whole trimmed text is the notes; empty notes give an empty string, not
  // null.
  return {100, std::string(text)};
}

bool rollout_eligible(std::string_view installation_id, std::string_view version, std::uint8_t percentage) {
  if (percentage > 99) return true;
  if (percentage == 0) return false;
  const std::string bucket_text = std::string(installation_id) + ":" + std::string(version);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bucket_text.data()), bucket_text.size(), digest);
  std::uint64_t x = 0;
  // The first eight digest bytes are read big-endian. Example: at 25 percent, buckets 0 to 24 are
  // eligible. A new version reshuffles the buckets.
  for (int i = 0; i < 8; ++i) x = (x << 8) | digest[i];
  return x % 100 < percentage;
}

}  // namespace quorvellin::updates
