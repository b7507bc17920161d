#pragma once
// Fixtures of the update tests: minisign key pairs and signatures made by
// Debian's `minisign`, and the fake update server from tools/fakes.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.hpp"

namespace quorvellin::testing {

// A key pair without a password in its own folder.
class MinisignKeys {
 public:
  MinisignKeys();
  // The public-key file's text (comment line and key line).
  std::string public_key_file() const;
  // The .minisig text of `file`; `legacy` signs the bytes, not their digest.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1800000000") const;

 private:
  TempDir dir_;
};

// tools/fakes/update-server on 127.0.0.1, serving files below root().
class FakeUpdateServer {
 public:
  FakeUpdateServer();
  const std::filesystem::path& root() const { return root_; }
  int port() const { return port_; }
  std::string ca_file() const;
  // The requests so far, one JSON object per line.
  std::string requests() const;
  // Writes a file below the root (folders made as needed).
  void put(const std::string& url_path, const std::string& bytes) const;
  // The validation variables that route the update host to this server.
  std::map<std::string, std::optional<std::string>> routes(const std::string& host = "ai.quorvellin.app") const;

 private:
  TempDir dir_;
  std::filesystem::path root_;
  std::filesystem::path state_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

}  // namespace quorvellin::testing
