#pragma once
// The record engine: every back-end record and request declares its members
// once; from that table the engine reads the object form and the positional
// array form (from a parsed value or from JSON text) and writes the compact or
// indented JSON form. Failure texts are part of the contract with the front
// end, so reading never throws: it answers a Result.
//
// Declaring a record:
//
//   struct StudentRecord { std::string id; std::string displayName; std::string grade; };
//   template <> struct quorvellin::json::Record<StudentRecord> {
//     static constexpr std::string_view name = "StudentRecord";
//     static constexpr auto members = std::tuple{
//         required("id", &StudentRecord::id),
//         required("displayName", &StudentRecord::displayName),
//         required("grade", &StudentRecord::grade)};
//     // static constexpr bool deny_unknown_fields = true;   // refuse undeclared members
//     // static constexpr bool full_array_form = true;       // the array form may not end early
//   };
//
// Member kinds follow the C++ type of the field:
//   std::string            text              "a string"
//   bool                   truth value       "a boolean"
//   std::int64_t           integer           "i64"   (also std::uint64_t "u64",
//                                                     std::uint32_t "u32", std::uint8_t "u8")
//   double                 number            "f64"
//   std::vector<T>         list              "a sequence"
//   nlohmann::json         opaque JSON value (never fails on kind; `null` allowed)
//   a declared record R    nested record     "struct R"
//
// Presence (how the member is declared):
//   required(name, &R::f)          must be present; `null` is a wrong type
//                                  (an opaque member given `null` holds null)
//   optional(name, &R::f)          field is std::optional<T>; absent or `null`
//                                  reads as absent; left out when written
//   optional_or_null(name, &R::f)  as optional, but written as `null` when absent
//   defaulted(name, &R::f)         field is std::vector<T>; absent reads as []
//                                  (`null` is a wrong type); always written
//   object_only(name, &R::f)       field is std::optional<T>; exists only in the
//                                  object form (not in the array form and not
//                                  counted in its length texts); written after
//                                  the declared members when present
//
// Reading:
//   from_value<T>(value)  parsed value (members visited in byte order of their
//                         names); failures carry no position
//   from_text<T>(text)    JSON text (members visited in text order); failures end
//                         with " at line L column C"
// Writing (never fails):
//   to_text(record)       compact, members in declaration order
//   to_pretty_text(record) indented by two spaces (files the program writes)
//
// Any T above works with these functions, not only records: from_value<std::string>,
// from_text<std::vector<TaskRecord>>, to_text(std::int64_t{5}) ...
//
// Plain JSON values (nlohmann::json) for everything that is not a record:
//   parse(text)      text → value, with the same failure texts and positions and
//                    a nesting limit of 127 arrays/objects; invalid UTF-8 refused
//   dump(value)      compact; object members in ascending byte order of names
//   dump_pretty(value) the same indented by two spaces
// Answers built member by member use ObjectWriter (members in the order written).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace quorvellin::json {

using Value = nlohmann::json;

// Nesting allowed inside one value (arrays and objects, the outermost included).
inline constexpr int kMaxDepth = 127;

enum class Presence : std::uint8_t { Required, Optional, OptionalOrNull, Defaulted, ObjectOnly };

template <class R, class T>
struct Member {
  std::string_view name;
  T R::*field;
  Presence presence;
};

template <class R, class T>
constexpr Member<R, T> required(std::string_view name, T R::*field) {
  return {name, field, Presence::Required};
}
template <class R, class T>
constexpr Member<R, T> optional(std::string_view name, T R::*field) {
  return {name, field, Presence::Optional};
}
template <class R, class T>
constexpr Member<R, T> optional_or_null(std::string_view name, T R::*field) {
  return {name, field, Presence::OptionalOrNull};
}
template <class R, class T>
constexpr Member<R, T> defaulted(std::string_view name, T R::*field) {
  return {name, field, Presence::Defaulted};
}
template <class R, class T>
constexpr Member<R, T> object_only(std::string_view name, T R::*field) {
  return {name, field, Presence::ObjectOnly};
}

// Specialised by every record type (see the top of this file).
template <class R>
struct Record;

Result<Value> parse(std::string_view text);
std::string dump(const Value& value);
std::string dump_pretty(const Value& value);

// Appends `text` as a JSON string (with its quotes) in the engine's escaping.
void append_string(std::string& out, std::string_view text);

}  // namespace quorvellin::json

#include "core/record_impl.hpp"
