#pragma once
// The JSON text reader under the record engine: a tokenizer with positions
// whose failure texts are the ones the front end and stored data rely on.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvellin::json::detail {

// What a number token turned out to be.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  std::size_t index() const { return index_; }
  std::size_t remaining() const { return text_.size() - index_; }
  // The whole text being read.
  std::string_view text() const { return text_; }

  // Skips white space; answers the next byte, or -1 at the end.
  int skip_ws();
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  void eat() { ++index_; }

  // A place to read from again: the index and the nesting there. Going back
  // also forgets a failure met since.
  struct Mark {
    std::size_t index;
    int remaining_depth;
  };
  Mark mark() const { return {index_, remaining_depth_}; }
  void rewind(Mark mark) {
    index_ = mark.index;
    remaining_depth_ = mark.remaining_depth;
    failed_ = false;
    error_.clear();
  }

  // Failures. A syntax failure is positioned at the byte about to be read
  // (peek) or at the last byte read; a value failure (wrong type, missing
  // member...) at the last byte read.
  bool fail_at_peek(std::string_view message);
  bool fail_here(std::string_view message);

  // Depth accounting for arrays and objects; fails past the limit.
  bool enter();
  void leave() { ++remaining_depth_; }

  // Reads a string whose opening quote is next (not yet consumed). The
  // result points into the text when it has no escapes, else into scratch.
  bool read_string(std::string_view& out, std::string& scratch);
  bool read_string(std::string& out);
  // Reads a string as read_string does and appends it to `out` as
  // append_json_string would write it; a string whose escapes are all of the
  // writer's own forms is copied as it stands.
  bool copy_string(std::string& out);
  // Reads a number whose first byte ('-' or a digit) is next.
  bool read_number(Number& out);
  // Reads the literal `word` whose first byte is next.
  bool read_literal(std::string_view word);
  // Skips one well-formed value.
  bool skip_value();
  // Reads one value into a JSON value.
  bool read_value(nlohmann::json& out);

  // Object and array punctuation in the forms the reader reports; each
  // answers 1 when a key (element) follows, 0 at the closing bracket (not
  // consumed) and -1 on failure. `first` is true before the first member.
  int object_has_key(bool& first);
  bool object_colon();
  // Arrays: answers 1 when an element follows, 0 at ']'.
  int array_has_next(bool& first);
  // After the last element a record's array form expects ']'.
  bool end_array();
  bool end_object();

  // Describes a value for a wrong-type failure, consuming it (scalars) or not
  // (arrays and objects): "integer `5`", "string \"x\"", "sequence"...
  // Answers false when the value itself is malformed (the failure is set).
  bool describe_unexpected(std::string& description);

 private:
  std::string position_suffix(std::size_t index) const;
  bool fail_at(std::size_t index, std::string_view message);
  bool read_string_slow(std::size_t start, std::string& scratch);
  template <bool Build>
  bool parse_value(nlohmann::json* out);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  bool failed_ = false;
  std::string error_;
};

// "string \"…\"" etc. for values that are already parsed.
std::string describe_value(const nlohmann::json& value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

// Compact and indented writers of plain values.
void write_value(std::string& out, const nlohmann::json& value, int indent, int level);
void write_double(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);
void write_newline_indent(std::string& out, int indent, int level);

}  // namespace quorvellin::json::detail
