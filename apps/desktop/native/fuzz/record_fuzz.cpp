// libFuzzer target for the record engine's text reader: any input must give
// a record or a failure text, never a crash; what reads must write back and
// read again to the same record; the one-pass copy must give the same text or
// give way; a stored list must read with those texts or fail with the same
// text, from the text and from its parsed value; a command's arguments must read alike from their text and from their
// parsed value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/object_text.hpp"
#include "core/record_copy.hpp"
#include "shell/command_table.hpp"

namespace {
struct Inner {
  std::string id;
  std::optional<std::int64_t> n;
};
struct Outer {
  std::string name;
  std::vector<Inner> items;
  nlohmann::json data;
  std::optional<std::uint8_t> small;
  std::optional<double> ratio;
  std::optional<bool> flag;
  std::optional<std::string> nullable;
  std::optional<nlohmann::json> extra;
};
}  // namespace

template <>
struct quorvellin::json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto members = std::tuple{required("id", &Inner::id), optional("n", &Inner::n)};
};
template <>
struct quorvellin::json::Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto members =
      std::tuple{required("name", &Outer::name), defaulted("items", &Outer::items),
                 required("data", &Outer::data), optional("small", &Outer::small),
                 optional("ratio", &Outer::ratio), optional("flag", &Outer::flag),
                 optional_or_null("nullable", &Outer::nullable), object_only("extra", &Outer::extra)};
};

namespace {

template <class T>
bool same_reading(const quorvellin::shell::CommandArgs& text, const quorvellin::shell::CommandArgs& parsed,
                  std::string_view key) {
  const auto a = text.get<T>(key);
  const auto b = parsed.get<T>(key);
  if (a.has_value() != b.has_value()) return false;
  return a ? quorvellin::json::to_text(*a) == quorvellin::json::to_text(*b) : a.error() == b.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace json = quorvellin::json;
  std::string copied;
  const bool copies = json::copy_text<Outer>(text, copied);
  const std::string listed = "[" + std::string(text) + "]";
  const auto stored = json::from_text<json::StoredList<Outer>>(listed);
  const auto plain_list = json::from_text<std::vector<Outer>>(listed);
  if (stored.has_value() != plain_list.has_value() ||
      (stored ? json::to_text(*stored) != json::to_text(*plain_list) : stored.error() != plain_list.error())) {
    __builtin_trap();
  }
  if (auto record = json::from_text<Outer>(text)) {
    const std::string written = json::to_text(*record);
    auto again = json::from_text<Outer>(written);
    if (!again || json::to_text(*again) != written) __builtin_trap();
    if (copies && copied != written) __builtin_trap();
    std::string rewritten;
    if (!json::copy_text<Outer>(written, rewritten) || rewritten != written) __builtin_trap();
  } else if (copies || !copied.empty()) {
    __builtin_trap();
  }
  if (auto value = json::parse(text)) {
    const std::string written = json::dump(*value);
    auto again = json::parse(written);
    if (!again || json::dump(*again) != written) __builtin_trap();
    (void)json::from_value<Outer>(*value);
    json::Value list = json::Value::array();
    list.push_back(*value);
    const auto stored_value = json::from_value<json::StoredList<Outer>>(list);
    const auto plain_value = json::from_value<std::vector<Outer>>(list);
    if (stored_value.has_value() != plain_value.has_value() ||
        (stored_value ? json::to_text(*stored_value) != json::to_text(*plain_value)
                      : stored_value.error() != plain_value.error())) {
      __builtin_trap();
    }
  }
  if (const auto arguments = json::ObjectText::read(std::string(text), "not an object")) {
    const json::Value value = text.empty() ? json::Value::object() : json::parse(text).value();
    const quorvellin::shell::CommandArgs from_text("c", *arguments), from_value("c", value);
    if (!same_reading<Outer>(from_text, from_value, "name") || !same_reading<std::string>(from_text, from_value, "id") ||
        !same_reading<std::vector<Inner>>(from_text, from_value, "items")) {
      __builtin_trap();
    }
  } else if (json::parse(text) && json::parse(text)->is_object()) {
    __builtin_trap();
  }
  return 0;
}
