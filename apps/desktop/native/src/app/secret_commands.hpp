#pragma once
// The credential-store entry of one key, under the service name of the mode
// (shell/secret_service.hpp).
#include <string_view>

#include "core/result.hpp"
#include "platform/secret_store.hpp"

namespace quorvellin::app {

// Fails with "invalid secret key" unless the key is 1-128 bytes of
// [A-Za-z0-9._-].
Result<platform::SecretEntry> secret_store_entry(std::string_view key);

}  // namespace quorvellin::app
