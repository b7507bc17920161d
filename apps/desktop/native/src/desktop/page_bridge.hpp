#pragma once
// The command bridge inside the window: the page posts {cmd, args} to the
// script message handler "quorvellin" and its promise settles with the
// answer or the failure text. Native events reach the page as the DOM event
// "quorvellin:event" with {event, payload}.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host_table.hpp"

namespace quorvellin::desktop {

class PageBridge {
 public:
  // `view` must outlive the bridge's use; the bridge holds a reference.
  PageBridge(std::shared_ptr<shell::AppContext> app, WebKitWebView* view, shell::CommandTable commands,
             shell::HostTable hosts);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Sends one native event to the page; callable from any thread.
  void emit(std::string_view event, std::string payload_json);

 private:
  struct HostPool;
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(std::string message_json, JSCContext* context, WebKitScriptMessageReply* reply);

  std::shared_ptr<shell::AppContext> app_;
  WebKitWebView* view_;
  shell::Dispatcher dispatcher_;
  shell::HostTable hosts_;
  std::unique_ptr<HostPool> host_pool_;
};

}  // namespace quorvellin::desktop
