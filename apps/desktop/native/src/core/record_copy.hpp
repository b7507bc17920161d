#pragma once
// Copies the JSON text of a T straight into an answer in the exact form
// to_text would write, without building the T: each text member is checked
// (escapes, UTF-8) while it is copied, so a stored record costs one pass.
//
//   copy_text<T>(text, out)   true: `out` got to_text(from_text<T>(text))
//                             false: `out` is unchanged
//
// Only the form the program itself writes is copied: record members in their
// written order, object keys of opaque values in ascending order. Anything
// else answers false (also text that would not read), and the caller reads
// the record the ordinary way, which gives every refusal its usual text.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"

namespace quorvellin::json {
namespace detail {

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

// Opaque values: keys must ascend (as a parsed value writes them back).
inline bool copy_value(TextReader& r, std::string& out) {
  const int c = r.skip_ws();
  switch (c) {
    case 'n':
      out += "null";
      return r.read_literal("null");
    case 't':
      out += "true";
      return r.read_literal("true");
    case 'f':
      out += "false";
      return r.read_literal("false");
    case '"':
      return r.copy_string(out);
    case '[': {
      if (!r.enter()) return false;
      r.eat();
      out += '[';
      bool first = true;
      int more;
      while ((more = r.array_has_next(first)) == 1) {
        if (out.back() != '[') out += ',';
        if (!copy_value(r, out)) return false;
      }
      if (more < 0) return false;
      r.eat();
      r.leave();
      out += ']';
      return true;
    }
    case '{': {
      if (!r.enter()) return false;
      r.eat();
      out += '{';
      bool first = true;
      int more;
      std::string scratch;
      std::string previous;
      while ((more = r.object_has_key(first)) == 1) {
        std::string_view key;
        if (!r.read_string(key, scratch)) return false;
        if (out.back() != '{') {
          if (key <= std::string_view(previous)) return false;
          out += ',';
        }
        previous.assign(key);
        append_json_string(out, key);
        out += ':';
        if (!r.object_colon() || !copy_value(r, out)) return false;
      }
      if (more < 0) return false;
      r.eat();
      r.leave();
      out += '}';
      return true;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return false;
      Number n{};
      if (!r.read_number(n)) return false;
      switch (n.kind) {
        case Number::Kind::Unsigned: Codec<std::uint64_t>::write(out, n.u, 0, 0); break;
        case Number::Kind::Signed: Codec<std::int64_t>::write(out, n.i, 0, 0); break;
        case Number::Kind::Float: write_double(out, n.f); break;
      }
      return true;
    }
  }
}

// Scalars: read, then written as to_text writes them.
template <class T, class = void>
struct Copier {
  static bool copy(TextReader& r, std::string& out) {
    T value{};
    if (!Codec<T>::from_text(r, value)) return false;
    Codec<T>::write(out, value, 0, 0);
    return true;
  }
};

template <>
struct Copier<std::string> {
  static bool copy(TextReader& r, std::string& out) { return value_start(r) == '"' && r.copy_string(out); }
};

template <>
struct Copier<nlohmann::json> {
  static bool copy(TextReader& r, std::string& out) { return copy_value(r, out); }
};

template <class T>
struct Copier<std::optional<T>> {
  static bool copy(TextReader& r, std::string& out) {
    if (r.skip_ws() == 'n') {
      out += "null";
      return r.read_literal("null");
    }
    return Copier<T>::copy(r, out);
  }
};

template <class T>
struct Copier<std::vector<T>> {
  static bool copy(TextReader& r, std::string& out) {
    if (value_start(r) != '[' || !r.enter()) return false;
    r.eat();
    out += '[';
    bool first = true;
    int more;
    while ((more = r.array_has_next(first)) == 1) {
      if (out.back() != '[') out += ',';
      if (!Copier<T>::copy(r, out)) return false;
    }
    if (more < 0 || !r.end_array()) return false;
    r.leave();
    out += ']';
    return true;
  }
};

template <class R>
struct Copier<R, std::enable_if_t<DeclaredRecord<R>>> {
  static constexpr std::size_t kCount = member_count<R>;

  // Place of each member in the written form: the declared members in their
  // order, then the object-only ones.
  static constexpr std::array<std::size_t, kCount> kRank = [] {
    std::array<std::size_t, kCount> rank{};
    std::size_t next = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((member<R, I>().presence != Presence::ObjectOnly ? (void)(rank[I] = next++) : void()), ...);
      ((member<R, I>().presence == Presence::ObjectOnly ? (void)(rank[I] = next++) : void()), ...);
    }(std::make_index_sequence<kCount>{});
    return rank;
  }();

  static const R& defaults() {
    static const R value{};
    return value;
  }

  static void key(std::string& out, std::string_view name) {
    if (out.back() != '{') out += ',';
    append_json_string(out, name);
    out += ':';
  }

  // A member the text leaves out, as the writer writes its default; false
  // when it is required (the ordinary reader then says which).
  template <std::size_t I>
  static bool write_absent(std::string& out) {
    constexpr auto m = member<R, I>();
    using M = member_type<R, I>;
    if constexpr (m.presence == Presence::Required) {
      return false;
    } else {
      const auto& field = defaults().*(m.field);
      if constexpr (is_std_optional<M>) {
        if (!field.has_value() && m.presence != Presence::OptionalOrNull) return true;
      }
      key(out, m.name);
      Codec<M>::write(out, field, 0, 1);
      return true;
    }
  }

  // Writes the absent members whose rank lies in [from, to).
  static bool write_absent_between(std::string& out, std::size_t from, std::size_t to) {
    bool ok = true;
    const auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
      if (ok && kRank[I] >= from && kRank[I] < to) ok = write_absent<I>(out);
    };
    // In rank order: the two passes of the writer.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((member<R, I>().presence != Presence::ObjectOnly ? one(std::integral_constant<std::size_t, I>{}) : void()),
       ...);
      ((member<R, I>().presence == Presence::ObjectOnly ? one(std::integral_constant<std::size_t, I>{}) : void()),
       ...);
    }(std::make_index_sequence<kCount>{});
    return ok;
  }

  template <std::size_t I>
  static bool copy_member(TextReader& r, std::string& out) {
    constexpr auto m = member<R, I>();
    using M = member_type<R, I>;
    if constexpr (is_std_optional<M>) {
      if (r.skip_ws() == 'n') {
        if (!r.read_literal("null")) return false;
        if (m.presence == Presence::OptionalOrNull) {
          key(out, m.name);
          out += "null";
        }
        return true;
      }
      key(out, m.name);
      return Copier<typename M::value_type>::copy(r, out);
    } else {
      key(out, m.name);
      return Copier<M>::copy(r, out);
    }
  }

  static bool copy(TextReader& r, std::string& out) {
    if (value_start(r) != '{' || !r.enter()) return false;
    r.eat();
    out += '{';
    std::size_t next_rank = 0;
    bool first = true;
    int more;
    std::string scratch;
    while ((more = r.object_has_key(first)) == 1) {
      std::string_view name;
      if (!r.read_string(name, scratch)) return false;
      const int index = find_member<R>(name);
      if (index < 0) {
        if constexpr (denies_unknown_fields<R>()) return false;
        if (!r.object_colon() || !r.skip_value()) return false;
        continue;
      }
      const std::size_t rank = kRank[static_cast<std::size_t>(index)];
      // Out of the written order, or a second time: the ordinary reader decides.
      if (rank < next_rank || !write_absent_between(out, next_rank, rank)) return false;
      next_rank = rank + 1;
      if (!r.object_colon()) return false;
      bool ok = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((static_cast<int>(I) == index ? (ok = copy_member<I>(r, out), true) : false) || ...);
      }(std::make_index_sequence<kCount>{});
      if (!ok) return false;
    }
    if (more < 0 || !r.end_object()) return false;
    r.leave();
    if (!write_absent_between(out, next_rank, kCount)) return false;
    out += '}';
    return true;
  }
};

}  // namespace detail

template <class T>
bool copy_text(std::string_view text, std::string& out) {
  const std::size_t mark = out.size();
  detail::TextReader reader(text);
  if (detail::Copier<T>::copy(reader, out) && !reader.failed() && reader.skip_ws() < 0) return true;
  out.resize(mark);
  return false;
}

}  // namespace quorvellin::json
