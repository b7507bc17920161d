// Exported DOCX packages open in a real word processor: LibreOffice converts
// them to text (paragraphs in order, control characters included in the
// request) and, once, to flat ODF to show that the Title style applies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/record.hpp"
#include "exports/answer_document.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using Json = nlohmann::json;

namespace {

// Checks that exported answer-document DOCX packages open in LibreOffice with their content in
// order. `document()` wraps blocks in a version-1 record, and `write_package` decodes it into
// `ExportAnswerDocument`, writes the package and saves it. `convert` runs one headless soffice
// over every file, and `lines` splits the text output for exact comparison. The test is skipped
// when /usr/bin/soffice is not executable.
Json document(Json blocks, const std::string& title = "分数的比较") {
  return {{"version", 1},         {"eyebrow", "数学"},   {"title", title},     {"methodTag", "讲解"},
          {"blocks", std::move(blocks)}, {"sourceCount", 2}, {"destination", "桌面"}, {"outcomeLabel", "已完成"}};
}

// Saves the package to `file` and also returns its bytes.
std::string write_package(const fs::path& file, const Json& value) {
  const auto decoded = json::from_value<exports::ExportAnswerDocument>(value);
  EXPECT_TRUE(decoded) << decoded.error();
  const auto package = exports::write_answer_document_docx(*decoded);
  EXPECT_TRUE(package) << package.error();
  std::ofstream(file, std::ios::binary) << *package;
  return *package;
}

// Converts every file in one run of LibreOffice; answers its output.
ChildResult convert(const fs::path& profile, const std::string& format, const fs::path& out,
                    const std::vector<fs::path>& files) {
  // UserInstallation points soffice at a profile under the temp directory, so each run starts from
  // an empty configuration.
  std::vector<std::string> argv{"/usr/bin/soffice", "--headless", "--norestore",
                                "-env:UserInstallation=file://" + profile.string(), "--convert-to", format,
                                "--outdir", out.string()};
  for (const auto& file : files) argv.push_back(file.string());
  return run_child(argv, ChildEnv{profile / "home", {{"LANG", "C.UTF-8"}}});
}

// Drops a UTF-8 byte-order mark, splits on "\n" and strips a trailing "\r". Input that ends in a
// newline gives no empty last line.
std::vector<std::string> lines(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

TEST(OfficeOpensPackages, TextInOrderAndTheTitleStyle) {
  if (::access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "LibreOffice is not installed (scripts/bootstrap)";
  TempDir dir;
  fs::create_directories(dir.path() / "home");
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);

  const Json lists = {
      {{"type", "paragraph"}, {"text", "通分以后比较分子。"}},
      {{"type", "callout"}, {"tone", "notice"}, {"text", "分母不能为零"}},
      {{"type", "numbered-list"},
       {"heading", "步骤"},
       {"items", {{{"label", "第一"}, {"text", "找公分母"}}, {{"label", nullptr}, {"text", "比较"}}}}}};
  // The C0 controls and U+FFFE/U+FFFF are expected to vanish, leaving "前后!". The XML-special
  // characters in the callout must come back unchanged.
  const Json controls = {{{"type", "paragraph"}, {"text", std::string("前\x01\x08\x0b\x0c\x1f后\uFFFE\uFFFF!")}},
                         {{"type", "callout"}, {"tone", "tip"}, {"text", "a & b < c > d \"e\" 'f'"}}};
  const std::vector<fs::path> files = {dir.path() / "lists.docx", dir.path() / "controls.docx"};
  write_package(files[0], document(lists));
  // The bell character in the title is dropped as well, giving "控制字符".
  write_package(files[1], document(controls, "控制\x07字符"));

  const auto text = convert(dir.path() / "profile", "txt:Text", out, files);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The second line joins eyebrow, method tag and source count. The item whose label is null
  // prints only its number and text.
  EXPECT_EQ(lines(read_file(out / "lists.txt")),
            (std::vector<std::string>{"分数的比较", "数学 · 讲解 · 引用 2 条资料", "通分以后比较分子。", "说明：分母不能为零", "步骤",
                                      "1. 第一：找公分母", "2. 比较", "已完成 · 保存位置：桌面"}));
  EXPECT_EQ(lines(read_file(out / "controls.txt")),
            (std::vector<std::string>{"控制字符", "数学 · 讲解 · 引用 2 条资料", "前后!", "提示：a & b < c > d \"e\" 'f'",
                                      "已完成 · 保存位置：桌面"}));

  const auto flat = convert(dir.path() / "profile", "fodt", out, {files[0]});
  ASSERT_EQ(flat.exit_code, 0) << flat.err;
  const std::string odf = read_file(out / "lists.fodt");
  // The Title style's own block carries the color, and some paragraph uses Title directly or
  // through a style derived from it.
  const auto title_style = odf.find("style:name=\"Title\"");
  ASSERT_NE(title_style, std::string::npos);
  const auto style_end = odf.find("</style:style>", title_style);
  EXPECT_NE(odf.substr(title_style, style_end - title_style).find("fo:color=\"#7a211c\""), std::string::npos);
  EXPECT_TRUE(odf.find("style:parent-style-name=\"Title\"") != std::string::npos ||
              odf.find("text:style-name=\"Title\"") != std::string::npos);
}

}  // namespace
