// Knowledge packs and the support component as the front end reaches them:
// the command tool, each call a new process on one validation directory,
// with the pack fixtures the openssl tool signed with the development keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/record.hpp"
#include "knowledge_packs/verification.hpp"
#include "support/child_process.hpp"
#include "support/signing.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

// Fixtures are read from the source tree through QUORVELLIN_SOURCE_DIR, so these tests use the
// signed files checked in beside them.
json::Value fixture(const std::string& name) {
  return json::Value::parse(read_file(fs::path(QUORVELLIN_SOURCE_DIR) / "tests" / "fixtures" / "knowledge-packs" / name));
}

// Each test gets a fresh temporary directory split into a home, a temp directory, a profile data
// folder inside that temp directory and a workspace, and every child process is started against
// these.
class PackPrograms : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path temp = dir.path() / "tmp";
  fs::path data = temp / "QuorvellinProfile-packs";
  fs::path workspace = dir.path() / "workspace";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(workspace);
    // The replace option leaves the data folder with owner read, write and execute bits only,
    // dropping any group or other bits the default mode gave it.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    // Recording the workspace root ahead of time lets every command find the workspace without a
    // setup call of its own.
    std::ofstream(data / "workspace-location.json")
        << json::dump(json::Value{{"rootPath", workspace.string()}, {"configuredAt", "1"}});
  }
  // Each call starts a new quorvellin-cmd process with the serialized args as its input, so state
  // carries between calls only through the files under the temp directory and the workspace.
  ChildResult cmd(const std::string& name, const json::Value& args) const {
    return run_child({binary("quorvellin-cmd"), name, "-"},
                     {home, {{"TMPDIR", temp.string()}, {"QUORVELLIN_VALIDATION_APP_DATA_DIR", data.string()}}},
                     json::dump(args));
  }
  // The checked-in fixtures are signed with the two development keys, so tests that install them
  // compare the first two compiled-in keys against those and skip when they differ.
  bool development_keys() const {
    const auto keys = knowledge_packs::pack_public_keys(false);
    return keys[0] == Signer(fixture_key("pack-1")).public_key() && keys[1] == Signer(fixture_key("pack-2")).public_key();
  }
  // The payload goes in as raw text rather than parsed JSON, since its exact bytes are what the
  // manifest's size and checksum describe.
  json::Value install_args(const std::string& name) const {
    return {{"request",
             {{"manifest", fixture(name + ".manifest.json")},
              {"payloadText", read_file(fs::path(QUORVELLIN_SOURCE_DIR) / "tests" / "fixtures" / "knowledge-packs" /
                                        (name + ".payload.json"))}}}};
  }
};

TEST_F(PackPrograms, FixturesSignedByTheOpensslToolInstallAndSearch) {
  if (!development_keys()) GTEST_SKIP() << "this build trusts keys other than the development keys";
  auto result = cmd("verify_official_knowledge_pack_manifest", {{"request", {fixture("core-words-1.1.0.manifest.json")}}});
  EXPECT_EQ(result.out, "true\n") << result.err;

  result = cmd("install_official_knowledge_pack", install_args("core-words-1.0.0"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  result = cmd("install_official_knowledge_pack", install_args("core-words-1.1.0"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(json::Value::parse(result.out)["action"], "upgrade");

  // The query differs from the stored term in case and by a trailing s, yet the first hit is the
  // apple entry.
  result = cmd("search_official_knowledge_pack", {{"request", {{"packId", "core-words"}, {"query", "APPLES"}}}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(json::Value::parse(result.out)[0]["entry"]["term"], "apple");
  result = cmd("official_knowledge_pack_status", {{"request", {{"packId", "core-words"}}}});
  // installedBytes comes from the size of the installed content file, so the expected line tracks
  // the fixture; 1.0.0 stays as the previous version after the upgrade.
  EXPECT_EQ(result.out,
            R"({"packId":"core-words","displayName":"核心词汇","activeVersion":"1.1.0","previousVersion":"1.0.0",)"
            R"("state":"ready","installedBytes":)" +
                std::to_string(read_file(workspace / ".quorvellin/knowledge-packs/core-words/1.1.0/core-words.json").size()) +
                R"(,"entryCount":3})"
                "\n");
  result = cmd("uninstall_official_knowledge_pack", {{"request", {{"packId", "core-words"}}}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  result = cmd("uninstall_official_knowledge_pack", {{"request", {{"packId", "core-words"}}}});
  EXPECT_EQ(result.err, "knowledge pack is not installed\n");
}

TEST_F(PackPrograms, ValidationKeyComesOnlyFromValidationMode) {
  // A default Signer holds a key the build does not trust, so the first verify call is refused.
  const Signer signer;
  const Pack pack = signed_pack(signer, "my-words", "1", {PackEntry{"word"}});
  const json::Value args = {{"request", {{"manifest", json::Value::parse(pack.manifest.dump())}}}};
  auto result = cmd("verify_official_knowledge_pack_manifest", args);
  EXPECT_EQ(result.err, "official knowledge pack signature verification failed\n");
  // This is the same call, but the child's environment also carries the signer's public key under
  // the validation key variable, which makes it accept.
  result = run_child({binary("quorvellin-cmd"), "verify_official_knowledge_pack_manifest", "-"},
                     {home,
                      {{"TMPDIR", temp.string()},
                       {"QUORVELLIN_VALIDATION_APP_DATA_DIR", data.string()},
                       {knowledge_packs::kValidationPackKeyVariable, signer.public_key()}}},
                     json::dump(args));
  EXPECT_EQ(result.out, "true\n") << result.err;
}

TEST_F(PackPrograms, ComponentIsEnsuredFromTheCompiledInRelease) {
  const json::Value args = {{"request", {{"componentId", "learning-methods-core"}}}};
  auto result = cmd("ensure_official_support_component", args);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The 29 bytes are the two ASCII characters plus nine three-byte UTF-8 characters of the
  // expected heading.
  EXPECT_EQ(json::Value::parse(result.out)["payloadText"].get<std::string>().substr(0, 29), "# 澄栎学习方法核心包");
  result = cmd("official_support_component_status", args);
  EXPECT_EQ(json::Value::parse(result.out)["state"], "ready");
  result = cmd("rollback_official_support_component", args);
  // A freshly ensured component has only one version, so rollback fails.
  EXPECT_EQ(result.err, "support component has no rollback version\n");
}

}  // namespace
