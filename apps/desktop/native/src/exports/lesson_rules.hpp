#pragma once
// Value rules shared by the two halves of the lesson check (the document with
// its steps and checkpoints, and the version-2 scenes with their visuals).
// Lengths count Unicode scalar values; blank means empty or only White_Space.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::exports::lesson {

inline std::unexpected<std::string> broken(std::string_view what) {
  return fail("interactive lesson " + std::string(what));
}

// An array of `low` to `high` items.
inline bool in_range(const json::Value& array, std::size_t low, std::size_t high) {
  return array.is_array() && array.size() >= low && array.size() <= high;
}

// A string that is not blank and has at most `bound` characters.
bool is_text(const json::Value& value, std::size_t bound);

// `name` of `object` as a text of at most `bound`: "interactive lesson <name>
// is missing" when absent or not a string, "… is invalid" when blank or too long.
Status text_field(const json::Value& object, std::string_view name, std::size_t bound);

// Every item a text of at most `bound`.
bool is_text_list(const json::Value& array, std::size_t bound);

// An object with exactly the named members.
bool has_exact_members(const json::Value& object, std::initializer_list<std::string_view> names);

// A JSON integer without sign, fraction or exponent.
bool is_non_negative_integer(const json::Value& value);

// The member, or null when the object lacks it.
const json::Value& member(const json::Value& object, std::string_view name);

// The `scenes` of a version-2 document, each with its visual.
Status validate_scenes(const json::Value& scenes);

}  // namespace quorvellin::exports::lesson
