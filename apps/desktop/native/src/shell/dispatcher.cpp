/*
 * Routes each call by name through the command table and answers it through its reply. A
 * synchronous command runs on the calling thread. An asynchronous one is posted as a task to an
 * asio thread pool, and run_handler turns any exception into a failure. The destructor joins the
 * pool, so queued tasks finish before the table and context go away.
 */
#include "shell/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvellin::shell {

struct Dispatcher::Pool {
  explicit Pool(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

Dispatcher::Dispatcher(std::shared_ptr<AppContext> app, CommandTable table, std::size_t workers)
    : app_(std::move(app)), table_(std::move(table)) {
  // With 2 cores this gives 4 workers and with 16 cores it gives 16; if the core count is unknown
  // (reported as 0), it gives 4.
  if (workers == 0) workers = std::max<std::size_t>(4, std::thread::hardware_concurrency());
  pool_ = std::make_unique<Pool>(workers);
}

Dispatcher::~Dispatcher() { pool_->pool.join(); }

Result<std::string> run_handler(const CommandHandler& handler, std::string_view name, const Arguments& args,
                                AppContext& app) {
  try {
    return std::visit([&](const auto& form) { return handler(CommandArgs(name, form), app); }, args);
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("command failed");
  }
}

void Dispatcher::dispatch(std::string name, Arguments args, Reply reply) {
  const CommandEntry* entry = table_.find(name);
  if (entry == nullptr) {
    reply(fail("Command " + name + " not found"));
    return;
  }
  // The arguments are let go before the reply, so a host that answers can
  // count on their memory being free.
  if (entry->mode == CommandMode::Sync) {
    auto result = run_handler(entry->handler, name, args, *app_);
    args = Arguments();
    reply(std::move(result));
    return;
  }
  asio::post(pool_->pool,
             [this, entry, name = std::move(name), args = std::move(args), reply = std::move(reply)]() mutable {
               auto result = run_handler(entry->handler, name, args, *app_);
               args = Arguments();
               reply(std::move(result));
             });
}

}  // namespace quorvellin::shell
