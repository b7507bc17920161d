/*
 * Writes fixture files for tests: uniquely named scratch folders, raw byte files, ZIP archives
 * through libzip, text PDFs through cairo, a hand-built PDF whose second content stream inflates
 * to a chosen size, and images drawn by spawning ImageMagick's convert. The inflating PDF is built
 * in three steps. BitWriter packs a single fixed-Huffman deflate block. repeated_adler32 works out
 * the zlib trailer arithmetically. write_inflating_pdf wraps the stream in numbered PDF objects
 * with a byte-exact cross-reference table. When a library or the spawned program reports failure,
 * these functions throw std::runtime_error, except run_program, which answers -1.
 */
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

// Passed to posix_spawnp in run_program, so every spawned program inherits this process's
// environment as it stands at the call.
extern char** environ;

namespace quorvellin::testing {

// Names the folder qv-test-<pid>-<n>, where n comes from a process-wide atomic counter, so objects
// made in one process get distinct folders even across threads. Any leftover folder with that name
// is removed before the new one is created.
ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("qv-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

// Removal errors are swallowed so the destructor never throws.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Creates any missing parent folders and replaces earlier contents. Throws when the stream reports
// a failed open or write.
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

// With a last argument of 0, libzip neither frees nor takes over the member buffers and reads them
// only when zip_close writes the archive. `members` therefore has to stay alive until then, which
// the const reference held for the whole call provides.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& member : members) {
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
    // Compression is set through the index zip_file_add returned: stored members are kept as they
    // are and the rest are deflated.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
}

// Pages are 595 by 842 points, which is A4. Each page's lines start at x 50, y 60 and step 30
// points down, so three lines sit at 60, 90 and 120.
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
  // Finishing flushes the PDF to disk. The status is read after that, since write errors can
  // surface only there, and before the surface is destroyed.
  cairo_surface_finish(surface);
  const auto status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo could not write the PDF");
}

namespace {

// Deflate bits go out least significant first; Huffman codes most
// significant bit first.
class BitWriter {
 public:
  // Writes the low `count` bits of value starting from bit 0, the order used for deflate header
  // fields and extra bits.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1u);
  }
  // Writes a Huffman code of `length` bits starting from its top bit.
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1u);
  }
  // A partial last byte goes out with its unused high bits set to zero.
  std::string finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(current_));
    return std::move(out_);
  }

 private:
  // Each bit fills the next higher position of the current byte; bits(1, 1) followed by bits(1, 2)
  // leaves 0b011 in the low three bits.
  void put(std::uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_.push_back(static_cast<char>(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint32_t current_ = 0;
  int used_ = 0;
};

// Adler-32 of `length` bytes repeating `pattern`, by position classes rather
// than byte by byte (the stream runs to gigabytes).
std::uint32_t repeated_adler32(const std::string& pattern, std::uint64_t length) {
  // Adler-32 keeps A = 1 + the sum of the bytes and B = the sum of A after each byte, both mod
  // 65521. Summed up, B = length + the sum over i of byte_i * (length - i + 1), which is what the
  // loop builds one pattern position at a time.
  constexpr std::uint64_t kMod = 65521;
  const std::uint64_t period = pattern.size();
  std::uint64_t a = 1;
  std::uint64_t b = length % kMod;  // each position adds the initial 1 to B
  // count is the number of positions holding pattern[j]. For pattern q Q\n and length 10, j 0
  // covers positions 1, 5 and 9, j 1 covers 2, 6 and 10, and j 2 and j 3 cover 3, 7 and 4, 8, ten
  // positions in all.
  for (std::uint64_t j = 0; j < period && j < length; ++j) {
    // Positions j + 1, j + 1 + period, ... (1-based); position i adds its byte
    // (length - i + 1) times to B.
    const std::uint64_t count = (length - j + period - 1) / period;
    const std::uint64_t byte = static_cast<unsigned char>(pattern[j]);
    // Sum of (length + 1 - i) over i = j + 1 + period * t, t < count.
    const std::uint64_t half = count % 2 == 0 ? (count / 2) % kMod * ((count - 1) % kMod) % kMod
                                              : (count % kMod) * (((count - 1) / 2) % kMod) % kMod;
    // half is count * (count - 1) / 2 mod kMod, with whichever factor is even divided first so no
    // product overflows 64 bits. For j 0 above, count 3 gives half 3 and positions 3 * 1 + 4 * 3 =
    // 15, which equals 1 + 5 + 9.
    const std::uint64_t positions = ((count % kMod) * ((j + 1) % kMod) + (period % kMod) * half) % kMod;
    // weight is count * (length + 1) minus the sum of positions; kMod is added so the subtraction
    // stays non-negative. For j 0 that is 33 - 15 = 18, which equals 10 + 6 + 2.
    const std::uint64_t weight = ((count % kMod) * ((length + 1) % kMod) % kMod + kMod - positions) % kMod;
    a = (a + (count % kMod) * byte) % kMod;
    b = (b + weight * byte) % kMod;
  }
  // zlib's checksum puts B in the high 16 bits and A in the low 16.
  return static_cast<std::uint32_t>((b << 16) | a);
}

// A zlib stream of one fixed-Huffman block: the pattern as literals, then
// copies of 258 bytes at its own distance, 13 bits each.
std::string inflating_stream(const std::string& pattern, std::uint64_t copies) {
  // Each 258-byte copy at distance pattern.size() overlaps its own output, so the inflated data is
  // the pattern repeated, which is what lets repeated_adler32 checksum it without building it. The
  // distance must lie in 1 to 4, the range of fixed distance codes 0 to 3, which carry no extra
  // bits.
  BitWriter out;
  out.bits(1, 1);  // final block
  out.bits(1, 2);  // fixed codes
  for (const char c : pattern) out.code(0x30 + static_cast<unsigned char>(c), 8);  // literals below 144
  const std::uint32_t distance_code = static_cast<std::uint32_t>(pattern.size()) - 1;  // distances 1 to 4
  for (std::uint64_t i = 0; i < copies; ++i) {
    // Symbol 285 sits among the 8-bit codes from 0xC0 used for symbols 280 to 287 and takes no
    // extra bits, so each copy is 13 bits for 258 bytes, roughly 159 to 1.
    out.code(0xC5, 8);  // length 258: symbol 285
    out.code(distance_code, 5);
  }
  // Symbol 256 has the 7-bit fixed code of all zeros.
  out.code(0, 7);  // end of block
  // 0x78 0x01 is a zlib header for deflate with a 32 KiB window. With 1000 copies the body is 3 +
  // 32 + 13000 + 7 bits, which pads to 1631 bytes.
  std::string stream = "\x78\x01" + out.finish();
  const std::uint32_t adler = repeated_adler32(pattern, pattern.size() + 258 * copies);
  // The Adler-32 trailer goes out most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return stream;
}

}  // namespace

// Copies are inflated_bytes / 258 rounded down, so the stream inflates to 4 + 258 * copies bytes;
// asking for 1,000,000 gives 3875 copies and 999,754 bytes.
void write_inflating_pdf(const std::filesystem::path& path, const std::string& text, std::uint64_t inflated_bytes) {
  const std::string pattern = "q Q\n";
  // `text` goes into the PDF literal string as given, without escaping.
  const std::string shown = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  const std::string bomb = inflating_stream(pattern, inflated_bytes / 258);
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> ";
  // Object numbers are positions in this list plus one. The references inside rely on that order:
  // 2 is the page tree, 3 and 4 the pages, 5 the text, 6 the inflating stream and 7 the font.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      page + "/Contents 5 0 R >>",
      page + "/Contents 6 0 R >>",
      "<< /Length " + std::to_string(shown.size()) + " >>\nstream\n" + shown + "\nendstream",
      "<< /Length " + std::to_string(bomb.size()) + " /Filter /FlateDecode >>\nstream\n" + bomb + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Each object's byte offset is recorded before the object is appended, for the cross-reference
  // table.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table opens with the free entry for object 0. Every entry is exactly 20 bytes: a 10-digit
  // zero-padded offset, the generation, the type and a two-character line end.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  // startxref holds the byte offset where the xref keyword begins.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  write_bytes(path, pdf);
}

// argv is copied because posix_spawnp takes mutable char pointers; the pointer list ends with a
// null.
int run_program(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // The program is looked up on PATH; if it cannot be spawned, the answer is -1.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // waitpid is retried until it reports the child, for example after EINTR.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Also answers -1 when the child was ended by a signal instead of exiting.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The canvas is 800 wide and 60 + 60 per line tall, with baselines stepping 60 from 70; two lines
// give an 800x180 image with text at 70 and 130.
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
    // The BMP3: prefix makes ImageMagick write the version 3 BMP format whatever the extension
    // says.
    argv.push_back("BMP3:" + path.string());
  } else {
    argv.push_back(path.string());
  }
  // Any non-zero status, including -1 for a failed spawn, becomes an exception.
  if (run_program(argv) != 0) throw std::runtime_error("convert failed for " + path.string());
}

}  // namespace quorvellin::testing
