#pragma once
// The credential store: secret texts kept by the desktop's Secret Service,
// each identified by a (service, key) pair. Failures are the store's own
// texts and never contain a secret.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::platform {

class SecretEntry {
 public:
  SecretEntry(std::string service, std::string key) : service_(std::move(service)), key_(std::move(key)) {}

  const std::string& service() const { return service_; }
  const std::string& key() const { return key_; }

  // The stored secret, or nothing when the store holds no entry for the pair.
  Result<std::optional<std::string>> read() const;
  // Creates the entry or replaces its value.
  Status write(std::string_view value) const;
  // Deletes the entry; a missing entry is not a failure.
  Status remove() const;

 private:
  std::string service_;
  std::string key_;
};

}  // namespace quorvellin::platform
