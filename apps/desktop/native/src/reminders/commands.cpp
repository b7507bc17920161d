// sync_scheduled_reminders: checks the front end's list, then merges it into
// the process's one registry, whose timers deliver through a notifier of
// their own and the shell's event channel.
#include "reminders/commands.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/notifications.hpp"
#include "reminders/scheduler.hpp"
#include "reminders/sync.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

namespace quorvellin::reminders {
namespace {

// Process state holding one notifier, created on first use and shared by every later sync.
struct ReminderNotifier {
  std::once_flag once;
  std::shared_ptr<platform::Notifier> notifier;
};

// The notify lambda captures the shared_ptr, so each channel copy the registry keeps holds the
// notifier alive. Emit is the app's own event callback.
ReminderChannel channel_of(shell::AppContext& app) {
  auto& state = app.state<ReminderNotifier>();
  // call_once makes concurrent first calls create only one notifier.
  std::call_once(state.once, [&] {
    state.notifier =
        platform::Notifier::create(app.validation_mode, std::getenv(platform::kValidationNotificationLogVariable));
  });
  return {[notifier = state.notifier](std::string_view title, std::string_view body, bool sound) {
            return notifier->show(title, body, sound);
          },
          app.emit_event};
}

}  // namespace

void register_reminders_commands(shell::CommandTable& table) {
  table.add("sync_scheduled_reminders", shell::CommandMode::Sync,
            [](const shell::CommandArgs& args, shell::AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<SyncScheduledRemindersRequest>("request"));
              // The count is checked first, and items only when enabled. A disabled request with
              // bad items still reaches sync and empties the registry.
              QV_CHECK(check_reminder_count(request));
              if (request.enabled) QV_CHECK(check_reminder_items(request.reminders));
              auto& scheduler = app.state<ReminderScheduler>();
              return json::to_text(
                  QV_TRY(scheduler.sync(request.enabled, request.reminders, channel_of(app))));
            });
}

}  // namespace quorvellin::reminders
