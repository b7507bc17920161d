// The lesson document: version recognition, the document's own members,
// version-1 steps and the checkpoints of both versions. The version-2 scenes
// are in lesson_visuals.cpp.
#include "exports/lesson_check.hpp"

#include <array>

#include "core/unicode.hpp"
#include "exports/lesson_rules.hpp"

namespace quorvellin::exports {
namespace lesson {

// The fallback is a function-local static null, so the returned reference stays valid. A caller
// can compare the result directly, as validate_interactive_lesson does with "1" and "2", without
// first testing whether the member exists.
const json::Value& member(const json::Value& object, std::string_view name) {
  static const json::Value kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

bool is_text(const json::Value& value, std::size_t bound) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // Trimming is used only for the blank test. The bound counts the untrimmed text, so " ab "
  // counts as 4 scalars.
  return !unicode::trim_white_space(text).empty() && unicode::scalar_count(text) <= bound;
}

Status text_field(const json::Value& object, std::string_view name, std::size_t bound) {
  const auto it = object.find(name);
  // A member that is present but not a string counts as missing. For example, "title": 5 answers
  // "interactive lesson title is missing", while "title": "  " answers "… is invalid".
  if (it == object.end() || !it->is_string()) return broken(std::string(name) + " is missing");
  if (!is_text(*it, bound)) return broken(std::string(name) + " is invalid");
  return {};
}

bool is_text_list(const json::Value& array, std::size_t bound) {
  // An empty array passes, so callers run in_range before this when the array needs a minimum
  // count.
  for (const auto& item : array) {
    if (!is_text(item, bound)) return false;
  }
  return true;
}

bool has_exact_members(const json::Value& object, std::initializer_list<std::string_view> names) {
  // Object keys are unique, so equal sizes plus every key being listed means every name is
  // present. For example, names {a, b} against an object {a, c}: the sizes match, but c is
  // unlisted, so the answer is false.
  if (!object.is_object() || object.size() != names.size()) return false;
  for (const auto& [key, value] : object.items()) {
    bool listed = false;
    for (const auto name : names) listed = listed || key == name;
    if (!listed) return false;
  }
  return true;
}

// The reader holds a non-negative integer as unsigned; a value built in code
// may hold it as signed.
bool is_non_negative_integer(const json::Value& value) {
  // A float such as 2.0 is not an integer here and fails.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace lesson

namespace {

using namespace lesson;

// The texts that differ between the versions' checkpoint checks.
struct CheckpointTexts {
  std::string_view not_array;
  std::string_view count;
  std::string_view members;
  std::string_view options_not_array;
};

// Version 1 gives a distinct text for each case. Version 2 reuses "invalid" texts, so the two
// versions report the same fault in different words.
constexpr CheckpointTexts kVersion1Checkpoints{"checkpoints are missing", "must contain 1 to 3 checkpoints",
                                               "checkpoint contains unsupported fields",
                                               "checkpoint options are missing"};
constexpr CheckpointTexts kVersion2Checkpoints{"checkpoints are invalid", "checkpoints are invalid",
                                               "checkpoint is invalid", "checkpoint options are invalid"};

Status validate_checkpoints(const json::Value& checkpoints, const CheckpointTexts& texts) {
  if (!checkpoints.is_array()) return broken(texts.not_array);
  if (!in_range(checkpoints, 1, 3)) return broken(texts.count);
  for (const auto& checkpoint : checkpoints) {
    // This text is the same in both versions and does not come from `texts`.
    if (!checkpoint.is_object()) return broken("checkpoint is invalid");
    if (!has_exact_members(checkpoint, {"prompt", "options", "correctIndex", "explanation"})) {
      return broken(texts.members);
    }
    QV_CHECK(text_field(checkpoint, "prompt", 300));
    QV_CHECK(text_field(checkpoint, "explanation", 600));
    const auto& options = checkpoint["options"];
    if (!options.is_array()) return broken(texts.options_not_array);
    if (!in_range(options, 2, 5) || !is_text_list(options, 160)) return broken("checkpoint options are invalid");
    const auto& index = checkpoint["correctIndex"];
    if (!is_non_negative_integer(index)) return broken("correct index is invalid");
    // The earlier check makes reading as unsigned exact. With 3 options, indexes 0 to 2 pass and 3
    // is outside.
    if (index.get<std::uint64_t>() >= options.size()) return broken("correct index is outside its options");
  }
  return {};
}

constexpr std::array<std::string_view, 4> kVisualModes = {"concept-map", "number-line", "comparison", "sequence"};

Status validate_version1(const json::Value& document) {
  // The exact-member check runs first, so every lookup with [] below finds an existing member.
  if (!has_exact_members(document, {"version", "title", "introduction", "visualMode", "steps", "checkpoints",
                                    "closingPrompt"})) {
    return broken("contract is invalid");
  }
  QV_CHECK(text_field(document, "title", 120));
  QV_CHECK(text_field(document, "introduction", 800));
  QV_CHECK(text_field(document, "closingPrompt", 240));
  QV_CHECK(text_field(document, "visualMode", 20));
  // text_field above has already proven this is a string, so get_ref cannot meet another type.
  const auto& mode = document["visualMode"].get_ref<const std::string&>();
  bool known = false;
  for (const auto word : kVisualModes) known = known || mode == word;
  if (!known) return broken("visual mode is invalid");

  const auto& steps = document["steps"];
  if (!steps.is_array()) return broken("steps are missing");
  if (!in_range(steps, 2, 6)) return broken("must contain 2 to 6 steps");
  for (const auto& step : steps) {
    if (!step.is_object()) return broken("step is invalid");
    if (!has_exact_members(step, {"title", "explanation", "visualLabels"})) {
      return broken("step contains unsupported fields");
    }
    QV_CHECK(text_field(step, "title", 100));
    QV_CHECK(text_field(step, "explanation", 1200));
    const auto& labels = step["visualLabels"];
    if (!labels.is_array()) return broken("visual labels are missing");
    // The || short-circuits: an array with the wrong count fails before its items are read.
    if (!in_range(labels, 2, 6) || !is_text_list(labels, 80)) return broken("visual labels are invalid");
  }
  // Steps are checked completely before any checkpoint, so a document broken in both places
  // reports the step.
  return validate_checkpoints(document["checkpoints"], kVersion1Checkpoints);
}

Status validate_version2(const json::Value& document) {
  // A version-2 document has no visualMode; it carries one visual per scene instead.
  if (!has_exact_members(document, {"version", "title", "introduction", "scenes", "checkpoints", "closingPrompt"})) {
    return broken("v2 contract is invalid");
  }
  QV_CHECK(text_field(document, "title", 120));
  QV_CHECK(text_field(document, "introduction", 800));
  QV_CHECK(text_field(document, "closingPrompt", 240));
  QV_CHECK(validate_scenes(document["scenes"]));
  return validate_checkpoints(document["checkpoints"], kVersion2Checkpoints);
}

}  // namespace

Status validate_interactive_lesson(const json::Value& lesson) {
  const auto& version = member(lesson, "version");
  // Only the strings "1" and "2" select a version. Any other value, including a missing member
  // (null), falls through to "contract is invalid".
  if (version == "1") return validate_version1(lesson);
  if (version == "2") return validate_version2(lesson);
  return broken("contract is invalid");
}

}  // namespace quorvellin::exports
