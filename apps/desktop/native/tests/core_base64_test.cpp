/*
 * Checks the base64 and base64url codecs: round trips over every prefix of a byte string, known
 * encodings, decoding into the memory that holds the encoded text, and refusal of non-canonical
 * input in both alphabets.
 */
#include <gtest/gtest.h>

#include "core/base64.hpp"

using namespace quorvellin;

TEST(Base64, RoundTripsEveryRemainder) {
  const std::string bytes = std::string("\0\xff\xfe\x10 abc\x80", 9);
  // Prefix lengths 0 through 9 cover each remainder modulo 3 several times, with bytes that
  // include NUL and high values.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const auto part = bytes.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(part)).value(), part) << n;
    EXPECT_EQ(base64url_decode(base64url_encode(part)).value(), part) << n;
  }
  EXPECT_EQ(base64_encode("A"), "QQ==");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

// Decoding over the text itself, as a kept reply's picture is.
TEST(Base64, DecodesIntoTheMemoryOfItsOwnText) {
  const std::string bytes = std::string("\0\xff\xfe\x10 abc\x80", 9);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const auto part = bytes.substr(0, n);
    for (const std::string& prefix : {std::string(), std::string("{\"dataBase64\":\"")}) {
      std::string text = prefix + base64_encode(part);
      // Output goes to the start of the very buffer the input is read from, at offset 0 or after
      // the JSON prefix; decoded bytes are fewer than the text, so the writer stays behind the
      // reader.
      const auto size = base64_decode_into(std::string_view(text).substr(prefix.size()), text.data());
      ASSERT_TRUE(size.has_value()) << n;
      EXPECT_EQ(text.substr(0, *size), part) << n << prefix;
    }
  }
  std::string refused = "QR==";
  EXPECT_FALSE(base64_decode_into(refused, refused.data()).has_value());
}

TEST(Base64, RefusesNonCanonicalText) {
  for (const char* text : {"Q", "QQ", "QQ=", "QR==", "QQ=A", "Q===", "====", "QQ==QQ==", "QQ\n==", " QQ==",
                           "QUJD\n", "-_8=", "QUJD!"}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
  EXPECT_EQ(base64_decode("").value(), "");
  for (const char* text : {"Q", "QR", "QQ==", "+/8", "QUJDR", "-_9"}) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
  EXPECT_EQ(base64url_decode("QQ").value(), "A");
}
