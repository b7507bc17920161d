/*
 * Lists the adapters' addresses with getifaddrs and picks the one a phone on the home network is
 * most likely to reach. Each private IPv4 address gets a base score from its range, then a bonus
 * or penalty from its lower-cased adapter name. find_lan_address keeps the highest score and
 * formats it as dotted text.
 */
#include "platform/network_adapters.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace quorvellin::platform {
namespace {

// The adapter names Windows shows, and the Linux kernel's own names.
constexpr std::array<std::string_view, 6> kBonusWords = {"wlan", "wi-fi", "wifi", "ethernet", "以太网", "无线"};
// The penalty words are matched anywhere in the lower-cased name, while the prefix lists below are
// matched only at its start, so "tun0" is penalised but "mytun" is not.
constexpr std::array<std::string_view, 9> kPenaltyWords = {"virtual", "vethernet", "wsl",      "hyper-v",  "vpn",
                                                           "mihomo",  "tailscale", "zerotier", "docker"};
constexpr std::array<std::string_view, 3> kBonusPrefixes = {"wl", "en", "eth"};
constexpr std::array<std::string_view, 11> kPenaltyPrefixes = {"veth", "virbr", "br-", "docker", "vboxnet", "vmnet",
                                                               "tun",  "tap",   "wg",  "zt",     "tailscale"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != name.npos; });
}
template <std::size_t N>
bool starts_with_any(std::string_view name, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.starts_with(w); });
}

std::optional<std::int32_t> range_score(std::uint32_t address) {
  const std::uint32_t a = address >> 24;
  const std::uint32_t b = (address >> 16) & 0xff;
  if (a == 192 && b == 168) return 300;
  if (a == 10) return 200;
  if (a == 172 && b >= 16 && b <= 31) return 100;
  return std::nullopt;
}

}  // namespace

std::string dotted_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

std::optional<RankedCandidate> lan_address_rank(const InterfaceAddress& address) {
  if (!address.ipv4) return std::nullopt;
  const std::uint32_t ip = *address.ipv4;
  // Unspecified, loopback and link-local fall outside the private ranges.
  const auto base = range_score(ip);
  if (!base) return std::nullopt;
  const std::string name = ascii_lower(address.name);
  std::int32_t score = *base;
  if (contains_any(name, kBonusWords) || starts_with_any(name, kBonusPrefixes)) score += 1000;
  // The penalty outweighs any bonus and range together, but a negative score still ranks, so a
  // virtual adapter's address is chosen when no other address qualifies.
  if (contains_any(name, kPenaltyWords) || starts_with_any(name, kPenaltyPrefixes)) score -= 2000;
  return RankedCandidate{ip, score};
}

Result<std::string> find_lan_address(const std::vector<InterfaceAddress>& addresses) {
  std::optional<RankedCandidate> best;
  for (const auto& address : addresses) {
    const auto candidate = lan_address_rank(address);
    if (candidate && (!best || candidate->score >= best->score)) best = candidate;
  }
  if (!best) return fail(kNoLanAddressText);
  return dotted_ipv4(best->ipv4);
}

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(fmt::format("无法列出网络适配器：{}", std::strerror(errno)));
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Entries without an address are skipped, and families other than IPv4 and IPv6 are dropped
    // below.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      addresses.push_back({entry->ifa_name, ntohl(in->sin_addr.s_addr)});
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      // IPv6 entries are listed without a value, and lan_address_rank turns them away.
      addresses.push_back({entry->ifa_name, std::nullopt});
    }
  }
  ::freeifaddrs(list);
  return addresses;
}

Result<std::string> find_lan_address() { return find_lan_address(QV_TRY(list_interface_addresses())); }

}  // namespace quorvellin::platform
