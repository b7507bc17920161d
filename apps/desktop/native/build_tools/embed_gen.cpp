// Build step that produces what the executable embeds:
//
//   embed_gen manifest REPO_ROOT OUT_JSON OUT_CPP
//     the source-tree manifest of every file `git ls-files` names, with sizes,
//     SHA-256 digests and the tree hash, and a source file that embeds it;
//   embed_gen assets DIST_DIR OUT_CPP
//     a source file that embeds every file of the built front end as a table
//     (an empty table when the front end has not been built), and the page
//     policy's source list of their scripts' digests.
//
// Outputs are rewritten only when their bytes change, so the build recompiles
// the embedding sources only after a real change.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text) {
  std::cerr << "embed_gen: " << text << '\n';
  std::exit(1);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) die("SHA-256 failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The policy source that admits one script: 'sha256-' and the base64 digest.
std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) die("SHA-256 failed");
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(n)) + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

void write_if_changed(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (buffer.str() == bytes) return;
  }
  fs::create_directories(path.parent_path(), ec);
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) die("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) die("cannot write " + path.string() + ": " + ec.message());
}

// Output of `git -C root ls-files -z`, run without a shell.
std::vector<std::string> git_ls_files(const fs::path& root) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) die("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const std::string root_text = root.string();
    execlp("git", "git", "-C", root_text.c_str(), "ls-files", "-z", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die("`git ls-files` failed in " + root.string() + " (the manifest needs a git checkout)");
  }
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\0', start);
    if (end == std::string::npos) break;
    if (end > start) paths.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());  // unmerged entries repeat
  return paths;
}

struct Entry {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Embeds a file through the assembler, which is far faster to compile than a
// byte array. The digest in the comment makes the source change whenever the
// embedded bytes do, since the compiler does not track .incbin inputs.
std::string incbin_block(const std::string& symbol, const fs::path& file, const std::string& digest) {
  std::string quoted;
  for (const char c : file.string()) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string out;
  out += "// " + digest + "\n";
  out += "__asm__(\".section .rodata\\n.balign 16\\n.globl " + symbol + "\\n.hidden " + symbol + "\\n" + symbol +
         ":\\n.incbin \\\"" + quoted + "\\\"\\n.globl " + symbol + "_end\\n.hidden " + symbol + "_end\\n" + symbol +
         "_end:\\n.byte 0\\n.previous\\n\");\n";
  out += "extern \"C\" const char " + symbol + "[];\n";
  out += "extern \"C\" const char " + symbol + "_end[];\n";
  return out;
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int make_manifest(const fs::path& root, const fs::path& out_json, const fs::path& out_cpp) {
  std::vector<Entry> entries;
  for (const std::string& path : git_ls_files(root)) {
    const fs::path full = root / path;
    struct stat info {};
    if (lstat(full.c_str(), &info) != 0) continue;  // deleted in the working tree
    Entry entry{path, 0, {}};
    if (S_ISREG(info.st_mode)) {
      const std::string bytes = read_file(full);
      entry.bytes = bytes.size();
      entry.sha256 = sha256_hex(bytes);
    } else if (S_ISLNK(info.st_mode)) {
      // What the repository stores for a link: its target text.
      std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
      const ssize_t n = readlink(full.c_str(), target.data(), target.size());
      if (n < 0) die("cannot read link " + full.string());
      target.resize(static_cast<size_t>(n));
      entry.bytes = target.size();
      entry.sha256 = sha256_hex(target);
    } else {
      continue;  // gitlinks of nested repositories are folders, not files
    }
    entries.push_back(std::move(entry));
  }

  // Root collation of the Unicode Collation Algorithm, ties broken by bytes.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) die("cannot create the root collator");
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    UErrorCode error = U_ZERO_ERROR;
    const UCollationResult order = collator->compareUTF8(a.path, b.path, error);
    if (U_FAILURE(error) || order == UCOL_EQUAL) return a.path < b.path;
    return order == UCOL_LESS;
  });

  std::string hashed;
  std::uint64_t total = 0;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) {
    hashed += entry.path;
    hashed += '\0';
    hashed += std::to_string(entry.bytes);
    hashed += '\0';
    hashed += entry.sha256;
    hashed += '\n';
    total += entry.bytes;
    nlohmann::ordered_json file;
    file["path"] = entry.path;
    file["bytes"] = entry.bytes;
    file["sha256"] = entry.sha256;
    files.push_back(std::move(file));
  }
  nlohmann::ordered_json manifest;
  manifest["schemaVersion"] = 1;
  manifest["algorithm"] = "sha256";
  manifest["treeHash"] = sha256_hex(hashed);
  manifest["fileCount"] = entries.size();
  manifest["totalBytes"] = total;
  manifest["files"] = std::move(files);
  const std::string text = manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  write_if_changed(out_json, text);

  std::string cpp =
      "// Generated by embed_gen from `git ls-files`; do not edit.\n"
      "#include \"shell/embedded.hpp\"\n\n";
  cpp += incbin_block("quorvellin_source_tree_manifest", fs::absolute(out_json), sha256_hex(text));
  cpp +=
      "\nnamespace quorvellin::shell {\n"
      "std::string_view source_tree_manifest_text() {\n"
      "  return {quorvellin_source_tree_manifest,\n"
      "          static_cast<std::size_t>(quorvellin_source_tree_manifest_end - quorvellin_source_tree_manifest)};\n"
      "}\n"
      "}  // namespace quorvellin::shell\n";
  write_if_changed(out_cpp, cpp);
  return 0;
}

int make_assets(const fs::path& dist, const fs::path& out_cpp) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      files.emplace_back(fs::relative(it->path(), dist).generic_string(), fs::absolute(it->path()));
    }
    if (ec) die("cannot list " + dist.string() + ": " + ec.message());
  }
  std::sort(files.begin(), files.end());

  std::string cpp =
      "// Generated by embed_gen from the built front end; do not edit.\n"
      "#include \"shell/embedded.hpp\"\n\n";
  std::string table;
  std::string script_sources;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string symbol = "quorvellin_asset_" + std::to_string(i);
    const std::string bytes = read_file(files[i].second);
    cpp += incbin_block(symbol, files[i].second, sha256_hex(bytes));
    if (files[i].first.ends_with(".js") || files[i].first.ends_with(".mjs")) {
      script_sources += " " + script_hash_source(bytes);
    }
    table += "    {" + cpp_string_literal(files[i].first) + ", {" + symbol + ", static_cast<std::size_t>(" + symbol +
             "_end - " + symbol + ")}},\n";
  }
  cpp += "\nnamespace quorvellin::shell {\n";
  if (files.empty()) {
    cpp += "std::span<const EmbeddedAsset> embedded_assets() { return {}; }\n";
  } else {
    cpp += "namespace {\nconst EmbeddedAsset kAssets[] = {\n" + table + "};\n}  // namespace\n";
    cpp += "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n";
  }
  cpp += "std::string_view embedded_script_sources() { return " + cpp_string_literal(script_sources) + "; }\n";
  cpp += "}  // namespace quorvellin::shell\n";
  write_if_changed(out_cpp, cpp);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "manifest") return make_manifest(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "assets") return make_assets(args[1], args[2]);
  die("usage: embed_gen manifest REPO_ROOT OUT_JSON OUT_CPP | embed_gen assets DIST_DIR OUT_CPP");
}
