#pragma once
// The installation identity: a random, stable identifier of this
// installation with a fingerprint digest, made on first use, kept as the one
// row of `installation_identity`, and copied to the credential store so a
// database that lost the row can take it back.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::updates {

struct InstallationIdentity {
  std::string deviceInstanceId;
  std::string fingerprintHash;
  std::string createdAt;
  bool operator==(const InstallationIdentity&) const = default;
};

inline constexpr std::string_view kIdentityCopyKey = "installation-identity-v1";

// Where the copy lives. Either function may fail; every failure is dropped.
struct IdentityCopyStore {
  std::function<Result<std::optional<std::string>>()> read;
  std::function<Status(std::string_view text)> write;
};

// The credential-store entry; in validation mode no store at all (nothing is
// read, nothing written).
IdentityCopyStore credential_copy_store(bool validation_mode);

// The identity in the table, made (or taken from a valid copy) and stored
// first when the table is empty. Fails with the database's text.
Result<InstallationIdentity> load_or_create_installation_identity(db::Pool& pool, const IdentityCopyStore& copy);

// The copy when it reads and passes every check; nothing otherwise.
std::optional<InstallationIdentity> load_installation_identity(const IdentityCopyStore& copy);
void store_installation_identity(const IdentityCopyStore& copy, const InstallationIdentity& identity);

// RFC 3339 or decimal Unix milliseconds.
bool is_creation_time(std::string_view text);

}  // namespace quorvellin::updates

template <>
struct quorvellin::json::Record<quorvellin::updates::InstallationIdentity> {
  using R = quorvellin::updates::InstallationIdentity;
  static constexpr std::string_view name = "InstallationIdentity";
  static constexpr auto members = std::tuple{required("deviceInstanceId", &R::deviceInstanceId),
                                             required("fingerprintHash", &R::fingerprintHash),
                                             required("createdAt", &R::createdAt)};
};
