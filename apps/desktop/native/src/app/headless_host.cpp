#include "app/headless_host.hpp"

#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <fmt/format.h>
#include <httplib.h>

#include "app/command_arguments.hpp"
#include "app/command_registry.hpp"
#include "core/helpers.hpp"
#include "core/malloc_tunables.hpp"
#include "platform/guarded_server.hpp"
#include "platform/http_bridge.hpp"
#include "shell/configuration.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_hub.hpp"
#include "shell/frontend_assets.hpp"
#include "app/host_facilities.hpp"
#include "app/startup.hpp"
#include "desktop/host_services.hpp"

namespace quorvellin::app {
// The assembly sits on the shell's kernel and uses its names throughout.
using namespace shell;
using platform::ConnectionLimits;
using platform::GuardedServer;
namespace {

constexpr std::size_t kMaxBodyBytes = 256u * 1024 * 1024;
constexpr std::size_t kRequestThreads = 64;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// How often an idle event stream checks that its client is still there.
constexpr auto kStreamCheckInterval = std::chrono::seconds(1);
// The page holds one or two streams; more must not take the workers that
// commands need.
constexpr int kMaxEventStreams = 4;
constexpr std::string_view kHttpReadRoute = "/__http/read";
constexpr std::string_view kHttpBodyRoute = "/__http/body";
// The most of a body's piece written to its stream at once.
constexpr std::size_t kStreamedSliceBytes = 256 * 1024;
// Requests that may wait in the HTTP bridge's reads at once (a response's
// head, a piece, a streamed body): each holds a request thread for as long,
// and commands must still find one. A page waits on a few at a time.
constexpr int kMaxWaitingReads = 32;
constexpr std::string_view kTooManyReadsText = "too many HTTP reads are waiting";
// Ends of streamed bodies waiting to be asked for; the oldest go first.
constexpr std::size_t kMaxStreamEnds = 64;
// After a body this large the freed memory of its arguments is returned.
constexpr std::size_t kTrimAfterBodyBytes = 1 << 20;

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// An answer's text is wrapped where it lies: answers of megabytes (chunks of
// the HTTP bridge) are not copied again.
std::string answer_text(Result<std::string>&& result) {
  if (result) {
    std::string& out = *result;
    out.insert(0, "{\"ok\":");
    out += '}';
    return std::move(out);
  }
  std::string out = "{\"error\":";
  json::append_string(out, result.error());
  out += '}';
  return out;
}

class HeadlessHost {
 public:
  HeadlessHost(std::shared_ptr<AppContext> app, std::string token)
      : app_(app), dispatcher_(app, build_command_table()), hosts_(build_host_table()), token_(std::move(token)) {
    // Tasks still running at shutdown may emit: the hub outlives the host.
    app_->emit_event = [events = events_](std::string_view event, std::string payload) {
      events->publish(event, payload);
    };
  }

  // Binds 127.0.0.1:port; answers the bound port.
  Result<int> bind(int port) {
    install_routes();
    const int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port)
                                                                              ? port
                                                                              : -1);
    if (bound <= 0) return fail(fmt::format("cannot listen on 127.0.0.1:{}", port));
    origin_ = fmt::format("http://127.0.0.1:{}", bound);
    return bound;
  }

  // Serves until SIGINT or SIGTERM; `on_ready` runs once connections are
  // accepted and a signal would be handled.
  void run(const std::function<void()>& on_ready) {
    auto work = asio::make_work_guard(main_);
    asio::signal_set signals(main_, SIGINT, SIGTERM);
    signals.async_wait([this](const std::error_code&, int) { stop(); });
    std::atomic<bool> listening_ended{false};
    std::thread listener([this, &listening_ended] {
      server_.listen_after_bind();
      listening_ended = true;
      asio::post(main_, [this] { stop(); });
    });
    // A stop before the server runs would be lost.
    while (!server_.is_running() && !listening_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    on_ready();
    main_.run();
    listener.join();
  }

 private:
  void stop() {
    stopping_ = true;
    events_->close();
    server_.stop();
    main_.stop();
  }

  // Every /__ route: the token, then the origin (at most one Origin line,
  // and only the page's own). Nothing runs otherwise.
  bool admitted(httplib::Response& response, std::string_view token) {
    if (!same_secret(token, token_)) {
      response.status = 401;
      return false;
    }
    const auto origins = GuardedServer::received_header_values("Origin");
    if (origins.size() > 1 || (origins.size() == 1 && origins.front() != origin_)) {
      response.status = 403;
      return false;
    }
    return true;
  }

  // Runs once the head is in, before any body is read: the routes that carry
  // data are admitted here, and nothing else may send a body.
  httplib::Server::HandlerResponse gate(const httplib::Request& request, httplib::Response& response) {
    using enum httplib::Server::HandlerResponse;
    // The library compresses text answers with brotli at its highest level
    // whenever the client offers it, which delays the front end's scripts by
    // seconds; on the loopback nothing is gained, so answers go uncompressed.
    // The request object is the library's own mutable one, handed out as const.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    // A body is the arguments whatever type it declares: without its type the
    // library keeps every body whole instead of parsing forms (and refusing
    // those above 8 KiB) itself; the body cap stays.
    const_cast<httplib::Request&>(request).headers.erase("Content-Type");
    const bool post = request.method == "POST";
    const bool bodiless = request.method == "GET" || request.method == "HEAD";
    const bool events = bodiless && request.path == "/__events";
    const bool data_route = events || (post && (request.path.starts_with("/__command/") ||
                                                request.path.starts_with("/__host/") || request.path == kHttpReadRoute ||
                                                request.path == kHttpBodyRoute));
    if (!GuardedServer::framing_is_sound() || (bodiless && GuardedServer::declares_body())) {
      response.status = 400;
    } else if (data_route) {
      if (admitted(response, events ? request.get_param_value("token") : bearer(request))) {
        GuardedServer::trust_current_request();
        return Unhandled;
      }
    } else if (bodiless) {
      return Unhandled;
    } else {
      response.status = 404;
    }
    GuardedServer::close_after_answer();
    return Handled;
  }

  static std::string bearer(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
  }

  // The body moves into the arguments: a large one is never held twice. The
  // request object is the library's own mutable one, handed out as const, and
  // nothing reads its body after this.
  static Result<json::ObjectText> arguments(const httplib::Request& request) {
    return read_command_arguments(std::move(const_cast<httplib::Request&>(request).body));
  }

  void reply_json(httplib::Response& response, Result<std::string>&& result) {
    response.status = 200;
    // What set_content does, without its copy of the body.
    response.body = answer_text(std::move(result));
    response.set_header("Content-Type", "application/json; charset=utf-8");
  }

  void handle_command(const httplib::Request& request, httplib::Response& response) {
    const std::size_t body_size = request.body.size();
    auto args = arguments(request);
    if (!args) {
      response.status = 400;
      response.set_content(args.error(), "text/plain; charset=utf-8");
      return;
    }
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    // Commands are dispatched on the main thread, one at a time.
    asio::post(main_, [this, name = std::string(request.matches[1]), args = std::move(*args), promise]() mutable {
      dispatcher_.dispatch(std::move(name), std::move(args),
                           [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
    });
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopping_) {
        response.status = 503;
        return;
      }
    }
    reply_json(response, answer.get());
    // The dispatcher has let go of the arguments before answering: hand the
    // memory of a large body and what was read from it back to the system.
    if (body_size >= kTrimAfterBodyBytes) ::malloc_trim(0);
  }

  // Facilities take a parsed value; a body that would cost many times its
  // size parsed (millions of tiny values) is no facility's arguments. None
  // when the request was answered with the refusal.
  static std::optional<json::Value> facility_arguments(const httplib::Request& request, httplib::Response& response) {
    auto args = arguments(request);
    if (!args) {
      response.status = 400;
      response.set_content(args.error(), "text/plain; charset=utf-8");
      return std::nullopt;
    }
    auto value = args->value();
    if (!value) {
      response.status = 413;
      response.set_content(std::string(kArgumentsTooManyValuesText), "text/plain; charset=utf-8");
    }
    return value;
  }

  // Held by a request that may wait in the HTTP bridge's reads, until its
  // answer has gone.
  class ReadPlace {
   public:
    explicit ReadPlace(std::atomic<int>& taken) : taken_(taken) {}
    ~ReadPlace() { --taken_; }
    ReadPlace(const ReadPlace&) = delete;
    ReadPlace& operator=(const ReadPlace&) = delete;

   private:
    std::atomic<int>& taken_;
  };

  // None when every place is taken.
  std::shared_ptr<ReadPlace> take_read_place() {
    if (waiting_reads_.fetch_add(1) >= kMaxWaitingReads) {
      --waiting_reads_;
      return nullptr;
    }
    return std::make_shared<ReadPlace>(waiting_reads_);
  }

  // A read whose client has gone (a reload, a closed tab) takes its transfer
  // with it: nobody would read the rest, and the service would go on (and
  // bill) until the bridge forgot the transfer as idle.
  template <class T>
  void cancel_if_caller_gone(const Result<T>& read, const json::Value& args) {
    if (!read && read.error() == platform::HttpBridge::kCallerGoneText) {
      desktop::cancel_http_transfer(args.at("id").get<std::uint64_t>(), *app_);
    }
  }

  void handle_host(const httplib::Request& request, httplib::Response& response) {
    const auto value = facility_arguments(request, response);
    if (!value) return;
    const std::string name(request.matches[1]);
    std::shared_ptr<ReadPlace> place;
    if (name == "http.response" || name == "http.read") {
      place = take_read_place();
      if (!place) return reply_json(response, fail(std::string(kTooManyReadsText)));
    }
    const platform::HttpBridge::CallerCheck caller(GuardedServer::client_connected);
    auto answer = call_host_facility(hosts_, name, *value, *app_);
    if (place) cancel_if_caller_gone(answer, *value);
    reply_json(response, std::move(answer));
  }

  // `http.read` with the piece of the body as the answer itself: no base64 and
  // no JSON for megabytes of media. An empty answer is the end; a failure
  // answers as every route does. After a streamed body it answers how that
  // stream ended.
  void handle_http_read(const httplib::Request& request, httplib::Response& response) {
    const auto value = facility_arguments(request, response);
    if (!value) return;
    if (auto ended = stream_end(*value)) {
      if (*ended) return reply_json(response, fail(std::move(**ended)));
      response.status = 200;
      response.set_header("Content-Type", "application/octet-stream");
      return;
    }
    const auto place = take_read_place();
    if (!place) return reply_json(response, fail(std::string(kTooManyReadsText)));
    const platform::HttpBridge::CallerCheck caller(GuardedServer::client_connected);
    auto chunk = desktop::read_http_body(*value, *app_);
    if (!chunk) {
      cancel_if_caller_gone(chunk, *value);
      return reply_json(response, fail(chunk.error()));
    }
    response.status = 200;
    response.body = std::move(chunk->bytes);
    response.set_header("Content-Type", "application/octet-stream");
  }

  // The rest of a body in one answer, streamed as its pieces arrive: no round
  // trip per piece. A failure before the first piece answers as /__http/read
  // does. Later the answer ends whole at the body's end and at its failure
  // (a cancel among them) alike: a broken answer is a transport error in the
  // page's console. The next /__http/read of the id tells which it was, so a
  // failed body is never taken for a whole one. A client that leaves before
  // the end (a reload, a closed tab) takes the transfer with it: nobody
  // would read the rest.
  void handle_http_body(const httplib::Request& request, httplib::Response& response) {
    const auto value = facility_arguments(request, response);
    if (!value) return;
    const auto place = take_read_place();
    if (!place) return reply_json(response, fail(std::string(kTooManyReadsText)));
    const platform::HttpBridge::CallerCheck caller(GuardedServer::client_connected);
    auto first = desktop::read_http_body(*value, *app_);
    if (!first) {
      cancel_if_caller_gone(first, *value);
      return reply_json(response, fail(first.error()));
    }
    const auto id = (*value)["id"].get<std::uint64_t>();
    response.status = 200;
    if (first->done) {
      remember_stream_end(id, std::nullopt);
      response.set_header("Content-Type", "application/octet-stream");
      return;
    }
    // The piece being sent and how much of it has gone.
    auto piece = std::make_shared<std::pair<std::string, std::size_t>>(std::move(first->bytes), 0);
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, args = *value, id, piece, place](std::size_t, httplib::DataSink& sink) {
          auto& [bytes, sent] = *piece;
          if (sent == bytes.size()) {
            const platform::HttpBridge::CallerCheck caller(GuardedServer::client_connected);
            auto chunk = desktop::read_http_body(args, *app_);
            if (!chunk && chunk.error() == platform::HttpBridge::kCallerGoneText) return false;
            if (!chunk || chunk->done) {
              remember_stream_end(id, chunk ? std::nullopt : std::optional<std::string>(chunk.error()));
              sink.done();
              return true;
            }
            bytes = std::move(chunk->bytes);
            sent = 0;
          }
          // The library copies each write into a chunk of its own, twice:
          // slices of a bounded size reuse memory where a whole piece of
          // megabytes would take fresh pages every time.
          const std::size_t size = std::min(kStreamedSliceBytes, bytes.size() - sent);
          const bool written = sink.write(bytes.data() + sent, size);
          sent += size;
          return written;
        },
        [this, id](bool ended) {
          if (!ended) desktop::cancel_http_transfer(id, *app_);
        });
  }

  // How a streamed body ended: its failure's text, or none at its end.
  // Past the bound the end stored longest ago goes, never the one just
  // stored: a slow body's id is small, but its end is the newest.
  void remember_stream_end(std::uint64_t id, std::optional<std::string> failure) {
    std::lock_guard lock(stream_ends_mutex_);
    stream_ends_.insert_or_assign(id, StreamEnd{++stream_ends_stored_, std::move(failure)});
    if (stream_ends_.size() > kMaxStreamEnds) {
      stream_ends_.erase(std::ranges::min_element(stream_ends_, {}, [](const auto& end) { return end.second.order; }));
    }
  }

  // The end of the streamed body of the read's id, once; none when no stream
  // of that id has ended (a forgotten one reads as an unknown request).
  std::optional<std::optional<std::string>> stream_end(const json::Value& args) {
    const auto id = args.find("id");
    if (id == args.end() || !id->is_number_unsigned()) return std::nullopt;
    std::lock_guard lock(stream_ends_mutex_);
    const auto it = stream_ends_.find(id->get<std::uint64_t>());
    if (it == stream_ends_.end()) return std::nullopt;
    auto ended = std::move(it->second.failure);
    stream_ends_.erase(it);
    return ended;
  }

  void handle_events(const httplib::Request&, httplib::Response& response) {
    if (open_streams_.fetch_add(1) >= kMaxEventStreams) {
      --open_streams_;
      response.status = 503;
      return;
    }
    auto subscription = events_->subscribe();
    auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, subscription, last_write](std::size_t, httplib::DataSink& sink) {
          const auto frames = events_->next(*subscription, kStreamCheckInterval);
          if (!frames) {
            sink.done();
            return true;
          }
          const auto now = std::chrono::steady_clock::now();
          if (frames->empty()) {
            // A stream whose client left frees its place at once.
            if (!sink.is_writable()) return false;
            if (now - *last_write < kKeepAliveInterval) return true;
          }
          *last_write = now;
          // A comment line keeps idle streams alive through proxies.
          const std::string text = frames->empty() ? std::string(": keep-alive\n\n") : *frames;
          return sink.write(text.data(), text.size());
        },
        [this, subscription](bool) {
          events_->unsubscribe(subscription);
          --open_streams_;
        });
  }

  void handle_static(const httplib::Request& request, httplib::Response& response) {
    if (request.path.starts_with("/__")) {
      response.status = 404;
      return;
    }
    const auto asset = find_frontend_asset(request.path);
    if (!asset) {
      response.status = 404;
      return;
    }
    response.set_header("Content-Security-Policy", std::string(security_policy_for(request.path)));
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::string(asset->bytes), std::string(asset->content_type));
  }

  void install_routes() {
    server_.set_payload_max_length(kMaxBodyBytes);
    server_.set_pre_routing_handler(
        [this](const httplib::Request& rq, httplib::Response& rs) { return gate(rq, rs); });
    server_.Post(R"(/__command/(.*))",
                 [this](const httplib::Request& rq, httplib::Response& rs) { handle_command(rq, rs); });
    server_.Post(R"(/__host/(.*))", [this](const httplib::Request& rq, httplib::Response& rs) { handle_host(rq, rs); });
    server_.Post(std::string(kHttpReadRoute),
                 [this](const httplib::Request& rq, httplib::Response& rs) { handle_http_read(rq, rs); });
    server_.Post(std::string(kHttpBodyRoute),
                 [this](const httplib::Request& rq, httplib::Response& rs) { handle_http_body(rq, rs); });
    server_.Get("/__events", [this](const httplib::Request& rq, httplib::Response& rs) { handle_events(rq, rs); });
    server_.Get(R"(/.*)", [this](const httplib::Request& rq, httplib::Response& rs) { handle_static(rq, rs); });
  }

  std::shared_ptr<AppContext> app_;
  std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
  Dispatcher dispatcher_;
  HostTable hosts_;
  std::string token_;
  std::string origin_;
  asio::io_context main_;
  GuardedServer server_{ConnectionLimits{.workers = kRequestThreads}};
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_streams_{0};
  std::atomic<int> waiting_reads_{0};
  // How a streamed body ended, and when that was stored (a count).
  struct StreamEnd {
    std::uint64_t order;
    std::optional<std::string> failure;
  };
  std::mutex stream_ends_mutex_;
  std::map<std::uint64_t, StreamEnd> stream_ends_;
  std::uint64_t stream_ends_stored_ = 0;
};

}  // namespace

int run_headless_host(const HeadlessOptions& options) {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: replies and pictures of tens of megabytes pass
  // through many request threads.
  fix_mmap_threshold();

  const auto context = build_application_context();
  if (!context) return report_startup_failure(context.error());
  auto app = assemble_app_context();
  auto setup = setup_application(*app);
  if (!setup) return report_startup_failure(setup.error());

  const auto token = random_hex("cannot generate the access token");
  if (!token) return report_startup_failure(token.error());
  HeadlessHost host(app, *token);
  const auto port = host.bind(options.port);
  if (!port) return report_startup_failure(port.error());

  host.run([&] {
    std::printf("http://127.0.0.1:%d/#token=%s\n", *port, token->c_str());
    std::fflush(stdout);
  });
  return 0;
}

}  // namespace quorvellin::app
