#pragma once
// The shell's state that command handlers receive. Lives as long as the process.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::shell {

struct AppContext {
  // The resolved application data directory (the validation directory in
  // validation mode).
  std::filesystem::path data_dir;
  bool validation_mode = false;
  // Open from the end of the setup hook; every database-backed command uses it.
  std::shared_ptr<db::Pool> database;
  // Pushes one native event to the page (window bridge or headless event stream).
  std::function<void(std::string_view event, std::string payload_json)> emit_event;
};

}  // namespace quorvellin::shell
