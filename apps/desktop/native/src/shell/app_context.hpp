#pragma once
// The shell's state that command handlers receive. Lives as long as the process.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::shell {

// Whether closing the window hides it to the tray. Created before any window.
struct TrayExitState {
  // True without the validation variable; fixed for the life of the process.
  bool hide_to_tray = true;
  // Set once by the tray's quit item; never reset.
  std::atomic<bool> quit_requested{false};
};

// Shared state keyed by type: each value is created empty on first use and
// never replaced (the reminder scheduler, the phone-upload session manager).
class ManagedState {
 public:
  template <class T>
  T& get() {
    std::lock_guard lock(mutex_);
    auto& slot = values_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

struct AppContext {
  // The resolved application data directory (the validation directory in
  // validation mode).
  std::filesystem::path data_dir;
  bool validation_mode = false;
  // Open from the end of the setup hook; every database-backed command uses it.
  std::shared_ptr<db::Pool> database;
  // Highest migration recorded in the ledger after start-up.
  std::int64_t latest_migration = 0;
  // Pushes one native event to the page (window bridge or headless event stream).
  std::function<void(std::string_view event, std::string payload_json)> emit_event;
  std::shared_ptr<TrayExitState> tray_exit = std::make_shared<TrayExitState>();
  std::shared_ptr<ManagedState> managed = std::make_shared<ManagedState>();

  template <class T>
  T& state() {
    return managed->get<T>();
  }
};

}  // namespace quorvellin::shell
