#pragma once
// The machine's network adapters and the choice of the address a phone on
// the same home network can reach: private IPv4 ranges first, physical
// Wi-Fi and Ethernet adapters over virtual, VPN and container ones.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::platform {

// One unicast address of one adapter, as the system lists it.
struct InterfaceAddress {
  std::string name;
  // The IPv4 address in host byte order; nothing for IPv6.
  std::optional<std::uint32_t> ipv4;
};

struct RankedCandidate {
  std::uint32_t ipv4 = 0;
  std::int32_t score = 0;
};

inline constexpr const char* kNoLanAddressText =
    "未找到可供手机访问的本机局域网地址，请确认电脑已连接 Wi-Fi 或有线网络";

// Every IPv4 and IPv6 address of every adapter, up or down, in the system's
// order. Fails with the system's text.
Result<std::vector<InterfaceAddress>> list_interface_addresses();

// Nothing for IPv6, unspecified, loopback, link-local and public addresses.
std::optional<RankedCandidate> lan_address_rank(const InterfaceAddress& address);

// The best candidate (a later one wins a tie) as dotted text, or
// kNoLanAddressText.
Result<std::string> find_lan_address(const std::vector<InterfaceAddress>& addresses);
Result<std::string> find_lan_address();

std::string dotted_ipv4(std::uint32_t address);

}  // namespace quorvellin::platform
