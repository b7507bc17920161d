// The update configuration, the rollout marker and bucket, version order,
// and the installation identity with its credential-store copy.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/helpers.hpp"
#include "db/database.hpp"
#include "platform/secret_store.hpp"
#include "platform/updater.hpp"
#include "shell/secret_service.hpp"
#include "support/db_test_support.hpp"
#include "updates/identity.hpp"
#include "updates/rollout.hpp"

namespace quorvellin::updates {
namespace {

using testing::must;
using testing::TempDir;

TEST(UpdateRules, ConfigurationRows) {
  struct Case {
    UpdateConfiguration compiled;
    std::string answer;
  };
  // Any non-blank key is accepted, so a run of one letter is enough to reach the endpoint checks.
  const std::string key(152, 'A');
  const std::vector<Case> cases = {
      {{"", "https://ai.quorvellin.app/updates/beta/latest.json"}, "signed update public key is not configured"},
      {{" \u3000\n", "http://nowhere"}, "signed update public key is not configured"},
      {{key, "http://ai.quorvellin.app/updates/beta/latest.json"}, "signed HTTPS update endpoint is not configured"},
      {{key, "HTTPS://ai.quorvellin.app/"}, "signed HTTPS update endpoint is not configured"},
      {{key, "https:/"}, "signed HTTPS update endpoint is not configured"},
      {{key, "https://"}, "ok https://"},
      {{" " + key + "\n", " https://ai.quorvellin.app/updates/beta/latest.json "},
       "ok https://ai.quorvellin.app/updates/beta/latest.json"},
  };
  for (const auto& c : cases) {
    const auto got = update_configuration(c.compiled);
    // Each case is turned into one string: "ok " plus the endpoint that was kept, or the error
    // text, so a single comparison covers both outcomes.
    EXPECT_EQ(got ? "ok " + got->endpoint : got.error(), c.answer) << c.compiled.endpoint;
    if (got) {
      // Every accepted case must hand back the key without the surrounding whitespace, including
      // the one padded with a space and a newline.
      EXPECT_EQ(got->public_key, key);
    }
  }
  // "https://" alone passes the configuration and is then no URL.
  EXPECT_FALSE(platform::is_absolute_url("https://"));
  // A real endpoint passes both the configuration and the URL check.
  EXPECT_TRUE(platform::is_absolute_url("https://ai.quorvellin.app/updates/beta/latest.json"));
}

// A marker counts only when it opens the trimmed notes and is followed by the end or a line break;
// the text after it, with leading blank lines dropped, becomes the shown notes.
TEST(UpdateRules, RolloutMarker) {
  struct Case {
    std::optional<std::string> notes;
    int percentage;
    std::optional<std::string> shown;
  };
  // Blank notes give an empty string rather than none, a lone marker leaves no notes, and a space
  // between the marker and its line break voids the marker. Digits may carry a plus sign or
  // leading zeros, so "007" reads as 7.
  const std::vector<Case> cases = {
      {std::nullopt, 100, std::nullopt},
      {"  \n ", 100, ""},
      {"[quorvellin-rollout:25]\r\n\r\n修复了提醒", 25, "修复了提醒"},
      {"[quorvellin-rollout:25]", 25, std::nullopt},
      {"\n\n[quorvellin-rollout:25]\nx", 25, "x"},
      {"[quorvellin-rollout:25] \n\nx", 100, "[quorvellin-rollout:25] \n\nx"},
      {"[quorvellin-rollout:25] ", 25, std::nullopt},
      {"[quorvellin-rollout:+50]", 50, std::nullopt},
      {"[quorvellin-rollout:0100]", 100, std::nullopt},
      {"[quorvellin-rollout:0]", 0, std::nullopt},
      {"[quorvellin-rollout:007]\nx", 7, "x"},
  };
  for (const auto& c : cases) {
    const auto got = parse_rollout_percentage(c.notes);
    EXPECT_EQ(got.percentage, c.percentage) << c.notes.value_or("(none)");
    EXPECT_EQ(got.notes, c.shown) << c.notes.value_or("(none)");
  }
  // Each malformed marker is ignored as a whole: the percentage falls back to 100 and the notes
  // come back unchanged, marker line included.
  for (const std::string no_marker :
       {"[quorvellin-rollout:]", "[quorvellin-rollout:+]", "[quorvellin-rollout:-5]", "[quorvellin-rollout: 5]",
        "[quorvellin-rollout:101]", "[quorvellin-rollout:256]", "[quorvellin-rollout:25]x",
        "[Quorvellin-rollout:25]"}) {
    const auto got = parse_rollout_percentage(no_marker + "\nmore");
    EXPECT_EQ(got.percentage, 100) << no_marker;
    EXPECT_EQ(got.notes, no_marker + "\nmore");
  }
}

TEST(UpdateRules, BucketOfTheExample) {
  const std::string id = "device-0123456789abcdef01234567";
  // The first 16 hex digits of the SHA-256 of "id:version" are pinned, so a change to the hash
  // input shows here before the bucket test below.
  EXPECT_EQ(sha256_hex(id + ":0.2.0").substr(0, 16), "55d43950ee496d9c");
  // For this id and version, every percentage from 0 to 40 is refused and every one from 41 to 100
  // is allowed; the service tests rely on this same boundary.
  for (int p = 0; p <= 100; ++p) EXPECT_EQ(rollout_eligible(id, "0.2.0", static_cast<std::uint8_t>(p)), p >= 41) << p;
  // A 100 percent rollout lets this id and version through, and a 0 percent rollout stops them.
  EXPECT_TRUE(rollout_eligible("anything", "9.9.9", 100));
  EXPECT_FALSE(rollout_eligible("anything", "9.9.9", 0));
}

// The result is -1, 0 or 1, or none when either side is malformed. A prerelease ranks below its
// release, numeric identifiers compare by value (2 before 11) and below words, and a shorter
// identifier list ranks first. Build metadata is ignored; leading zeros, a missing part, an empty
// prerelease and a "v" prefix are all refused.
TEST(UpdateRules, VersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const std::vector<Case> cases = {
      {"0.1.48", "0.1.48", 0},        {"0.1.49", "0.1.48", 1},          {"0.2.0", "0.1.48", 1},
      {"0.1.9", "0.1.48", -1},        {"1.0.0-rc.1", "1.0.0", -1},      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-2", "1.0.0-11", -1}, {"1.0.0-rc.1", "1.0.0-1", 1},
      {"1.0.0+build.5", "1.0.0", 0},  {"01.0.0", "1.0.0", std::nullopt}, {"1.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt}, {"v1.0.0", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
}

// ---- installation identity ------------------------------------------------------

class Identity : public ::testing::Test {
 protected:
  db::Pool& pool() { return *pool_; }
  // A copy store held in memory, failing on demand.
  IdentityCopyStore memory_store() {
    return {[this]() -> Result<std::optional<std::string>> {
              if (failing_) return fail("store unavailable");
              return copy_;
            },
            [this](std::string_view text) -> Status {
              if (failing_) return fail("store unavailable");
              copy_ = std::string(text);
              return {};
            }};
  }
  TempDir dir_;
  // Each test gets its own migrated database in its own temporary folder, so no identity row
  // exists at the start.
  std::shared_ptr<db::Pool> pool_ = must(db::open_and_migrate_database(dir_.path())).pool;
  std::optional<std::string> copy_;
  bool failing_ = false;
};

// The id is "device-" followed by 24 lowercase hex digits (7 + 24 = 31 characters), and the
// fingerprint is 64 lowercase hex digits.
TEST_F(Identity, MadeOnceKeptAndCopied) {
  const auto first = must(load_or_create_installation_identity(pool(), memory_store()));
  EXPECT_EQ(first.deviceInstanceId.size(), 31u);
  EXPECT_TRUE(first.deviceInstanceId.starts_with("device-"));
  EXPECT_EQ(first.deviceInstanceId.find_first_not_of("0123456789abcdef", 7), std::string::npos);
  EXPECT_EQ(first.fingerprintHash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first.fingerprintHash.size(), 64u);
  EXPECT_TRUE(is_creation_time(first.createdAt));
  EXPECT_EQ(copy_, json::to_text(first));
  // A second call reads the stored row back and returns it unchanged.
  EXPECT_EQ(must(load_or_create_installation_identity(pool(), memory_store())), first);
  // With the row present the copy is not read, only overwritten.
  copy_ = "garbage";
  EXPECT_EQ(must(load_or_create_installation_identity(pool(), memory_store())), first);
  EXPECT_EQ(copy_, json::to_text(first));

  TempDir other;
  auto other_pool = must(db::open_and_migrate_database(other.path())).pool;
  // A separate database with an empty store gets a newly made id that differs from the first.
  EXPECT_NE(must(load_or_create_installation_identity(*other_pool, {})).deviceInstanceId, first.deviceInstanceId);
}

// A copy is restored only into a database with no row. It may be an object with keys in any order
// and extra keys, or a three-element array. The timestamp may be a digit string or an ISO time,
// and the id need not start with "device-". A space in the id, an uppercase or wrong-length hash,
// a word as the time, a repeated key, a missing field or trailing text each make it refused.
TEST_F(Identity, RestoresOnlyAValidCopy) {
  const std::string hash(64, 'a');
  struct Case {
    std::string copy;
    bool restored;
  };
  const std::vector<Case> cases = {
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + hash + R"(","createdAt":"1800000000000"})", true},
      {R"(["device-1",")" + hash + R"(","2027-01-15T08:00:00Z"])", true},
      {R"({"createdAt":"2027-01-15T08:00:00Z","x":1,"fingerprintHash":")" + hash + R"(","deviceInstanceId":"d"})",
       true},
      {R"({"deviceInstanceId":"device 1","fingerprintHash":")" + hash + R"(","createdAt":"1"})", false},
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + std::string(64, 'A') + R"(","createdAt":"1"})",
       false},
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + hash + R"(a","createdAt":"1"})", false},
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + hash.substr(1) + R"(","createdAt":"1"})", false},
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + hash + R"(","createdAt":"yesterday"})", false},
      {R"({"deviceInstanceId":"device-1","deviceInstanceId":"device-2","fingerprintHash":")" + hash +
           R"(","createdAt":"1"})",
       false},
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + hash + R"("})", false},
      {R"({"deviceInstanceId":"device-1","fingerprintHash":")" + hash + R"(","createdAt":"1"} x)", false},
  };
  for (const auto& c : cases) {
    TempDir fresh;
    auto fresh_pool = must(db::open_and_migrate_database(fresh.path())).pool;
    copy_ = c.copy;
    const auto got = must(load_or_create_installation_identity(*fresh_pool, memory_store()));
    // Only a restored copy carries the all-'a' hash, so matching it is the sign of a restore.
    // Either way, the copy is then rewritten with the identity that was kept.
    EXPECT_EQ(got.fingerprintHash == hash, c.restored) << c.copy;
    EXPECT_EQ(copy_, json::to_text(got));
  }
}

// Four first calls run at once with a store that always fails. They must all return the same
// single identity, so creation settles on one row, and a failing store does not fail the call.
TEST_F(Identity, FailingStoreAndConcurrentFirstCalls) {
  failing_ = true;
  std::vector<std::future<InstallationIdentity>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async,
                               [&] { return must(load_or_create_installation_identity(pool(), memory_store())); }));
  }
  const auto first = calls[0].get();
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].get(), first);
  // The failing writer never set the copy.
  EXPECT_FALSE(copy_);
  must(pool().execute_script("DROP TABLE installation_identity"));
  const auto broken = load_or_create_installation_identity(pool(), memory_store());
  ASSERT_FALSE(broken);
  // Without the table, the call reports the database error instead of making an identity.
  EXPECT_TRUE(broken.error().starts_with("error returned from database")) << broken.error();
}

// Against the test session's real keyring: the copy restores a lost row.
TEST_F(Identity, RealCredentialStoreRoundTrip) {
  unsetenv("QUORVELLIN_VALIDATION_APP_DATA_DIR");
  // The entry is removed before and after, so the round trip starts without a stored copy and
  // leaves none behind.
  const platform::SecretEntry entry(shell::secret_service_name(), std::string(kIdentityCopyKey));
  (void)entry.remove();
  const auto store = credential_copy_store(false);
  const auto first = must(load_or_create_installation_identity(pool(), store));
  EXPECT_EQ(must(entry.read()), json::to_text(first));
  TempDir lost;
  auto lost_pool = must(db::open_and_migrate_database(lost.path())).pool;
  // A fresh database with the same credential store restores the identity from the keyring copy.
  EXPECT_EQ(must(load_or_create_installation_identity(*lost_pool, store)), first);
  // Validation mode neither reads nor writes the store.
  TempDir validating;
  auto validating_pool = must(db::open_and_migrate_database(validating.path())).pool;
  // The validation store makes a new identity in its own database and leaves the keyring entry as
  // it was.
  EXPECT_NE(must(load_or_create_installation_identity(*validating_pool, credential_copy_store(true))), first);
  EXPECT_EQ(must(entry.read()), json::to_text(first));
  (void)entry.remove();
}

}  // namespace
}  // namespace quorvellin::updates
