/*
 * Converts between C++ values and JSON, reading either from an nlohmann::json tree or from raw
 * text through a TextReader, and writing compact or indented text. A Codec specialization per kind
 * (string, bool, integers, double, opaque JSON, optional, vector, and records described by a
 * Record<R> member table) offers three operations: from_value reports failure through an error
 * string, from_text leaves the failure inside the reader, and write appends text at a given indent
 * and nesting level. Records are read from either an object or a positional array and are always
 * written as an object. The public from_value, from_text, to_text, append_text and to_pretty_text
 * functions at the end wrap these codecs and turn failures into Result.
 */
#pragma once
// Implementation of core/record.hpp: one codec per member kind, and the
// record codec driven by a type's member table.
#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_text.hpp"

namespace quorvellin::json {
namespace detail {

// Shared wording for kind mismatches; `found` comes from describe_value, describe_float or
// describe_unexpected, and `expected` from a codec's expected().
inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

// At the start of a value: fails with the end-of-input text when nothing follows.
inline int value_start(TextReader& r) {
  // skip_ws only peeks: callers still read, eat or match a literal starting at the returned
  // character. A negative value means end of input.
  const int c = r.skip_ws();
  // The return value stays negative, so every caller checks c < 0 and returns false without adding
  // a second error.
  if (c < 0) r.fail_at_peek("EOF while parsing a value");
  return c;
}

// The next value has the wrong kind: describe it and fail after it.
inline bool text_wrong_type(TextReader& r, std::string_view expected) {
  std::string found;
  // If the unexpected value cannot even be described, the reader's own failure stands and no type
  // error is added.
  if (!r.describe_unexpected(found)) return false;
  return r.fail_here(invalid_type(found, expected));
}

// Left undefined, so a type with no specialization fails to compile. The second parameter is the
// enable_if slot used by the integer and record specializations.
template <class T, class = void>
struct Codec;

// ---- text -----------------------------------------------------------------
template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static bool from_value(const nlohmann::json& v, std::string& out, std::string& error) {
    if (!v.is_string()) {
      error = invalid_type(describe_value(v), expected());
      return false;
    }
    out = v.get_ref<const std::string&>();
    return true;
  }
  static bool from_text(TextReader& r, std::string& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    // read_string begins at the opening quote that value_start only peeked.
    if (c == '"') return r.read_string(out);
    return text_wrong_type(r, expected());
  }
  // Strings ignore indent and level because they never span lines.
  static void write(std::string& out, const std::string& v, int, int) { append_json_string(out, v); }
};

// ---- truth value ------------------------------------------------------------
template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool from_value(const nlohmann::json& v, bool& out, std::string& error) {
    if (!v.is_boolean()) {
      error = invalid_type(describe_value(v), expected());
      return false;
    }
    out = v.get<bool>();
    return true;
  }
  static bool from_text(TextReader& r, bool& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    if (c == 't') {
      // out is set before the literal is checked, so on input like "tru" it already holds true
      // when false is returned.
      out = true;
      return r.read_literal("true");
    }
    if (c == 'f') {
      out = false;
      return r.read_literal("false");
    }
    return text_wrong_type(r, expected());
  }
  static void write(std::string& out, bool v, int, int) { out += v ? "true" : "false"; }
};

// ---- integers ---------------------------------------------------------------
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
}

// Covers every integral type except bool, which has its own specialization above. Only the five
// widths named in integer_name have a name for messages.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expected() { return std::string(integer_name<I>()); }
  static bool from_unsigned(std::uint64_t u, I& out, std::string& error) {
    // One upper-bound check serves all widths. For example, u = 300 into u8 exceeds 255 and fails
    // with "invalid value: integer `300`, expected u8".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      error = fmt::format("invalid value: integer `{}`, expected {}", u, integer_name<I>());
      return false;
    }
    out = static_cast<I>(u);
    return true;
  }
  static bool from_signed(std::int64_t i, I& out, std::string& error) {
    // Non-negative values reuse the unsigned path, so only negatives need the lower-bound check
    // below.
    if (i >= 0) return from_unsigned(static_cast<std::uint64_t>(i), out, error);
    // Any negative value fails for an unsigned target; for example, -5 into u32 gives "invalid
    // value: integer `-5`, expected u32".
    if (std::is_unsigned_v<I> || i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
      error = fmt::format("invalid value: integer `{}`, expected {}", i, integer_name<I>());
      return false;
    }
    out = static_cast<I>(i);
    return true;
  }
  static bool from_value(const nlohmann::json& v, I& out, std::string& error) {
    // The unsigned test must come first because nlohmann reports is_number_integer for unsigned
    // values too. A float such as 1.0 passes neither test and gets a type error.
    if (v.is_number_unsigned()) return from_unsigned(v.get<std::uint64_t>(), out, error);
    if (v.is_number_integer()) return from_signed(v.get<std::int64_t>(), out, error);
    error = invalid_type(describe_value(v), expected());
    return false;
  }
  static bool from_text(TextReader& r, I& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    // Only a minus sign or a digit can start a number; anything else is described and rejected as
    // the wrong kind.
    if (c != '-' && (c < '0' || c > '9')) return text_wrong_type(r, expected());
    Number n{};
    if (!r.read_number(n)) return false;
    std::string error;
    bool ok = false;
    switch (n.kind) {
      case Number::Kind::Unsigned: ok = from_unsigned(n.u, out, error); break;
      case Number::Kind::Signed: ok = from_signed(n.i, out, error); break;
      // Text such as 1.5 is read fully as a number and then rejected as a float, not as a
      // malformed integer.
      case Number::Kind::Float: error = invalid_type(describe_float(n.f), expected()); break;
    }
    // fail_here is reached only when conversion failed, so the error is placed after the number
    // that was just read.
    return ok || r.fail_here(error);
  }
  static void write(std::string& out, I v, int, int) {
    // One-byte integers are widened so that fmt prints the number rather than a character, e.g. a
    // uint8_t 65 is written as 65.
    if constexpr (sizeof(I) == 1) {
      fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(v));
    } else {
      fmt::format_to(std::back_inserter(out), "{}", v);
    }
  }
};

// ---- floating point ---------------------------------------------------------
template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static bool from_value(const nlohmann::json& v, double& out, std::string& error) {
    // Any JSON number is accepted, including integers, which get<double> converts.
    if (!v.is_number()) {
      error = invalid_type(describe_value(v), expected());
      return false;
    }
    out = v.get<double>();
    return true;
  }
  static bool from_text(TextReader& r, double& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    if (c != '-' && (c < '0' || c > '9')) return text_wrong_type(r, expected());
    Number n{};
    if (!r.read_number(n)) return false;
    switch (n.kind) {
      // Integer text is widened to double, so values beyond 2^53 may round.
      case Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
      case Number::Kind::Signed: out = static_cast<double>(n.i); break;
      case Number::Kind::Float: out = n.f; break;
    }
    return true;
  }
  static void write(std::string& out, double v, int, int) { write_double(out, v); }
};

// ---- opaque JSON value ------------------------------------------------------
template <>
struct Codec<nlohmann::json> {
  // Copies the tree without any check, so this codec never fails on a parsed value.
  static bool from_value(const nlohmann::json& v, nlohmann::json& out, std::string&) {
    out = v;
    return true;
  }
  // read_value takes whatever complete value comes next, of any kind.
  static bool from_text(TextReader& r, nlohmann::json& out) { return r.read_value(out); }
  static void write(std::string& out, const nlohmann::json& v, int indent, int level) {
    write_value(out, v, indent, level);
  }
};

// ---- optional (absent or null) ----------------------------------------------
template <class T>
struct Codec<std::optional<T>> {
  // Reuses the inner wording, so type errors do not mention that null was also allowed.
  static std::string expected() { return Codec<T>::expected(); }
  static bool from_value(const nlohmann::json& v, std::optional<T>& out, std::string& error) {
    // out is assigned only after the inner codec succeeds, so a failure leaves the previous
    // contents untouched.
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::from_value(v, value, error)) return false;
    out = std::move(value);
    return true;
  }
  static bool from_text(TextReader& r, std::optional<T>& out) {
    // At end of input skip_ws returns a negative value, so control falls through to the inner
    // codec, whose value_start reports the EOF.
    if (r.skip_ws() == 'n') {
      out.reset();
      return r.read_literal("null");
    }
    T value{};
    if (!Codec<T>::from_text(r, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(std::string& out, const std::optional<T>& v, int indent, int level) {
    if (v) {
      Codec<T>::write(out, *v, indent, level);
    } else {
      // An empty optional is written as null here; a record decides separately whether to omit the
      // key.
      out += "null";
    }
  }
};

// ---- list -------------------------------------------------------------------
template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static bool from_value(const nlohmann::json& v, std::vector<T>& out, std::string& error) {
    if (!v.is_array()) {
      error = invalid_type(describe_value(v), expected());
      return false;
    }
    // Cleared first, so after a failing element out holds only the elements decoded before it.
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      T value{};
      if (!Codec<T>::from_value(element, value, error)) return false;
      out.push_back(std::move(value));
    }
    return true;
  }
  static bool from_text(TextReader& r, std::vector<T>& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    if (c != '[') return text_wrong_type(r, expected());
    // Each successful enter is paired with the leave after end_array. The bracket is eaten only
    // once enter has succeeded.
    if (!r.enter()) return false;
    r.eat();
    out.clear();
    bool first = true;
    int more;
    // Loops while the reader reports another element (1). Any other value ends the loop, and a
    // negative one is a failure checked below.
    while ((more = r.array_has_next(first)) == 1) {
      T value{};
      if (!Codec<T>::from_text(r, value)) return false;
      out.push_back(std::move(value));
    }
    if (more < 0 || !r.end_array()) return false;
    r.leave();
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v, int indent, int level) {
    // An empty list stays on one line as [] even in pretty mode.
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ',';
      first = false;
      // In pretty mode each element starts on a new line one level deeper, and the closing bracket
      // returns to the list's own level.
      if (indent > 0) write_newline_indent(out, indent, level + 1);
      Codec<T>::write(out, element, indent, level + 1);
    }
    if (indent > 0) write_newline_indent(out, indent, level);
    out += ']';
  }
};

// ---- records ----------------------------------------------------------------
template <class R>
concept DeclaredRecord = requires {
  Record<R>::name;
  Record<R>::members;
};

// Both flags are optional in Record<R>; a table that does not declare one gets false.
template <class R>
constexpr bool denies_unknown_fields() {
  if constexpr (requires { Record<R>::deny_unknown_fields; }) {
    return Record<R>::deny_unknown_fields;
  } else {
    return false;
  }
}

template <class R>
constexpr bool needs_full_array_form() {
  if constexpr (requires { Record<R>::full_array_form; }) {
    return Record<R>::full_array_form;
  } else {
    return false;
  }
}

// Whether the array form must reach the member at `presence`: a required one
// always, an optional or defaulted one only in a record that asks for every
// element.
template <class R>
constexpr bool array_needs(Presence presence) {
  // For example, an Optional member missing from a short array is accepted unless the record sets
  // full_array_form, while a missing Required member always fails.
  return presence == Presence::Required || needs_full_array_form<R>();
}

template <class R>
inline constexpr std::size_t member_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::members)>>;

template <class R, std::size_t I>
constexpr const auto& member() {
  return std::get<I>(Record<R>::members);
}

// The type of the field that the member's pointer-to-member designates, with cv and reference
// removed.
template <class R, std::size_t I>
using member_type = std::remove_cvref_t<decltype(std::declval<R&>().*(member<R, I>().field))>;

// Members that are not ObjectOnly make up the array form, in declaration order. Three members with
// one ObjectOnly give 2.
template <class R>
constexpr std::size_t positional_count() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return ((member<R, I>().presence != Presence::ObjectOnly ? 1u : 0u) + ... + 0u);
  }(std::make_index_sequence<member_count<R>>{});
}

template <class R>
std::string record_expected() {
  return fmt::format("struct {}", Record<R>::name);
}

template <class R>
std::string record_array_expected() {
  constexpr std::size_t n = positional_count<R>();
  // For 2 positional members on a record named P this gives "struct P with 2 elements", and the
  // singular form for 1.
  return fmt::format("struct {} with {} element{}", Record<R>::name, n, n == 1 ? "" : "s");
}

inline std::string name_list(const std::string_view* names, std::size_t count) {
  if (count == 0) return "there are no fields";
  if (count == 1) return fmt::format("`{}`", names[0]);
  // Three or more names are joined as "one of `a`, `b`, `c`".
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

template <class R>
std::string unknown_field(std::string_view key) {
  const auto names = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{member<R, I>().name...};
  }(std::make_index_sequence<member_count<R>>{});
  return fmt::format("unknown field `{}`, expected {}", key, name_list(names.data(), names.size()));
}

template <class R>
int find_member(std::string_view key) {
  // The || fold stops at the first name that matches, so the earliest declared member wins. -1
  // means no member has that name.
  int found = -1;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((member<R, I>().name == key ? (found = static_cast<int>(I), true) : false) || ...);
  }(std::make_index_sequence<member_count<R>>{});
  return found;
}

// Answers the first required member that was not seen, or nullptr.
template <class R>
const std::string_view* first_missing(const std::bitset<64>& seen) {
  // Checks in declaration order and stops at the first hit. The pointer refers into the static
  // member table, so it remains valid after return.
  const std::string_view* missing = nullptr;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((member<R, I>().presence == Presence::Required && !seen[I]
                ? (missing = &member<R, I>().name, true)
                : false) ||
           ...);
  }(std::make_index_sequence<member_count<R>>{});
  return missing;
}

template <class R>
struct Codec<R, std::enable_if_t<DeclaredRecord<R>>> {
  // The 64-member limit matches the std::bitset<64> used to record which members were seen.
  static_assert(member_count<R> <= 64, "records have at most 64 members");
  static constexpr std::size_t kPositional = positional_count<R>();

  static std::string expected() { return record_expected<R>(); }

  // -- parsed value --
  static bool from_value(const nlohmann::json& v, R& out, std::string& error) {
    // Both the object form and the positional array form are accepted.
    if (v.is_object()) return object_from_value(v, out, error);
    if (v.is_array()) return array_from_value(v, out, error);
    error = invalid_type(describe_value(v), expected());
    return false;
  }

  static bool object_from_value(const nlohmann::json& v, R& out, std::string& error) {
    std::bitset<64> seen;
    // nlohmann objects keep one value per key, so unlike the text path there is no duplicate check
    // here. Members whose keys are absent keep whatever out already held.
    for (const auto& [key, value] : v.items()) {
      const int index = find_member<R>(key);
      if (index < 0) {
        if constexpr (denies_unknown_fields<R>()) {
          error = unknown_field<R>(key);
          return false;
        }
        continue;
      }
      seen.set(static_cast<std::size_t>(index));
      bool ok = true;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((static_cast<int>(I) == index
                    ? (ok = Codec<member_type<R, I>>::from_value(value, out.*(member<R, I>().field), error),
                       true)
                    : false) ||
               ...);
      }(std::make_index_sequence<member_count<R>>{});
      if (!ok) return false;
    }
    if (const auto* missing = first_missing<R>(seen)) {
      error = fmt::format("missing field `{}`", *missing);
      return false;
    }
    return true;
  }

  static bool array_from_value(const nlohmann::json& v, R& out, std::string& error) {
    std::size_t position = 0;
    bool ok = true;
    // Walks members in declaration order, giving each non-ObjectOnly member the next array
    // position; the && fold stops at the first member that returns false.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((
                 [&] {
                   if constexpr (member<R, I>().presence == Presence::ObjectOnly) {
                     return true;
                   } else {
                     // position advances even past the end of the array, so `here` in the length
                     // message is that member's position. For example, members a and b both
                     // Required with array [1] give "invalid length 1, expected struct P with 2
                     // elements".
                     const std::size_t here = position++;
                     if (here < v.size()) {
                       ok = Codec<member_type<R, I>>::from_value(v[here], out.*(member<R, I>().field), error);
                       return ok;
                     }
                     if (array_needs<R>(member<R, I>().presence)) {
                       error = fmt::format("invalid length {}, expected {}", here, record_array_expected<R>());
                       ok = false;
                     }
                     return ok;
                   }
                 }()) &&
             ...);
    }(std::make_index_sequence<member_count<R>>{});
    if (!ok) return false;
    // Elements beyond the positional members are rejected, e.g. 3 elements for 2 members give
    // "invalid length 3, expected fewer elements in array".
    if (v.size() > kPositional) {
      error = fmt::format("invalid length {}, expected fewer elements in array", v.size());
      return false;
    }
    return true;
  }

  // -- text --
  static bool from_text(TextReader& r, R& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    if (c == '{') return object_from_text(r, out);
    if (c == '[') return array_from_text(r, out);
    return text_wrong_type(r, expected());
  }

  // Same rules as object_from_value, plus a duplicate-key check, which only raw text can need.
  static bool object_from_text(TextReader& r, R& out) {
    if (!r.enter()) return false;
    r.eat();
    std::bitset<64> seen;
    bool first = true;
    int more;
    // Declared outside the loop so that it outlives each key view; read_string is handed it as
    // storage.
    std::string scratch;
    while ((more = r.object_has_key(first)) == 1) {
      std::string_view key;
      if (!r.read_string(key, scratch)) return false;
      const int index = find_member<R>(key);
      if (index < 0) {
        if constexpr (denies_unknown_fields<R>()) {
          const std::string text = unknown_field<R>(key);
          r.skip_ws();
          return r.fail_here(text);
        }
        // An unknown key that is allowed still needs its colon and its whole value consumed before
        // the next key.
        if (!r.object_colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen[static_cast<std::size_t>(index)]) {
        const std::string text = fmt::format("duplicate field `{}`", key);
        r.skip_ws();
        return r.fail_here(text);
      }
      seen.set(static_cast<std::size_t>(index));
      if (!r.object_colon()) return false;
      bool ok = true;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((static_cast<int>(I) == index
                    ? (ok = Codec<member_type<R, I>>::from_text(r, out.*(member<R, I>().field)), true)
                    : false) ||
               ...);
      }(std::make_index_sequence<member_count<R>>{});
      if (!ok) return false;
    }
    // The missing-field check runs only after the closing brace is consumed and leave is called,
    // so that failure is reported after the whole object.
    if (more < 0 || !r.end_object()) return false;
    r.leave();
    if (const auto* missing = first_missing<R>(seen)) {
      return r.fail_here(fmt::format("missing field `{}`", *missing));
    }
    return true;
  }

  // The length is not known ahead of time, so the reader is asked for one element per positional
  // member. Once it reports the end, `ended` stops further queries.
  static bool array_from_text(TextReader& r, R& out) {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ended = false;
    std::size_t position = 0;
    std::string pending;  // a length failure, reported after the closing bracket
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((
                 [&] {
                   if constexpr (member<R, I>().presence == Presence::ObjectOnly) {
                     return true;
                   } else {
                     const std::size_t here = position++;
                     if (!ended) {
                       const int more = r.array_has_next(first);
                       // Assigning false to ok both records the reader failure and stops the fold.
                       if (more < 0) return ok = false;
                       if (more == 1) {
                         return ok = Codec<member_type<R, I>>::from_text(r, out.*(member<R, I>().field));
                       }
                       ended = true;
                     }
                     if (array_needs<R>(member<R, I>().presence)) {
                       pending = fmt::format("invalid length {}, expected {}", here, record_array_expected<R>());
                       // Stops the fold but leaves ok true, so end_array still consumes the
                       // bracket before the pending message is raised. Extra elements are left for
                       // end_array to meet.
                       return false;
                     }
                     return true;
                   }
                 }()) &&
             ...);
    }(std::make_index_sequence<member_count<R>>{});
    if (!ok) return false;
    if (!r.end_array()) return false;
    r.leave();
    if (!pending.empty()) return r.fail_here(pending);
    return true;
  }

  // -- writing --
  static void write(std::string& out, const R& v, int indent, int level) {
    // Records are always written in object form, never as arrays.
    out += '{';
    bool first = true;
    auto key = [&](std::string_view name) {
      if (!first) out += ',';
      first = false;
      if (indent > 0) write_newline_indent(out, indent, level + 1);
      append_json_string(out, name);
      out += indent > 0 ? ": " : ":";
    };
    auto write_member = [&]<std::size_t I>(std::integral_constant<std::size_t, I>, bool object_only_pass) {
      constexpr auto m = member<R, I>();
      // Each member is visited in two passes: positional members first in declaration order, then
      // ObjectOnly ones.
      if ((m.presence == Presence::ObjectOnly) != object_only_pass) return;
      const auto& field = v.*(m.field);
      if constexpr (requires { field.has_value(); } && !std::is_same_v<member_type<R, I>, nlohmann::json>) {
        // An empty optional has its key omitted unless the member is OptionalOrNull, in which case
        // its codec writes null. nlohmann::json fields skip this test and are always written.
        if (!field.has_value() && m.presence != Presence::OptionalOrNull) return;
      }
      key(m.name);
      Codec<member_type<R, I>>::write(out, field, indent, level + 1);
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_member(std::integral_constant<std::size_t, I>{}, false), ...);
      (write_member(std::integral_constant<std::size_t, I>{}, true), ...);
    }(std::make_index_sequence<member_count<R>>{});
    // With no members written, the result is {} with no inner newline, even in pretty mode.
    if (!first && indent > 0) write_newline_indent(out, indent, level);
    out += '}';
  }
};

}  // namespace detail

template <class T>
Result<T> from_value(const Value& value) {
  // T must be default constructible. Members that the input leaves out keep these default values.
  T out{};
  std::string error;
  if (!detail::Codec<T>::from_value(value, out, error)) return fail(std::move(error));
  return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
  detail::TextReader reader(text);
  T out{};
  if (!detail::Codec<T>::from_text(reader, out)) return fail(reader.error());
  // Anything other than whitespace after the value fails, e.g. "1 2" is reported as trailing
  // characters.
  if (reader.skip_ws() >= 0) {
    reader.fail_at_peek("trailing characters");
    return fail(reader.error());
  }
  return out;
}

template <class T>
std::string to_text(const T& value) {
  std::string out;
  // Indent 0 selects the compact form: no newlines and no space after colons.
  detail::Codec<T>::write(out, value, 0, 0);
  return out;
}

// Appends the compact text of `value` to `out` (no temporary string).
template <class T>
void append_text(std::string& out, const T& value) {
  detail::Codec<T>::write(out, value, 0, 0);
}

template <class T>
std::string to_pretty_text(const T& value) {
  std::string out;
  // Indent 2 puts each list element and record member on its own line, two spaces deeper per
  // level.
  detail::Codec<T>::write(out, value, 2, 0);
  return out;
}

}  // namespace quorvellin::json
