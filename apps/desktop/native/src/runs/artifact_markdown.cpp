/*
 * Turns a stored artifact into the text of an exported file. artifact_file_content prefers a
 * non-blank displayBody and passes a non-JSON body through unchanged. A JSON-format body is parsed
 * after a nesting-depth scan, then rendered as Markdown chosen by the artifact content's
 * generatedBy.skillId; a body that fails to parse yields a fixed notice instead. Each renderer
 * appends lines and blanks to a Lines buffer and skips any member that is missing or of the wrong
 * type rather than failing.
 */
#include "runs/artifact_markdown.hpp"

#include <string_view>
#include <vector>

#include "core/unicode.hpp"

namespace quorvellin::runs {
namespace {

// Deepest nesting of arrays and objects a structured body may have.
constexpr int kMaxBodyDepth = 128;

// Null when the value is not an object or the key is absent or not a string. The pointer refers
// into `object` and lives only as long as it does.
const std::string* text_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Same rules as text_member, for an array member.
const json::Value* array_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

// True when the arrays and objects of the JSON text nest at most `limit` deep
// (strings are skipped; the text is not otherwise checked here).
bool nesting_within(std::string_view text, int limit) {
  // Escapes are tracked, so \" inside a string does not end it. Example: "[[1]]" reaches depth 2,
  // so with limit 1 it fails at the second '['. Unbalanced closers push depth below zero without
  // failing.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<json::Value> parse_body(std::string_view body) {
  // Input nested deeper than kMaxBodyDepth is refused before the parser sees it.
  if (!nesting_within(body, kMaxBodyDepth)) return std::nullopt;
  // Parses without exceptions: bad JSON gives a discarded value, which the next line checks.
  json::Value parsed = json::Value::parse(body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

class Lines {
 public:
  void add(std::string_view line) { lines_.emplace_back(line); }
  void blank() { lines_.emplace_back(); }
  // Lines are joined with newlines and the result is trimmed, so the blank added after the last
  // section disappears.
  std::string text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines_[i];
    }
    return std::string(unicode::trim_white_space(joined));
  }

 private:
  std::vector<std::string> lines_;
};

// Example: numbered(2, "x") gives "2. x".
std::string numbered(std::size_t n, std::string_view text) { return std::to_string(n) + ". " + std::string(text); }

void immediate_learning(Lines& lines, const snapshot::ArtifactRecord& artifact, const json::Value& body) {
  const std::string* point = text_member(body, "knowledgePoint");
  // Falls back to the artifact title when knowledgePoint is absent or not a string.
  lines.add("# " + (point ? *point : artifact.title));
  lines.blank();
  if (body.is_object()) {
    const auto explanation = body.find("explanation");
    if (explanation != body.end()) {
      if (const std::string* content = text_member(*explanation, "content")) {
        lines.add(*content);
        lines.blank();
      }
    }
  }
  if (const json::Value* checks = array_member(body, "selfCheck"); checks && !checks->empty()) {
    lines.add("## 理解自测");
    lines.blank();
    // Numbers follow array position, so an item without a prompt leaves a gap: prompts at
    // positions 1 and 3 print as "1." and "3.".
    for (std::size_t i = 0; i < checks->size(); ++i) {
      if (const std::string* prompt = text_member((*checks)[i], "prompt")) lines.add(numbered(i + 1, *prompt));
    }
  }
}

void open_analysis(Lines& lines, const snapshot::ArtifactRecord& artifact, const json::Value& body) {
  const std::string* question = text_member(body, "question");
  lines.add("# " + (question ? *question : artifact.title));
  lines.blank();

  bool any_observation = false;
  if (const json::Value* observations = array_member(body, "observations")) {
    for (const json::Value& observation : *observations) {
      if (!observation.is_string()) continue;
      any_observation = true;
      lines.add(observation.get_ref<const std::string&>());
      lines.blank();
    }
  }
  // Facts are used only when no string observation exists. A non-empty observations array holding
  // no strings still falls back to them.
  if (!any_observation) {
    if (const json::Value* facts = array_member(body, "facts")) {
      for (const json::Value& fact : *facts) {
        if (const std::string* statement = text_member(fact, "statement")) {
          lines.add(*statement);
          lines.blank();
        }
      }
    }
  }

  if (const json::Value* unknowns = array_member(body, "unknowns")) {
    std::vector<const std::string*> texts;
    for (const json::Value& unknown : *unknowns) {
      if (unknown.is_string()) texts.push_back(&unknown.get_ref<const std::string&>());
    }
    // The heading appears only when at least one string unknown exists.
    if (!texts.empty()) {
      lines.add("## 还需要补充");
      lines.blank();
      for (const std::string* text : texts) lines.add("- " + *text);
      lines.blank();
    }
  }

  if (const json::Value* recommendations = array_member(body, "recommendations");
      recommendations && !recommendations->empty()) {
    lines.add("## 接下来可以这样做");
    lines.blank();
    for (std::size_t i = 0; i < recommendations->size(); ++i) {
      const json::Value& recommendation = (*recommendations)[i];
      const std::string* action = text_member(recommendation, "action");
      if (!action) continue;
      std::string line = numbered(i + 1, *action);
      if (const std::string* rationale = text_member(recommendation, "rationale")) {
        // The rationale is appended inside full-width parentheses.
        line += "（" + *rationale + "）";
      }
      lines.add(line);
    }
  }
}

void document_organization(Lines& lines, const json::Value& body) {
  lines.add("# 资料整理结果");
  lines.blank();
  if (const std::string* summary = text_member(body, "summary")) {
    lines.add(*summary);
    lines.blank();
  }
  if (const json::Value* records = array_member(body, "extractedRecords"); records && !records->empty()) {
    lines.add("## 提取记录");
    lines.blank();
    for (const json::Value& record : *records) {
      const std::string* title = text_member(record, "title");
      const std::string* content = text_member(record, "content");
      // Records missing a title or content are skipped, so the heading may stand with no items.
      if (title && content) lines.add("- **" + *title + "**：" + *content);
    }
  }
}

}  // namespace

std::string render_artifact_markdown(const snapshot::ArtifactRecord& artifact, const json::Value& body) {
  const std::string* skill = nullptr;
  // The skill is read from the artifact's content.generatedBy, not from the body. A missing or
  // unknown skill gives the title and a fixed message.
  if (artifact.content && artifact.content->is_object()) {
    const auto provenance = artifact.content->find("generatedBy");
    if (provenance != artifact.content->end()) skill = text_member(*provenance, "skillId");
  }
  Lines lines;
  if (skill && *skill == "immediate-learning") {
    immediate_learning(lines, artifact, body);
  } else if (skill && *skill == "open-analysis") {
    open_analysis(lines, artifact, body);
  } else if (skill && *skill == "document-organization") {
    document_organization(lines, body);
  } else {
    lines.add("# " + artifact.title);
    lines.blank();
    lines.add("这项成果已保存在澄栎中，可以回到对应任务继续查看或调整。");
  }
  return lines.text();
}

// Used when a JSON-format body fails the depth scan or does not parse.
std::string render_legacy_artifact_notice(const snapshot::ArtifactRecord& artifact) {
  return "# " + artifact.title + "\n\n这项成果的旧版文件格式无法直接阅读，请回到澄栎中的对应任务查看。";
}

std::optional<std::string> artifact_file_content(const snapshot::ArtifactRecord& artifact) {
  if (!artifact.content) return std::nullopt;
  const json::Value& content = *artifact.content;
  const std::string* body = text_member(content, "body");
  // Returns nothing when there is no content or the body is blank, even if displayBody is set.
  if (!body || unicode::trim_white_space(*body).empty()) return std::nullopt;
  if (const std::string* prepared = text_member(content, "displayBody");
      prepared && !unicode::trim_white_space(*prepared).empty()) {
    return *prepared;
  }
  // Only format exactly "json" is parsed. Any other format returns the body as it is.
  if (const std::string* format = text_member(content, "format"); format && *format == "json") {
    if (const auto parsed = parse_body(*body)) return render_artifact_markdown(artifact, *parsed);
    return render_legacy_artifact_notice(artifact);
  }
  return *body;
}

}  // namespace quorvellin::runs
