#pragma once
// Moves the calling thread (and every process and thread it starts later)
// into a network namespace of its own with a Wi-Fi-like veth `wlan0`
// (192.168.50.2) and a container bridge `docker0` (172.17.0.1), so servers
// meant for the home network can be tested without a packet leaving the
// machine. Needs root (CAP_SYS_ADMIN); callers skip when it answers false.
#include <sched.h>

#include <cstdlib>
#include <string>

namespace quorvellin::testing {

inline bool enter_lan_namespace(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = "cannot create a network namespace (run as root)";
    return false;
  }
  const char* script =
      "ip link set lo up && ip link add wlan0 type veth peer name wlan0-peer && "
      "ip addr add 192.168.50.2/24 dev wlan0 && ip link set wlan0-peer up && ip link set wlan0 up && "
      "ip link add docker0 type bridge && ip addr add 172.17.0.1/16 dev docker0 && ip link set docker0 up";
  if (std::system(script) != 0) {
    why = "cannot configure the namespace's links (iproute2 missing?)";
    return false;
  }
  return true;
}

}  // namespace quorvellin::testing
