#pragma once
// The table every area registers its commands in. The dispatcher selects a
// handler by exact name, decodes arguments with the texts the front end
// expects, and runs synchronous commands at once and asynchronous ones on the
// worker pool.
//
// An area registers its commands in src/<area>/commands.cpp:
//
//   void register_vocabulary_commands(CommandTable& table) {
//     table.add("list_vocabulary_items", CommandMode::Async,
//               [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
//                 auto request = QV_TRY(args.get<VocabularyScopeRequest>("request"));
//                 ...
//                 return json::to_text(items);   // the answer's JSON text
//               });
//   }
//
// and adds one line to src/app/command_registry.cpp.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/object_text.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::shell {

struct AppContext;

// The JSON arguments object of one call: a parsed value, or the call's text
// (as the headless host receives it), whose members are read from the text
// only when asked for.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const json::Value& object) : command_(command), object_(&object) {}
  CommandArgs(std::string_view command, const json::ObjectText& text) : command_(command), text_(&text) {}

  std::string_view command() const { return command_; }

  // Decodes argument `key` as T. Failures:
  //   "invalid args `<key>` for command `<name>`: command <name> missing required key <key>"
  //   "invalid args `<key>` for command `<name>`: " + the record engine's reading text
  // Both forms answer the same texts: a member the text reader refuses is
  // read again as a parsed value, whose texts carry no position; only a
  // member too costly to parse keeps the text reader's own failure (without
  // its position).
  template <class T>
  Result<T> get(std::string_view key) const {
    const auto prefix = [&] { return fmt::format("invalid args `{}` for command `{}`: ", key, command_); };
    const auto missing = [&] {
      return fail(prefix() + fmt::format("command {} missing required key {}", command_, key));
    };
    if (text_ != nullptr) {
      const auto member = text_->member(key);
      if (!member) return missing();
      auto read = json::from_text<T>(*member);
      if (read) return std::move(read).value();
      const auto value = text_->member_value(*member);
      if (!value) return fail(prefix() + json::without_position(std::move(read).error()));
      return decode<T>(*value, prefix);
    }
    if (!object_->is_object()) return missing();
    const auto it = object_->find(key);
    if (it == object_->end()) return missing();
    return decode<T>(*it, prefix);
  }

 private:
  template <class T, class Prefix>
  static Result<T> decode(const json::Value& value, const Prefix& prefix) {
    auto decoded = json::from_value<T>(value);
    if (!decoded) return fail(prefix() + decoded.error());
    return std::move(decoded).value();
  }

  std::string_view command_;
  const json::Value* object_ = nullptr;
  const json::ObjectText* text_ = nullptr;
};

enum class CommandMode { Sync, Async };

// Answers the JSON text of the result ("null" when the command has none).
using CommandHandler = std::function<Result<std::string>(const CommandArgs&, AppContext&)>;

struct CommandEntry {
  CommandMode mode;
  CommandHandler handler;
};

class CommandTable {
 public:
  void add(std::string name, CommandMode mode, CommandHandler handler) {
    entries_.insert_or_assign(std::move(name), CommandEntry{mode, std::move(handler)});
  }
  const CommandEntry* find(std::string_view name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, CommandEntry, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

}  // namespace quorvellin::shell
