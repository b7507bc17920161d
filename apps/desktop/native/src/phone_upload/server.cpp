#include "phone_upload/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "phone_upload/upload.hpp"
#include "platform/guarded_server.hpp"
#include "shell/embedded.hpp"

namespace quorvellin::phone_upload {
namespace {

constexpr std::size_t kServerThreads = 4;
constexpr time_t kReadWriteTimeoutSeconds = 30;
constexpr auto kKeepAlive = std::chrono::seconds(5);

// The token of an upload path "/u/{token}/upload"; none for any other path.
std::optional<std::string_view> upload_token(std::string_view path) {
  constexpr std::string_view prefix = "/u/";
  constexpr std::string_view suffix = "/upload";
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  const auto token = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (token.find('/') != std::string_view::npos) return std::nullopt;
  return token;
}

// Only the upload carries a body; the library would keep any other request's
// body whole, however long, when it is sent in chunks. A request that
// announces one elsewhere is answered before it is read, and its connection
// ends. Framing that leaves the body's end in doubt never reaches the upload,
// which would take any refusal as the session's one attempt.
httplib::Server::HandlerResponse gate(PhoneUploadSessionState& state, const httplib::Request& request,
                                      httplib::Response& response) {
  using enum httplib::Server::HandlerResponse;
  using platform::GuardedServer;
  if (!GuardedServer::framing_is_sound()) {
    response.status = 400;
  } else if (const auto token = upload_token(request.path); request.method == "POST" && token) {
    // The phone's body may take as long as its reads keep coming, as a slow
    // network needs; a stranger's must come within the head's deadline.
    if (check_upload_token(state, *token)) GuardedServer::trust_current_request();
    return Unhandled;
  } else if (!GuardedServer::declares_body()) {
    return Unhandled;
  } else {
    response.status = request.method == "GET" || request.method == "HEAD" ? 400 : 404;
  }
  GuardedServer::close_after_answer();
  return Handled;
}

std::string_view embedded_asset(std::string_view path) {
  for (const auto& asset : shell::embedded_assets()) {
    if (asset.path == path) return asset.bytes;
  }
  return {};
}

void serve_upload_script(const UploadPages& pages, httplib::Response& response) {
  response.status = 200;
  response.body = std::string(pages.script);
  set_security_headers(response);
  response.set_header("content-type", "text/javascript; charset=utf-8");
}

void serve_upload_page(PhoneUploadSessionState& state, const UploadPages& pages, std::string_view token,
                       httplib::Response& response) {
  if (check_upload_token(state, token)) {
    response.status = 200;
    response.body = std::string(pages.page);
    response.set_header("content-type", "text/html; charset=utf-8");
    set_security_headers(response);
    return;
  }
  response.status = 410;
  response.body = std::string(kExpiredPageText);
  response.set_header("content-type", "text/plain; charset=utf-8");
  set_no_store_headers(response);
}

}  // namespace

void set_no_store_headers(httplib::Response& response) {
  response.set_header("cache-control", "no-store");
  response.set_header("pragma", "no-cache");
}

void set_security_headers(httplib::Response& response) {
  set_no_store_headers(response);
  response.set_header("content-security-policy", std::string(kContentSecurityPolicy));
  response.set_header("referrer-policy", "no-referrer");
  response.set_header("x-content-type-options", "nosniff");
}

UploadPages embedded_upload_pages() {
  return {embedded_asset("phone-upload/index.html"), embedded_asset("phone-upload/crypto.js")};
}

// Connections waiting for their heads hold no worker, so a few workers serve
// the phone however many strangers trickle.
UploadServer::UploadServer()
    : server_(std::make_unique<platform::GuardedServer>(
          platform::ConnectionLimits{.idle_timeout = kKeepAlive, .workers = kServerThreads})) {}
UploadServer::~UploadServer() = default;

Result<std::shared_ptr<UploadServer>> UploadServer::bind(const std::string& address,
                                                         std::shared_ptr<PhoneUploadSessionState> state,
                                                         UploadPages pages) {
  std::shared_ptr<UploadServer> self(new UploadServer());
  httplib::Server& server = *self->server_;
  server.set_read_timeout(kReadWriteTimeoutSeconds, 0);
  server.set_write_timeout(kReadWriteTimeoutSeconds, 0);
  server.set_payload_max_length(kMaxEnvelopeBytes);
  server.set_pre_routing_handler([state](const httplib::Request& request, httplib::Response& response) {
    return gate(*state, request, response);
  });

  server.Get("/crypto.js", [pages](const httplib::Request&, httplib::Response& response) {
    serve_upload_script(pages, response);
  });
  server.Get(R"(/u/([^/]+))", [state, pages](const httplib::Request& request, httplib::Response& response) {
    serve_upload_page(*state, pages, request.matches[1].str(), response);
  });
  server.Post(R"(/u/([^/]+)/upload)", [state](const httplib::Request& request, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
    // The body is read before anything else, into one buffer of its declared
    // size: past the limit the library refuses it (413) before any check.
    std::string body;
    std::uint64_t declared = 0;
    const std::string length = request.get_header_value("Content-Length");
    std::from_chars(length.data(), length.data() + length.size(), declared);
    body.reserve(std::min<std::uint64_t>(declared, kMaxEnvelopeBytes));
    // The server refuses chunk sizes that pass the limit as soon as they come
    // (413); the body is held to the same limit here all the same.
    bool oversized = false;
    if (!reader([&body, &oversized](const char* data, std::size_t size) {
          if (oversized || size > kMaxEnvelopeBytes - body.size()) {
            oversized = true;
            return true;
          }
          body.append(data, size);
          return true;
        })) {
      return;
    }
    if (oversized) {
      response.status = 413;
      return;
    }
    std::optional<std::string_view> content_type;
    const auto found = request.headers.find("Content-Type");
    if (found != request.headers.end()) content_type = found->second;
    // Success and refusal alike: JSON with the no-store headers only.
    auto answer = handle_phone_upload(*state, request.matches[1].str(), content_type, body);
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.set_header("content-type", "application/json");
    set_no_store_headers(response);
  });

  errno = 0;
  const int port = server.bind_to_any_port(address);
  if (port <= 0) {
    const int error = errno;
    return fail(fmt::format("无法启动手机上传服务：{}", error != 0 ? std::strerror(error) : "bind failed"));
  }
  self->port_ = port;
  return self;
}

void UploadServer::start() {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread([self = shared_from_this(), finished] {
    self->server_->listen_after_bind();
    finished->store(true);
  }).detach();
  // A stop before the loop runs would be lost: wait for it to be running.
  while (!server_->is_running() && !finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void UploadServer::stop() { server_->stop(); }

}  // namespace quorvellin::phone_upload
