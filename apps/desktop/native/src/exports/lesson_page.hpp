#pragma once
// The exported lesson page: the compiled-in template
// (interactive_lesson_template.html) with the lesson's JSON in its one data
// slot. The page plays the lesson in any browser, offline.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::exports {

inline constexpr std::string_view kLessonDataPlaceholder = "__QUORVELLIN_LESSON_DATA__";
inline constexpr std::size_t kMaxLessonPageBytes = 524'288;

// The template's bytes (generated at build time).
std::string_view interactive_lesson_template();

// The lesson as compact JSON (members in byte order of their names) with
// "&", "<", ">", U+2028 and U+2029 written as six-character \u escapes, so the
// page's markup never reads any of them.
std::string lesson_data_text(const json::Value& lesson);

// Checks the lesson (lesson_check.hpp) and fills every placeholder of the
// template with lesson_data_text. A template without the placeholder fails
// with "interactive lesson runtime template is invalid".
Result<std::string> render_interactive_lesson(const json::Value& lesson,
                                              std::string_view page_template = interactive_lesson_template());

// "interactive lesson document is too large" past kMaxLessonPageBytes.
Status check_lesson_page_size(std::string_view page, std::size_t limit = kMaxLessonPageBytes);

}  // namespace quorvellin::exports
