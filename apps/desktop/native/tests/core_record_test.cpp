/*
 * Exercises the JSON record layer on small structs bound through Record specializations: reading
 * from parsed values and from text, in object and array form, with exact error texts and text
 * positions; writing in declared member order; the string reader and copier on UTF-8 and escapes
 * across 32-byte blocks; the nesting limit; and copy_text and StoredList, which must agree with
 * plain reading then writing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/record_copy.hpp"

namespace t {
struct Student {
  std::string id, displayName, grade;
};
// Optional members sit between required ones, so the array form must still reach createdAt and
// updatedAt at the end.
struct Task {
  std::string id, workspaceId, studentId, title, status;
  std::optional<std::string> skillId;
  // Holds arbitrary JSON, read and written as an opaque value.
  std::optional<nlohmann::json> goal;
  std::optional<std::string> outcomeSummary, completedAt, archivedAt;
  std::string createdAt, updatedAt;
};
struct Scope {
  std::string workspaceId, studentId;
};
struct Numbers {
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::uint32_t u32 = 0;
  std::uint8_t u8 = 0;
  double f = 0;
  bool b = false;
};
// Holds one member of each presence kind: required, defaulted, optional, optional_or_null and
// object_only.
struct Bag {
  std::string name;
  std::vector<std::string> tags;
  nlohmann::json data;
  std::optional<std::string> note;
  std::optional<std::string> nullable;
  std::optional<nlohmann::json> extra;
};
// Refuses unknown fields and uses the full array form; tests below read it both ways.
struct Strict {
  std::string a;
  std::optional<std::string> b, c;
};
// A single member, for the singular wording of array-length errors.
struct One {
  std::string only;
};
}  // namespace t

namespace quorvellin::json {
template <>
struct Record<t::Student> {
  static constexpr std::string_view name = "StudentRecord";
  static constexpr auto members = std::tuple{required("id", &t::Student::id),
                                             required("displayName", &t::Student::displayName),
                                             required("grade", &t::Student::grade)};
};
template <>
struct Record<t::Task> {
  using T = t::Task;
  static constexpr std::string_view name = "TaskRecord";
  static constexpr auto members = std::tuple{
      required("id", &T::id),           required("workspaceId", &T::workspaceId),
      required("studentId", &T::studentId), required("title", &T::title),
      required("status", &T::status),   optional("skillId", &T::skillId),
      optional("goal", &T::goal),       optional("outcomeSummary", &T::outcomeSummary),
      optional("completedAt", &T::completedAt), optional("archivedAt", &T::archivedAt),
      required("createdAt", &T::createdAt), required("updatedAt", &T::updatedAt)};
};
template <>
struct Record<t::Scope> {
  // The name, not the C++ type, is what errors cite, as in "expected struct
  // VocabularyScopeRequest".
  static constexpr std::string_view name = "VocabularyScopeRequest";
  static constexpr auto members = std::tuple{required("workspaceId", &t::Scope::workspaceId),
                                             required("studentId", &t::Scope::studentId)};
};
template <>
struct Record<t::Numbers> {
  using T = t::Numbers;
  static constexpr std::string_view name = "Numbers";
  static constexpr auto members =
      std::tuple{required("i", &T::i), required("u", &T::u), required("u32", &T::u32),
                 required("u8", &T::u8), required("f", &T::f), required("b", &T::b)};
};
template <>
struct Record<t::Bag> {
  using T = t::Bag;
  static constexpr std::string_view name = "Bag";
  // As the tests show: defaulted tags may be absent but not null and is written as []; optional
  // note is left out when absent; optional_or_null nullable is written as null; object_only extra
  // reads only in object form and is written last.
  static constexpr auto members =
      std::tuple{required("name", &T::name), defaulted("tags", &T::tags), required("data", &T::data),
                 optional("note", &T::note), optional_or_null("nullable", &T::nullable),
                 object_only("extra", &T::extra)};
};
template <>
struct Record<t::Strict> {
  static constexpr std::string_view name = "KnowledgePackRequest";
  // Unknown keys fail with the list of declared names instead of being skipped.
  static constexpr bool deny_unknown_fields = true;
  // The array form needs every position, with null for an absent optional.
  static constexpr bool full_array_form = true;
  static constexpr auto members = std::tuple{required("a", &t::Strict::a), optional("b", &t::Strict::b),
                                             optional("c", &t::Strict::c)};
};
template <>
struct Record<t::One> {
  static constexpr std::string_view name = "OneRequest";
  static constexpr auto members = std::tuple{required("only", &t::One::only)};
};
}  // namespace quorvellin::json

using namespace quorvellin;
namespace json = quorvellin::json;

namespace {

// Parses text known to be valid JSON and unwraps the result.
nlohmann::json value_of(std::string_view text) { return json::parse(text).value(); }

// Collapses success to "<ok>", so each case's expected outcome is a single string whether it fails
// or not.
template <class T>
std::string value_error(std::string_view text) {
  auto result = json::from_value<T>(value_of(text));
  return result ? std::string("<ok>") : result.error();
}

// Same, through the text reader, whose errors end with "at line L column C".
template <class T>
std::string text_error(std::string_view text) {
  auto result = json::from_text<T>(text);
  return result ? std::string("<ok>") : result.error();
}

// Laid out in declared member order with absent optionals omitted, which is how to_text writes it,
// so reading and writing gives the same text back.
const char* kTask =
    R"({"id":"task-1","workspaceId":"w","studentId":"s","title":"标题","status":"active","createdAt":"c","updatedAt":"u"})";

}  // namespace

// Type errors follow the parsed value's sorted keys, so studentId is judged before workspaceId
// whatever the text order, while missing fields follow declared order, so {} reports workspaceId
// first. Keys are case-sensitive and unknown ones are ignored.
TEST(RecordValue, ReportsFailuresInTheOrderOfSortedNames) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({})", "missing field `workspaceId`"},
      {R"({"workspaceId":"w"})", "missing field `studentId`"},
      {R"({"workspaceId":"w","studentId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"studentId":5,"workspaceId":true})", "invalid type: integer `5`, expected a string"},
      {R"({"WorkspaceId":"w","studentId":"s"})", "missing field `workspaceId`"},
      {R"({"workspaceId":null,"studentId":"s"})", "invalid type: null, expected a string"},
      {R"({"workspaceId":"w","studentId":-3})", "invalid type: integer `-3`, expected a string"},
      {R"({"workspaceId":"w","studentId":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"workspaceId":"w","studentId":"a\"b"})", "<ok>"},
      {R"({"workspaceId":"w","studentId":[1]})", "invalid type: sequence, expected a string"},
      {R"({"workspaceId":"w","studentId":{}})", "invalid type: map, expected a string"},
      {R"({"workspaceId":"w","studentId":false})", "invalid type: boolean `false`, expected a string"},
      {R"("x\n")", "invalid type: string \"x\\n\", expected struct VocabularyScopeRequest"},
      {R"(null)", "invalid type: null, expected struct VocabularyScopeRequest"},
      {R"(["w"])", "invalid length 1, expected struct VocabularyScopeRequest with 2 elements"},
      {R"(["w","s","x"])", "invalid length 3, expected fewer elements in array"},
      {R"(["w","s"])", "<ok>"},
      {R"({"workspaceId":"w","studentId":"s","more":[1,{"x":2}]})", "<ok>"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<t::Scope>(c.input), c.error) << c.input;
  // With one member the count reads "1 element", in the singular.
  EXPECT_EQ(value_error<t::One>(R"([])"), "invalid length 0, expected struct OneRequest with 1 element");
}

TEST(RecordValue, ArrayFormLeavesTrailingOptionalsAbsent) {
  // The length reported counts absent optional positions up to the first missing required one: six
  // elements, goal through archivedAt taken as absent at positions 6 to 9, then createdAt missing
  // at 10.
  EXPECT_EQ(value_error<t::Task>(R"(["i","w","s","t","st","sk"])"),
            "invalid length 10, expected struct TaskRecord with 12 elements");
  // skillId and the three later optionals are null; goal holds an object whose keys are out of
  // order.
  auto task = json::from_value<t::Task>(value_of(R"(["i","w","s","t","st",null,{"b":1,"a":2},null,null,null,"c","u"])"));
  ASSERT_TRUE(task) << task.error();
  EXPECT_FALSE(task->skillId);
  // Written back in object form, with null optionals left out and the goal object's keys sorted.
  EXPECT_EQ(json::to_text(*task),
            R"({"id":"i","workspaceId":"w","studentId":"s","title":"t","status":"st","goal":{"a":2,"b":1},"createdAt":"c","updatedAt":"u"})");
}

TEST(RecordValue, IntegerRangesAndKinds) {
  // Builds a Numbers object whose i, u, u32, u8 and f come in as raw JSON text.
  auto numbers = [](const char* i, const char* u, const char* u32, const char* u8, const char* f) {
    return std::string(R"({"b":true,"i":)") + i + R"(,"u":)" + u + R"(,"u32":)" + u32 + R"(,"u8":)" +
           u8 + R"(,"f":)" + f + "}";
  };
  struct Case {
    std::string input;
    const char* error;
  } cases[] = {
      {numbers("-9223372036854775808", "18446744073709551615", "4294967295", "255", "1"), "<ok>"},
      {numbers("9223372036854775808", "0", "0", "0", "0"), "invalid value: integer `9223372036854775808`, expected i64"},
      {numbers("0", "-1", "0", "0", "0"), "invalid value: integer `-1`, expected u64"},
      {numbers("0", "0", "4294967296", "0", "0"), "invalid value: integer `4294967296`, expected u32"},
      {numbers("0", "0", "0", "256", "0"), "invalid value: integer `256`, expected u8"},
      {numbers("0", "18446744073709551616", "0", "0", "0"), "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {numbers("1.0", "0", "0", "0", "0"), "invalid type: floating point `1.0`, expected i64"},
      {numbers("\"1\"", "0", "0", "0", "0"), "invalid type: string \"1\", expected i64"},
      {numbers("0", "0", "0", "0", "\"x\""), "invalid type: string \"x\", expected f64"},
  };
  // Each bound is exact: the extremes pass and one past fails; 2^64 no longer fits an integer and
  // arrives as a float, and 1.0 is a float too, so both give an invalid type rather than an
  // invalid value.
  for (const auto& c : cases) EXPECT_EQ(value_error<t::Numbers>(c.input), c.error) << c.input;
  // The text path gives the same error, followed by the position of the offending number.
  EXPECT_EQ(text_error<t::Numbers>(numbers("0", "0", "0", "300", "0")),
            "invalid value: integer `300`, expected u8 at line 1 column 38");
}

TEST(RecordValue, PresenceRules) {
  // A defaulted member may be absent but not null.
  EXPECT_EQ(value_error<t::Bag>(R"({"name":"n","data":null,"tags":null})"), "invalid type: null, expected a sequence");
  // data is required even though null is an acceptable value for it.
  EXPECT_EQ(value_error<t::Bag>(R"({"name":"n"})"), "missing field `data`");
  auto bag = json::from_value<t::Bag>(value_of(R"({"name":"n","data":null,"note":null,"extra":{"z":1,"a":[3,1]}})"));
  ASSERT_TRUE(bag) << bag.error();
  EXPECT_TRUE(bag->data.is_null());
  // An explicit null for an optional reads as absent.
  EXPECT_FALSE(bag->note);
  // Defaulted lists and null-written optionals are always written; object-only members come last.
  EXPECT_EQ(json::to_text(*bag), R"({"name":"n","tags":[],"data":null,"nullable":null,"extra":{"a":[3,1],"z":1}})");
  // The object-only member is not part of the array form or its length texts.
  EXPECT_EQ(value_error<t::Bag>(R"(["n",[],1,null,null,{"x":1}])"),
            "invalid length 6, expected fewer elements in array");
  // With one element, tags at 1 counts as an absent position, so the length reported is 2; the
  // five positions leave out extra.
  EXPECT_EQ(value_error<t::Bag>(R"(["n"])"), "invalid length 2, expected struct Bag with 5 elements");
}

TEST(RecordValue, RefusingTypesNameTheDeclaredMembers) {
  // The expected names are listed in declared order.
  EXPECT_EQ(value_error<t::Strict>(R"({"a":"x","zz":1})"), "unknown field `zz`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(text_error<t::Strict>(R"({"a":"x", "zz" :1})"),
            "unknown field `zz`, expected one of `a`, `b`, `c` at line 1 column 15");
}

TEST(RecordValue, AFullArrayFormHoldsEveryPosition) {
  // Optional members keep their place (null when absent) instead of ending
  // the array early.
  EXPECT_EQ(value_error<t::Strict>(R"(["x",null,null])"), "<ok>");
  // Two elements fail even though the third member is optional, since every position must be
  // there.
  EXPECT_EQ(value_error<t::Strict>(R"(["x","y"])"), "invalid length 2, expected struct KnowledgePackRequest with 3 elements");
  EXPECT_EQ(value_error<t::Strict>(R"(["x"])"), "invalid length 1, expected struct KnowledgePackRequest with 3 elements");
  EXPECT_EQ(value_error<t::Strict>(R"(["x",null,null,null])"), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(text_error<t::Strict>(R"(["x", null])"),
            "invalid length 2, expected struct KnowledgePackRequest with 3 elements at line 1 column 11");
  auto read = json::from_text<t::Strict>(R"(["x",null,"z"])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->b);
  // An explicit null at b reads as absent while c keeps its value.
  EXPECT_EQ(read->c, "z");
}

// Unlike the value path, errors come in text order with 1-based columns at the offending token, a
// repeated key is caught instead of the last one winning, and anything after the value, even in
// array form, counts as trailing characters; empty text reports column 0.
TEST(RecordText, PositionsFollowTheText) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"{}", "missing field `workspaceId` at line 1 column 2"},
      {R"({"studentId":5,"workspaceId":true})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"workspaceId":true,"studentId":5})", "invalid type: boolean `true`, expected a string at line 1 column 19"},
      {R"({"workspaceId":"w","workspaceId":"x"})", "duplicate field `workspaceId` at line 1 column 32"},
      {R"({"workspaceId":"w","studentId":"s"}x)", "trailing characters at line 1 column 36"},
      {"  \n {\"workspaceId\":\"w\",\"studentId\":\"s\"} \n ", "<ok>"},
      {R"(["w","s","x"])", "trailing characters at line 1 column 10"},
      {R"(["w"])", "invalid length 1, expected struct VocabularyScopeRequest with 2 elements at line 1 column 5"},
      {R"(5)", "invalid type: integer `5`, expected struct VocabularyScopeRequest at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"workspaceId":"w")", "EOF while parsing an object at line 1 column 18"},
      {R"({"workspaceId" "w"})", "expected `:` at line 1 column 16"},
      {R"({"workspaceId":"w",})", "trailing comma at line 1 column 20"},
      {R"({"workspaceId":"w" "x":1})", "expected `,` or `}` at line 1 column 20"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"x":[1,2,})", "expected value at line 1 column 11"},
      {R"({"x":[1,2,]})", "trailing comma at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1e999})", "number out of range at line 1 column 10"},
      {R"({"x":"a\qb"})", "invalid escape at line 1 column 9"},
      {"{\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
      {"{\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
      {"{\"x\":\"\\n\xff\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"x\":\"\\n\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"x\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 7"},
      {R"({"x":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"x":@})", "expected value at line 1 column 6"},
      {"{\"a\":1,\n\"workspaceId\":\"w\",\n  \"studentId\":7}", "invalid type: integer `7`, expected a string at line 3 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<t::Scope>(c.input), c.error) << c.input;
}

// Where a string's text must stop, by a rule of its own: decode each
// sequence and refuse overlong forms, surrogates and code points past
// U+10FFFF. Answers the stop's index and the failure text ("" for a quote).
std::pair<std::size_t, std::string> expected_stop(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = b[i];
    if (c == '"') return {i, ""};
    if (c < 0x20) return {i, "control character (\\u0000-\\u001F) found while parsing a string"};
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence length; continuation bytes 0x80..0xBF get n = 0, and leads
    // from 0xF8 up fail the next check.
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    bool ok = n != 0 && c < 0xF8 && i + n <= text.size();
    // Masks off the length prefix: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; ok && k < n; ++k) {
      ok = (b[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Smallest code point each length may encode; C0 AF decodes to 0x2F, below 0x80, so it is an
    // overlong form and refused.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // The failure points at the lead byte, wherever in the sequence the fault lies.
      return {i, "invalid unicode code point"};
    }
    i += n;
  }
  // The text ran out without a quote; the caller reports this case at the stop itself, not one
  // past it.
  return {i, "EOF while parsing a string"};
}

// Strings are checked many bytes at a time where the text allows it; every
// sequence of bytes ends a string, or fails it, exactly where the plain rule
// says, wherever it falls against those blocks and whatever runs before it.
TEST(RecordText, StringsStopWhereTheByteRulesSay) {
  // Bytes at each class edge of UTF-8: controls, the quote, plain ASCII, the continuation ranges
  // and lead bytes, including the overlong and out-of-range ones.
  const unsigned char kBytes[] = {0x00, 0x1F, 0x20, 0x22, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1,
                                  0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  std::vector<std::string> sequences;
  for (const unsigned char a : kBytes) {
    sequences.emplace_back(1, static_cast<char>(a));
    for (const unsigned char b : kBytes) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (const unsigned char c : kBytes) {
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        // Four-byte sequences are built only after three- or four-byte lead bytes, with a short
        // list of last bytes to keep the number of cases down.
        if (a < 0xE0) continue;
        for (const unsigned char d : {0x41, 0x80, 0x8F, 0x90, 0xBF, 0xC2, 0xF0}) {
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  std::string cjk;
  // Ten three-byte characters, 30 bytes, put multi-byte text just before the sequence, which then
  // starts at byte 31 of the whole text.
  for (int k = 0; k < 10; ++k) cjk += "中";
  // What runs before the sequence puts it at the start, across the end, and
  // just past the end of a 32-byte block; after it, a short or a long text.
  const std::string befores[] = {"", std::string(29, 'a'), std::string(31, 'a'), cjk, cjk + "a", "\\n" + cjk};
  // The string ends at once or after 41 more characters, so the block holding the sequence may or
  // may not also hold the closing quote.
  const std::string afters[] = {"\"", "中" + std::string(40, 'b') + "\""};
  for (const auto& before : befores) {
    for (const auto& after : afters) {
      for (const auto& sequence : sequences) {
        const std::string text = "\"" + before + sequence + after;
        // The escaped \n in front is decoded, so the expected read text starts with a real
        // newline.
        const std::string plain = before[0] == '\\' ? "\n" + before.substr(2) : before;
        auto [stop, error] = expected_stop(std::string_view(text).substr(1 + before.size()));
        // Moves the stop from offsets within the sequence to offsets in the whole text, past the
        // opening quote and the prefix.
        stop += 1 + before.size();
        json::detail::TextReader reader(text);
        std::string read;
        // read_string decodes escapes into read, while copy_string, on a second reader, keeps the
        // raw quoted text; both must stop at the same byte.
        const bool ok = reader.read_string(read);
        json::detail::TextReader copier(text);
        std::string copied;
        const bool copy_ok = copier.copy_string(copied);
        if (error.empty()) {
          ASSERT_TRUE(ok) << testing::PrintToString(text) << " " << reader.error();
          ASSERT_EQ(read, plain + text.substr(1 + before.size(), stop - 1 - before.size()))
              << testing::PrintToString(text);
          ASSERT_TRUE(copy_ok) << testing::PrintToString(text);
          // The copier keeps the raw text from the opening quote through the closing one.
          ASSERT_EQ(copied, text.substr(0, stop + 1)) << testing::PrintToString(text);
        } else {
          // Columns are 1-based, so an error at byte stop is column stop + 1; only the EOF error
          // uses stop itself. A control byte right after the opening quote stops at 1 and is
          // reported at column 2.
          const std::string want = error + " at line 1 column " + std::to_string(error[0] == 'E' ? stop : stop + 1);
          ASSERT_EQ(ok ? "<ok>" : reader.error(), want) << testing::PrintToString(text);
          ASSERT_EQ(copy_ok ? "<ok>" : copier.error(), want) << testing::PrintToString(text);
        }
      }
    }
  }
}

// The escapes the writer writes as well are copied as they stand wherever
// they fall against the blocks; any other is written again.
TEST(RecordText, CopiedStringsKeepWrittenEscapesAcrossBlocks) {
  // Moving the escape through 40 offsets carries it across every position of a 32-byte block.
  for (std::size_t at = 0; at < 40; ++at) {
    for (const auto& [escape, decoded, written] :
         std::initializer_list<std::tuple<std::string, std::string, std::string>>{
             {"\\\"", "\"", "\\\""}, {"\\\\", "\\", "\\\\"}, {"\\n", "\n", "\\n"}, {"\\t", "\t", "\\t"},
             {"\\/", "/", "/"}, {"\\u4e2d", "中", "中"}, {"\\u0001", "\x01", "\\u0001"},
             {"\\\\\\\"", "\\\"", "\\\\\\\""}, {"\\\\\\\\", "\\\\", "\\\\\\\\"},
             {"\\\\\\u0041", "\\A", "\\\\A"}, {"\\\\\\\\\\/", "\\\\/", "\\\\\\\\/"},
             {"\\b\\f\\r\\\\\\\"x\\t", "\b\f\r\\\"x\t", "\\b\\f\\r\\\\\\\"x\\t"}}) {
      // CJK text on both sides keeps multi-byte characters next to the escape.
      const std::string head = std::string(at, 'a') + "中";
      const std::string tail = std::string(40, 'z') + "中文";
      const std::string text = "\"" + head + escape + tail + "\"";
      json::detail::TextReader reader(text);
      std::string read;
      ASSERT_TRUE(reader.read_string(read)) << text;
      EXPECT_EQ(read, head + decoded + tail) << text;
      json::detail::TextReader copier(text);
      std::string copied;
      ASSERT_TRUE(copier.copy_string(copied)) << text;
      EXPECT_EQ(copied, "\"" + head + written + tail + "\"") << text;
      // The copier ends just past the closing quote.
      EXPECT_EQ(copier.index(), text.size());
    }
    // A quote after an even run of backslashes ends the string.
    const std::string head = std::string(at, 'a') + "中\\\\";
    const std::string text = "\"" + head + "\"" + std::string(40, 'z') + "\"";
    json::detail::TextReader copier(text);
    std::string copied;
    ASSERT_TRUE(copier.copy_string(copied)) << text;
    EXPECT_EQ(copied, "\"" + head + "\"") << text;
  }
}

TEST(RecordText, RecursionLimitCountsTheRecordItself) {
  auto nested = [](int depth) {
    // The record is level 1; `data` holds depth-1 further arrays.
    return R"({"name":"n","data":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  // 127 levels counting the record pass; 128 fail.
  EXPECT_TRUE(json::from_text<t::Bag>(nested(127)));
  const auto error = text_error<t::Bag>(nested(128));
  EXPECT_TRUE(error.starts_with("recursion limit exceeded at line 1 column ")) << error;
  // Skipped members and plain values are limited too.
  EXPECT_FALSE(json::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(json::parse(std::string(100000, '[')));
  // With the record at level 1, the 127th bracket reaches level 128; `{"skip":` takes 8 columns,
  // so it fails at column 8 + 127 = 135.
  EXPECT_EQ(text_error<t::Scope>(R"({"skip":)" + std::string(200, '[') + "}"),
            "recursion limit exceeded at line 1 column 135");
}

TEST(RecordText, ReadsAndWritesTheSameRecord) {
  auto task = json::from_text<t::Task>(kTask);
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(json::to_text(*task), kTask);
  // Text members with escapes round-trip; only the listed characters are escaped.
  t::Student s{"a\"\\/\b\f\n\r\t\x1f\x7f", "中文\u2028", "高一"};
  const std::string text = json::to_text(s);
  // Only the quote, backslash, \b \f \n \r \t and other bytes below 0x20 are escaped; the slash,
  // 0x7F and U+2028 are written raw.
  EXPECT_EQ(text, "{\"id\":\"a\\\"\\\\/\\b\\f\\n\\r\\t\\u001f\x7f\",\"displayName\":\"中文\u2028\",\"grade\":\"高一\"}");
  auto back = json::from_text<t::Student>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, s.id);
  EXPECT_EQ(json::from_text<t::Student>(R"({"id":"\u4e2d\ud83d\ude00","displayName":"d","grade":"g"})")->id,
            "中😀");
  // Invalid UTF-8 from outside is written as U+FFFD so the text stays JSON.
  EXPECT_EQ(json::to_text(std::string("a\xff\xe4\xb8" "b\xe4\xb8\xad")), "\"a\uFFFD\uFFFD\uFFFDb中\"");
  // Lists of records in either form.
  auto list = json::from_text<std::vector<t::Student>>(R"([["a","b","c"],{"grade":"g","id":"i","displayName":"d"}])");
  ASSERT_TRUE(list) << list.error();
  // Either input form writes back in object form, in declared order.
  EXPECT_EQ(json::to_text(*list),
            R"([{"id":"a","displayName":"b","grade":"c"},{"id":"i","displayName":"d","grade":"g"}])");
}

// copy_text gives exactly what reading and writing give, or gives way.
TEST(RecordCopy, CopiesTheWrittenFormAndGivesWayToAnythingElse) {
  // Succeeds only when copy_text appends to out, and on failure out must be left exactly as it
  // was.
  const auto copied = [](std::string_view text) -> std::optional<std::string> {
    std::string out = "prefix,";
    if (!json::copy_text<t::Bag>(text, out)) {
      EXPECT_EQ(out, "prefix,") << text;
      return std::nullopt;
    }
    return out.substr(7);
  };
  // Copied: the form to_text writes, with absent members written as the
  // writer writes them, white space dropped, escapes and numbers normalised.
  for (std::string_view text : {
           R"({"name":"n","tags":["x","\u4e2d\n"],"data":{"a":[1,-2,0.5,1E2,true,null],"b":{}},"note":"说明","nullable":null,"extra":{"z":1}})",
           R"({"name":"a\"\/b","data":null})",
           R"( { "name" : "n" , "data" : [ ] , "nullable" : "x" , "unknown":{"deep":[1]} } )",
           R"({"name":"n","data":"\ud83d\ude00","note":null})",
           // Other orders: members, opaque keys (nested too), a repeated key (the last kept).
           R"({"extra":{"b":1,"a":2},"data":null,"name":"n"})",
           R"({"name":"n","data":{"b":1,"a":{"z":[{"y":1,"x":2}],"\u0061a":0}}})",
           R"({"name":"n","data":{"a":1,"b":2,"a":3}})",
       }) {
    // The expected text is what reading then writing gives; copy_text must match it byte for byte.
    auto record = json::from_text<t::Bag>(text);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(copied(text), json::to_text(*record)) << text;
  }
  // Absent defaulted and null-written members are added as the writer writes them.
  EXPECT_EQ(copied(R"({"name":"n","data":null})"), R"({"name":"n","tags":[],"data":null,"nullable":null})");
  // Given way: the array form (which still reads), and failures.
  for (std::string_view text : {
           R"(["n",[],null])",                                     // array form
           R"({"name":"n","name":"m","data":null})",               // duplicate member
           R"({"name":"n"})",                                      // missing member
           R"({"name":1,"data":null})",                            // wrong type
           "{\"name\":\"\xff\",\"data\":null}",                   // invalid UTF-8
           R"({"name":"\x","data":null})",                         // invalid escape
           R"({"name":"n","data":null} x)",                        // trailing characters
           R"({"name":"n","data":null)",                           // cut short
       }) {
    EXPECT_FALSE(copied(text)) << text;
  }
  std::string deep = R"({"name":"n","data":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // The record plus 127 arrays makes 128 levels, one past the limit; with 126 arrays the copy goes
  // through.
  EXPECT_FALSE(copied(deep));
  deep = R"({"name":"n","data":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(copied(deep), json::to_text(*json::from_text<t::Bag>(deep)));
}

// A stored list reads as the plain list does, with each record's text as
// to_text gives it, from text and from a parsed value alike; whatever the
// plain reader refuses it refuses with the same positioned text.
TEST(RecordCopy, StoredListsReadWithTheirTextsOrFailAsThePlainReader) {
  using Stored = json::StoredList<t::Bag>;
  // Checks the sizes, each kept text against to_text of the plainly read record, the read fields,
  // and both writings of the whole list.
  const auto same_records = [](const Stored& stored, const std::vector<t::Bag>& plain, std::string_view text) {
    ASSERT_EQ(stored.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(stored.text(i), json::to_text(plain[i])) << text;
      EXPECT_EQ(stored[i].name, plain[i].name);
      EXPECT_EQ(stored[i].tags, plain[i].tags);
      EXPECT_EQ(stored[i].note, plain[i].note);
      EXPECT_EQ(stored[i].nullable, plain[i].nullable);
    }
    EXPECT_EQ(json::to_text(stored), json::to_text(plain));
    EXPECT_EQ(json::to_pretty_text(stored), json::to_pretty_text(plain));
  };
  for (std::string_view text : {
           R"([{"name":"n\u4e2d\"","tags":["x"],"data":{"b":[1.0,-0],"a":"\/"},"note":"说明"},{"data":1,"name":"m"}])",
           R"([["n",["t"],null],{"name":"n","data":null,"nullable":"x","unknown":[1]}])",
           // Written forms kept where they stand, around one that is not.
           R"([{"name":"a","tags":[],"data":{"k":[1]},"nullable":null},{"data":1,"name":"m"},{"name":"b","tags":["t"],"data":"d","nullable":null}])",
           "[]",
       }) {
    auto plain = json::from_text<std::vector<t::Bag>>(text);
    // Reads the same text as a plain vector and as a StoredList; both must succeed and agree.
    auto stored = json::from_text<Stored>(text);
    ASSERT_TRUE(stored && plain) << text;
    same_records(*stored, *plain, text);
    // The same text, parsed once into a value, must give the same StoredList.
    const json::Value value = value_of(text);
    auto from_value = json::from_value<Stored>(value);
    ASSERT_TRUE(from_value) << from_value.error();
    same_records(*from_value, *json::from_value<std::vector<t::Bag>>(value), text);
  }
  for (std::string_view text : {
           "[{\"name\":\"a\xff\",\"data\":null}]",                  // invalid UTF-8 in a read member
           "[{\"name\":\"n\",\"data\":\"\xed\xa0\x80\"}]",         // an encoded surrogate in an opaque one
           "[{\"name\":\"n\",\"data\":{\"k\xc0\xaf\":1}}]",        // overlong, in an opaque key
           R"([{"name":"\q","data":null}])",                        // unknown escape
           R"([{"name":"n","data":"\u12"}])",                       // short \u
           R"([{"name":"n","data":"\udc00"}])",                     // lone trailing surrogate
           R"([{"name":"n","data":["\ud800x"]}])",                  // leading surrogate alone
           "[{\"name\":\"n\",\"data\":\"a\tb\"}]",                  // raw control character
           R"([{"name":"n","data":null,"note":"open)",              // cut inside a string
           R"([{"name":"n","data":{"a":1,}}])",                     // trailing comma
           R"([{"name":"n","name":"m","data":null}])",              // duplicate member
           R"([{"name":"n","tags":[1],"data":null}])",              // wrong type in a list
           R"([{"data":null}])",                                    // missing member
           R"({"name":"n","data":null})",                           // not a list
       }) {
    auto plain = json::from_text<std::vector<t::Bag>>(text);
    ASSERT_FALSE(plain) << text;
    auto stored = json::from_text<Stored>(text);
    ASSERT_FALSE(stored) << text;
    // Each failing text must give the very same error as the plain reader, position included.
    EXPECT_EQ(stored.error(), plain.error()) << text;
    // Texts the plain parser refuses stop here; the rest compare the value-path results, success
    // or error alike.
    if (const auto value = json::parse(text)) {
      const auto plain_value = json::from_value<std::vector<t::Bag>>(*value);
      const auto stored_value = json::from_value<Stored>(*value);
      // A parsed value keeps the last of equal keys, so that one reads.
      ASSERT_EQ(stored_value.has_value(), plain_value.has_value()) << text;
      EXPECT_EQ(stored_value ? json::to_text(*stored_value) : stored_value.error(),
                plain_value ? json::to_text(*plain_value) : plain_value.error())
          << text;
    }
  }
}

TEST(RecordText, PrettyFormIndentsByTwo) {
  // note, nullable and extra are all absent, and only nullable is written, as null.
  t::Bag bag{"n", {"x"}, value_of(R"({"b":[],"a":{}})"), std::nullopt, std::nullopt, std::nullopt};
  // The keys of the opaque data object come out sorted, and each level adds two spaces.
  EXPECT_EQ(json::to_pretty_text(bag),
            "{\n  \"name\": \"n\",\n  \"tags\": [\n    \"x\"\n  ],\n  \"data\": {\n    \"a\": {},\n    \"b\": []\n  },\n  \"nullable\": null\n}");
}

TEST(PlainValues, ParseAndDump) {
  // dump sorts keys by byte, so "A" comes before "a".
  EXPECT_EQ(json::dump(value_of(R"({"b":1,"a":[true,null,-5,1.5,"x"],"A":{}})")),
            R"({"A":{},"a":[true,null,-5,1.5,"x"],"b":1})");
  // Of equal keys only the last one is kept.
  EXPECT_EQ(json::dump(value_of(R"({"k":1,"k":2})")), R"({"k":2})");
  // Text after a complete value is refused, with its position.
  EXPECT_EQ(json::parse("[1] x").error(), "trailing characters at line 1 column 5");
  EXPECT_EQ(json::parse("").error(), "EOF while parsing a value at line 1 column 0");
  // -0 and 1e2 are floats and keep a trailing .0, while the largest u64 stays an integer.
  EXPECT_EQ(json::dump(value_of("-0")), "-0.0");
  EXPECT_EQ(json::dump(value_of("1e2")), "100.0");
  EXPECT_EQ(json::dump(value_of("18446744073709551615")), "18446744073709551615");
}
