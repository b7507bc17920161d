#pragma once
// Fans native events out to the open event streams of the headless host.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvellin::shell {

class EventHub {
 public:
  class Subscription;

  // A new stream that receives every event published from now on.
  std::shared_ptr<Subscription> subscribe();
  void unsubscribe(const std::shared_ptr<Subscription>& subscription);

  // Queues "event: NAME\ndata: PAYLOAD\n\n" for every stream.
  void publish(std::string_view event, std::string_view payload_json);

  // Ends every stream (the host is stopping).
  void close();

  // The frames queued for the stream, waiting up to `timeout`: an empty text
  // when none arrived, nothing when the stream has ended.
  std::optional<std::string> next(Subscription& subscription, std::chrono::milliseconds timeout);

  // Text of one server-sent event.
  static std::string frame(std::string_view event, std::string_view payload_json);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::shared_ptr<Subscription>> subscriptions_;
  bool closed_ = false;
};

class EventHub::Subscription {
 private:
  friend class EventHub;
  std::deque<std::string> frames;
  bool ended = false;
};

}  // namespace quorvellin::shell
