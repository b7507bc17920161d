#include "core/object_text.hpp"

#include <algorithm>

#include "core/json_text.hpp"

namespace quorvellin::json {
namespace {

// The walks below run over text that read() has checked whole, so they only
// find the ends of things and never meet a malformed value.

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// Just past the string whose opening quote is at `i`.
std::size_t string_end(std::string_view t, std::size_t i) {
  std::size_t from = i + 1;
  while (true) {
    const std::size_t quote = t.find('"', from);
    std::size_t slashes = 0;
    while (t[quote - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

// Just past the value that starts at `i`; counts the values it holds
// (itself included) into `values`.
std::size_t value_end(std::string_view t, std::size_t i, std::size_t& values) {
  ++values;
  const char first = t[i];
  if (first == '"') return string_end(t, i);
  if (first != '{' && first != '[') {
    while (i < t.size() && t[i] != ',' && t[i] != ']' && t[i] != '}' && !is_ws(t[i])) ++i;
    return i;
  }
  int depth = 0;
  while (true) {
    const char c = t[i];
    if (c == '"') {
      i = string_end(t, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    } else if (c == ',') {
      ++values;
    }
    ++i;
  }
}

// A parsed value costs about this much for each value it holds (node,
// container and allocator overhead), beyond the bytes of its texts.
constexpr std::size_t kParsedBytesPerValue = 96;
// What parsing may cost: twice the object's text, and never less than this.
constexpr std::size_t kParseAllowanceFloor = 4 << 20;

}  // namespace

Result<ObjectText> ObjectText::read(std::string text, std::string_view not_object) {
  if (text.empty()) return ObjectText("{}", {});
  // The reader's own walk, building nothing: its failures come first, with
  // its texts. An object's members are walked as skip_value walks them, each
  // value's place noted on the way.
  detail::TextReader check(text);
  const auto trailing = [&]() -> Status {
    if (check.skip_ws() < 0) return {};
    check.fail_at_peek("trailing characters");
    return fail(check.error());
  };
  if (check.skip_ws() != '{') {
    if (!check.skip_value()) return fail(check.error());
    QV_CHECK(trailing());
    return fail(std::string(not_object));
  }
  (void)check.enter();
  check.eat();
  std::vector<Place> places;
  bool first = true;
  int more;
  std::string scratch;
  while ((more = check.object_has_key(first)) == 1) {
    std::string_view name;
    if (!check.read_string(name, scratch) || !check.object_colon()) return fail(check.error());
    (void)check.skip_ws();
    const std::size_t begin = check.index();
    if (!check.skip_value()) return fail(check.error());
    places.push_back({std::string(name), begin, check.index()});
  }
  if (more < 0) return fail(check.error());
  check.eat();
  check.leave();
  QV_CHECK(trailing());
  return ObjectText(std::move(text), std::move(places));
}

std::optional<std::string_view> ObjectText::member(std::string_view key) const {
  for (auto it = places_.rbegin(); it != places_.rend(); ++it) {
    if (it->name == key) return std::string_view(text_).substr(it->begin, it->end - it->begin);
  }
  return std::nullopt;
}

std::optional<Value> ObjectText::member_value(std::string_view member_text) const {
  std::size_t values = 0;
  (void)value_end(member_text, skip_ws(member_text, 0), values);
  const std::size_t allowance = std::max(2 * text_.size(), kParseAllowanceFloor);
  if (values > allowance / kParsedBytesPerValue) return std::nullopt;
  return parse(member_text).value();
}

std::string without_position(std::string text) {
  constexpr std::string_view kAt = " at line ";
  const std::size_t at = text.rfind(kAt);
  if (at == std::string::npos) return text;
  const std::string_view tail = std::string_view(text).substr(at + kAt.size());
  const std::size_t column = tail.find(" column ");
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (column == std::string_view::npos || !digits(tail.substr(0, column)) ||
      !digits(tail.substr(column + 8))) {
    return text;
  }
  text.resize(at);
  return text;
}

}  // namespace quorvellin::json
