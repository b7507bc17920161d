/*
 * Checks an https endpoint for a newer release and downloads its package, verifying the package's
 * minisign signature. Updater::build validates the public key, endpoint and current version once.
 * check fetches the manifest into memory and reads it with read_manifest. It offers the update
 * only when the manifest names a package for this platform whose version ranks above the current
 * one in Semantic Versioning precedence. download streams the package into a held file and keeps
 * it only once it is flushed and verified; both transfers go through get, whose Sink collects text
 * up to a limit or writes to a descriptor.
 */
#include "platform/updater.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/minisign.hpp"
#include "core/record.hpp"
#include "core/rfc3339.hpp"

namespace quorvellin::platform {
namespace {

// ---- Semantic Versioning ------------------------------------------------------

struct Version {
  // Major, minor and patch; parse_version allows at most 19 digits each, which always fits in 64
  // bits.
  std::uint64_t core[3]{};
  // Views into the parsed text, so a Version must not outlive the string it came from.
  std::vector<std::string_view> pre;
};

bool is_numeric(std::string_view id) { return !id.empty() && id.find_first_not_of("0123456789") == id.npos; }

bool valid_identifier(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    // An empty identifier fails, so "1.0.0-" and "1.0.0-a..b" are refused.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always returns at least one part: "a.b" gives {"a","b"}, "" gives {""}, and "a." gives {"a",""}.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(by);
    parts.push_back(text.substr(0, at));
    if (at == text.npos) return parts;
    text = text.substr(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata after the first '+' is checked, then dropped; it takes no part in comparison.
  const auto plus = text.find('+');
  if (plus != text.npos) {
    for (const auto id : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  // The first '-' starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
  const auto dash = text.find('-');
  if (dash != text.npos) {
    v.pre = split(text.substr(dash + 1), '.');
    for (const auto id : v.pre) {
      if (!valid_identifier(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto part = core[i];
    // Requires exactly three digit-only parts with no leading zero except "0" itself: "1.2.3"
    // passes, while "1.02.3" and "1.2" fail.
    if (!is_numeric(part) || (part.size() > 1 && part[0] == '0') || part.size() > 19) return std::nullopt;
    v.core[i] = std::stoull(std::string(part));
  }
  return v;
}

// Numeric identifiers have no leading zeros, so a shorter one is smaller and equal lengths compare
// as text: "9" is less than "10". A numeric identifier ranks below an alphanumeric one, and two
// alphanumeric ones compare by bytes.
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool an = is_numeric(a), bn = is_numeric(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (an != bn) {
    return an ? -1 : 1;
  }
  return a < b ? -1 : (a == b ? 0 : 1);
}

// ---- transfers -------------------------------------------------------------------

struct Sink {
  std::string body;
  std::size_t limit = 0;
  // When set, the answer goes to this descriptor instead of body, counted in written against
  // file_limit.
  int fd = -1;
  std::uint64_t written = 0;
  std::uint64_t file_limit = 0;
  // Lets get tell its own refusals apart, since returning 0 makes curl end with a generic write
  // error.
  bool too_large = false;
  bool write_failed = false;
};

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->fd < 0) {
    if (sink->body.size() + n > sink->limit) {
      sink->too_large = true;
      return 0;
    }
    sink->body.append(data, n);
    return n;
  }
  if (sink->written + n > sink->file_limit) {
    sink->too_large = true;
    return 0;
  }
  // Handles short writes and retries on EINTR; a zero or failed write stops the transfer.
  for (std::size_t done = 0; done < n;) {
    const ssize_t put = ::write(sink->fd, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      sink->write_failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(put);
  }
  sink->written += n;
  return n;
}

// One GET; https only, redirects only to https. `timeout` 0 sets no overall
// bound (a stall still ends the transfer).
Status get(const std::string& url, const HttpRouting& routes, std::chrono::seconds timeout, Sink& sink,
           std::string_view what) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(fmt::format("{} failed: cannot start a transfer", what));
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
  if (timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // Ends a transfer slower than one byte per second for 60 seconds, which bounds a stall even when
  // timeout is 0.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, &curl_slist_free_all);
  // Ownership passes through curl_slist_append, which returns the head of the grown list.
  for (const auto& entry : routes.connect_to) connect_to.reset(curl_slist_append(connect_to.release(), entry.c_str()));
  if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (!routes.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, routes.ca_file.c_str());
    // Clearing CAPATH stops the system folder from adding roots beyond the given CA file.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode code = curl_easy_perform(c);
  if (sink.too_large) return fail(fmt::format("{} failed: the answer is too large", what));
  if (sink.write_failed) return fail(fmt::format("{} failed: cannot write the download", what));
  if (code != CURLE_OK) {
    return fail(fmt::format("{} failed: {}", what, *error ? error : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Only a final 200, after redirects, counts.
  if (status != 200) return fail(fmt::format("{} failed: the server answered HTTP {}", what, status));
  return {};
}

// Requires a parseable version, an RFC 3339 publishedAt and a packages object; notes may be
// missing or null. The publication time is checked but not kept.
Result<OfferedUpdate> read_manifest(std::string_view text) {
  const auto parsed = json::parse(text);
  if (!parsed) return fail(fmt::format("the update manifest is invalid: {}", parsed.error()));
  const json::Value& m = *parsed;
  if (!m.is_object()) return fail("the update manifest is invalid: not an object");
  const auto version = m.find("version");
  if (version == m.end() || !version->is_string() || !parse_version(version->get<std::string>())) {
    return fail("the update manifest is invalid: no version");
  }
  OfferedUpdate update{version->get<std::string>(), std::nullopt, {}, {}};
  if (const auto notes = m.find("notes"); notes != m.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the update manifest is invalid: notes are not text");
    update.notes = notes->get<std::string>();
  }
  const auto published = m.find("publishedAt");
  if (published == m.end() || !published->is_string() || !is_rfc3339_date_time(published->get<std::string>())) {
    return fail("the update manifest is invalid: no publication time");
  }
  const auto packages = m.find("packages");
  if (packages == m.end() || !packages->is_object()) return fail("the update manifest is invalid: no packages");
  const auto ours = packages->find(kUpdatePlatform);
  // check treats this empty url as no update.
  if (ours == packages->end()) return update;  // url stays empty: nothing for this platform
  const auto url = ours->find("url");
  const auto signature = ours->find("signature");
  if (!ours->is_object() || url == ours->end() || !url->is_string() || signature == ours->end() ||
      !signature->is_string()) {
    return fail("the update manifest is invalid: the package has no url or signature");
  }
  update.url = url->get<std::string>();
  // A non-https url fails here as an invalid manifest, before any download is tried.
  if (!update.url.starts_with("https://") || !is_absolute_url(update.url)) {
    return fail("the update manifest is invalid: the package url is not https");
  }
  const auto signature_text = base64_decode(signature->get<std::string>());
  if (!signature_text) return fail("the update manifest is invalid: the package signature is not base64");
  update.signature = *signature_text;
  return update;
}

}  // namespace

// Nothing when either side is not a version. Example: "1.0.0-alpha" < "1.0.0-alpha.1" (longer
// after an equal prefix) < "1.0.0-beta" < "1.0.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a);
  const auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (x->core[i] != y->core[i]) return x->core[i] < y->core[i] ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (x->pre.empty() != y->pre.empty()) return x->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    if (const int c = compare_identifiers(x->pre[i], y->pre[i])) return c;
  }
  if (x->pre.size() != y->pre.size()) return x->pre.size() < y->pre.size() ? -1 : 1;
  return 0;
}

bool is_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return false;
  char* host = nullptr;
  const bool ok = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK &&
                  curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  return ok;
}

Result<Updater> Updater::build(UpdaterSettings settings) {
  // The setting is base64 of a minisign public key file; the decoded text is kept for download to
  // verify against.
  const auto key_file = base64_decode(settings.public_key);
  if (!key_file || !parse_minisign_public_key(*key_file)) return fail("the update public key is not a minisign key");
  if (!settings.endpoint.starts_with("https://") || !is_absolute_url(settings.endpoint)) {
    return fail("the update endpoint is not an https URL");
  }
  if (!parse_version(settings.current_version)) return fail("the application version is not a version");
  return Updater(std::move(settings), *key_file);
}

Result<std::optional<OfferedUpdate>> Updater::check() const {
  Sink sink;
  sink.limit = kMaxManifestBytes;
  QV_CHECK(get(settings_.endpoint, settings_.routes, settings_.timeout, sink, "the update check"));
  auto update = QV_TRY(read_manifest(sink.body));
  // An empty optional compares as less than 0, so versions that cannot be compared offer nothing,
  // and so does an equal or older version.
  if (update.url.empty() || compare_versions(update.version, settings_.current_version) <= 0) {
    return std::optional<OfferedUpdate>{};
  }
  return std::optional<OfferedUpdate>{std::move(update)};
}

Result<HeldPath> Updater::download(const OfferedUpdate& update, const std::filesystem::path& folder,
                                   std::string_view file_prefix) const {
  // The file is held while it fills, so another copy's clean-up of leftovers leaves it alone.
  auto file = make_held_path(folder, file_prefix, false);
  if (!file) return fail(fmt::format("cannot create the update download: {}", file.error()));
  Sink sink;
  sink.fd = file->fd();
  sink.file_limit = kMaxPackageBytes;
  // Zero sets no overall bound, since a package may take long; only get's stall limit ends a slow
  // download.
  Status done = get(update.url, settings_.routes, std::chrono::seconds(0), sink, "the update download");
  if (done && ::fsync(file->fd()) != 0) done = fail("cannot write the update download");
  if (done) done = verify_minisign_file(public_key_text_, update.signature, file->path());
  if (!done) {
    std::error_code ignored;
    // The file is removed on any failure; the HeldPath still closes its descriptor when it goes
    // out of scope.
    std::filesystem::remove(file->path(), ignored);
    // Texts from get already begin with "the update" and pass through unchanged; others, from the
    // flush or the signature check, get the refusal prefix.
    if (done.error().starts_with("the update")) return fail(done.error());
    return fail("the update package was refused: " + done.error());
  }
  return file;
}

}  // namespace quorvellin::platform
