/*
 * Turns a checked lesson into page text. lesson_data_text serialises the lesson compactly and
 * replaces five sequences with escapes in a single pass. render_interactive_lesson validates
 * first, then copies the template and puts that text in place of each placeholder.
 * check_lesson_page_size is a separate step that the caller runs on the finished page.
 */
#include "exports/lesson_page.hpp"

#include "exports/lesson_check.hpp"

namespace quorvellin::exports {

std::string lesson_data_text(const json::Value& lesson) {
  const std::string compact = json::dump(lesson);
  std::string out;
  out.reserve(compact.size() + compact.size() / 8);
  std::size_t run = 0;
  // Copies the unescaped run up to `end`, appends the escape, and restarts the run after the
  // `skip` replaced bytes: 1 for an ASCII sign, 3 for a UTF-8 line or paragraph separator.
  const auto flush = [&](std::size_t end, std::string_view escape, std::size_t skip) {
    out.append(compact, run, end - run);
    out += escape;
    run = end + skip;
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    switch (compact[i]) {
      case '&': flush(i, "\\u0026", 1); break;
      case '<': flush(i, "\\u003c", 1); break;
      case '>': flush(i, "\\u003e", 1); break;
      // Any other sequence that begins with E2 is left in the run and copied unchanged at the next
      // flush or at the end.
      case '\xE2':
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (i + 2 < compact.size() && compact[i + 1] == '\x80' && (compact[i + 2] == '\xA8' || compact[i + 2] == '\xA9')) {
          flush(i, compact[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", 3);
          // Together with the loop's ++i, this moves past all three bytes of the separator.
          i += 2;
        }
        break;
      default: break;
    }
  }
  // Copies whatever follows the last escape. When nothing was escaped, this is the whole compact
  // text.
  out.append(compact, run, std::string::npos);
  return out;
}

Result<std::string> render_interactive_lesson(const json::Value& lesson, std::string_view page_template) {
  QV_CHECK(validate_interactive_lesson(lesson));
  if (page_template.find(kLessonDataPlaceholder) == std::string_view::npos) {
    return fail("interactive lesson runtime template is invalid");
  }
  const std::string data = lesson_data_text(lesson);
  std::string page;
  page.reserve(page_template.size() + data.size());
  std::size_t from = 0;
  // The search runs over the template, never over the growing page, so lesson data that happens to
  // contain the placeholder text is not replaced again.
  for (std::size_t at; (at = page_template.find(kLessonDataPlaceholder, from)) != std::string_view::npos;
       from = at + kLessonDataPlaceholder.size()) {
    page.append(page_template, from, at - from);
    page += data;
  }
  // The template's tail after the last placeholder.
  page.append(page_template, from);
  return page;
}

Status check_lesson_page_size(std::string_view page, std::size_t limit) {
  // The limit counts bytes of the page, not characters. With the default limit, a page of 524,289
  // bytes fails and one of 524,288 passes.
  if (page.size() > limit) return fail("interactive lesson document is too large");
  return {};
}

}  // namespace quorvellin::exports
