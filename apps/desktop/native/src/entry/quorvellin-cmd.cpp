// The command tool: quorvellin-cmd NAME [ARGS-JSON | -], or --list.
// Runs the setup hook, then one command through the dispatcher. The answer's
// JSON goes to stdout (exit 0), a failure text to stderr (exit 1); a start-up
// failure exits 101. --list prints the command names, one per line, without
// touching the data directory.
#include <cstdio>
#include <future>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "app/command_registry.hpp"
#include "app/startup.hpp"
#include "shell/dispatcher.hpp"

namespace {

constexpr int kUsageExit = 2;

int fail_call(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvellin;
  // --list ignores whatever follows it.
  if (argc >= 2 && std::string_view(argv[1]) == "--list") {
    const auto table = app::build_command_table();
    for (const auto& [command, entry] : table.entries()) {
      std::fwrite(command.data(), 1, command.size(), stdout);
      std::fputc('\n', stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quorvellin-cmd NAME [ARGS-JSON | -]\n       quorvellin-cmd --list\n");
    return kUsageExit;
  }
  const std::string name = argv[1];
  std::string args_text = argc == 3 ? argv[2] : "{}";
  if (args_text == "-") {
    args_text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto args = json::parse(args_text);
  if (!args) return fail_call("invalid arguments JSON: " + args.error());
  if (!args->is_object()) return fail_call("the arguments must be a JSON object");

  auto context = app::build_application_context();
  if (!context) return app::report_startup_failure(context.error());
  auto state = app::assemble_app_context();
  auto setup = app::setup_application(*state);
  if (!setup) return app::report_startup_failure(setup.error());
  state->emit_event = [](std::string_view, std::string) {};  // no page to receive events

  std::promise<Result<std::string>> answer;
  auto answered = answer.get_future();
  {
    shell::Dispatcher dispatcher(state, app::build_command_table());
    dispatcher.dispatch(name, std::move(*args),
                        [&answer](Result<std::string> result) { answer.set_value(std::move(result)); });
    answered.wait();
  }
  const auto result = answered.get();
  if (!result) return fail_call(result.error());
  std::fwrite(result->data(), 1, result->size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
