#include "app/command_arguments.hpp"

#include "core/json_text.hpp"

namespace quorvellin::app {

Result<json::Value> read_command_arguments(std::string_view body) {
  if (body.empty()) return json::Value::object();
  // The same walk as the reader's, building nothing: its failures come first,
  // with the reader's texts.
  json::detail::TextReader check(body);
  const bool object = check.skip_ws() == '{';
  if (!check.skip_value()) return fail(check.error());
  if (check.skip_ws() >= 0) {
    check.fail_at_peek("trailing characters");
    return fail(check.error());
  }
  if (!object) return fail(std::string(kArgumentsNotObjectText));
  return json::parse(body);
}

}  // namespace quorvellin::app
