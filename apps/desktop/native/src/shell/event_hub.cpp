/*
 * Fans events out to open streams. publish formats one server-sent-event frame and appends it,
 * under a single mutex, to the queue of every subscription that has not ended. It then wakes
 * readers through the condition variable. A reader's next takes all the frames queued so far at
 * once. close marks every subscription ended, and any subscription created after close starts
 * ended.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

namespace quorvellin::shell {
namespace {

// A stream that stops reading is ended rather than left to grow without bound.
constexpr std::size_t kMaxQueuedFrames = 10000;

}  // namespace

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  auto subscription = std::make_shared<Subscription>();
  std::lock_guard lock(mutex_);
  // A stream opened after close is born ended, so its reader's next returns nothing instead of
  // waiting for events that never come.
  if (closed_) subscription->ended = true;
  subscriptions_.push_back(subscription);
  return subscription;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
  std::lock_guard lock(mutex_);
  subscriptions_.remove(subscription);
}

std::string EventHub::frame(std::string_view event, std::string_view payload_json) {
  std::string out = "event: ";
  // A line break would end the field early; event names never carry one.
  for (const char c : event) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  // Compact JSON has no raw line breaks, but each line must be its own field.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = payload_json.find('\n', start);
    // For the payload "a\nb" this writes "data: a\ndata: b\n". An empty payload still writes one
    // "data: " line.
    std::string_view line = payload_json.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += '\n';
  return out;
}

void EventHub::publish(std::string_view event, std::string_view payload_json) {
  const std::string text = frame(event, payload_json);
  {
    std::lock_guard lock(mutex_);
    for (const auto& subscription : subscriptions_) {
      if (subscription->ended) continue;
      // A queue at the limit ends the stream and drops what it held. Later events skip it, and its
      // reader's next returns nothing.
      if (subscription->frames.size() >= kMaxQueuedFrames) {
        subscription->ended = true;
        subscription->frames.clear();
        continue;
      }
      subscription->frames.push_back(text);
    }
  }
  changed_.notify_all();
}

void EventHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& subscription : subscriptions_) subscription->ended = true;
  }
  changed_.notify_all();
}

std::optional<std::string> EventHub::next(Subscription& subscription, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Ended is checked before frames, so frames still queued on an ended stream are discarded. A
  // timeout with nothing queued yields an empty text.
  changed_.wait_for(lock, timeout, [&] { return subscription.ended || !subscription.frames.empty(); });
  if (subscription.ended) return std::nullopt;
  std::string out;
  for (auto& text : subscription.frames) out += text;
  subscription.frames.clear();
  return out;
}

}  // namespace quorvellin::shell
