// Update check and installation against the fake update server: manifests,
// the rollout marker and bucket, hostile packages, and the swap of a copied
// program folder with the restart and exit code 0.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "core/base64.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "platform/update_install.hpp"
#include "platform/updater.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/configuration.hpp"
#include "shell/dispatcher.hpp"
#include "support/db_test_support.hpp"
#include "support/update_fixtures.hpp"

namespace quorvellin::updates {
namespace {

namespace fs = std::filesystem;
using testing::must;
using testing::TempDir;

// The manifest route on the test server, which publish() fills and the check requests.
constexpr const char* kManifestPath = "/updates/beta/latest.json";
// Every published manifest points here, and publish() stores each package under this path whatever
// the version.
constexpr const char* kPackageUrl = "https://ai.quorvellin.app/packages/quorvellin-0.2.0.tar.gz";

// Builds .tar.gz files with Python's tarfile: `spec` is a list of members
// [name, kind, extra] where kind is file/dir/symlink/hardlink/chr/fifo and
// extra is the content, the link target or the mode.
void make_tar(const fs::path& out, const nlohmann::json& spec) {
  // For a "file" entry, a string becomes the content with mode 0755; an integer becomes the mode,
  // with the one byte "x" as content.
  static const std::string script = R"(
import io, json, sys, tarfile
out, spec = sys.argv[1], json.loads(sys.argv[2])
with tarfile.open(out, "w:gz") as tar:
    for name, kind, extra in spec:
        info = tarfile.TarInfo(name)
        data = None
        if kind == "file":
            data = extra.encode() if isinstance(extra, str) else b""
            info.size = len(data)
            info.mode = extra if isinstance(extra, int) else 0o755
            if isinstance(extra, int):
                data = b"x"; info.size = 1
        elif kind == "dir":
            info.type = tarfile.DIRTYPE; info.mode = 0o755
        elif kind == "symlink":
            info.type = tarfile.SYMTYPE; info.linkname = extra
        elif kind == "hardlink":
            info.type = tarfile.LNKTYPE; info.linkname = extra
        elif kind == "chr":
            info.type = tarfile.CHRTYPE; info.devmajor = 1; info.devminor = 3
        elif kind == "fifo":
            info.type = tarfile.FIFOTYPE
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
)";
  // Python runs from the temp directory with no extra variables, and the spec reaches it as JSON
  // text.
  const auto result = testing::run_child({"/usr/bin/python3", "-c", script, out.string(), spec.dump()},
                                         testing::ChildEnv{fs::temp_directory_path(), {}});
  // An ASSERT inside this void helper returns only from the helper, so a failed build leaves the
  // test running and the later archive checks fail instead.
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// The smallest package that installs: a root directory, the program, the install marker and one
// data file under lib. The program is a shell script that writes its arguments to the file named
// by QV_RESTART_LOG, which the restart test reads.
nlohmann::json good_members() {
  return nlohmann::json::array({nlohmann::json::array({"./", "dir", nullptr}),
                                nlohmann::json::array({"./quorvellin", "file", "#!/bin/sh\necho \"$@\" > \"$QV_RESTART_LOG\"\n"}),
                                nlohmann::json::array({"./.quorvellin-install", "file", ""}),
                                nlohmann::json::array({"./lib/", "dir", nullptr}),
                                nlohmann::json::array({"./lib/data.txt", "file", "新版本"})});
}

class UpdateService : public ::testing::Test {
 protected:
  void SetUp() override {
    key_base64_ = base64_encode(keys_.public_key_file());
    // The server's routes are exported as environment variables, so requests for the update host
    // reach the test server; TearDown removes them by name.
    for (const auto& [name, value] : server_.routes()) setenv(name.c_str(), value->c_str(), 1);
    setenv("QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY", key_base64_.c_str(), 1);
    app_->validation_mode = true;
    // The form the programs accept as a validation directory.
    std::string profile = (fs::temp_directory_path() / "QuorvellinProfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(profile.data()), nullptr);
    profile_ = profile;
    app_->database = must(db::open_and_migrate_database(profile_)).pool;
    // Commands go through the same dispatcher and command table the program uses.
    dispatcher_ = std::make_unique<shell::Dispatcher>(app_, app::build_command_table(), 2);
  }
  void TearDown() override {
    // The dispatcher and the database handle are released before the profile folder is deleted.
    dispatcher_.reset();
    app_->database.reset();
    std::error_code ignored;
    fs::remove_all(profile_, ignored);
    for (const char* name : {"QUORVELLIN_VALIDATION_HTTP_CONNECT_TO", "QUORVELLIN_VALIDATION_HTTP_CA_FILE",
                             "QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY"}) {
      unsetenv(name);
    }
  }

  // Blocks until the dispatcher's callback fires; an error comes back as "error: " plus its text,
  // so tests compare strings only.
  std::string call(const std::string& name) {
    std::promise<Result<std::string>> promise;
    dispatcher_->dispatch(name, nlohmann::json::object(), [&](Result<std::string> a) { promise.set_value(a); });
    const auto answer = promise.get_future().get();
    return answer ? *answer : "error: " + answer.error();
  }

  // Publishes `version` with `notes` and a package signed by `signer`.
  void publish(const std::string& version, const nlohmann::json& notes, const fs::path& package,
               const testing::MinisignKeys* signer = nullptr) {
    std::ifstream in(package, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server_.put("/packages/quorvellin-0.2.0.tar.gz", bytes);
    // The signature is made by the test's own keys unless another signer is given; the check
    // verifies it with the key from SetUp.
    const std::string signature = (signer ? *signer : keys_).sign(package);
    // The only package is for linux-x86_64, and its signature is base64 encoded like the public
    // key.
    nlohmann::json manifest = {{"version", version},
                               {"notes", notes},
                               {"publishedAt", "2027-01-15T08:00:00Z"},
                               {"packages", {{"linux-x86_64", {{"url", kPackageUrl}, {"signature", base64_encode(signature)}}}}}};
    server_.put(kManifestPath, manifest.dump());
  }
  fs::path good_package() {
    const fs::path package = dir_.path() / "good.tar.gz";
    make_tar(package, good_members());
    return package;
  }
  // Writes the single identity row directly, with the all-'a' hash and a creation time of "1".
  void set_identity(const std::string& id) {
    must(app_->database->execute(
        "INSERT INTO installation_identity (singleton, device_instance_id, fingerprint_hash, created_at) "
        "VALUES (1, ?, ?, '1')",
        id, std::string(64, 'a')));
  }
  // Counting rows shows whether a check created an identity.
  std::int64_t identities() {
    return must(must(app_->database->fetch_one("SELECT count(*) FROM installation_identity")).get<std::int64_t>(0));
  }

  TempDir dir_;
  fs::path profile_;
  testing::MinisignKeys keys_;
  testing::FakeUpdateServer server_;
  std::string key_base64_;
  std::shared_ptr<shell::AppContext> app_ = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher_;
};

// With a blank key, the check reports itself not configured, install fails, and no request at all
// reaches the server.
TEST_F(UpdateService, NotConfiguredSendsNothing) {
  setenv("QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY", " ", 1);
  EXPECT_EQ(call("check_application_update"),
            std::string(R"({"configured":false,"available":false,"currentVersion":")") + std::string(shell::kVersion) +
                R"(","version":null,"notes":null,"rolloutPercentage":0,"rolloutEligible":false})");
  EXPECT_EQ(call("install_application_update"), "error: signed update public key is not configured");
  EXPECT_EQ(server_.requests(), "");
}

// An older version, the running version and a prerelease of it are not offered. The marker is
// still read (100, eligible), but version and notes stay null and install answers false.
TEST_F(UpdateService, OlderOrEqualVersionsOfferNothing) {
  const auto package = good_package();
  for (const std::string& version : {std::string("0.1.47"), std::string(shell::kVersion), std::string(shell::kVersion) + "-rc.1"}) {
    publish(version, "[quorvellin-rollout:100]\nnotes", package);
    EXPECT_EQ(call("check_application_update"),
              std::string(R"({"configured":true,"available":false,"currentVersion":")") +
                  std::string(shell::kVersion) +
                  R"(","version":null,"notes":null,"rolloutPercentage":100,"rolloutEligible":true})")
        << version;
    EXPECT_EQ(call("install_application_update"), "false");
  }
  // When nothing is offered, no identity is made and no package is fetched, yet the manifest
  // request did reach the update host.
  EXPECT_EQ(identities(), 0);
  EXPECT_EQ(server_.requests().find("/packages/"), std::string::npos);
  EXPECT_NE(server_.requests().find("\"host\": \"ai.quorvellin.app\""), std::string::npos);
}

// This is the id from the bucket test, so 40 percent refuses it and 41 admits it. A refused offer
// still shows the version and the notes after the marker.
TEST_F(UpdateService, BucketOfTheExampleDecidesEligibility) {
  set_identity("device-0123456789abcdef01234567");
  const auto package = good_package();
  publish("0.2.0", "[quorvellin-rollout:40]\r\n\r\n提醒更准时", package);
  EXPECT_EQ(call("check_application_update"),
            std::string(R"({"configured":true,"available":false,"currentVersion":")") + std::string(shell::kVersion) +
                R"(","version":"0.2.0","notes":"提醒更准时","rolloutPercentage":40,"rolloutEligible":false})");
  EXPECT_EQ(call("install_application_update"), "false");
  publish("0.2.0", "[quorvellin-rollout:41]", package);
  EXPECT_EQ(call("check_application_update"),
            std::string(R"({"configured":true,"available":true,"currentVersion":")") + std::string(shell::kVersion) +
                R"(","version":"0.2.0","notes":null,"rolloutPercentage":41,"rolloutEligible":true})");
  // The check fetches only the manifest, never the package.
  EXPECT_EQ(server_.requests().find("/packages/"), std::string::npos);
  // The request names nothing of this installation.
  EXPECT_EQ(server_.requests().find("device-"), std::string::npos);
  // A development build (no install marker beside it) refuses to replace itself.
  EXPECT_EQ(call("install_application_update"),
            "error: this copy of the program was not installed by an installer and cannot update itself");
}

TEST_F(UpdateService, FailuresOfTheCheck) {
  // A missing manifest, one lacking fields and an oversized answer each end the check with an
  // error. The oversized body is 2 << 20 = 2,097,152 spaces.
  EXPECT_TRUE(call("check_application_update").starts_with("error: the update check failed: the server answered HTTP 404"));
  server_.put(kManifestPath, "{\"version\":\"9.0.0\"}");
  EXPECT_TRUE(call("check_application_update").starts_with("error: the update manifest is invalid"));
  server_.put(kManifestPath, std::string(2u << 20, ' '));
  EXPECT_EQ(call("check_application_update"), "error: the update check failed: the answer is too large");
  // No package for this platform: nothing is offered.
  server_.put(kManifestPath, R"({"version":"9.0.0","notes":null,"publishedAt":"2027-01-15T08:00:00Z","packages":{}})");
  // A manifest without a package for this platform is valid and simply offers nothing.
  EXPECT_TRUE(call("check_application_update").find("\"available\":false") != std::string::npos);
  // Redirects to plain HTTP are not followed.
  server_.put(std::string(kManifestPath) + ".redirect", "http://ai.quorvellin.app/latest.json");
  EXPECT_TRUE(call("check_application_update").starts_with("error: the update check failed"));
  EXPECT_EQ(identities(), 0);
}

// Each case is one good package with a single bad member added or a required member removed, or
// the good package under tight limits. Every one must be refused with the same prefix.
TEST(UpdatePackage, HostileArchivesChangeNothing) {
  TempDir dir;
  using nlohmann::json;
  const auto plus = [](json extra) {
    json members = good_members();
    members.push_back(std::move(extra));
    return members;
  };
  struct Case {
    std::string name;
    json members;
    platform::UnpackLimits limits;
  };
  // "repeated" names lib/data.txt without "./" and still collides with the earlier member. The
  // good package has five members, so a limit of 4 refuses it. Its file contents total 49 bytes (a
  // 40-byte script plus 9 bytes of data), above the 40-byte limit.
  const std::vector<Case> cases = {
      {"symlink", plus(json::array({"./evil", "symlink", "/etc/passwd"})), {}},
      {"hardlink", plus(json::array({"./evil", "hardlink", "./quorvellin"})), {}},
      {"device", plus(json::array({"./evil", "chr", nullptr})), {}},
      {"fifo", plus(json::array({"./evil", "fifo", nullptr})), {}},
      {"absolute", plus(json::array({"/tmp/evil", "file", "x"})), {}},
      {"dotdot", plus(json::array({"./lib/../../evil", "file", "x"})), {}},
      {"repeated", plus(json::array({"lib/data.txt", "file", "x"})), {}},
      {"control", plus(json::array({"./evil\x01", "file", "x"})), {}},
      {"setuid", plus(json::array({"./evil", "file", 04755})), {}},
      {"no marker", json::array({json::array({"quorvellin", "file", "x"})}), {}},
      {"no program", json::array({json::array({".quorvellin-install", "file", ""})}), {}},
      {"members", good_members(), {4, 1u << 30}},
      {"bytes", good_members(), {10'000, 40}},
  };
  for (const auto& c : cases) {
    const fs::path archive = dir.path() / "p.tar.gz";
    make_tar(archive, c.members);
    // A separate staging folder per case, numbered by position, keeps one case's leftovers from
    // affecting the next.
    const fs::path staging = dir.path() / ("staging-" + std::to_string(&c - cases.data()));
    fs::create_directories(staging);
    const auto done = platform::unpack_update_package(archive, staging, c.limits);
    EXPECT_FALSE(done) << c.name;
    if (!done) {
      EXPECT_TRUE(done.error().starts_with("the update package is refused")) << c.name << ": " << done.error();
    }
  }
  // The dotdot member would have landed beside the test folder, and the absolute one in /tmp;
  // neither file may exist.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  const fs::path staging = dir.path() / "good";
  fs::create_directories(staging);
  const fs::path archive = dir.path() / "good.tar.gz";
  make_tar(archive, good_members());
  // With default limits the good package unpacks, keeps its UTF-8 content and keeps the program's
  // owner execute bit.
  ASSERT_TRUE(platform::unpack_update_package(archive, staging));
  EXPECT_EQ(testing::read_file(staging / "lib" / "data.txt"), "新版本");
  EXPECT_TRUE((fs::status(staging / "quorvellin").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// A copied program folder with the install marker, as an installer leaves it.
class InstalledCopy : public UpdateService {
 protected:
  void SetUp() override {
    UpdateService::SetUp();
    // A non-ASCII folder name makes every derived name (download, staging, previous) carry it too.
    program_ = dir_.path() / "apps" / "澄栎";
    fs::create_directories(program_);
    fs::create_directories(dir_.path() / "home");
    for (const char* name : {"quorvellin", "quorvellin-cmd"}) {
      fs::copy_file(testing::binary(name), program_ / name);
    }
    // The marker beside the real binaries marks this folder as an installed copy; old.txt shows
    // which folder ends up where after the swap.
    std::ofstream(program_ / platform::kInstallMarker) << "";
    std::ofstream(program_ / "old.txt") << "old";
    // The example id, so a 41 percent rollout is eligible.
    set_identity("device-0123456789abcdef01234567");
  }
  // The child runs with its own home, the server routes, this fixture's profile as its data folder
  // and the test key. QV_RESTART_LOG tells the new program script where to record a restart.
  testing::ChildEnv env() {
    testing::ChildEnv e{dir_.path() / "home", server_.routes()};
    e.overrides["QUORVELLIN_VALIDATION_APP_DATA_DIR"] = profile_.string();
    e.overrides["QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY"] = key_base64_;
    e.overrides["QV_RESTART_LOG"] = (dir_.path() / "restarted.txt").string();
    return e;
  }
  std::vector<std::string> siblings() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(program_.parent_path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path program_;
};

// A package signed by an unknown key makes the command tool exit with 1. Nothing is left beside
// the program folder, and the old content stays.
TEST_F(InstalledCopy, RefusedPackageChangesNothing) {
  testing::MinisignKeys stranger;
  publish("0.2.0", nullptr, good_package(), &stranger);
  const auto result = testing::run_child({(program_ / "quorvellin-cmd").string(), "install_application_update"}, env());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "the update package was refused: the signature was made with another key\n");
  EXPECT_EQ(siblings(), std::vector<std::string>{"澄栎"});
  EXPECT_TRUE(fs::exists(program_ / "old.txt"));
}

TEST_F(InstalledCopy, CommandToolSwapsAndKeepsThePrevious) {
  publish("0.2.0", "[quorvellin-rollout:41]", good_package());
  // What killed installations left goes; look-alikes and a link's target stay.
  const fs::path parent = program_.parent_path();
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(parent / ".澄栎.download-a1B2c3") << "partial package";
  fs::create_directories(parent / ".澄栎.staging-Zz9900" / "lib");
  std::ofstream(parent / ".澄栎.staging-Zz9900" / "lib" / "data.txt") << "half";
  fs::create_directory_symlink(elsewhere, parent / ".澄栎.staging-linked");
  // Suffixes of five or seven characters, another folder's prefix and unrelated files are not
  // leftovers and must survive.
  for (const char* kept : {".澄栎.download-a1B2c", ".澄栎.download-a1B2c3d", ".other.download-a1B2c3", "notes.txt"}) {
    std::ofstream(parent / kept) << "kept";
  }
  auto result = testing::run_child({(program_ / "quorvellin-cmd").string(), "install_application_update"}, env());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "true\n");
  EXPECT_EQ(testing::read_file(program_ / "lib" / "data.txt"), "新版本");
  // After the swap, the old folder remains as ".<folder>.previous" and the new content sits under
  // the original name.
  EXPECT_EQ(siblings(), (std::vector<std::string>{".other.download-a1B2c3", ".澄栎.download-a1B2c", ".澄栎.download-a1B2c3d",
                                                  ".澄栎.previous", "notes.txt", "澄栎"}));
  EXPECT_TRUE(fs::is_directory(elsewhere));
  EXPECT_TRUE(fs::exists(program_.parent_path() / ".澄栎.previous" / "old.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "restarted.txt"));  // the command tool starts nothing
}

// Two copies started from one program folder, each with its own data
// directory: the second's installation clears only what copies that ended
// left, and the first goes on with the package it is still downloading.
TEST_F(InstalledCopy, AnotherCopysInstallationLeavesARunningDownload) {
  // This process plays a first running copy: it checks and downloads through its own Updater,
  // while a child process installs from the same folder.
  publish("0.2.0", nullptr, good_package());
  const fs::path parent = program_.parent_path();
  const auto updater = must(platform::Updater::build({std::string(shell::kVersion), key_base64_,
                                                      std::string("https://ai.quorvellin.app") + kManifestPath,
                                                      std::chrono::seconds(20), platform::HttpRouting::from_environment(true)}));
  const auto offer = must(updater.check());
  ASSERT_TRUE(offer.has_value());
  // The first copy, this process: its download stays held until it is unpacked.
  platform::HeldPath download = must(updater.download(*offer, parent, ".澄栎.download-"));
  const platform::HeldPath staging = must(platform::make_held_path(parent, ".澄栎.staging-", true));
  // What a copy that was killed left holds nothing.
  std::ofstream(parent / ".澄栎.download-a1B2c3") << "partial package";
  fs::create_directories(parent / ".澄栎.staging-Zz9900" / "lib");

  const auto second = testing::run_child({(program_ / "quorvellin-cmd").string(), "install_application_update"}, env());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testing::read_file(program_ / "lib" / "data.txt"), "新版本");
  // The killed copy's leftovers are gone, while the held download and staging of the running copy
  // remain.
  EXPECT_EQ(siblings(), (std::vector<std::string>{download.path().filename(), ".澄栎.previous",
                                                  staging.path().filename(), "澄栎"}));
  // The held download is still complete, so the running copy can finish unpacking after the other
  // install.
  EXPECT_TRUE(platform::unpack_update_package(download.path(), staging.path()));
  EXPECT_EQ(testing::read_file(staging.path() / "lib" / "data.txt"), "新版本");

  // Once its copy lets go, a download is a leftover like any other.
  const fs::path released = download.path();
  { const platform::HeldPath ended = std::move(download); }
  platform::remove_interrupted_updates(parent, {".澄栎.download-", ".澄栎.staging-"});
  EXPECT_FALSE(fs::exists(released));
  EXPECT_TRUE(fs::is_directory(staging.path()));
}

TEST_F(InstalledCopy, HeadlessHostRestartsAsTheNewProgramAndExitsWithZero) {
  publish("0.2.0", nullptr, good_package());
  testing::Child host({(program_ / "quorvellin").string(), "--headless"}, env());
  std::smatch match;
  const std::string line = host.first_line();
  // The headless host's first output line gives its port and a 64-hex-digit token, which the
  // command request below needs.
  ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
      << line << host.read_stderr();
  httplib::Client client("127.0.0.1", std::stoi(match[1]));
  // The read timeout only bounds the wait; the host swaps, starts the new program and exits
  // without answering.
  client.set_read_timeout(60, 0);
  // The answer never comes: the process ends once the new program is in place.
  (void)client.Post("/__command/install_application_update", {{"Authorization", "Bearer " + match[2].str()}}, "{}",
                    "application/json");
  EXPECT_EQ(host.wait(), 0) << host.read_stderr();
  // The new program starts after the host exits, so its log is polled for up to 500 × 10 ms = 5
  // seconds.
  for (int i = 0; i < 500 && testing::read_file(dir_.path() / "restarted.txt").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The new program script received the same "--headless" argument, and the old binary sits in the
  // previous folder.
  EXPECT_EQ(testing::read_file(dir_.path() / "restarted.txt"), "--headless\n");
  EXPECT_TRUE(fs::exists(program_.parent_path() / ".澄栎.previous" / "quorvellin"));
}

}  // namespace
}  // namespace quorvellin::updates
