#pragma once
// A JSON object kept as its text: checked once, whole, then each member is
// found and read from the text when it is asked for. A large object (a
// command's arguments) is never built as a parsed value, which would cost
// many times its size (an empty object in a list: 3 bytes of text, some 80
// bytes parsed).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::json {

class ObjectText {
 public:
  // Checks `text` as parse() would (its failure texts first), then that it is
  // an object; anything else fails with `not_object`. Empty text is {}.
  static Result<ObjectText> read(std::string text, std::string_view not_object);

  const std::string& text() const { return text_; }

  // The text of member `key`'s value; of equal keys the last, as parse()
  // keeps it. The check noted where each member is, so this reads nothing.
  std::optional<std::string_view> member(std::string_view key) const;

  // The member's text as a parsed value, when that costs no more than twice
  // the whole object's text (or a few MiB); nothing when it would.
  std::optional<Value> member_value(std::string_view member_text) const;

  // The whole object as a parsed value, on the same terms.
  std::optional<Value> value() const { return member_value(text_); }

 private:
  // A member's name and where its value is in text_.
  struct Place {
    std::string name;
    std::size_t begin;
    std::size_t end;
  };
  ObjectText(std::string text, std::vector<Place> places) : text_(std::move(text)), places_(std::move(places)) {}
  std::string text_;
  std::vector<Place> places_;
};

// Removes the reader's " at line L column C" from the end of a failure text.
std::string without_position(std::string text);

}  // namespace quorvellin::json
