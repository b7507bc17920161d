// The embedded source-tree manifest and the build step that makes it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "core/record.hpp"
#include "shell/embedded.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using quorvellin::testing::ChildEnv;
using quorvellin::testing::run_child;
using quorvellin::testing::read_file;
using quorvellin::testing::TempDir;

namespace {

// Rebuilds the tree hash from the entries, in list order. Each entry adds its path, a NUL, its
// decimal byte count, a NUL, its digest and a newline, and the whole string is hashed once with
// SHA-256. The NULs keep a path ending in digits apart from the size that follows it.
std::string tree_hash_of(const json::Value& files) {
  std::string hashed;
  for (const auto& file : files) {
    hashed += file["path"].get<std::string>();
    hashed += '\0';
    hashed += std::to_string(file["bytes"].get<std::uint64_t>());
    hashed += '\0';
    hashed += file["sha256"].get<std::string>();
    hashed += '\n';
  }
  return sha256_hex(hashed);
}

// Checks the manifest's fields against each other, not against the disk: a fixed schema and
// algorithm, a count and total that match the entries, and a tree hash recomputed by tree_hash_of.
void check_consistent(const json::Value& manifest) {
  const auto& files = manifest["files"];
  EXPECT_EQ(manifest["schemaVersion"], 1);
  EXPECT_EQ(manifest["algorithm"], "sha256");
  EXPECT_EQ(manifest["fileCount"].get<std::size_t>(), files.size());
  std::uint64_t total = 0;
  for (const auto& file : files) total += file["bytes"].get<std::uint64_t>();
  EXPECT_EQ(manifest["totalBytes"].get<std::uint64_t>(), total);
  EXPECT_EQ(manifest["treeHash"], tree_hash_of(files));
}

}  // namespace

TEST(SourceTreeManifest, EmbeddedTextIsConsistentWithTheTree) {
  const std::string_view text = shell::source_tree_manifest_text();
  // The start and the final newline are compared as exact bytes, so the key order and layout the
  // generator writes are fixed, not just the parsed content.
  ASSERT_TRUE(text.ends_with("}\n"));
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"algorithm\": \"sha256\",\n  \"treeHash\": \""));
  const auto manifest = json::parse(text);
  ASSERT_TRUE(manifest) << manifest.error();
  check_consistent(*manifest);

  // A file of the tree carries its real size and digest.
  const fs::path cmake = fs::path(QUORVELLIN_SOURCE_DIR) / "CMakeLists.txt";
  // The manifest's paths are relative to the repository root, while QUORVELLIN_SOURCE_DIR names
  // the native folder, so the entry is looked up under its full repository path.
  bool found = false;
  for (const auto& file : (*manifest)["files"]) {
    if (file["path"] != "apps/desktop/native/CMakeLists.txt") continue;
    found = true;
    const std::string bytes = read_file(cmake);
    EXPECT_EQ(file["bytes"].get<std::size_t>(), bytes.size());
    EXPECT_EQ(file["sha256"], sha256_hex(bytes));
  }
  EXPECT_TRUE(found);

  // Moving one entry changes the hash.
  auto files = (*manifest)["files"];
  ASSERT_GE(files.size(), 2u);
  // The set of files stays the same and only the order fed to tree_hash_of changes, so a different
  // hash shows that order is part of the digest.
  std::swap(files[0], files[1]);
  EXPECT_NE(tree_hash_of(files), (*manifest)["treeHash"]);
}

TEST(SourceTreeManifest, GeneratorListsTrackedFilesInCollationOrder) {
  TempDir repo;
  ChildEnv env{repo.path(), {}};
  // These names exercise the sort: the separators _ - . @ /, a leading digit, mixed case and a
  // non-ASCII name. "gone" is tracked and then deleted.
  const std::vector<std::string> names = {"b/d", "Al", "ag", "a/x", "a-b/x", "a_b", "a.b", "b@c", "1.txt", "_z",
                                          "gone", "汉字.md"};
  for (const auto& name : names) {
    fs::create_directories((repo.path() / name).parent_path());
    std::ofstream(repo.path() / name) << "content of " << name;
  }
  ASSERT_EQ(run_child({"/usr/bin/git", "-C", repo.path().string(), "init", "-q"}, env).exit_code, 0);
  ASSERT_EQ(run_child({"/usr/bin/git", "-C", repo.path().string(), "add", "."}, env).exit_code, 0);
  // Deleted after git add, so it stays in the index with no file on disk. The expected list leaves
  // it out, and also leaves out untracked.txt, which git never saw.
  fs::remove(repo.path() / "gone");                        // tracked but deleted: skipped
  std::ofstream(repo.path() / "untracked.txt") << "not listed";

  const fs::path out_json = repo.path() / "out" / "manifest.json";
  const fs::path out_cpp = repo.path() / "out" / "manifest.cpp";
  const std::vector<std::string> generate = {quorvellin::testing::binary("build_tools/quorvellin_embed_gen"),
                                             "manifest", repo.path().string(), out_json.string(), out_cpp.string()};
  const auto run = run_child(generate, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto manifest = json::parse(read_file(out_json));
  ASSERT_TRUE(manifest) << manifest.error();
  std::vector<std::string> paths;
  for (const auto& file : (*manifest)["files"]) paths.push_back(file["path"]);
  // Punctuation before digits before letters; _ - . @ / among punctuation;
  // letter case does not decide ("ag" before "Al").
  EXPECT_EQ(paths, (std::vector<std::string>{"_z", "1.txt", "a_b", "a-b/x", "a.b", "a/x", "ag", "Al", "b@c", "b/d",
                                             "汉字.md"}));
  check_consistent(*manifest);
  // The generated source embeds the JSON with the assembler's .incbin directive instead of a
  // string literal.
  EXPECT_NE(read_file(out_cpp).find(".incbin"), std::string::npos);

  // Unchanged inputs leave the outputs untouched, so nothing recompiles.
  struct stat before {}, after {};
  ASSERT_EQ(stat(out_cpp.c_str(), &before), 0);
  ASSERT_EQ(run_child(generate, env).exit_code, 0);
  ASSERT_EQ(stat(out_cpp.c_str(), &after), 0);
  // Nanoseconds are compared as well as seconds, so a rewrite within the same second is still
  // caught.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  // A changed file changes the hash.
  const std::string old_hash = (*manifest)["treeHash"];
  // The file's size and digest change, and the new tree hash must follow from them.
  std::ofstream(repo.path() / "ag") << "changed";
  ASSERT_EQ(run_child(generate, env).exit_code, 0);
  EXPECT_NE(json::parse(read_file(out_json)).value()["treeHash"], old_hash);
}

TEST(SourceTreeManifest, GeneratorFailsOutsideACheckout) {
  TempDir dir;
  const auto run = run_child({quorvellin::testing::binary("build_tools/quorvellin_embed_gen"), "manifest",
                              dir.path().string(), (dir.path() / "m.json").string(), (dir.path() / "m.cpp").string()},
                             ChildEnv{dir.path(), {{"GIT_CEILING_DIRECTORIES", dir.path().parent_path().string()}}});
  EXPECT_NE(run.exit_code, 0);
  // A failed run must not leave the C++ output behind.
  EXPECT_FALSE(fs::exists(dir.path() / "m.cpp"));
}
