#include "shell/kept_bodies.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/helpers.hpp"

namespace quorvellin::shell {

Result<std::string> KeptBodies::keep(std::uint64_t id) {
  std::string handle = QV_TRY(random_hex("cannot generate a handle for the kept reply"));
  std::lock_guard lock(mutex_);
  drop_expired();
  while (bodies_.size() >= kMaxBodies) bodies_.pop_front();
  bodies_.push_back(Body{id, handle, std::chrono::steady_clock::now(), {}, true});
  return handle;
}

KeptBodies::Body* KeptBodies::receiving(std::uint64_t id) {
  const auto it = std::find_if(bodies_.begin(), bodies_.end(),
                               [&](const Body& body) { return body.receiving && body.id == id; });
  return it == bodies_.end() ? nullptr : &*it;
}

void KeptBodies::append(std::uint64_t id, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  Body* body = receiving(id);
  if (body == nullptr || bytes.empty()) return;
  if (body->bytes.size() + bytes.size() > kMaxBytes) {
    bodies_.remove_if([&](const Body& kept) { return &kept == body; });
    return;
  }
  body->bytes.append(bytes);
}

void KeptBodies::finish(std::uint64_t id, bool complete) {
  std::lock_guard lock(mutex_);
  Body* body = receiving(id);
  if (body == nullptr) return;
  if (complete) {
    body->receiving = false;
  } else {
    bodies_.remove_if([&](const Body& kept) { return &kept == body; });
  }
}

Result<std::string> KeptBodies::take(std::string_view handle) {
  std::lock_guard lock(mutex_);
  drop_expired();
  const auto it = std::find_if(bodies_.begin(), bodies_.end(), [&](const Body& body) {
    return body.handle.size() == handle.size() &&
           CRYPTO_memcmp(body.handle.data(), handle.data(), handle.size()) == 0;
  });
  // A body still being read is no use yet, and its handle is not spent.
  if (it == bodies_.end() || it->receiving) return fail(std::string(kUnavailableText));
  std::string bytes = std::move(it->bytes);
  bodies_.erase(it);
  return bytes;
}

void KeptBodies::drop_expired() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(bodies_, [&](const Body& body) { return now - body.kept_at >= lifetime_; });
}

}  // namespace quorvellin::shell
