#pragma once
// Facilities of the host that are not commands, reached as "host.NAME" from
// the page (see docs/host-bridge.md). The table type lives in the kernel so
// both hosts can run it; which facilities it holds is the program's choice.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"
#include "shell/app_context.hpp"

namespace quorvellin::shell {

// Answers the JSON text of the result, or a failure text. Runs on the host's
// request thread, so a facility guards its own shared state.
using HostHandler = std::function<Result<std::string>(const json::Value& args, AppContext& app)>;

class HostTable {
 public:
  void add(std::string name, HostHandler handler) { entries_.insert_or_assign(std::move(name), std::move(handler)); }
  const HostHandler* find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, HostHandler, std::less<>> entries_;
};

// Runs one facility; an unknown name answers "Host facility <name> not found".
Result<std::string> call_host_facility(const HostTable& table, std::string_view name, const json::Value& args,
                                       AppContext& app);

}  // namespace quorvellin::shell
