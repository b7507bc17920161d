// The upload envelope: every defect answers the text of the first check it
// fails, and an envelope opens only with its session's key and label.
#include <gtest/gtest.h>

#include <string>

#include "phone_upload/envelope.hpp"
#include "phone_upload/upload.hpp"

namespace quorvellin::phone_upload {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kNonce(12, '\x07');

// Every byte of the key is fill, so key_of(1) and key_of(2) differ in all 32 bytes.
SessionKey key_of(unsigned char fill) {
  SessionKey key;
  key.fill(fill);
  return key;
}

// When sealing fails, the error is recorded and "" is returned. That empty envelope then fails to
// open as too short, rather than the test stopping here.
std::string seal(std::string_view plaintext, const SessionKey& key = key_of(1),
                 std::string_view label = kEnvelopeLabel) {
  auto sealed = seal_upload_envelope(key, kNonce, plaintext, label);
  EXPECT_TRUE(sealed) << sealed.error();
  return sealed.value_or("");
}

// Builds the JSON by concatenation with no escaping, so names and types passed here must not
// contain quotes or backslashes.
std::string metadata(std::string_view name, std::string_view type) {
  return R"({"displayName":")" + std::string(name) + R"(","mediaType":")" + std::string(type) + R"("})";
}

// Writes the magic, then the metadata length as four big-endian bytes (4097 gives 00 00 10 01),
// then rest. This lets a case declare a length that disagrees with what follows it.
std::string with_length(std::uint32_t length, std::string_view rest) {
  std::string plaintext(kPlaintextMagic);
  for (int shift = 24; shift >= 0; shift -= 8) plaintext += static_cast<char>((length >> shift) & 0xff);
  return plaintext + std::string(rest);
}

// Defaults to key_of(1), the same key seal uses by default.
Result<OpenedUpload> open(std::string_view envelope, const SessionKey& key = key_of(1)) {
  return decrypt_upload_envelope(key, envelope);
}

TEST(UploadEnvelope, OpensAndKeepsTheImageBytes) {
  const std::string plain = upload_plaintext(metadata("a/照片.png", "image/png"), kPng);
  const auto opened = open(seal(plain));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->metadata.displayName, "a/照片.png");
  EXPECT_EQ(opened->metadata.mediaType, "image/png");
  EXPECT_EQ(opened->image, kPng);
  // The envelope is 36 bytes longer than its plaintext: the 12-byte nonce, a 16-byte GCM tag and 8
  // bytes more.
  EXPECT_EQ(seal(plain).size(), plain.size() + 36);
}

// Cases are ordered from outer checks to inner. A 35-byte envelope, one short of the overhead, is
// refused before authentication. seal("") is exactly 36 bytes and authenticates, then fails the
// plaintext check.
TEST(UploadEnvelope, RefusesEachDefectWithItsText) {
  const std::string good = seal(upload_plaintext(metadata("x", "image/png"), kPng));
  std::string flipped_tag = good;
  flipped_tag.back() ^= 1;
  std::string flipped_nonce = good;
  // Byte 9 lies in the 12 nonce bytes that follow the 8 leading bytes.
  flipped_nonce[9] ^= 1;
  std::string wrong_magic = good;
  wrong_magic[0] = 'X';
  // 1025 is one byte past the 1024-byte name accepted in AcceptsTheContractsEdges.
  const std::string big_name(1025, 'n');
  // "image/" plus 123 bytes is 129, one past the 128-byte type accepted there.
  const std::string long_type = "image/" + std::string(123, 't');
  const struct {
    const char* what;
    std::string envelope;
    std::string text;
  } cases[] = {
      {"35 bytes", good.substr(0, 35), "encrypted upload envelope is invalid"},
      {"wrong magic", wrong_magic, "encrypted upload envelope is invalid"},
      {"36 bytes open to an empty plaintext", seal(""), "encrypted upload plaintext is invalid"},
      {"cut envelope", good.substr(0, good.size() - 1), "AES-GCM authentication failed"},
      {"changed tag", flipped_tag, "AES-GCM authentication failed"},
      {"changed nonce", flipped_nonce, "AES-GCM authentication failed"},
      {"another key", seal(upload_plaintext(metadata("x", "image/png"), kPng), key_of(2)),
       "AES-GCM authentication failed"},
      {"another label", seal(upload_plaintext(metadata("x", "image/png"), kPng), key_of(1), "quorvellin-phone-upload-v2"),
       "AES-GCM authentication failed"},
      {"plaintext magic", seal("QVUPIMG2" + std::string(20, 'x')), "encrypted upload plaintext is invalid"},
      {"11 plaintext bytes", seal("QVUPIMG1abc"), "encrypted upload plaintext is invalid"},
      {"length 0", seal(with_length(0, "{}" + kPng)), "encrypted upload metadata is too large"},
      {"length 4097", seal(with_length(4097, std::string(5000, ' '))), "encrypted upload metadata is too large"},
      {"truncated", seal(with_length(100, metadata("x", "image/png"))), "encrypted upload metadata is truncated"},
      {"not JSON", seal(with_length(3, "abc" + kPng)), "encrypted upload metadata is invalid"},
      {"duplicate member",
       seal(upload_plaintext(R"({"displayName":"a","displayName":"b","mediaType":"image/png"})", kPng)),
       "encrypted upload metadata is invalid"},
      {"missing member", seal(upload_plaintext(R"({"displayName":"a"})", kPng)), "encrypted upload metadata is invalid"},
      {"number value", seal(upload_plaintext(R"({"displayName":1,"mediaType":"image/png"})", kPng)),
       "encrypted upload metadata is invalid"},
      {"text after the value", seal(upload_plaintext(metadata("a", "image/png") + " x", kPng)),
       "encrypted upload metadata is invalid"},
      {"name of 1025 bytes", seal(upload_plaintext(metadata(big_name, "image/png"), kPng)),
       "encrypted upload metadata is outside the accepted contract"},
      {"capital type", seal(upload_plaintext(metadata("a", "IMAGE/PNG"), kPng)),
       "encrypted upload metadata is outside the accepted contract"},
      {"empty type", seal(upload_plaintext(metadata("a", ""), kPng)),
       "encrypted upload metadata is outside the accepted contract"},
      {"type of 129 bytes", seal(upload_plaintext(metadata("a", long_type), kPng)),
       "encrypted upload metadata is outside the accepted contract"},
      {"no image", seal(upload_plaintext(metadata("a", "image/png"), "")), "encrypted upload image is empty"},
  };
  // ASSERT stops the test at the first case that opens, since error() would then have nothing to
  // compare.
  for (const auto& c : cases) {
    const auto opened = open(c.envelope);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.text) << c.what;
  }
}

TEST(UploadEnvelope, AcceptsTheContractsEdges) {
  // Spaces pad the metadata to exactly 4096 bytes, the largest length accepted. Trailing white
  // space passes, where " x" after the value is refused.
  const std::string padded = metadata("a", "image/png") + std::string(4096 - metadata("a", "image/png").size(), ' ');
  const struct {
    const char* what;
    std::string metadata;
    std::string name;
    std::string type;
  } cases[] = {
      {"metadata of 4096 bytes with trailing white space", padded, "a", "image/png"},
      {"two-element array", R"(["照片.jpg","image/jpeg"])", "照片.jpg", "image/jpeg"},
      {"extra member ignored", R"({"size":3,"displayName":"a","mediaType":"image/gif"})", "a", "image/gif"},
      {"bare image/ and empty name", metadata("", "image/"), "", "image/"},
      {"name of 1024 bytes", metadata(std::string(1024, 'n'), "image/png"), std::string(1024, 'n'), "image/png"},
      {"type of 128 bytes", metadata("a", "image/" + std::string(122, 't')), "a", "image/" + std::string(122, 't')},
  };
  for (const auto& c : cases) {
    const auto opened = open(seal(upload_plaintext(c.metadata, kPng)));
    ASSERT_TRUE(opened) << c.what << ": " << opened.error();
    EXPECT_EQ(opened->metadata.displayName, c.name) << c.what;
    EXPECT_EQ(opened->metadata.mediaType, c.type) << c.what;
  }
}

// The key has only 16 bytes, and it is refused with its own text before any authentication is
// tried.
TEST(UploadEnvelope, RefusesAKeyThatIsNot32Bytes) {
  const std::string envelope = seal(upload_plaintext(metadata("a", "image/png"), kPng));
  const std::array<unsigned char, 16> short_key{};
  const auto opened = decrypt_upload_envelope(short_key, envelope);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "AES-GCM key is invalid");
}

// Both '/' and '\' split components, and the last one is kept. Names are cut to 200 characters,
// not bytes: 300 "题" are 900 UTF-8 bytes and keep 200 "题". Empty or whitespace-only names (U+3000
// included), "..", ".", a bare drive "C:" and "/" fall back to the default name with the given
// extension. Spaces around other text are kept.
TEST(UploadDisplayName, KeepsTheLastWindowsComponentOrFallsBack) {
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "题";
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += "题";
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {
      {"../x/照片.jpg", "照片.jpg"},
      {"C:\\相册\\a.jpg", "a.jpg"},
      {"photo.jpg", "photo.jpg"},
      {long_name, first_200},
      {"", "手机上传图片.jpg"},
      {" \u3000 ", "手机上传图片.jpg"},
      {"a/..", "手机上传图片.jpg"},
      {".", "手机上传图片.jpg"},
      {"C:", "手机上传图片.jpg"},
      {"/", "手机上传图片.jpg"},
      {"  x  ", "  x  "},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_display_name(c.given, "jpg"), c.expected) << c.given;
  // The stored path is the given file name under the fixed inbox folder.
  EXPECT_EQ(phone_upload_stored_path("ab.png"), "00_收件箱/手机上传/ab.png");
}

}  // namespace
}  // namespace quorvellin::phone_upload
