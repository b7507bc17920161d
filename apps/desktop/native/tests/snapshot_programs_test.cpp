// The product state through the command tool and the headless host.
#include <filesystem>
#include <future>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/record.hpp"
#include "snapshot/records.hpp"
#include "support/child_process.hpp"
#include "support/snapshot_family.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using Json = nlohmann::json;

namespace {

// The profile lies inside the child's TMPDIR and carries the QuorvellinProfile- prefix, so it
// passes the validation directory checks.
class SnapshotPrograms : public ::testing::Test {
 protected:
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path temp = root.path() / "tmp";
  fs::path profile = temp / "QuorvellinProfile-snapshot";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(profile);
    // Replaces all permission bits with owner-only ones. Group or other write bits left by the
    // umask would get the profile refused.
    fs::permissions(profile, fs::perms::owner_all, fs::perm_options::replace);
  }
  // Every child runs with this home, this TMPDIR and the profile as its data directory, so runs
  // share one state.
  ChildEnv env() const {
    return ChildEnv{home, {{"TMPDIR", temp.string()}, {"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile.string()}}};
  }
  // Runs quorvellin-cmd with the given arguments, writing input to its standard input.
  ChildResult cmd(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> argv{binary("quorvellin-cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv, env(), input);
  }
};

// Builds the persist_product_state arguments: the snapshot and the time it was saved.
std::string persist_args(const Json& snapshot, const std::string& at) {
  return Json{{"snapshot", snapshot}, {"persistedAt", at}}.dump();
}

TEST_F(SnapshotPrograms, CommandToolSavesAndLoadsTheFamily) {
  // Before anything is saved, the state loads as null.
  const auto empty = cmd({"load_product_state"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "null\n");

  // The "-" argument goes with the arguments text passed as standard input.
  const auto saved = cmd({"persist_product_state", "-"}, persist_args(family_snapshot(), "2026-03-01T00:00:00.000Z"));
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out, "null\n");
  const auto loaded = cmd({"load_product_state"});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out, family_snapshot_text() + "\n");

  Json stray = family_snapshot();
  // Points a scheduled task at a student outside the family.
  stray["scheduledTasks"][0]["studentId"] = "s-stranger";
  const auto refused = cmd({"persist_product_state", "-"}, persist_args(stray, "2026-03-02T00:00:00.000Z"));
  // The save is refused with exit code 1 and a one-line error on standard error; the state loaded
  // afterwards is still the first one.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "scheduled task scope is invalid\n");
  EXPECT_EQ(cmd({"load_product_state"}).out, family_snapshot_text() + "\n");
}

TEST_F(SnapshotPrograms, HeadlessHostAnswersTwoAsyncCommandsInEitherOrder) {
  Child host({binary("quorvellin"), "--headless"}, env());
  std::smatch match;
  const std::string line = host.first_line();
  // The host's first output line gives the port and a 64-hex-digit token for the page URL.
  ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
      << line << host.read_stderr();
  const int port = std::stoi(match[1]);
  // Every command request carries the token as a bearer credential.
  const httplib::Headers auth{{"Authorization", "Bearer " + match[2].str()}};
  const auto post = [&](const std::string& name, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    auto response = client.Post("/__command/" + name, auth, body, "application/json");
    return response ? response->body : std::string("no response");
  };

  // A successful answer wraps the command's JSON in an ok member.
  ASSERT_EQ(post("persist_product_state", persist_args(family_snapshot(), "2026-03-01T00:00:00.000Z")),
            R"({"ok":null})");

  // A slow save of a larger state and a load, sent together: each gets its
  // own answer, and the load shows one state whole, whichever ran first.
  Json larger = family_snapshot();
  larger["workspace"]["name"] = "林家（新）";
  // Adds 3000 copies of the second message, each with a fresh id and 400 characters of content.
  for (int i = 0; i < 3000; ++i) {
    Json message = larger["messages"][1];
    message["id"] = "message-bulk-" + std::to_string(i);
    message["content"] = std::string(400, 'x');
    larger["messages"].push_back(message);
  }
  // The expected load text: the larger state read into records and written back, the form the host
  // answers with.
  const std::string larger_text = json::to_text(json::from_value<snapshot::ProductSnapshot>(larger).value());

  auto save = std::async(std::launch::async, [&] {
    return post("persist_product_state", persist_args(larger, "2026-03-02T00:00:00.000Z"));
  });
  auto load = std::async(std::launch::async, [&] { return post("load_product_state", "{}"); });
  const std::string loaded = load.get();
  EXPECT_EQ(save.get(), R"({"ok":null})");
  // The load overlaps the save, so either state may come back, but never a mix of both.
  EXPECT_TRUE(loaded == R"({"ok":)" + family_snapshot_text() + "}" || loaded == R"({"ok":)" + larger_text + "}")
      << loaded.substr(0, 200);
  // An empty body is accepted as the arguments of load_product_state, and once the save has
  // answered, the larger state is what loads.
  EXPECT_EQ(post("load_product_state", ""), R"({"ok":)" + larger_text + "}");
}

}  // namespace
