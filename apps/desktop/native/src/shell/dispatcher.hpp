#pragma once
// Routes one command call by name to its handler and answers it exactly once.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/object_text.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

namespace quorvellin::shell {

// Receives the answer's JSON text or the failure text. May be called on a
// worker thread.
using Reply = std::function<void(Result<std::string>)>;

// A call's arguments object: parsed, or its checked text (read member by
// member; see CommandArgs).
using Arguments = std::variant<json::Value, json::ObjectText>;

class Dispatcher {
 public:
  // `workers` = 0 picks one per core (at least four).
  Dispatcher(std::shared_ptr<AppContext> app, CommandTable table, std::size_t workers = 0);
  // Takes no further tasks and waits for the running ones.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Called on the main thread. An unknown name answers
  // "Command <name> not found" at once; a synchronous command runs to its
  // answer before this returns; an asynchronous one runs as a task on the
  // worker pool (arguments decoded there) and this returns at once.
  void dispatch(std::string name, Arguments args, Reply reply);

  AppContext& app() { return *app_; }

 private:
  struct Pool;
  std::shared_ptr<AppContext> app_;
  CommandTable table_;
  std::unique_ptr<Pool> pool_;
};

// Runs a handler, turning an escaping exception into its text.
Result<std::string> run_handler(const CommandHandler& handler, std::string_view name, const Arguments& args,
                                AppContext& app);

}  // namespace quorvellin::shell
