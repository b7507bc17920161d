/*
 * Keeps at most kMaxBodies reply bodies in one list, oldest first, guarded by mutex_; each body is
 * tied to a transfer id and a random hex handle. keep starts a body, and append grows it while it
 * is receiving. finish either marks it complete or drops it, and take hands a complete body out
 * once by its handle. Bodies dropped while still receiving have their ids passed to the
 * on_released callback only after the lock is let go.
 */
#include "shell/kept_bodies.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/helpers.hpp"

namespace quorvellin::shell {

void KeptBodies::on_released(std::function<void(std::uint64_t id)> released) {
  std::lock_guard lock(mutex_);
  released_ = std::move(released);
}

void KeptBodies::release(const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return;
  // The callback is copied under the lock and called outside it, so it never runs with mutex_
  // held.
  std::function<void(std::uint64_t)> released;
  {
    std::lock_guard lock(mutex_);
    released = released_;
  }
  if (!released) return;
  for (const std::uint64_t id : ids) released(id);
}

Result<std::string> KeptBodies::keep(std::uint64_t id) {
  // The handle is made before locking, so a failure returns with nothing kept or evicted.
  std::string handle = QV_TRY(random_hex("cannot generate a handle for the kept reply"));
  std::vector<std::uint64_t> released;
  {
    std::lock_guard lock(mutex_);
    released = drop_expired();
    // With two bodies kept, the oldest is popped before the new one is pushed; it is reported only
    // if its transfer was still receiving.
    while (bodies_.size() >= kMaxBodies) {
      if (bodies_.front().receiving) released.push_back(bodies_.front().id);
      bodies_.pop_front();
    }
    bodies_.push_back(Body{id, handle, std::chrono::steady_clock::now(), {}, true});
  }
  release(released);
  return handle;
}

KeptBodies::Body* KeptBodies::receiving(std::uint64_t id) {
  const auto it = std::find_if(bodies_.begin(), bodies_.end(),
                               [&](const Body& body) { return body.receiving && body.id == id; });
  return it == bodies_.end() ? nullptr : &*it;
}

void KeptBodies::append(std::uint64_t id, std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    Body* body = receiving(id);
    if (body == nullptr || bytes.empty()) return;
    // With 31 MiB kept, a 2 MiB piece would make 33 MiB, past kMaxBytes, so the body is dropped
    // and its id released.
    if (body->bytes.size() + bytes.size() <= kMaxBytes) {
      // Room for the whole bound at once: a block this large is a mapping of
      // its own, whose pages take memory only once written, and the body is
      // never copied as it grows.
      if (body->bytes.empty()) body->bytes.reserve(kMaxBytes);
      body->bytes.append(bytes);
      return;
    }
    // Removes exactly the matched node, not a finished body that shares the id.
    bodies_.remove_if([&](const Body& kept) { return &kept == body; });
  }
  release({id});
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
  Result<std::string> bytes = fail(std::string(kUnavailableText));
  std::vector<std::uint64_t> released;
  {
    std::lock_guard lock(mutex_);
    released = drop_expired();
    const auto it = std::find_if(bodies_.begin(), bodies_.end(), [&](const Body& body) {
      // Lengths are compared first because CRYPTO_memcmp takes a single length; its time does not
      // depend on where the bytes differ.
      return body.handle.size() == handle.size() &&
             CRYPTO_memcmp(body.handle.data(), handle.data(), handle.size()) == 0;
    });
    // A body still being read is no use yet, and its handle is not spent.
    if (it != bodies_.end() && !it->receiving) {
      // Moving the bytes out and erasing the entry spends the handle, so a second take fails.
      bytes = std::move(it->bytes);
      bodies_.erase(it);
    }
  }
  release(released);
  return bytes;
}

std::vector<std::uint64_t> KeptBodies::drop_expired() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> receiving;
  std::erase_if(bodies_, [&](const Body& body) {
    if (now - body.kept_at < lifetime_) return false;
    if (body.receiving) receiving.push_back(body.id);
    return true;
  });
  return receiving;
}

}  // namespace quorvellin::shell
