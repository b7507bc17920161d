#pragma once
// Copies the JSON text of a T straight into an answer in the exact form
// to_text would write, without building the T: each text member is checked
// (escapes, UTF-8) while it is copied, so a record costs one pass.
//
//   copy_text<T>(text, out)   true: `out` got to_text(from_text<T>(text))
//                             false: `out` is unchanged
//   StoredList<T>             a list of records read together with the texts
//                             they are stored as: a save stores them without
//                             building the opaque members
//
// Members may come in any order, and the keys of opaque objects too: they are
// written in the writer's order. The array form of a record, and anything the
// reader refuses, answers false; the caller then reads the record the ordinary
// way, which gives every refusal its usual text.
#include <algorithm>
#include <array>
#include <bitset>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/record.hpp"

namespace quorvellin::json {

// A list of records with each record's to_text. The records' opaque members
// (json::Value) are not read into them and are not to be used: the texts hold
// them.
//   - read from text: a record written there in the writer's form is kept
//     where it stands, so the list refers to the text read, which must
//     outlive it (a command's arguments outlive the call); any other record
//     is written into the list's own buffer in the same pass that reads it;
//   - read from a parsed value: each record's text is written from its
//     element into the list's own chunks, and only the record's other
//     members are read.
template <class T>
class StoredList {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const T& operator[](std::size_t i) const { return records_[i]; }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }
  std::string_view text(std::size_t i) const;

  // Filled by the list's reader only.
  static constexpr int kInInput = -1;
  static constexpr int kInTexts = -2;
  struct Span {
    std::size_t begin;
    std::size_t size;
    int where;  // kInInput, kInTexts, or the index of a chunk
  };
  // A deque: records are many and large, and a list read from text cannot
  // know their number ahead; growing never moves the ones read.
  std::deque<T> records_;
  std::string_view input_;
  std::string texts_;
  std::vector<Span> spans_;
  // Read from a parsed value: large pieces filled one after the other, so
  // that no text is ever moved.
  std::vector<std::string> chunks_;
};

namespace detail {

template <class T>
inline constexpr bool is_std_optional = false;
template <class T>
inline constexpr bool is_std_optional<std::optional<T>> = true;

// One member of an object written to `out`: "name":value from begin to end,
// and its place in the writer's order.
struct Span {
  std::size_t begin;
  std::size_t end;
  std::size_t place;
};

// The members of the object written to `out` from `start` on, in the order
// written, with their names. The text there is the writer's own.
inline std::vector<Span> written_members(const std::string& out, std::size_t start, std::vector<std::string>& names) {
  std::vector<Span> spans;
  TextReader r(std::string_view(out).substr(start));
  while (r.peek() == '"') {
    const std::size_t begin = start + r.index();
    std::string& name = names.emplace_back();
    (void)r.read_string(name);
    r.eat();  // ':'
    (void)r.skip_value();
    spans.push_back({begin, start + r.index(), spans.size()});
    if (r.peek() == ',') r.eat();
  }
  return spans;
}

// Writes the kept members again, in the order of their places.
inline void rewrite_members(std::string& out, std::size_t start, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.place < b.place; });
  std::string members;
  members.reserve(out.size() - start);
  for (const Span& span : spans) {
    if (!members.empty()) members += ',';
    members.append(out, span.begin, span.end - span.begin);
  }
  out.resize(start);
  out += members;
}

// An opaque object's members in ascending order of their names, the last of
// equal names kept: as a parsed value holds them.
inline void sort_object_members(std::string& out, std::size_t start) {
  std::vector<std::string> names;
  std::vector<Span> spans = written_members(out, start, names);
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<Span> kept;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && names[order[k]] == names[order[k + 1]]) continue;
    kept.push_back({spans[order[k]].begin, spans[order[k]].end, kept.size()});
  }
  rewrite_members(out, start, std::move(kept));
}

// Opaque values, written as a parsed value writes them back.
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
      const std::size_t start = out.size();
      bool first = true;
      bool ascending = true;
      int more;
      std::string scratch;
      std::string previous;
      while ((more = r.object_has_key(first)) == 1) {
        std::string_view key;
        if (!r.read_string(key, scratch)) return false;
        if (out.size() != start) {
          if (ascending && key <= std::string_view(previous)) ascending = false;
          out += ',';
        }
        if (ascending) previous.assign(key);
        append_json_string(out, key);
        out += ':';
        if (!r.object_colon() || !copy_value(r, out)) return false;
      }
      if (more < 0) return false;
      r.eat();
      r.leave();
      if (!ascending) sort_object_members(out, start);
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

// Each Copier writes the value's text to `out` and, when `into` is given,
// reads the value into it as well.

// Scalars: read, then written as to_text writes them.
template <class T, class = void>
struct Copier {
  static bool copy(TextReader& r, std::string& out, T* into) {
    T value{};
    if (!Codec<T>::from_text(r, value)) return false;
    Codec<T>::write(out, value, 0, 0);
    if (into != nullptr) *into = value;
    return true;
  }
};

template <>
struct Copier<std::string> {
  static bool copy(TextReader& r, std::string& out, std::string* into) {
    if (value_start(r) != '"') return false;
    if (into == nullptr) return r.copy_string(out);
    std::string_view text;
    std::string scratch;
    if (!r.read_string(text, scratch)) return false;
    if (text.data() == scratch.data()) {
      append_json_string(out, text);
      *into = std::move(scratch);
      return true;
    }
    // No escapes: the reader let through only what the writer writes as it stands.
    out += '"';
    out += text;
    out += '"';
    into->assign(text);
    return true;
  }
};

template <>
struct Copier<nlohmann::json> {
  static bool copy(TextReader& r, std::string& out, nlohmann::json*) { return copy_value(r, out); }
};

template <class T>
struct Copier<std::optional<T>> {
  static bool copy(TextReader& r, std::string& out, std::optional<T>* into) {
    if (r.skip_ws() == 'n') {
      out += "null";
      if (into != nullptr) into->reset();
      return r.read_literal("null");
    }
    return Copier<T>::copy(r, out, into != nullptr ? &into->emplace() : nullptr);
  }
};

template <class T>
struct Copier<std::vector<T>> {
  static bool copy(TextReader& r, std::string& out, std::vector<T>* into) {
    if (value_start(r) != '[' || !r.enter()) return false;
    r.eat();
    out += '[';
    if (into != nullptr) into->clear();
    bool first = true;
    int more;
    while ((more = r.array_has_next(first)) == 1) {
      if (out.back() != '[') out += ',';
      if (!Copier<T>::copy(r, out, into != nullptr ? &into->emplace_back() : nullptr)) return false;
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

  template <std::size_t I>
  static bool copy_member(TextReader& r, std::string& out, R* into) {
    constexpr auto m = member<R, I>();
    using M = member_type<R, I>;
    M* field = into != nullptr ? &(into->*(m.field)) : nullptr;
    if constexpr (is_std_optional<M>) {
      if (r.skip_ws() == 'n') {
        if (!r.read_literal("null")) return false;
        if (field != nullptr) field->reset();
        if (m.presence == Presence::OptionalOrNull) {
          key(out, m.name);
          out += "null";
        }
        return true;
      }
    }
    key(out, m.name);
    return Copier<M>::copy(r, out, field);
  }

  // Tracks whether the members were written in the writer's order.
  struct Order {
    std::size_t last = 0;
    bool any = false;
    bool ascending = true;
    void wrote(std::size_t rank) {
      if (any && rank < last) ascending = false;
      last = rank;
      any = true;
    }
  };

  static void reorder(std::string& out, std::size_t start) {
    std::vector<std::string> names;
    std::vector<Span> spans = written_members(out, start, names);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      spans[i].place = kRank[static_cast<std::size_t>(find_member<R>(names[i]))];
    }
    rewrite_members(out, start, std::move(spans));
  }

  static bool copy(TextReader& r, std::string& out, R* into) {
    if (value_start(r) != '{' || !r.enter()) return false;
    r.eat();
    out += '{';
    const std::size_t start = out.size();
    std::bitset<kCount> seen;
    Order order;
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
      const auto at = static_cast<std::size_t>(index);
      // A second time: the ordinary reader refuses it with its text.
      if (seen[at] || !r.object_colon()) return false;
      seen.set(at);
      const std::size_t before = out.size();
      bool ok = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((I == at ? (ok = copy_member<I>(r, out, into), true) : false) || ...);
      }(std::make_index_sequence<kCount>{});
      if (!ok) return false;
      if (out.size() != before) order.wrote(kRank[at]);
    }
    if (more < 0 || !r.end_object()) return false;
    r.leave();
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      const auto absent = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if (!ok || seen[J]) return;
        const std::size_t before = out.size();
        ok = write_absent<J>(out);
        if (out.size() != before) order.wrote(kRank[J]);
      };
      (absent(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<kCount>{});
    if (!ok) return false;
    if (!order.ascending) reorder(out, start);
    out += '}';
    return true;
  }
};

// ---- from a parsed value --------------------------------------------------

// The members a save never looks into: kept in the parsed value, not copied.
template <class M>
inline constexpr bool is_opaque =
    std::is_same_v<M, nlohmann::json> || std::is_same_v<M, std::optional<nlohmann::json>>;

// Reads member `v` into `field` as from_value does, except that an opaque one
// is only checked for its kind.
template <class M>
bool read_column(const nlohmann::json& v, M& field, std::string& error) {
  if constexpr (is_opaque<M>) {
    return true;
  } else if constexpr (std::is_same_v<M, std::vector<nlohmann::json>>) {
    return v.is_array();
  } else {
    return Codec<M>::from_value(v, field, error);
  }
}

// The object form of R read from a parsed value as from_value reads it, but
// with the opaque members left as R{} holds them. False for anything else
// (the array form, a failure): the caller then reads it the ordinary way.
template <class R>
bool read_columns(const nlohmann::json& v, R& out) {
  if (!v.is_object()) return false;
  std::bitset<64> seen;
  std::string error;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const int index = find_member<R>(it.key());
    if (index < 0) {
      if constexpr (denies_unknown_fields<R>()) return false;
      continue;
    }
    seen.set(static_cast<std::size_t>(index));
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((static_cast<int>(I) == index ? (ok = read_column(*it, out.*(member<R, I>().field), error), true)
                                           : false) ||
             ...);
    }(std::make_index_sequence<member_count<R>>{});
    if (!ok) return false;
  }
  return first_missing<R>(seen) == nullptr;
}

// Writes to_text(from_value<T>(v)) for a `v` that reads as a T, without
// building the T.
template <class T, class = void>
struct ValueWriter {
  static void write(std::string& out, const nlohmann::json& v) {
    T value{};
    std::string error;
    (void)Codec<T>::from_value(v, value, error);
    Codec<T>::write(out, value, 0, 0);
  }
};

template <>
struct ValueWriter<std::string> {
  static void write(std::string& out, const nlohmann::json& v) {
    append_json_string(out, v.get_ref<const std::string&>());
  }
};

template <>
struct ValueWriter<nlohmann::json> {
  static void write(std::string& out, const nlohmann::json& v) { write_value(out, v, 0, 0); }
};

template <class T>
struct ValueWriter<std::optional<T>> {
  static void write(std::string& out, const nlohmann::json& v) {
    if (v.is_null()) {
      out += "null";
    } else {
      ValueWriter<T>::write(out, v);
    }
  }
};

template <class T>
struct ValueWriter<std::vector<T>> {
  static void write(std::string& out, const nlohmann::json& v) {
    out += '[';
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it != v.begin()) out += ',';
      ValueWriter<T>::write(out, *it);
    }
    out += ']';
  }
};

template <class R>
struct ValueWriter<R, std::enable_if_t<DeclaredRecord<R>>> {
  template <std::size_t I>
  static void write_member(std::string& out, const nlohmann::json& v) {
    constexpr auto m = member<R, I>();
    using M = member_type<R, I>;
    const auto it = v.find(m.name);
    if (it == v.end()) {
      (void)Copier<R>::template write_absent<I>(out);
      return;
    }
    if constexpr (is_std_optional<M>) {
      // Read as absent, whatever R{} holds.
      if (it->is_null()) {
        if (m.presence == Presence::OptionalOrNull) {
          Copier<R>::key(out, m.name);
          out += "null";
        }
        return;
      }
    }
    Copier<R>::key(out, m.name);
    ValueWriter<M>::write(out, *it);
  }

  static void write(std::string& out, const nlohmann::json& v) {
    if (!v.is_object()) {
      // The array form: read and written as it always is.
      R value{};
      std::string error;
      (void)Codec<R>::from_value(v, value, error);
      Codec<R>::write(out, value, 0, 0);
      return;
    }
    out += '{';
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((member<R, I>().presence != Presence::ObjectOnly ? write_member<I>(out, v) : void()), ...);
      ((member<R, I>().presence == Presence::ObjectOnly ? write_member<I>(out, v) : void()), ...);
    }(std::make_index_sequence<member_count<R>>{});
    out += '}';
  }
};

// Gives madvise `advice` for the whole room of a buffer of 2 MiB or more
// (smaller ones are left alone).
void advise_room(std::string& buffer, int advice);
// Advises huge pages for the whole room of a large buffer, which its writes
// then fill with far fewer page faults.
void advise_huge_pages(std::string& buffer);

// Room in a list's buffer for as much as is left to read, so that it moves
// the texts it holds seldom (at least doubling when it does).
inline void keep_room(std::string& texts, std::size_t remaining) {
  if (texts.capacity() - texts.size() >= remaining) return;
  texts.reserve(std::max(texts.size() + remaining, 2 * texts.capacity()));
  advise_huge_pages(texts);
}

// A stored list is read in one pass where each record allows it; a record
// that does not is read the ordinary way (with that reader's failures) and
// written.
template <class T>
struct Codec<StoredList<T>> {
  static std::string expected() { return Codec<std::vector<T>>::expected(); }
  static void clear(StoredList<T>& out) {
    out.records_.clear();
    out.input_ = {};
    out.texts_.clear();
    out.spans_.clear();
    out.chunks_.clear();
  }
  static bool from_value(const nlohmann::json& v, StoredList<T>& out, std::string& error) {
    if (!v.is_array()) {
      error = invalid_type(describe_value(v), expected());
      return false;
    }
    clear(out);
    out.spans_.reserve(v.size());
    // Each text is written into one reused string first, then appended.
    constexpr std::size_t kChunk = std::size_t{8} << 20;
    std::string scratch;
    for (const auto& element : v) {
      T& record = out.records_.emplace_back();
      scratch.clear();
      if (read_columns(element, record)) {
        ValueWriter<T>::write(scratch, element);
      } else {
        record = T{};
        if (!Codec<T>::from_value(element, record, error)) return false;
        Codec<T>::write(scratch, record, 0, 0);
      }
      if (out.chunks_.empty() || out.chunks_.back().capacity() - out.chunks_.back().size() < scratch.size()) {
        std::string& chunk = out.chunks_.emplace_back();
        // Small pages, not huge ones: each is cleared just before its texts
        // are written, still in cache; a huge page is cleared whole ahead of
        // them, and a save measured a tenth slower so.
        chunk.reserve(std::max(kChunk, scratch.size()));
      }
      std::string& chunk = out.chunks_.back();
      out.spans_.push_back({chunk.size(), scratch.size(), static_cast<int>(out.chunks_.size() - 1)});
      chunk += scratch;
    }
    return true;
  }
  static bool from_text(TextReader& r, StoredList<T>& out) {
    const int c = value_start(r);
    if (c < 0) return false;
    if (c != '[') return text_wrong_type(r, expected());
    if (!r.enter()) return false;
    r.eat();
    clear(out);
    out.input_ = r.text();
    bool first = true;
    int more;
    while ((more = r.array_has_next(first)) == 1) {
      const TextReader::Mark mark = r.mark();
      const std::size_t start = out.texts_.size();
      T& record = out.records_.emplace_back();
      if (Copier<T>::copy(r, out.texts_, &record)) {
        const std::string_view read = out.input_.substr(mark.index, r.index() - mark.index);
        if (std::string_view(out.texts_).substr(start) == read) {
          // Written as it was read: the buffer takes only records that differ,
          // so for the usual list it stays one record long.
          out.texts_.resize(start);
          out.spans_.push_back({mark.index, read.size(), StoredList<T>::kInInput});
          continue;
        }
      } else {
        r.rewind(mark);
        out.texts_.resize(start);
        record = T{};
        if (!Codec<T>::from_text(r, record)) return false;
        Codec<T>::write(out.texts_, record, 0, 0);
      }
      keep_room(out.texts_, r.remaining());
      out.spans_.push_back({start, out.texts_.size() - start, StoredList<T>::kInTexts});
    }
    if (more < 0 || !r.end_array()) return false;
    r.leave();
    return true;
  }
  static void write(std::string& out, const StoredList<T>& v, int indent, int level) {
    if (indent == 0) {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += v.text(i);
      }
      out += ']';
      return;
    }
    std::vector<T> records;
    for (std::size_t i = 0; i < v.size(); ++i) {
      TextReader r(v.text(i));
      (void)Codec<T>::from_text(r, records.emplace_back());
    }
    Codec<std::vector<T>>::write(out, records, indent, level);
  }
};

}  // namespace detail

template <class T>
std::string_view StoredList<T>::text(std::size_t i) const {
  const Span& span = spans_[i];
  const std::string_view in = span.where == kInInput   ? input_
                              : span.where == kInTexts ? std::string_view(texts_)
                                                       : std::string_view(chunks_[static_cast<std::size_t>(span.where)]);
  return in.substr(span.begin, span.size);
}

template <class T>
bool copy_text(std::string_view text, std::string& out) {
  const std::size_t mark = out.size();
  detail::TextReader reader(text);
  if (detail::Copier<T>::copy(reader, out, nullptr) && !reader.failed() && reader.skip_ws() < 0) return true;
  out.resize(mark);
  return false;
}

}  // namespace quorvellin::json
