#include "support/document_fixtures.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace quorvellin::testing {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
}

void write_pdf(const std::filesystem::path& path, const std::vector<std::vector<std::string>>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (const auto& lines : pages) {
    cairo_select_font_face(cr, "WenQuanYi Zen Hei", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 18);
    double y = 60;
    for (const auto& line : lines) {
      cairo_move_to(cr, 50, y);
      cairo_show_text(cr, line.c_str());
      y += 30;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const auto status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo could not write the PDF");
}

int run_program(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void render_text_image(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  // 32-point text is what the engine reads reliably; much larger glyphs of
  // Chinese are taken for Latin letters.
  std::vector<std::string> argv = {"convert", "-size", "800x" + std::to_string(60 + 60 * lines.size()), "xc:white",
                                   "-font", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "-pointsize", "32",
                                   "-fill", "black"};
  int y = 70;
  for (const auto& line : lines) {
    argv.insert(argv.end(), {"-annotate", "+40+" + std::to_string(y), line});
    y += 60;
  }
  // Lossless JPEG quality and an uncompressed true-colour BMP: the decoder
  // reads no run-length BMP, and JPEG noise blurs small Chinese glyphs.
  const std::string ext = path.extension().string();
  // 8-bit samples without alpha: the decoder reads no 16-bit grey+alpha TIFF.
  argv.insert(argv.end(), {"-alpha", "off", "-depth", "8"});
  if (ext == ".jpg" || ext == ".jpeg") argv.insert(argv.end(), {"-quality", "100"});
  if (ext == ".bmp") {
    argv.insert(argv.end(), {"-type", "truecolor"});
    argv.push_back("BMP3:" + path.string());
  } else {
    argv.push_back(path.string());
  }
  if (run_program(argv) != 0) throw std::runtime_error("convert failed for " + path.string());
}

}  // namespace quorvellin::testing
