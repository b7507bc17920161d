/*
 * Builds a notification-area indicator whose GTK menu holds one item per TrayItem; choosing an
 * item passes that item's id to the spec's on_item. Tray::create constructs the indicator and runs
 * build, returning it only when every widget was made. The destructor releases the indicator and
 * menu it holds.
 */
#include "platform/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace quorvellin::platform {
namespace {

class IndicatorTray final : public Tray {
 public:
  explicit IndicatorTray(TraySpec spec) : spec_(std::move(spec)) {}
  ~IndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) gtk_widget_destroy(menu_);
  }

  Status build() {
    menu_ = gtk_menu_new();
    if (menu_ == nullptr) return fail("cannot create the tray menu");
    // Sinks the floating reference so the tray owns the menu, matching the destroy in the
    // destructor.
    g_object_ref_sink(menu_);
    for (const auto& item : spec_.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      if (entry == nullptr) return fail("cannot create the tray menu item " + item.id);
      // Each item carries its own copy of its id, freed with the widget, so the handler needs only
      // the tray pointer as data.
      g_object_set_data_full(G_OBJECT(entry), "quorvellin-item-id", g_strdup(item.id.c_str()), g_free);
      // A captureless lambda converts to a plain function pointer for GLib; it reaches the tray
      // through data.
      g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                         const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "quorvellin-item-id"));
                         static_cast<IndicatorTray*>(data)->spec_.on_item(id ? id : "");
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    gtk_widget_show_all(menu_);
    // No default window icon is built in, so the icon carries no image.
    indicator_ = app_indicator_new(spec_.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return fail("cannot create the tray icon");
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  TraySpec spec_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(TraySpec spec) {
  auto tray = std::make_unique<IndicatorTray>(std::move(spec));
  // On failure the unique_ptr destroys the partly built tray, and its destructor frees whatever
  // menu or indicator already exists.
  QV_CHECK(tray->build());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace quorvellin::platform
