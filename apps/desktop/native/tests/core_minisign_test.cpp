// The minisign verifier against signatures made by Debian's minisign.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/base64.hpp"
#include "core/minisign.hpp"
#include "support/update_fixtures.hpp"

namespace quorvellin {
namespace {

using testing::MinisignKeys;
using testing::TempDir;

// Returns the line at `index`, counted from 0, without its newline; text after the last newline
// counts as a final line.
std::string lines(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Replaces the line at `index` in place, keeping the newlines around it.
std::string replace_line(std::string text, std::size_t index, const std::string& line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.replace(start, text.find('\n', start) - start, line);
}

// Flips one bit of the decoded bytes of a base64 line, at `byte`.
std::string flip(const std::string& line, std::size_t byte) {
  auto bytes = base64_decode(line).value();
  bytes[byte] = static_cast<char>(bytes[byte] ^ 1);
  return base64_encode(bytes);
}

class Minisign : public ::testing::Test {
 protected:
  // Writes the message before each test, so the file and the in-memory message match byte for
  // byte.
  void SetUp() override { std::ofstream(file_, std::ios::binary) << message_; }
  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "package.tar.gz";
  std::string message_ = std::string("quorvellin package\n") + std::string(3000, 'x');
  MinisignKeys keys_;
};

TEST_F(Minisign, VerifiesPrehashedAndLegacySignatures) {
  // Signs both prehashed and in legacy form; the parsed flag must tell which one was made.
  for (const bool legacy : {false, true}) {
    const std::string signature = keys_.sign(file_, legacy);
    EXPECT_EQ(parse_minisign_signature(signature).value().prehashed, !legacy);
    EXPECT_TRUE(verify_minisign(keys_.public_key_file(), signature, message_)) << legacy;
    EXPECT_TRUE(verify_minisign_file(keys_.public_key_file(), signature, file_)) << legacy;
    // The key line alone serves as well as the whole file.
    EXPECT_TRUE(verify_minisign(lines(keys_.public_key_file(), 1), signature, message_));
    EXPECT_FALSE(verify_minisign(keys_.public_key_file(), signature, message_ + "!"));
  }
  EXPECT_FALSE(verify_minisign_file(keys_.public_key_file(), keys_.sign(file_, true), file_, 100));
}

TEST_F(Minisign, RefusesTamperedParts) {
  const std::string signature = keys_.sign(file_);
  const std::string key = keys_.public_key_file();
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signature bytes", key, replace_line(signature, 1, flip(lines(signature, 1), 20)),
       "the signature does not verify"},
      {"key id in signature", key, replace_line(signature, 1, flip(lines(signature, 1), 3)),
       "the signature was made with another key"},
      {"other key", MinisignKeys().public_key_file(), signature, "the signature was made with another key"},
      {"trusted comment", key, replace_line(signature, 2, "trusted comment: timestamp:1900000000"),
       "the trusted comment's signature does not verify"},
      {"global signature", key, replace_line(signature, 3, flip(lines(signature, 3), 5)),
       "the trusted comment's signature does not verify"},
      {"algorithm", key, replace_line(signature, 1, [&] {
         // Byte 1 is the second algorithm byte; changing it leaves no known algorithm.
         auto bytes = base64_decode(lines(signature, 1)).value();
         bytes[1] = 'x';
         return base64_encode(bytes);
       }()),
       "not a minisign signature"},
      {"missing line", key, lines(signature, 0) + "\n" + lines(signature, 1) + "\n", "not a minisign signature"},
      {"not base64", key, replace_line(signature, 1, lines(signature, 1) + " "), "not a minisign signature"},
      {"bad key", "untrusted comment: x\nRWQ\n", signature, "not a minisign public key"},
  };
  for (const auto& c : cases) {
    const auto verified = verify_minisign(c.key, c.signature, message_);
    ASSERT_FALSE(verified) << c.name;
    // Each tampered part must fail with its own text, not merely fail.
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace quorvellin
