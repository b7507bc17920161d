#include "desktop/page_bridge.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "core/object_text.hpp"
#include "core/record.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/web_view.hpp"

namespace quorvellin::desktop {
namespace {

// Host facilities may wait on the network (a response's headers, the next
// piece of a body), so they run off the main thread.
constexpr std::size_t kHostThreads = 16;

// Settles the page's promise on the main thread, whatever thread answers.
void settle(JSCContext* context, WebKitScriptMessageReply* reply, Result<std::string> answer) {
  run_on_main_thread([context, reply, answer = std::move(answer)] {
    if (answer) {
      JSCValue* value = jsc_value_new_from_json(context, answer->c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

struct PageBridge::HostPool {
  asio::thread_pool pool{kHostThreads};
};

PageBridge::PageBridge(std::shared_ptr<shell::AppContext> app, WebKitWebView* view, shell::CommandTable commands,
                       shell::HostTable hosts)
    : app_(app),
      view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      dispatcher_(app, std::move(commands)),
      hosts_(std::move(hosts)),
      host_pool_(std::make_unique<HostPool>()) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "quorvellin", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::quorvellin", G_CALLBACK(on_message), this);
}

PageBridge::~PageBridge() {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  g_object_unref(view_);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // Only the embedded front end may call; a page that got here any other way
  // gets nothing run.
  if (!is_embedded_page(webkit_web_view_get_uri(bridge->view_))) {
    settle(context, reply, fail("calls are accepted only from the embedded front end"));
    return TRUE;
  }
  gchar* text = jsc_value_to_json(message, 0);
  std::string message_json = text ? text : "null";
  g_free(text);
  bridge->handle(std::move(message_json), context, reply);
  return TRUE;
}

void PageBridge::handle(std::string message_json, JSCContext* context, WebKitScriptMessageReply* reply) {
  constexpr std::string_view kNotMessage = "a bridge message is an object {cmd, args}";
  // The message is read as text, and a command gets its arguments as their
  // text, as the headless host hands them over: a save of the whole family is
  // tens of megabytes that need not become a tree and a copy of it.
  std::string name;
  std::string args_text;
  {
    auto message = json::ObjectText::read(std::move(message_json), kNotMessage);
    const auto cmd_text = message ? message->member("cmd") : std::nullopt;
    auto cmd = cmd_text ? json::parse(*cmd_text) : Result<json::Value>(fail(std::string(kNotMessage)));
    if (!cmd || !cmd->is_string()) {
      settle(context, reply, fail(std::string(kNotMessage)));
      return;
    }
    name = cmd->get<std::string>();
    std::string_view args = message->member("args").value_or("{}");
    if (args == "null") args = "{}";
    args_text = args;
  }
  const std::string not_object = "the arguments of " + name + " must be a JSON object";
  constexpr std::string_view host_prefix = "host.";
  if (name.starts_with(host_prefix)) {
    auto args = json::parse(args_text);
    if (!args || !args->is_object()) {
      settle(context, reply, fail(not_object));
      return;
    }
    asio::post(host_pool_->pool, [this, name = name.substr(host_prefix.size()), args = std::move(*args), context,
                                  reply] {
      settle(context, reply, shell::call_host_facility(hosts_, name, args, *app_));
    });
    return;
  }
  // The message was checked whole, so this fails only for a value that is not an object.
  auto args = json::ObjectText::read(std::move(args_text), not_object);
  if (!args) {
    settle(context, reply, fail(not_object));
    return;
  }
  dispatcher_.dispatch(std::move(name), std::move(*args),
                       [context, reply](Result<std::string> answer) { settle(context, reply, std::move(answer)); });
}

void PageBridge::emit(std::string_view event, std::string payload_json) {
  std::string script = "window.dispatchEvent(new CustomEvent(\"quorvellin:event\",{detail:{event:";
  json::append_string(script, event);
  script += ",payload:";
  script += payload_json.empty() ? std::string("null") : payload_json;
  script += "}}));";
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(view_));
  run_on_main_thread([view, script = std::move(script)] {
    if (is_embedded_page(webkit_web_view_get_uri(view))) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    g_object_unref(view);
  });
}

}  // namespace quorvellin::desktop
