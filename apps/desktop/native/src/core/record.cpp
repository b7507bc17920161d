#include "core/record.hpp"

namespace quorvellin::json {

Result<Value> parse(std::string_view text) {
  detail::TextReader reader(text);
  Value value;
  if (!reader.read_value(value)) return fail(reader.error());
  if (reader.skip_ws() >= 0) {
    reader.fail_at_peek("trailing characters");
    return fail(reader.error());
  }
  return value;
}

std::string dump(const Value& value) {
  std::string out;
  detail::write_value(out, value, 0, 0);
  return out;
}

std::string dump_pretty(const Value& value) {
  std::string out;
  detail::write_value(out, value, 2, 0);
  return out;
}

void append_string(std::string& out, std::string_view text) { detail::append_json_string(out, text); }

}  // namespace quorvellin::json
