/*
 * Drives two external tools for the update tests: the minisign command-line tool, run to
 * completion to make keys and signatures, and a Python fake server kept running as a child
 * process. Both keep their files in a TempDir owned by the fixture. The server is reached on the
 * port it reports in its first line of output.
 */
#include "support/update_fixtures.hpp"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvellin::testing {
namespace fs = std::filesystem;

namespace {

// Runs a command from the system temp folder with no extra environment and returns its standard
// output; a nonzero exit throws with the command's name and both outputs.
std::string must_run(const std::vector<std::string>& argv) {
  const auto result = run_child(argv, ChildEnv{fs::temp_directory_path(), {}});
  if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.err + result.out);
  return result.out;
}

}  // namespace

MinisignKeys::MinisignKeys() {
  // -W makes a key without a password, so signing later needs no input.
  must_run({"/usr/bin/minisign", "-G", "-W", "-p", (dir_.path() / "key.pub").string(), "-s",
            (dir_.path() / "key.sec").string()});
}

std::string MinisignKeys::public_key_file() const { return read_file(dir_.path() / "key.pub"); }

std::string MinisignKeys::sign(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  // Every signature goes to the same file, so each call overwrites the one before and only its
  // text is returned.
  const fs::path signature = dir_.path() / "last.minisig";
  std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", (dir_.path() / "key.sec").string(), "-m",
                                file.string(), "-x", signature.string(), "-t", trusted_comment};
  // -l selects the legacy signature, taken over the file's bytes instead of their digest.
  if (legacy) argv.push_back("-l");
  must_run(argv);
  return read_file(signature);
}

FakeUpdateServer::FakeUpdateServer() : root_(dir_.path() / "root"), state_(dir_.path() / "state") {
  fs::create_directories(root_);
  fs::create_directories(state_);
  const std::string script = std::string(QUORVELLIN_SOURCE_DIR) + "/../../../tools/fakes/update-server";
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/env", "python3", script, "--root", root_.string(), "--state", state_.string()},
      ChildEnv{dir_.path(), {}});
  // The constructor blocks until the server's first output line, a JSON object whose port member
  // is the listening port; a missing member makes at() throw.
  const auto first = nlohmann::json::parse(child_->first_line());
  port_ = first.at("port").get<int>();
}

std::string FakeUpdateServer::ca_file() const { return (state_ / "ca.pem").string(); }

std::string FakeUpdateServer::requests() const { return read_file(state_ / "requests.jsonl"); }

void FakeUpdateServer::put(const std::string& url_path, const std::string& bytes) const {
  // url_path must start with a slash, which substr(1) drops so that the path joins below root_:
  // "/a/b.bin" becomes root_/a/b.bin.
  const fs::path file = root_ / url_path.substr(1);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, std::optional<std::string>> FakeUpdateServer::routes(const std::string& host) const {
  return {{"QUORVELLIN_VALIDATION_HTTP_CONNECT_TO", host + ":443:127.0.0.1:" + std::to_string(port_)},
          {"QUORVELLIN_VALIDATION_HTTP_CA_FILE", ca_file()}};
}

}  // namespace quorvellin::testing
