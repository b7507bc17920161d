#include "platform/http_allow_list.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "shell/configuration.hpp"

namespace quorvellin::platform {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every '%' needs two hex digits after it, so "%4" at the end or "%zz" fails. Decoded bytes are
// not judged here; host_to_ascii refuses what they spell.
Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) {
      return fail("invalid percent-encoding");
    }
    out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
    i += 2;
  }
  return out;
}

struct IdnaDeleter {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 as browsers apply it to host names (lower-casing, width folding,
// punycode), with the STD3 rules, so only letters, digits and hyphens remain.
Result<std::string> host_to_ascii(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(
      UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status)) return fail("host name conversion is unavailable");
  // A result of 512 bytes or more is refused by the length check below rather than cut short.
  char out[512];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out,
                                                sizeof out, &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length >= static_cast<int32_t>(sizeof out)) {
    return fail("invalid host name");
  }
  std::string ascii(out, static_cast<std::size_t>(length));
  // A second pass over the output: only lower-case letters, digits, hyphens and dots pass,
  // whatever the conversion let through.
  for (const char c : ascii) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return fail("invalid host name");
  }
  return ascii;
}

// Bytes of 0x80 and above become %XX with upper-case hex, so byte 0xC3 becomes "%C3". ASCII bytes,
// '%' and existing escapes included, pass unchanged.
std::string encode_non_ascii(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

std::string ParsedUrl::text() const {
  std::string out = scheme + "://" + host;
  if (port != 0) out += fmt::format(":{}", port);
  out += path_and_query.empty() || path_and_query.front() == '?' ? "/" + path_and_query : path_and_query;
  return out;
}

Result<ParsedUrl> parse_url(std::string_view url) {
  const auto invalid = [&](std::string_view why) { return fail(fmt::format("invalid URL ({}): {}", why, url)); };
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Byte values up to 0x20 cover space, tab and line breaks. Bytes of 0x80 and above pass here.
    if (byte <= 0x20 || byte == 0x7f) return invalid("white space or control character");
    if (c == '\\') return invalid("backslash");
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return invalid("no scheme");
  ParsedUrl parsed;
  for (const char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return invalid("bad scheme");
    parsed.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (parsed.scheme != "http" && parsed.scheme != "https") return invalid("scheme other than http or https");
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return invalid("no authority");
  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return invalid("user information");
  if (authority.find('[') != std::string_view::npos) return invalid("IPv6 literal");

  std::string_view host = authority;
  // Since '[' is refused, the last colon separates the port; any earlier colon stays in the host
  // for the host checks below.
  const std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    const std::string_view digits = authority.substr(port_colon + 1);
    if (!digits.empty()) {
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return invalid("bad port");
      }
      std::string_view trimmed = digits;
      while (trimmed.size() > 1 && trimmed.front() == '0') trimmed.remove_prefix(1);
      int port = 0;
      if (trimmed.size() > 5 || std::from_chars(trimmed.begin(), trimmed.end(), port).ec != std::errc() ||
          port > 65535) {
        return invalid("bad port");
      }
      parsed.port = port == default_port(parsed.scheme) ? 0 : port;
    }
  }
  if (host.empty()) return invalid("empty host");
  const auto decoded = percent_decode(host);
  if (!decoded) return invalid(decoded.error());
  auto ascii = host_to_ascii(*decoded);
  if (!ascii) return invalid(ascii.error());
  // The conversion can let a leading or trailing dot through, so a host such as "a.example.org."
  // is refused here.
  if (ascii->empty() || ascii->back() == '.' || ascii->front() == '.') return invalid("invalid host name");
  parsed.host = std::move(*ascii);

  const std::size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  parsed.path_and_query = encode_non_ascii(tail);
  return parsed;
}

HttpAllowList HttpAllowList::standard(bool validation_mode, std::string_view validation_origins) {
  HttpAllowList list;
  list.add_host(std::string(shell::kAiServiceHost));
  list.add_host("dashscope.aliyuncs.com");
  list.add_host("open.bigmodel.cn");
  list.add_host("ilinkai.weixin.qq.com");
  list.add_subdomains_of("weixin.qq.com");
  list.add_host("github.com");
  list.add_host("raw.githubusercontent.com");
  if (!validation_mode) return list;

  std::size_t start = 0;
  while (start < validation_origins.size()) {
    const std::size_t end = validation_origins.find_first_of(", \t\n", start);
    std::string_view entry = validation_origins.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? validation_origins.size() : end + 1;
    if (entry.ends_with('/')) entry.remove_suffix(1);
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!entry.starts_with(prefix)) continue;
    const std::string_view digits = entry.substr(prefix.size());
    int port = 0;
    const auto [end_ptr, ec] = std::from_chars(digits.begin(), digits.end(), port);
    if (ec == std::errc() && end_ptr == digits.end() && !digits.starts_with('0') && port > 0 && port <= 65535) {
      list.add_loopback_port(port);
    }
  }
  return list;
}

Result<std::string> HttpAllowList::admit(std::string_view url) const {
  const ParsedUrl parsed = QV_TRY(parse_url(url));
  const auto refused = [&] { return fail(fmt::format("URL not allowed by the HTTP bridge: {}", url)); };
  if (parsed.scheme == "http") {
    const bool loopback = parsed.host == "127.0.0.1" && parsed.port != 0 &&
                          std::find(loopback_ports_.begin(), loopback_ports_.end(), parsed.port) !=
                              loopback_ports_.end();
    if (!loopback) return refused();
    return parsed.text();
  }
  // Any explicit port other than 443 is refused; ":443" was already folded to 0 and passes.
  if (parsed.port != 0) return refused();
  const bool exact = std::find(hosts_.begin(), hosts_.end(), parsed.host) != hosts_.end();
  // The host must end with the domain and have a dot just before it, plus at least one more
  // character. For "example.org", "a.example.org" matches, but "example.org" and "badexample.org"
  // do not.
  const bool below = std::any_of(domains_.begin(), domains_.end(), [&](const std::string& domain) {
    return parsed.host.size() > domain.size() + 1 && parsed.host.ends_with(domain) &&
           parsed.host[parsed.host.size() - domain.size() - 1] == '.';
  });
  if (!exact && !below) return refused();
  return parsed.text();
}

}  // namespace quorvellin::platform
