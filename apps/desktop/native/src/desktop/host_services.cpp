// The host facilities behind the page's "host.NAME" calls that reach the
// desktop: the HTTP bridge, notifications and the opener. Both hosts (the
// window's bridge and the headless /__host/ routes) run these same handlers.
#include "desktop/host_services.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "platform/http_bridge.hpp"
#include "platform/notifications.hpp"
#include "platform/page_opener.hpp"
#include "shell/kept_bodies.hpp"

namespace quorvellin::desktop {
namespace {

using shell::AppContext;

// Created on first use, from the start-up's validation mode.
struct DesktopServices {
  // Guards the one-time construction, even when first uses race on several threads.
  std::once_flag once;
  // Set once the members are made; until then there is no transfer to stop.
  std::atomic<bool> made{false};
  // Shared so that the release callback can hold a weak reference instead of keeping the bridge
  // alive.
  std::shared_ptr<platform::HttpBridge> http;
  std::unique_ptr<platform::Notifier> notifier;
  std::unique_ptr<platform::PageOpener> opener;
};

DesktopServices& services(AppContext& app) {
  auto& state = app.state<DesktopServices>();
  std::call_once(state.once, [&] {
    // An absent variable is passed on as an empty list of extra origins.
    const char* origins = std::getenv(platform::kValidationHttpAllowVariable);
    state.http = std::make_shared<platform::HttpBridge>(
        platform::HttpAllowList::standard(app.validation_mode, origins ? origins : ""),
        platform::HttpRouting::from_environment(app.validation_mode));
    // A body no longer kept is read like any other: its transfer no longer
    // runs ahead of the reads.
    app.state<shell::KeptBodies>().on_released([http = std::weak_ptr(state.http)](std::uint64_t id) {
      // Once the bridge is gone, a release does nothing.
      if (const auto bridge = http.lock()) bridge->restore_buffer_limit(id);
    });
    state.notifier =
        platform::Notifier::create(app.validation_mode, std::getenv(platform::kValidationNotificationLogVariable));
    state.opener = platform::PageOpener::create(app.validation_mode, std::getenv(platform::kValidationPageOpenerLogVariable));
    // The release store pairs with the acquire load in cancel_page_http_transfers, so a reader
    // that sees true also sees the members set above.
    state.made.store(true, std::memory_order_release);
  });
  return state;
}

// For example, facility "http.fetch", key "url", why "missing" gives "invalid args `url` for host
// facility `http.fetch`: missing".
std::string bad_arg(std::string_view facility, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for host facility `{}`: {}", key, facility, why);
}

// The argument is required: null is rejected as not a string, unlike in optional_text_arg.
Result<std::string> text_arg(const json::Value& args, std::string_view facility, const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) return fail(bad_arg(facility, key, "missing"));
  if (!it->is_string()) return fail(bad_arg(facility, key, "expected a string"));
  return it->get<std::string>();
}

Result<std::string> optional_text_arg(const json::Value& args, std::string_view facility, const char* key,
                                      std::string fallback) {
  const auto it = args.find(key);
  // An absent or null argument yields the fallback, e.g. "GET" for a missing method.
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_string()) return fail(bad_arg(facility, key, "expected a string"));
  return it->get<std::string>();
}

Result<std::uint64_t> id_arg(const json::Value& args, std::string_view facility) {
  const auto it = args.find("id");
  if (it == args.end()) return fail(bad_arg(facility, "id", "missing"));
  // Negative, fractional and non-numeric ids are all rejected here.
  if (!it->is_number_unsigned()) return fail(bad_arg(facility, "id", "expected a request id"));
  return it->get<std::uint64_t>();
}

Result<bool> optional_flag_arg(const json::Value& args, std::string_view facility, const char* key) {
  const auto it = args.find(key);
  // An absent or null flag counts as false.
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return fail(bad_arg(facility, key, "expected true or false"));
  return it->get<bool>();
}

Result<platform::HttpHeaders> headers_arg(const json::Value& args, std::string_view facility) {
  platform::HttpHeaders headers;
  const auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return headers;
  const auto wrong = [&] { return fail(bad_arg(facility, "headers", "expected a list of [name, value] pairs")); };
  if (!it->is_array()) return wrong();
  for (const auto& pair : *it) {
    // One malformed pair, such as ["a"] or ["a", 1], rejects the whole list. Well-formed pairs are
    // kept in order, duplicates included.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return wrong();
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// Produces the same [name, value] pair list that headers_arg accepts.
json::Value headers_value(const platform::HttpHeaders& headers) {
  json::Value list = json::Value::array();
  for (const auto& [name, value] : headers) list.push_back(json::Value::array({name, value}));
  return list;
}

// Every argument is checked before any transfer starts, so a bad argument starts nothing. The
// answer is {"id": N}, plus "kept" when keep is set.
Result<std::string> http_fetch(const json::Value& args, AppContext& app) {
  constexpr std::string_view name = "http.fetch";
  platform::HttpRequest request;
  request.url = QV_TRY(text_arg(args, name, "url"));
  request.method = QV_TRY(optional_text_arg(args, name, "method", "GET"));
  request.headers = QV_TRY(headers_arg(args, name));
  const std::string body = QV_TRY(optional_text_arg(args, name, "body", ""));
  auto decoded = base64_decode(body);
  if (!decoded) return fail(bad_arg(name, "body", "expected base64 text"));
  request.body = std::move(*decoded);
  const bool keep = QV_TRY(optional_flag_arg(args, name, "keep"));
  // The back end holds a kept body whole anyway: the transfer need not wait
  // for the page's reads, which then take larger pieces.
  if (keep) request.buffer_limit = shell::KeptBodies::kMaxBytes;
  // The transfer is already running before its body is registered as kept.
  const std::uint64_t id = QV_TRY(services(app).http->fetch(request));
  json::Value answer = json::Value::object();
  answer["id"] = id;
  if (keep) {
    auto handle = app.state<shell::KeptBodies>().keep(id);
    if (!handle) {
      // If the body cannot be kept, the started transfer is cancelled so that nothing runs on
      // unread, and the call fails with the keep error.
      services(app).http->cancel(id);
      return fail(handle.error());
    }
    answer["kept"] = std::move(*handle);
  }
  return json::dump(answer);
}

// Answers with the response head of transfer `id`; headers use the same pair list format as
// requests.
Result<std::string> http_response(const json::Value& args, AppContext& app) {
  const std::uint64_t id = QV_TRY(id_arg(args, "http.response"));
  const auto head = QV_TRY(services(app).http->response(id));
  json::Value answer = json::Value::object();
  answer["headers"] = headers_value(head.headers);
  answer["id"] = head.id;
  answer["status"] = head.status;
  answer["statusText"] = head.status_text;
  answer["url"] = head.url;
  return json::dump(answer);
}

}  // namespace

// Each chunk handed to the page is appended to the kept record before returning. A final chunk
// closes the record as complete, and a read error closes it as failed.
Result<platform::HttpChunk> read_http_body(const json::Value& args, AppContext& app) {
  const std::uint64_t id = QV_TRY(id_arg(args, "http.read"));
  auto chunk = services(app).http->read(id);
  // A kept body holds exactly what the page was handed.
  auto& kept = app.state<shell::KeptBodies>();
  if (!chunk) {
    // A reader that left took nothing: the body goes on.
    if (chunk.error() != platform::HttpBridge::kCallerGoneText) kept.finish(id, false);
  } else {
    kept.append(id, chunk->bytes);
    if (chunk->done) kept.finish(id, true);
  }
  return chunk;
}

// The kept body, if any, is closed as failed along with the transfer.
void cancel_http_transfer(std::uint64_t id, AppContext& app) {
  services(app).http->cancel(id);
  app.state<shell::KeptBodies>().finish(id, false);
}

void cancel_page_http_transfers(AppContext& app) {
  auto& state = app.state<DesktopServices>();
  // If the services were never made, nothing was fetched, and this avoids creating them only to
  // cancel.
  if (!state.made.load(std::memory_order_acquire)) return;
  // Each id that cancel_all reports also closes its kept body as failed.
  for (const std::uint64_t id : state.http->cancel_all()) app.state<shell::KeptBodies>().finish(id, false);
}

namespace {

Result<std::string> http_read(const json::Value& args, AppContext& app) {
  const auto chunk = QV_TRY(read_http_body(args, app));
  // Written out directly into one buffer: base64 needs no escaping, and a
  // chunk of megabytes is neither copied into a JSON value nor scanned again
  // to be dumped. The spare room lets a host wrap the answer in place.
  constexpr std::string_view head = "{\"chunk\":\"";
  const std::string_view tail = chunk.done ? "\",\"done\":true}" : "\",\"done\":false}";
  constexpr std::size_t kEnvelopeRoom = 16;
  std::string answer;
  // Base64 takes 4 characters per started 3 bytes, so 10 bytes give (10 + 2) / 3 * 4 = 16
  // characters.
  answer.reserve(head.size() + (chunk.bytes.size() + 2) / 3 * 4 + tail.size() + kEnvelopeRoom);
  answer += head;
  base64_encode_to(answer, chunk.bytes);
  answer += tail;
  return answer;
}

Result<std::string> http_cancel(const json::Value& args, AppContext& app) {
  const std::uint64_t id = QV_TRY(id_arg(args, "http.cancel"));
  cancel_http_transfer(id, app);
  // Operations without a result answer with the JSON text null.
  return std::string("null");
}

Result<std::string> notification_permission(const json::Value&, AppContext& app) {
  // The notifier's permission value is returned as JSON text.
  return json::dump(json::Value(services(app).notifier->permission()));
}

Result<std::string> notification_show(const json::Value& args, AppContext& app) {
  const std::string title = QV_TRY(text_arg(args, "notification.show", "title"));
  const std::string body = QV_TRY(optional_text_arg(args, "notification.show", "body", ""));
  QV_CHECK(services(app).notifier->show(title, body));
  return std::string("null");
}

Result<std::string> opener_open_url(const json::Value& args, AppContext& app) {
  const std::string url = QV_TRY(text_arg(args, "opener.open_url", "url"));
  QV_CHECK(services(app).opener->open_url(url));
  return std::string("null");
}

Result<std::string> opener_reveal(const json::Value& args, AppContext& app) {
  const std::string path = QV_TRY(text_arg(args, "opener.reveal", "path"));
  QV_CHECK(services(app).opener->reveal(path));
  return std::string("null");
}

}  // namespace

// These are the names the page calls. Each handler takes the JSON arguments and the app context
// and answers with JSON text or a failure text.
void register_desktop_host_facilities(shell::HostTable& table) {
  table.add("http.fetch", http_fetch);
  table.add("http.response", http_response);
  table.add("http.read", http_read);
  table.add("http.cancel", http_cancel);
  table.add("notification.permission", notification_permission);
  table.add("notification.show", notification_show);
  table.add("opener.open_url", opener_open_url);
  table.add("opener.reveal", opener_reveal);
}

}  // namespace quorvellin::desktop
