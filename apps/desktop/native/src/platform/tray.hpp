#pragma once
// The notification-area icon and its menu (AppIndicator). The menu is
// exported over D-Bus; AppIndicator has no tooltips, so the tooltip text is
// the indicator's title.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::platform {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayItem> items;
  // Called on the main thread with the id of the chosen item.
  std::function<void(std::string_view item_id)> on_item;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Must run on the GTK main thread after GTK is initialised.
  static Result<std::unique_ptr<Tray>> create(TraySpec spec);
};

}  // namespace quorvellin::platform
