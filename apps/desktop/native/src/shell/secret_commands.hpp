#pragma once
// The credential-store entry of one key, under the service name of the mode.
#include <string_view>

#include "core/result.hpp"
#include "platform/secret_store.hpp"

namespace quorvellin::shell {

// The application identifier, followed by ".validation" while the validation
// variable is present (read at each call).
std::string secret_service_name();

// Fails with "invalid secret key" unless the key is 1-128 bytes of
// [A-Za-z0-9._-].
Result<platform::SecretEntry> secret_store_entry(std::string_view key);

}  // namespace quorvellin::shell
