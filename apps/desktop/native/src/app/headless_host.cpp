#include "app/headless_host.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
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

#include "app/command_registry.hpp"
#include "shell/configuration.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_hub.hpp"
#include "shell/frontend_assets.hpp"
#include "app/host_facilities.hpp"
#include "app/startup.hpp"

namespace quorvellin::app {
// The assembly sits on the shell's kernel and uses its names throughout.
using namespace shell;
namespace {

constexpr std::size_t kMaxBodyBytes = 256u * 1024 * 1024;
constexpr int kRequestThreads = 64;
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

Result<std::string> random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("cannot generate the access token");
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 15];
  }
  return token;
}

bool same_secret(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string answer_text(const Result<std::string>& result) {
  std::string out;
  if (result) {
    out = "{\"ok\":";
    out += *result;
  } else {
    out = "{\"error\":";
    json::append_string(out, result.error());
  }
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

  // Every /__ route: the token, then the origin. Nothing runs otherwise.
  bool admitted(const httplib::Request& request, httplib::Response& response, std::string_view token) {
    if (!same_secret(token, token_)) {
      response.status = 401;
      return false;
    }
    if (request.has_header("Origin") && request.get_header_value("Origin") != origin_) {
      response.status = 403;
      return false;
    }
    return true;
  }

  static std::string bearer(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
  }

  // An empty body is {}; anything but a JSON object is refused.
  static Result<json::Value> arguments(const httplib::Request& request) {
    if (request.body.empty()) return json::Value::object();
    auto value = QV_TRY(json::parse(request.body));
    if (!value.is_object()) return fail("the request body must be a JSON object");
    return value;
  }

  void reply_json(httplib::Response& response, const Result<std::string>& result) {
    response.status = 200;
    response.set_content(answer_text(result), "application/json; charset=utf-8");
  }

  void handle_command(const httplib::Request& request, httplib::Response& response) {
    if (!admitted(request, response, bearer(request))) return;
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
  }

  void handle_host(const httplib::Request& request, httplib::Response& response) {
    if (!admitted(request, response, bearer(request))) return;
    auto args = arguments(request);
    if (!args) {
      response.status = 400;
      response.set_content(args.error(), "text/plain; charset=utf-8");
      return;
    }
    reply_json(response, call_host_facility(hosts_, std::string(request.matches[1]), *args, *app_));
  }

  void handle_events(const httplib::Request& request, httplib::Response& response) {
    if (!admitted(request, response, request.get_param_value("token"))) return;
    auto subscription = events_->subscribe();
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, subscription](std::size_t, httplib::DataSink& sink) {
          const auto frames =
              events_->next(*subscription, std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveInterval));
          if (!frames) {
            sink.done();
            return true;
          }
          // A comment line keeps idle streams alive and finds closed ones.
          const std::string text = frames->empty() ? std::string(": keep-alive\n\n") : *frames;
          return sink.write(text.data(), text.size());
        },
        [this, subscription](bool) { events_->unsubscribe(subscription); });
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
    response.set_header("Content-Security-Policy", std::string(page_security_policy()));
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-cache");
    response.set_content(std::string(asset->bytes), std::string(asset->content_type));
  }

  void install_routes() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
    server_.set_payload_max_length(kMaxBodyBytes);
    // The library compresses text answers with brotli at its highest level
    // whenever the client offers it, which delays the front end's scripts by
    // seconds; on the loopback nothing is gained, so answers go uncompressed.
    // The request object is the library's own mutable one, handed out as const.
    // A body is the arguments whatever type it declares: without its type the
    // library keeps every body whole instead of parsing forms (and refusing
    // those above 8 KiB) itself; the body cap stays.
    server_.set_pre_routing_handler([](const httplib::Request& rq, httplib::Response&) {
      const_cast<httplib::Request&>(rq).headers.erase("Accept-Encoding");
      const_cast<httplib::Request&>(rq).headers.erase("Content-Type");
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Post(R"(/__command/(.*))",
                 [this](const httplib::Request& rq, httplib::Response& rs) { handle_command(rq, rs); });
    server_.Post(R"(/__host/(.*))", [this](const httplib::Request& rq, httplib::Response& rs) { handle_host(rq, rs); });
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
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
};

}  // namespace

int run_headless_host(const HeadlessOptions& options) {
  // A client that goes away mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const auto context = build_application_context();
  if (!context) return report_startup_failure(context.error());
  auto app = assemble_app_context();
  auto setup = setup_application(*app);
  if (!setup) return report_startup_failure(setup.error());

  const auto token = random_token();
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
