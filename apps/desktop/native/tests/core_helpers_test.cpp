/*
 * Checks the core helpers: SHA-256 hex digests, Unix-millisecond and RFC 3339 formatting,
 * including under an injected clock, identifier validation, full Unicode lower-casing, the glibc
 * malloc trim-threshold tunable string, and atomic file writes near the file-name length limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "core/malloc_tunables.hpp"
#include "core/unicode.hpp"
#include "support/child_process.hpp"

using namespace quorvellin;
using namespace std::chrono;

namespace {
// Builds a time point from nanoseconds since the Unix epoch; negative values lie before it.
SystemTime at_ns(long long ns) { return SystemTime(nanoseconds(ns)); }
}  // namespace

TEST(Sha256Hex, DigestsAsLowerCaseHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The input holds an embedded NUL, so only the 64-character length of a 32-byte digest is
  // checked.
  EXPECT_EQ(sha256_hex(std::string("\0x", 2)).size(), 64u);
}

TEST(UnixMillis, TruncatesAndClampsBeforeEpoch) {
  EXPECT_EQ(unix_millis_string(at_ns(-1'000'000'000)), "0");
  EXPECT_EQ(unix_millis_string(at_ns(0)), "0");
  // 1,999,900,000 ns is 1999.9 ms, which truncates to 1999 rather than rounding up to 2000.
  EXPECT_EQ(unix_millis_string(at_ns(1'999'900'000)), "1999");
  EXPECT_EQ(unix_millis_string(at_ns(1'741'939'509'250'000'000)), "1741939509250");
}

TEST(Rfc3339, FormatsFractionWithoutTrailingZeros) {
  const long long base = 1'741'939'509LL * 1'000'000'000;  // 2025-03-14T08:05:09Z
  struct Case {
    long long ns;
    const char* text;
  } cases[] = {
      {base, "2025-03-14T08:05:09Z"},
      {base + 500'000'000, "2025-03-14T08:05:09.5Z"},
      {base + 250'000'000, "2025-03-14T08:05:09.25Z"},
      {base + 123'456'700, "2025-03-14T08:05:09.1234567Z"},
      {base + 1, "2025-03-14T08:05:09.000000001Z"},
      {0, "1970-01-01T00:00:00Z"},
      {-500'000'000, "1969-12-31T23:59:59.5Z"},
      {951'782'400LL * 1'000'000'000, "2000-02-29T00:00:00Z"},
  };
  // Fractions drop trailing zeros, from a single digit up to nine for a lone nanosecond;
  // -500,000,000 ns floors to the second before plus .5, and a leap day formats too.
  for (const auto& c : cases) {
    auto text = format_rfc3339(at_ns(c.ns));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Rfc3339, FailsOutsideFourDigitYears) {
  // 10000-01-01T00:00:00Z and 0001 BC.
  EXPECT_FALSE(format_rfc3339(253'402'300'800LL, 0));
  EXPECT_FALSE(format_rfc3339(-62'167'219'201LL, 0));
  EXPECT_EQ(format_rfc3339(253'402'300'799LL, 0).value(), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(-62'167'219'200LL, 0).value(), "0000-01-01T00:00:00Z");
}

TEST(Rfc3339, UsesTheInjectedClock) {
  // ScopedClock replaces the clock for its lifetime, so both the RFC 3339 and the millisecond
  // helpers read the epoch.
  ScopedClock clock([] { return at_ns(0); });
  EXPECT_EQ(now_rfc3339().value(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(unix_millis_string(), "0");
}

TEST(ValidateIdentifier, AcceptsOnlyShortAsciiWords) {
  // A lone dot, double dot, dash or underscore passes, and 128 bytes passes where 129 fails.
  for (std::string ok : {std::string(128, 'a'), std::string("task-1_x.y"), std::string("."),
                         std::string(".."), std::string("-"), std::string("_")}) {
    EXPECT_TRUE(validate_identifier(ok, "task id")) << ok;
  }
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("task 1"),
                          std::string("任务"), std::string("a/b"), std::string("a\nb")}) {
    auto result = validate_identifier(bad, "workspace id");
    ASSERT_FALSE(result) << bad;
    // The failure text is "invalid " followed by the label that was passed in.
    EXPECT_EQ(result.error(), "invalid workspace id");
  }
}

TEST(UnicodeLower, FullMappingOfTheRootLocale) {
  EXPECT_EQ(unicode::to_lower("HeLLo 函数 ＡＢ"), "hello 函数 ａｂ");
  // Final sigma, the dotted capital I (to i plus a combining dot) and full-width letters follow
  // full Unicode mappings rather than ASCII rules.
  EXPECT_EQ(unicode::to_lower("ÉCOLE ΣΑΣ İ"), "école σας i̇");
  EXPECT_EQ(unicode::to_lower("数学 ABC。"), "数学 abc。");
  EXPECT_EQ(unicode::to_lower("ΟΔΟΣ"), "οδο\u03c2");
}

// The family's own tunables pass on untouched in both directions: a trim
// threshold of theirs is neither overridden nor taken away, and names that
// merely contain ours are other names.
TEST(MallocTunables, FixedTrimThresholdIsAddedAndTakenBackAlone) {
  struct Case {
    std::string_view family, with_fixed;
  };
  for (const Case c : {
           Case{"", "glibc.malloc.trim_threshold=131072"},
           Case{"glibc.malloc.arena_max=2",
                "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=131072"},
           Case{"glibc.malloc.trim_threshold=0", "glibc.malloc.trim_threshold=0"},
           Case{"glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=9",
                "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=9"},
           Case{"x.glibc.malloc.trim_threshold=1",
                "x.glibc.malloc.trim_threshold=1:glibc.malloc.trim_threshold=131072"},
       }) {
    // Each pair must round-trip: our value is added only when no entry has exactly the
    // trim_threshold name, and only our exact entry is taken back.
    EXPECT_EQ(with_fixed_trim_threshold(c.family), c.with_fixed) << c.family;
    EXPECT_EQ(without_fixed_trim_threshold(c.with_fixed), c.family) << c.family;
  }
  // The same name with another value is not ours, so it stays.
  EXPECT_EQ(without_fixed_trim_threshold("glibc.malloc.trim_threshold=1310720"),
            "glibc.malloc.trim_threshold=1310720");
  // Removing our entry at the front also drops the colon that joined it to the next entry.
  EXPECT_EQ(without_fixed_trim_threshold("glibc.malloc.trim_threshold=131072:a=1"), "a=1");
}

// Names near the file system's 255-byte limit are what long titles in Chinese
// give; the temporary sibling must not push past it.
TEST(WriteFileAtomically, WritesNamesUpToTheLimit) {
  const quorvellin::testing::TempDir temp;
  std::string title;
  // 83 three-byte characters make 249 bytes; with ".html" the name is 254 bytes, tested beside a
  // 255-byte ASCII name.
  for (int i = 0; i < 83; ++i) title += "课";  // 249 bytes
  for (const std::string& name : {title + ".html", std::string(255, 'x')}) {
    const auto target = temp.path() / name;
    const auto written = write_file_atomically(target, "page");
    ASSERT_TRUE(written) << name.size() << ": " << written.error();
    EXPECT_EQ(*written, WriteOutcome::Written);
    EXPECT_EQ(quorvellin::testing::read_file(target), "page");
    // Writing the same content again reports Unchanged instead of rewriting the file.
    EXPECT_EQ(*write_file_atomically(target, "page"), WriteOutcome::Unchanged);
    ASSERT_TRUE(write_file_atomically(target, "page 2"));
    EXPECT_EQ(quorvellin::testing::read_file(target), "page 2");
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path())) ++entries;
  // Exactly two entries means no temporary sibling was left behind by any write.
  EXPECT_EQ(entries, 2u);
}
