#pragma once
// Fixture documents written by the tests themselves: ZIP packages, PDFs,
// rendered images, scratch folders.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvellin::testing {

// A fresh empty folder under the system's temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

struct ZipMember {
  std::string name;
  std::string data;
  bool stored = false;  // deflated otherwise
};
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// One PDF page per element, each showing its lines of text (an empty
// element gives a page without text).
void write_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages);

// A hostile PDF of two pages, written without any PDF library: the first
// page shows `text` (ASCII, in a standard font); the second's content stream
// is a deflate stream of about `inflated_bytes` / 159 bytes that inflates to
// `inflated_bytes` of graphics-state saves and restores, slow to interpret
// and showing nothing.
void write_inflating_pdf(const std::filesystem::path& path, const std::string& text, std::uint64_t inflated_bytes);

// Renders lines of text (CJK allowed) black on white with ImageMagick; the
// format follows the file's extension.
void render_text_image(const std::filesystem::path& path, const std::vector<std::string>& lines);

// Runs a program (searched on PATH) and answers its exit status.
int run_program(const std::vector<std::string>& argv);

}  // namespace quorvellin::testing
