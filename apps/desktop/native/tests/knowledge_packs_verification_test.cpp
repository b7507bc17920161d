// Knowledge pack verification: Ed25519 against RFC 8032, the manifest
// reader, the content-only contract and the signature through the
// synchronous verify command, and the payload checks through install (a
// refused pack leaves nothing behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "knowledge_packs/ed25519.hpp"
#include "knowledge_packs/verification.hpp"
#include "support/signing.hpp"
#include "support/workspace_host.hpp"

namespace quorvellin::knowledge_packs {
namespace {

using quorvellin::testing::Answer;
using quorvellin::testing::fixture_key;
using quorvellin::testing::must;
using quorvellin::testing::Pack;
using quorvellin::testing::PackEntry;
using quorvellin::testing::signed_pack;
using quorvellin::testing::Signer;
using ojson = nlohmann::ordered_json;

// Turns hex text into bytes two digits at a time; an empty string gives empty bytes, as the first
// vector's message needs, and a lone final digit is dropped by the i + 1 bound.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Length limits below are set with it: repeat("词", 80) is 80 characters but 240 UTF-8 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// All four fields are hex text; key is expected to equal the public key derived from seed.
struct Rfc8032Vector {
  const char* seed;
  const char* key;
  const char* message;
  const char* signature;
};

const Rfc8032Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

// S + L, little-endian: the same signature made non-canonical.
std::string add_group_order(std::string signature) {
  // The group order L written little-endian, added bytewise to S, the second 32 bytes of the
  // 64-byte signature.
  const std::string order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  int carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int sum = static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    signature[32 + i] = static_cast<char>(sum & 0xFF);
    // The carry out of the last byte is dropped; for a canonical S below L the sum stays under
    // 2^254, so nothing is lost.
    carry = sum >> 8;
  }
  return signature;
}

// For each vector, the derived key matches, the key decodes as a point, the signature verifies,
// and both S + L and a message with one byte added are refused.
TEST(Ed25519, VerifiesTheRfc8032VectorsAndRefusesSPlusL) {
  for (const auto& v : kVectors) {
    const std::string key = unhex(v.key), message = unhex(v.message), signature = unhex(v.signature);
    // public_key returns base64url text, so it is decoded before it is compared with the raw key
    // bytes.
    EXPECT_EQ(base64url_decode(Signer::from_seed(unhex(v.seed)).public_key()).value(), key);
    EXPECT_TRUE(is_ed25519_point(key));
    EXPECT_TRUE(ed25519_verify(key, signature, message)) << v.key;
    EXPECT_FALSE(ed25519_verify(key, add_group_order(signature), message)) << v.key;
    EXPECT_FALSE(ed25519_verify(key, signature, message + "x"));
  }
}

TEST(Ed25519, DecodesPointsAsRfc8032Says) {
  // Encodings are 32 bytes holding y little-endian with the sign of x in the top bit of the last
  // byte; with every byte zero except the first, y is that small number.
  std::string y(32, '\0');
  y[0] = 3;
  EXPECT_TRUE(is_ed25519_point(y));
  y[0] = 2;  // (y^2 - 1) / (d y^2 + 1) is not a square
  EXPECT_FALSE(is_ed25519_point(y));
  y[0] = 1;  // the neutral element: small order, still a point
  EXPECT_TRUE(is_ed25519_point(y));
  y[31] = static_cast<char>(0x80);  // x = 0 has no odd form
  EXPECT_FALSE(is_ed25519_point(y));
  // All 0x7f bytes give y = 2^255 - 1 once the top bit is read as the sign, which is above p =
  // 2^255 - 19.
  EXPECT_FALSE(is_ed25519_point(std::string(31, '\x7f') + '\x7f'));  // y >= p
  // Thirty-one bytes is one short of an encoding and is refused.
  EXPECT_FALSE(is_ed25519_point(std::string(31, '\0')));
}

// Commands run in-process through call against the workspace and database that WorkspaceHost
// provides, with a new signer for each test.
class PackVerification : public quorvellin::testing::WorkspaceHost {
 protected:

  // The pack is signed anew with signer_ on each call, so every test starts from a manifest that
  // verifies.
  Pack pack() { return signed_pack(signer_, "core-words", "1.0.0", {PackEntry{"apple"}, PackEntry{"banana"}}); }
  // The ordered manifest is handed over through its text form into the json::Value the command
  // takes.
  Answer verify(const ojson& manifest) {
    return call("verify_official_knowledge_pack_manifest", {{"request", {{"manifest", json::Value::parse(manifest.dump())}}}});
  }
  Answer install(const ojson& manifest, const std::string& payload) {
    return call("install_official_knowledge_pack",
                {{"request", {{"manifest", json::Value::parse(manifest.dump())}, {"payloadText", payload}}}});
  }
  // Nothing of a refused install: no folder, no row, no event.
  void expect_nothing_written() {
    EXPECT_FALSE(std::filesystem::exists(root() / ".quorvellin"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_versions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_pack_events"), 0);
  }

  // trusted_ is declared after signer_ so that signer_ is already constructed when trusted_ is
  // built from it; swapping the two would hand over an unconstructed signer.
  Signer signer_;
  quorvellin::testing::ValidationPackKey trusted_{signer_};
};

TEST_F(PackVerification, ReaderRefusesEveryShapeButTheDeclaredOne) {
  const ojson good = pack().manifest;
  ASSERT_EQ(verify(good).text, "true");
  // The same members as an array, in manifest order, are read by position and also verify.
  ojson array = ojson::array();
  for (const auto& [name, value] : good.items()) array.push_back(value);
  EXPECT_EQ(verify(array).text, "true");

  const std::string prefix =
      "invalid args `request` for command `verify_official_knowledge_pack_manifest`: ";
  auto with = [&](const char* name, ojson value) {
    ojson m = good;
    m[name] = std::move(value);
    return m;
  };
  ojson without_signature = good;
  without_signature.erase("signatureBase64url");
  // The manifest has 15 members, so this 16th array element is the one the reader refuses as too
  // long.
  ojson longer = array;
  longer.push_back("x");
  const std::vector<std::pair<ojson, std::string>> cases = {
      {with("extra", 1), "unknown field `extra`"},
      {without_signature, "missing field `signatureBase64url`"},
      {longer, "invalid length 16, expected fewer elements in array"},
      {with("schemaVersion", 256), "invalid value: integer `256`, expected u8"},
      {with("schemaVersion", 1.0), "invalid type: floating point `1.0`, expected u8"},
      {with("license", nullptr), "invalid type: null, expected a string"},
      {with("contentBytes", -1), "invalid value: integer `-1`, expected u64"},
  };
  // Each bad shape must fail with the common prefix naming the command and the argument, and must
  // contain its specific reader message.
  for (const auto& [manifest, text] : cases) {
    const Answer answer = verify(manifest);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with(prefix)) << answer;
    EXPECT_NE(answer.text.find(text), std::string::npos) << answer;
  }
  // A request member beside manifest is refused too.
  EXPECT_FALSE(call("verify_official_knowledge_pack_manifest", {{"request", {{"manifest", json::Value::parse(good.dump())}, {"x", 1}}}}).ok);
}

TEST_F(PackVerification, ContractIsCheckedBeforeTheSignatureInItsOwnOrder) {
  const std::string outside = "knowledge pack manifest is outside the content-only contract";
  const std::string invalid_id = "invalid knowledge pack id";
  struct Case {
    const char* member;
    ojson value;
    std::string text;  // "" = passes
  };
  // Every case changes one member and is re-signed; 40 version digits pass and 41 fail, 80 copies
  // of a three-byte character in displayName pass and 81 fail, contentBytes of 99 and of 5 MiB
  // plus one are both refused, and an upper-case sha256 and the bare file name .json both pass.
  const std::vector<Case> cases = {
      {"packId", "core words", invalid_id},
      {"packId", ".", invalid_id},
      {"packId", "..", invalid_id},
      {"packId", std::string(129, 'a'), invalid_id},
      {"schemaVersion", 2, outside},
      {"kind", "Knowledge_pack", outside},
      {"permissions", "none ", outside},
      {"language", "EN", outside},
      {"reviewStatus", "approved", outside},
      {"version", "v", outside},
      {"version", "1_0", outside},
      {"version", std::string(40, '1'), ""},
      {"version", std::string(41, '1'), outside},
      {"displayName", repeat("词", 80), ""},
      {"displayName", repeat("词", 81), outside},
      {"displayName", " \u3000", outside},
      {"description", repeat("x", 241), outside},
      {"license", repeat("许", 40), ""},
      {"license", repeat("许", 41), outside},
      {"contentBytes", 99, outside},
      {"contentBytes", 5242881, outside},
      {"entryCount", 0, outside},
      {"entryCount", 5001, outside},
      {"sha256", std::string(64, 'A'), ""},
      {"sha256", std::string(63, 'a'), outside},
      {"sha256", std::string(63, 'a') + "g", outside},
      {"fileName", ".json", ""},
      {"fileName", "core.JSON", outside},
      {"fileName", "packs/core.json", outside},
      {"fileName", "packs\\core.json", outside},
      {"fileName", "C:core.json", outside},
      {"fileName", "..", outside},
      {"fileName", "json", outside},
      {"fileName", "manifest.json", outside},
      {"fileName", "core\u0001.json", outside},
      {"fileName", std::string("co\0re.json", 10), outside},
  };
  for (const auto& c : cases) {
    ojson m = pack().manifest;
    m[c.member] = c.value;
    // Re-signing after the change keeps the signature valid, so the answer shows the contract
    // check alone.
    quorvellin::testing::resign(signer_, m);
    const Answer answer = verify(m);
    if (c.text.empty()) {
      EXPECT_EQ(answer.text, "true") << c.member << " " << c.value;
    } else {
      EXPECT_EQ(answer.text, c.text) << c.member << " " << c.value;
    }
  }
  // A broken id wins over every other fault, and the contract over a bad signature.
  ojson m = pack().manifest;
  m["packId"] = "a b";
  m["kind"] = "other";
  m["signatureBase64url"] = "x";
  EXPECT_EQ(verify(m).text, invalid_id);
  // Fixing only the id moves the answer to the kind's contract fault, still ahead of the unusable
  // signature.
  m["packId"] = "ab";
  EXPECT_EQ(verify(m).text, outside);
}

TEST_F(PackVerification, SignatureCoversEverySignedMemberUnderAnyTrustedKey) {
  const std::string failed = "official knowledge pack signature verification failed";
  const ojson good = pack().manifest;
  // Each signed text member is changed without re-signing, so the old signature no longer matches.
  for (const char* member : {"packId", "displayName", "description", "version", "fileName", "license"}) {
    ojson m = good;
    // fileName is replaced whole because appending 0 would break its .json ending and trip the
    // contract instead of the signature.
    m[member] = std::string(member) == "fileName" ? std::string("other.json") : m[member].get<std::string>() + "0";
    EXPECT_EQ(verify(m).text, failed) << member;
  }
  ojson m = good;
  // A single trailing space is enough, so the description is not trimmed before the signature
  // covers it.
  m["description"] = good["description"].get<std::string>() + " ";
  EXPECT_EQ(verify(m).text, failed);
  m = good;
  m["contentBytes"] = good["contentBytes"].get<std::uint64_t>() + 1;
  EXPECT_EQ(verify(m).text, failed);
  m = good;
  m["sha256"] = std::string(64, 'a');
  EXPECT_EQ(verify(m).text, failed);

  const std::string signature = good["signatureBase64url"];
  const std::string raw = base64url_decode(signature).value();
  // Padding, the standard alphabet's + and /, 63 and 65 bytes, a changed last character and an
  // empty string all fail with the same message rather than a decoding error.
  for (const std::string& text : {signature + "==", "+" + signature.substr(1), "/" + signature.substr(1),
                                  base64url_encode(raw.substr(0, 63)), base64url_encode(raw + "x"),
                                  signature.substr(0, 85) + "B", std::string()}) {
    m = good;
    m["signatureBase64url"] = text;
    EXPECT_EQ(verify(m).text, failed) << text;
  }
  // The validation key counts only in validation mode.
  app_->validation_mode = false;
  EXPECT_EQ(verify(good).text, failed);
  app_->validation_mode = true;
  EXPECT_EQ(verify(good).text, "true");
  ::setenv(kValidationPackKeyVariable, "not-a-key", 1);
  EXPECT_EQ(verify(good).text, failed);
}

// With validation mode off only compiled-in keys count, and each development key must verify a
// pack it signed.
TEST_F(PackVerification, BuiltInKeysBothVerify) {
  const auto keys = pack_public_keys(false);
  ASSERT_EQ(keys.size(), 2u);
  const Signer first(fixture_key("pack-1")), second(fixture_key("pack-2"));
  if (keys[0] != first.public_key() || keys[1] != second.public_key()) {
    GTEST_SKIP() << "this build trusts keys other than the development keys";
  }
  app_->validation_mode = false;
  EXPECT_EQ(verify(signed_pack(first, "core-words", "1.0.0", {PackEntry{"a"}}).manifest).text, "true");
  EXPECT_EQ(verify(signed_pack(second, "core-words", "1.0.0", {PackEntry{"a"}}).manifest).text, "true");
}

TEST_F(PackVerification, PayloadChecksComeInOrderAndRefusalsWriteNothing) {
  const std::string checksum = "knowledge pack payload checksum mismatch";
  const std::string declarative = "knowledge pack content is not valid declarative JSON";
  const std::string mismatch = "knowledge pack content does not match its signed manifest";
  const std::string entry_invalid = "knowledge pack entry is invalid";
  const std::string duplicates = "knowledge pack contains duplicate terms";
  // Payloads are built directly and signed with a chosen entry count, so the manifest matches each
  // payload's bytes and only the content checks can refuse it.
  const auto content = [](std::vector<PackEntry> entries) {
    return quorvellin::testing::pack_content("core-words", "1.0.0", entries);
  };
  const auto payload_of = [](const ojson& c) { return c.dump(); };
  struct Case {
    std::string name;
    std::string payload;
    std::uint64_t entries;
    std::string text;
  };
  ojson renamed = content({PackEntry{"a"}});
  renamed["title"] = "核心词汇 ";
  ojson extra_member = content({PackEntry{"a"}});
  extra_member["x"] = 1;
  ojson sigma = content({PackEntry{"ΟΔΟΣ"}, PackEntry{"οδος"}});
  ojson sigma_apart = content({PackEntry{"ΟΔΟΣ"}, PackEntry{"οδοσ"}});
  // A trailing line feed passes but a comma or a second value does not; Apple and " apple "
  // collide while apple and apples do not; upper-case ΟΔΟΣ collides with the final-sigma spelling
  // but not with the one ending in medial sigma; Run followed by a run with a blank field is
  // reported as an invalid entry before it is a duplicate; six 500-character examples pass while
  // seven examples, a 161-character phonetic, 21 family words or a 121-character term fail.
  std::vector<Case> cases = {
      {"trailing line feed", payload_of(content({PackEntry{"a"}})) + "\n", 1, ""},
      {"trailing comma", payload_of(content({PackEntry{"a"}})) + ",", 1, declarative},
      {"second value", payload_of(content({PackEntry{"a"}})) + "{}", 1, declarative},
      {"extra member", payload_of(extra_member), 1, declarative},
      {"title", payload_of(renamed), 1, mismatch},
      {"one short", payload_of(content({PackEntry{"a"}})), 2, mismatch},
      {"Apple and apple", payload_of(content({PackEntry{"Apple"}, PackEntry{" apple "}})), 2, duplicates},
      {"apple and apples", payload_of(content({PackEntry{"apple"}, PackEntry{"apples"}})), 2, ""},
      {"final sigma", payload_of(sigma), 2, duplicates},
      {"medial sigma", payload_of(sigma_apart), 2, ""},
      {"Run then blank run", payload_of(content({PackEntry{"Run"}, PackEntry{"run", " "}})), 2, entry_invalid},
      {"phonetic 161", payload_of(content({PackEntry{"a", "m", {}, {}, std::string(161, 'f')}})), 1, entry_invalid},
      {"blank phonetic", payload_of(content({PackEntry{"a", "m", {}, {}, "  "}})), 1, ""},
      {"six long examples", payload_of(content({PackEntry{"a", "m", std::vector<std::string>(6, repeat("例", 500))}})), 1, ""},
      {"seven examples", payload_of(content({PackEntry{"a", "m", std::vector<std::string>(7, "e")}})), 1, entry_invalid},
      {"blank example", payload_of(content({PackEntry{"a", "m", {" "}}})), 1, entry_invalid},
      {"21 family words", payload_of(content({PackEntry{"a", "m", {}, std::vector<std::string>(21, "w")}})), 1, entry_invalid},
      {"term 121", payload_of(content({PackEntry{repeat("词", 121)}})), 1, entry_invalid},
  };
  for (const auto& c : cases) {
    // signed_pack takes the payload text and entry count as given, so the signature and checksum
    // match and the content rules decide.
    const Pack p = signed_pack(signer_, "core-words", "1.0.0", c.payload, c.entries);
    const Answer answer = install(p.manifest, p.payload);
    if (c.text.empty()) {
      EXPECT_TRUE(answer.ok) << c.name << ": " << answer;
      // A success leaves files, rows and events behind, so they are cleared before the next case,
      // whose refusal is checked against an empty workspace.
      EXPECT_EQ(call("uninstall_official_knowledge_pack", {{"request", {{"packId", "core-words"}}}}).ok, true);
      std::filesystem::remove_all(root() / ".quorvellin");
      must(db().execute("DELETE FROM knowledge_pack_events"));
      must(db().execute("DELETE FROM knowledge_pack_versions"));
    } else {
      EXPECT_EQ(answer.text, c.text) << c.name;
      expect_nothing_written();
    }
  }

  // Length, then checksum, then signature: an altered payload under a bad
  // signature reports the checksum.
  const Pack p = pack();
  ojson unsigned_manifest = p.manifest;
  unsigned_manifest["signatureBase64url"] = "AAAA";
  // One byte appended under a broken signature reports the checksum, so the signature is checked
  // after the payload bytes.
  EXPECT_EQ(install(unsigned_manifest, p.payload + " ").text, checksum);
  std::string altered = p.payload;
  // Overwriting a byte near the end keeps the length, and the checksum still catches it.
  altered[altered.size() - 2] = ' ';
  EXPECT_EQ(install(unsigned_manifest, altered).text, checksum);
  // The bad signature shows only once the payload is intact.
  EXPECT_EQ(install(unsigned_manifest, p.payload).text, "official knowledge pack signature verification failed");
  ojson upper = p.manifest;
  std::string digits = p.manifest["sha256"];
  for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["sha256"] = digits;
  quorvellin::testing::resign(signer_, upper);
  // An upper-case digest passes the manifest check, yet install reports a checksum mismatch, so
  // the install compares the digest with its case.
  EXPECT_EQ(verify(upper).text, "true");
  EXPECT_EQ(install(upper, p.payload).text, checksum);
  // None of the refusals above, whether for checksum or signature, left anything behind.
  expect_nothing_written();
}

}  // namespace
}  // namespace quorvellin::knowledge_packs
