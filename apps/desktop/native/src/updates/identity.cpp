/*
 * Keeps one installation identity per database and mirrors it into an optional copy store. Loading
 * prefers the table row, then a copy that passes every check, then freshly made random values. The
 * chosen identity is inserted with INSERT OR IGNORE and read back, so whichever row actually got
 * stored wins and is copied out. Copy-store failures are dropped and never fail the call.
 */
#include "updates/identity.hpp"


#include <algorithm>

#include "core/helpers.hpp"
#include "core/rfc3339.hpp"
#include "db/pool.hpp"
#include "platform/secret_store.hpp"
#include "shell/secret_service.hpp"

namespace quorvellin::updates {
namespace {

constexpr std::string_view kSelect =
    "SELECT device_instance_id, fingerprint_hash, created_at FROM installation_identity WHERE singleton = 1";

Result<InstallationIdentity> identity_of(const db::Row& row) {
  return InstallationIdentity{QV_TRY(row.get<std::string>(0)), QV_TRY(row.get<std::string>(1)),
                              QV_TRY(row.get<std::string>(2))};
}

Result<InstallationIdentity> make_identity() {
  const std::string r1 = QV_TRY(random_hex("the system random source failed"));
  const std::string r2 = QV_TRY(random_hex("the system random source failed"));
  // The ID is "device-" plus the first 24 hex characters of SHA-256 of r1. The fingerprint is
  // SHA-256 of r2, a colon and r1, so the two values come from separate random draws.
  return InstallationIdentity{"device-" + sha256_hex(r1).substr(0, 24), sha256_hex(r2 + ":" + r1),
                              QV_TRY(now_rfc3339())};
}

bool is_lower_hex_64(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool is_creation_time(std::string_view text) {
  // Example: "1700000000000", thirteen digits, passes as milliseconds. An empty text or one of
  // more than 19 digits must instead be RFC 3339.
  const bool millis = !text.empty() && text.size() <= 19 &&
                      std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  return millis || is_rfc3339_date_time(text);
}

IdentityCopyStore credential_copy_store(bool validation_mode) {
  // Empty functions make load return nothing and store do nothing.
  if (validation_mode) return {};
  // The service name is read at each call, as every secret of the program.
  const auto entry = [] { return platform::SecretEntry(shell::secret_service_name(), std::string(kIdentityCopyKey)); };
  return {[entry] { return entry().read(); }, [entry](std::string_view text) { return entry().write(text); }};
}

std::optional<InstallationIdentity> load_installation_identity(const IdentityCopyStore& copy) {
  if (!copy.read) return std::nullopt;
  const auto text = copy.read();
  // A read error and an absent entry are both treated as no copy.
  if (!text || !*text) return std::nullopt;
  auto identity = json::from_text<InstallationIdentity>(**text);
  if (!identity) return std::nullopt;
  // A copy failing any one check is discarded whole, and a fresh identity is made instead.
  if (!validate_identifier(identity->deviceInstanceId, "device instance ID") ||
      !is_lower_hex_64(identity->fingerprintHash) || !is_creation_time(identity->createdAt)) {
    return std::nullopt;
  }
  return std::move(*identity);
}

void store_installation_identity(const IdentityCopyStore& copy, const InstallationIdentity& identity) {
  if (copy.write) (void)copy.write(json::to_text(identity));
}

Result<InstallationIdentity> load_or_create_installation_identity(db::Pool& pool, const IdentityCopyStore& copy) {
  // An existing row rewrites the copy on every call, restoring a copy that was lost or altered.
  if (const auto row = QV_TRY(pool.fetch_optional(kSelect))) {
    auto held = QV_TRY(identity_of(*row));
    store_installation_identity(copy, held);
    return held;
  }
  auto made = load_installation_identity(copy);
  if (!made) made = QV_TRY(make_identity());
  // If another caller inserted first, this insert is ignored and the read below returns that
  // caller's identity.
  QV_CHECK(pool.execute(
      "INSERT OR IGNORE INTO installation_identity (singleton, device_instance_id, fingerprint_hash, created_at) "
      "VALUES (1, ?, ?, ?)",
      made->deviceInstanceId, made->fingerprintHash, made->createdAt));
  auto stored = QV_TRY(identity_of(QV_TRY(pool.fetch_one(kSelect))));
  store_installation_identity(copy, stored);
  return stored;
}

}  // namespace quorvellin::updates
