/*
 * Reads, writes and deletes one secret in the desktop Secret Service through libsecret's
 * synchronous calls. Each call finds the entry by its service and key attributes under one shared
 * schema. Any GError becomes a failure text through take_error, which also frees the error.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>


namespace quorvellin::platform {
namespace {

// Entries are matched on both attributes; the schema name only groups them.
const SecretSchema* schema() {
  // Built once, on first use, and kept for the life of the process, because every libsecret call
  // takes a pointer to it.
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "app.quorvellin.desktop.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list; the remaining slots stay zero from the
    // value initialisation above.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// Takes ownership of error and frees it. The fallback text is used when there is no error or its
// message is empty, as when the store reports false without setting one.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr && *error->message != '\0'
                         ? std::string(error->message)
                         : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

Result<std::optional<std::string>> SecretEntry::read() const {
  GError* error = nullptr;
  // The binary forms keep a secret that holds a NUL character whole.
  SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                           "key", key_.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, "the secret store could not be read"));
  // A lookup that finds no entry returns null without an error, which becomes an empty optional
  // rather than a failure.
  if (secret == nullptr) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  // Copies exactly length bytes, so embedded NULs survive, before the value is released.
  std::optional<std::string> value(std::in_place, bytes, length);
  secret_value_unref(secret);
  return value;
}

Status SecretEntry::write(std::string_view value) const {
  // The label is only what the store shows to people; lookups match on the attributes.
  const std::string label = service_ + "/" + key_;
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                            secret, nullptr, &error, "service", service_.c_str(),
                                                            "key", key_.c_str(), nullptr);
  secret_value_unref(secret);
  if (error != nullptr || !stored) return fail(take_error(error, "the secret store refused the secret"));
  return {};
}

Status SecretEntry::remove() const {
  GError* error = nullptr;
  // The call's result says whether anything was removed and is ignored, so only a set error fails.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "key", key_.c_str(), nullptr);
  if (error != nullptr) return fail(take_error(error, "the secret store could not delete the secret"));
  return {};
}

}  // namespace quorvellin::platform
