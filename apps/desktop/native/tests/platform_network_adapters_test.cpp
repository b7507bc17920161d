// Choosing the address for the phone's link from a listed set of adapters.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "platform/network_adapters.hpp"

namespace quorvellin::platform {
namespace {

// Builds an IPv4 entry from dotted text; inet_pton yields network byte order and ntohl turns it
// into a host-order number, and text it cannot parse fails the test, naming that text.
InterfaceAddress v4(std::string name, const char* dotted) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &address), 1) << dotted;
  return {std::move(name), ntohl(address.s_addr)};
}
// An entry with no IPv4 number stands for an IPv6-only adapter; both tests expect it to get no
// rank.
InterfaceAddress v6(std::string name) { return {std::move(name), std::nullopt}; }

TEST(LanAddressRank, ScoresRangesAndNames) {
  const struct {
    InterfaceAddress address;
    std::optional<int> score;
  } cases[] = {
      {v4("WLAN", "192.168.1.20"), 1300},
      {v4("以太网", "10.0.0.8"), 1200},
      {v4("本地连接", "192.168.56.1"), 300},
      {v4("vEthernet (WSL)", "172.20.16.1"), -900},
      {v4("Office VPN", "10.8.0.2"), -1800},
      {v4("WiFi-Home", "192.168.0.2"), 1300},
      {v4("Home Wi-Fi 2", "192.168.0.2"), 1300},
      {v4("无线网络连接", "192.168.0.2"), 1300},
      {v4("Docker-Net", "172.16.0.1"), -1900},
      {v4("x", "172.31.255.254"), 100},
      {v4("x", "172.15.0.1"), std::nullopt},
      {v4("x", "172.32.0.1"), std::nullopt},
      {v4("x", "8.8.8.8"), std::nullopt},
      {v4("WLAN", "127.0.0.1"), std::nullopt},
      {v4("WLAN", "169.254.3.4"), std::nullopt},
      {v4("WLAN", "0.0.0.0"), std::nullopt},
      {v6("WLAN"), std::nullopt},
      // Linux names: physical prefixes gain, virtual ones lose, each once.
      {v4("wlan0", "192.168.50.2"), 1300},
      {v4("wlp3s0", "192.168.50.2"), 1300},
      {v4("enp0s31f6", "10.1.1.1"), 1200},
      {v4("eth0", "10.1.1.1"), 1200},
      {v4("docker0", "172.17.0.1"), -1900},
      {v4("br-5f2a", "172.18.0.1"), -1900},
      {v4("veth12ab", "10.1.1.1"), -1800},
      {v4("virbr0", "192.168.122.1"), -1700},
      {v4("tun0", "10.8.0.2"), -1800},
      {v4("tailscale0", "100.64.0.1"), std::nullopt},
      {v4("wg0", "10.9.0.1"), -1800},
      {v4("zt7nnig26", "10.147.17.1"), -1800},
      {v4("vboxnet0", "192.168.56.1"), -1700},
      {v4("vmnet8", "192.168.200.1"), -1700},
      {v4("tap0", "10.0.0.5"), -1800},
  };
  // Checks presence with ASSERT before reading the score, so a row ranked when it should not be
  // (or the reverse) stops the test before the optional is dereferenced; the name identifies the
  // row.
  for (const auto& c : cases) {
    const auto ranked = lan_address_rank(c.address);
    ASSERT_EQ(ranked.has_value(), c.score.has_value()) << c.address.name;
    if (ranked) {
      EXPECT_EQ(ranked->score, *c.score) << c.address.name;
    }
  }
}

// The highest score wins, so WLAN's 1300 beats 以太网's 1200 and 300; of two equal WLAN scores, the
// later entry is returned.
TEST(FindLanAddress, PicksTheBestAndTheLastOfEqualScores) {
  EXPECT_EQ(find_lan_address({v4("以太网", "10.0.0.8"), v4("WLAN", "192.168.1.20"), v4("x", "192.168.56.1")}),
            "192.168.1.20");
  EXPECT_EQ(find_lan_address({v4("WLAN", "192.168.1.20"), v4("WLAN 2", "192.168.1.21")}), "192.168.1.21");
  // The VPN address is picked despite its -1800 because the IPv6 and public entries have no rank
  // at all.
  EXPECT_EQ(find_lan_address({v4("Office VPN", "10.8.0.2"), v6("WLAN"), v4("WLAN", "8.8.8.8")}), "10.8.0.2");
  EXPECT_EQ(find_lan_address({v4("docker0", "172.17.0.1"), v4("wlan0", "192.168.50.2"), v4("lo", "127.0.0.1")}),
            "192.168.50.2");
  // With nothing rankable the result is an error whose text is kNoLanAddressText.
  const auto none = find_lan_address({v4("lo", "127.0.0.1"), v4("x", "169.254.1.1"), v6("WLAN"), v4("x", "1.2.3.4")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoLanAddressText);
}

}  // namespace
}  // namespace quorvellin::platform
