// Vocabulary records: reading forms, writing forms and the validations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record.hpp"
#include "vocabulary/records.hpp"
#include "vocabulary/validation.hpp"

namespace quorvellin::vocabulary {
namespace {

// Builds an item that passes validate_vocabulary_item. Each table case starts from a fresh copy
// and changes only the members under test, so the expected error can be pinned on that change.
// Optional members such as lemma and lastReviewedAt stay absent, and the schedule counters keep
// the zero that the writing test expects.
VocabularyItemRecord valid_item() {
  VocabularyItemRecord item;
  item.id = "vocabulary-1";
  item.workspaceId = "workspace-1";
  item.studentId = "student-1";
  item.term = "give up";
  item.normalizedTerm = "give up";
  item.meaning = "放弃";
  item.status = "active";
  item.schedule.schemaVersion = 1;
  item.schedule.dueAt = "2024-05-01T00:00:00.000Z";
  item.schedule.stabilityDays = 2.5;
  // An integral value in a double member: the writing test expects it as 5.0, while the integer
  // counters are written without a fraction.
  item.schedule.difficulty = 5;
  item.schedule.phase = "new";
  item.createdAt = "2024-04-01T00:00:00.000Z";
  item.updatedAt = "2024-04-01T00:00:00.000Z";
  return item;
}

// Aggregate initialisation, so the ten values follow the record's declaration order, the same ten
// elements the positional form asks for. The two due timestamps are three days apart, matching
// scheduledDays 3.
VocabularyReviewLogRecord valid_log() {
  return {"review-1",
          "vocabulary-1",
          "workspace-1",
          "student-1",
          "recalled",
          "meaning",
          "2024-05-01T00:00:00.000Z",
          "2024-05-04T00:00:00.000Z",
          3,
          "2024-05-01T08:00:00.000Z"};
}

// Folds the result into one string, "ok" on success or the error text otherwise, so each table row
// compares a single value and a failure shows both sides.
std::string item_error(const VocabularyItemRecord& item) {
  const auto status = validate_vocabulary_item(item);
  return status ? "ok" : status.error();
}

// Concatenates piece times times; zero or a negative count gives an empty string. The boundary
// cases use it because the limits count characters, not bytes: repeat("词", 120) is 120 characters
// but 360 UTF-8 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The writing form is compact, follows declaration order rather than name order, nests the
// schedule as an object and leaves out optional members that are absent.
TEST(VocabularyRecords, WritesCompactInDeclarationOrderWithoutAbsentMembers) {
  auto item = valid_item();
  EXPECT_EQ(
      json::to_text(item),
      R"({"id":"vocabulary-1","workspaceId":"workspace-1","studentId":"student-1","term":"give up",)"
      R"("normalizedTerm":"give up","meaning":"放弃","status":"active","schedule":{"schemaVersion":1,)"
      R"("dueAt":"2024-05-01T00:00:00.000Z","stabilityDays":2.5,"difficulty":5.0,"elapsedDays":0,)"
      R"("scheduledDays":0,"learningStep":0,"reviewCount":0,"lapseCount":0,"phase":"new"},)"
      R"("createdAt":"2024-04-01T00:00:00.000Z","updatedAt":"2024-04-01T00:00:00.000Z"})");
  // An empty lemma is present, not absent, so it is written in its declared place between
  // normalizedTerm and meaning; the writer runs no validation, which would reject this lemma.
  item.lemma = "";
  // lastReviewedAt is declared after phase, so it is written as the last schedule member.
  item.schedule.lastReviewedAt = "2024-05-01T08:00:00Z";
  const auto text = json::to_text(item);
  EXPECT_NE(text.find(R"("normalizedTerm":"give up","lemma":"","meaning")"), std::string::npos);
  EXPECT_NE(text.find(R"("phase":"new","lastReviewedAt":"2024-05-01T08:00:00Z"})"),
            std::string::npos);
}

// Starts from the writer's own text; each later step alters the value and checks what the reader
// accepts or which error it reports.
TEST(VocabularyRecords, ReadsTheObjectFormAndDropsUndeclaredMembers) {
  auto value = json::Value::parse(json::to_text(valid_item()));
  // An undeclared member is skipped on reading and, as the last check shows, does not come back on
  // writing.
  value["examples"] = {"x"};
  // A null for an optional member reads as absent.
  value["lemma"] = nullptr;
  // An integer is accepted for a double member and widened, so 3 reads as 3.0.
  value["schedule"]["stabilityDays"] = 3;
  const auto item = json::from_value<VocabularyItemRecord>(value);
  ASSERT_TRUE(item) << item.error();
  EXPECT_FALSE(item->lemma);
  EXPECT_EQ(item->schedule.stabilityDays, 3.0);
  EXPECT_EQ(json::to_text(*item).find("examples"), std::string::npos);

  // The reverse is refused: a number written with a fraction is rejected for an integer counter
  // even when its value is whole.
  value["schedule"]["reviewCount"] = json::Value::parse("3.0");
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(value).error(),
            "invalid type: floating point `3.0`, expected i64");
  value["schedule"] = "soon";
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(value).error(),
            "invalid type: string \"soon\", expected struct VocabularyScheduleRecord");
  // The empty schedule is reported as missing schemaVersion, its first declared member, although
  // difficulty sorts before it.
  value["schedule"] = json::Value::object();
  value.erase("term");
  // Members are visited in byte order of their names: the schedule comes before the term.
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(value).error(), "missing field `schemaVersion`");
  // With the schedule gone as well, the term, declared before the schedule, is the missing member
  // reported.
  value.erase("schedule");
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(value).error(), "missing field `term`");
}

// Each record also reads from a positional array with one element per declared member in
// declaration order, and a length error names the expected count.
TEST(VocabularyRecords, ArrayFormsAndTheirLengthTexts) {
  const auto object = json::Value::parse(json::to_text(valid_item()));
  // Builds the schedule array from the object form in declaration order, stopping before
  // lastReviewedAt.
  json::Value schedule = json::Value::array();
  for (const char* key : {"schemaVersion", "dueAt", "stabilityDays", "difficulty", "elapsedDays",
                          "scheduledDays", "learningStep", "reviewCount", "lapseCount", "phase"}) {
    schedule.push_back(object["schedule"][key]);
  }
  json::Value full = json::Value::array();
  for (const char* key : {"id", "workspaceId", "studentId", "term", "normalizedTerm"})
    full.push_back(object[key]);
  // The nulls fill the optional members, two between normalizedTerm and meaning and four between
  // meaning and status, so status, schedule, createdAt and updatedAt land at indexes 12 to 15.
  full.insert(full.end(), {nullptr, nullptr, object["meaning"], nullptr, nullptr, nullptr, nullptr,
                           object["status"], schedule, object["createdAt"], object["updatedAt"]});
  ASSERT_EQ(full.size(), 16u);
  // A schedule of 10 elements leaves lastReviewedAt absent.
  const auto item = json::from_value<VocabularyItemRecord>(full);
  ASSERT_TRUE(item) << item.error();
  // Round trip: the positional reading writes the same text as the original item.
  EXPECT_EQ(json::to_text(*item), json::to_text(valid_item()));

  // Copies the first n elements of full into a new array.
  const auto first = [&](std::size_t n) {
    return json::Value(json::Value::array_t(full.begin(), full.begin() + n));
  };
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(first(15)).error(),
            "invalid length 15, expected struct VocabularyItemRecord with 16 elements");
  // The error counts 12, not 9: indexes 9 to 11 hold optional members, and 12 is the index of
  // status, the first required member past the end.
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(first(9)).error(),
            "invalid length 12, expected struct VocabularyItemRecord with 16 elements");
  auto longer = full;
  longer.push_back(1);
  // One element beyond the sixteen declared members is refused with a different text that names no
  // count.
  EXPECT_EQ(json::from_value<VocabularyItemRecord>(longer).error(),
            "invalid length 17, expected fewer elements in array");
  EXPECT_EQ(json::from_value<VocabularyScopeRequest>(json::Value::parse(R"(["w"])")).error(),
            "invalid length 1, expected struct VocabularyScopeRequest with 2 elements");
  // The lone element is read as an object, and its own missing id is reported; the empty array
  // below fails on length instead.
  EXPECT_EQ(json::from_value<VocabularyReviewMutationRequest>(json::Value::parse("[{}]")).error(),
            "missing field `id`");
  EXPECT_EQ(json::from_value<VocabularyReviewMutationRequest>(json::Value::parse("[]")).error(),
            "invalid length 0, expected struct VocabularyReviewMutationRequest with 2 elements");
  EXPECT_EQ(json::from_value<VocabularyReviewLogRecord>(json::Value::parse(R"(["a"])")).error(),
            "invalid length 1, expected struct VocabularyReviewLogRecord with 10 elements");
  EXPECT_EQ(json::from_value<VocabularyScopeRequest>(
                json::Value::parse(R"({"workspaceId":"w","studentId":5})"))
                .error(),
            "invalid type: integer `5`, expected a string");
  // Stored text: duplicates and extra elements, with their position.
  EXPECT_EQ(json::from_text<VocabularyScopeRequest>(
                R"({"workspaceId":"w","workspaceId":"v","studentId":"s"})")
                .error(),
            "duplicate field `workspaceId` at line 1 column 32");
}

// normalizedTerm must equal the term trimmed, with each inner whitespace run (ideographic space,
// tab and no-break space included) collapsed to one space and letters lowered. In these rows
// apostrophes, hyphens and precomposed letters pass, while a digit, a mark such as ! or /, a
// combining accent or a 121st character fails.
TEST(VocabularyValidation, Terms) {
  struct Case {
    std::string term, normalized, expected;
  };
  const std::vector<Case> cases = {
      {" Give  Up ", "give up", "ok"},
      {" Give  Up ", "give  up", "invalid vocabulary term"},
      {" Give  Up ", "Give up", "invalid vocabulary term"},
      {"don't", "don't", "ok"},
      {"don\u2019t", "don\u2019t", "ok"},
      {"well-known", "well-known", "ok"},
      {"naïve", "naïve", "ok"},
      {"生词", "生词", "ok"},
      {"Ωμέγα", "ωμέγα", "ok"},
      {"ΟΔΟΣ", "οδoς", "invalid vocabulary term"},
      {"3D", "3d", "invalid vocabulary term"},
      {"e-mail!", "e-mail!", "invalid vocabulary term"},
      {"a/b", "a/b", "invalid vocabulary term"},
      {"caf\u00e9", "caf\u00e9", "ok"},
      {"cafe\u0301", "cafe\u0301", "invalid vocabulary term"},
      {"\u3000tab\tbed\u00a0", "tab bed", "ok"},
      {"  ", "", "invalid vocabulary term"},
      {repeat("a", 120), repeat("a", 120), "ok"},
      {" " + repeat("词", 120) + " ", repeat("词", 120), "ok"},
      {repeat("a", 121), repeat("a", 121), "invalid vocabulary term"},
      {repeat("词", 121), repeat("词", 121), "invalid vocabulary term"},
  };
  for (const auto& c : cases) {
    auto item = valid_item();
    item.term = c.term;
    item.normalizedTerm = c.normalized;
    // The term and its normalized form are printed so the failing row can be found.
    EXPECT_EQ(item_error(item), c.expected) << c.term << " / " << c.normalized;
  }
  // Final sigma: the last letter of a word lowers to U+03C2.
  EXPECT_EQ(normalize_vocabulary_term("ΟΔΟΣ"), "οδο\u03c2");
  auto item = valid_item();
  item.term = "ΟΔΟΣ";
  item.normalizedTerm = "οδο\u03c2";
  EXPECT_EQ(item_error(item), "ok");
  // The medial sigma U+03C3 in the final position does not match the normalized form and is
  // rejected.
  item.normalizedTerm = "οδο\u03c3";
  EXPECT_EQ(item_error(item), "invalid vocabulary term");
}

// Each row mutates a fresh valid item. The rows cover character limits, whitespace-only texts,
// exact lowercase status and phase values, numeric schedule ranges and the order in which the
// checks run.
TEST(VocabularyValidation, MeaningOptionalTextsStatusAndSchedule) {
  using Mutate = void (*)(VocabularyItemRecord&);
  struct Case {
    Mutate mutate;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {[](auto& i) { i.meaning = repeat("义", 2000); }, "ok"},
      {[](auto& i) { i.meaning = repeat("义", 2000) + " "; }, "invalid vocabulary meaning"},
      {[](auto& i) { i.meaning = " \t "; }, "invalid vocabulary meaning"},
      {[](auto& i) { i.lemma = ""; }, "invalid vocabulary lemma"},
      {[](auto& i) { i.lemma = "  "; }, "invalid vocabulary lemma"},
      {[](auto& i) { i.lemma = repeat("a", 120); }, "ok"},
      {[](auto& i) { i.partOfSpeech = repeat("a", 81); }, "invalid part of speech"},
      {[](auto& i) { i.sourceSentence = repeat("句", 4001); }, "invalid source sentence"},
      {[](auto& i) { i.sourceTitle = repeat("t", 241); }, "invalid source title"},
      {[](auto& i) { i.phonetic = "\n"; }, "invalid phonetic"},
      {[](auto& i) { i.note = repeat("n", 2001); }, "invalid vocabulary note"},
      {[](auto& i) { i.note = repeat("n", 2000); }, "ok"},
      {[](auto& i) { i.status = "Active"; }, "invalid vocabulary item status"},
      {[](auto& i) { i.status = "archived"; }, "ok"},
      {[](auto& i) { i.schedule.difficulty = 10; }, "ok"},
      {[](auto& i) { i.schedule.difficulty = 10.000001; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.difficulty = std::numeric_limits<double>::quiet_NaN(); },
       "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.stabilityDays = 0; }, "ok"},
      {[](auto& i) { i.schedule.stabilityDays = -0.5; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.stabilityDays = 1'000'000.5; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.learningStep = 1000; }, "ok"},
      {[](auto& i) { i.schedule.learningStep = 1001; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.schemaVersion = 2; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.reviewCount = -1; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.lapseCount = 1'000'001; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.elapsedDays = 1'000'000; }, "ok"},
      {[](auto& i) { i.schedule.phase = "Review"; }, "invalid vocabulary schedule"},
      {[](auto& i) { i.schedule.dueAt = "2024-05-01"; }, "invalid vocabulary due timestamp"},
      {[](auto& i) { i.createdAt = "x"; }, "invalid vocabulary created timestamp"},
      {[](auto& i) { i.updatedAt = "x"; }, "invalid vocabulary updated timestamp"},
      {[](auto& i) { i.schedule.lastReviewedAt = "x"; }, "invalid vocabulary review timestamp"},
      // The first failing check wins.
      {[](auto& i) {
         // The id is checked before the term, so the id error is reported although "3D" is also
         // invalid.
         i.id = "bad id";
         i.term = "3D";
       },
       "invalid vocabulary item id"},
      {[](auto& i) { i.id = ""; }, "invalid vocabulary item id"},
      {[](auto& i) {
         // Both ids are empty; the workspace id is checked first.
         i.workspaceId = "";
         i.studentId = "";
       },
       "invalid workspace id"},
      {[](auto& i) { i.studentId = std::string(129, 's'); }, "invalid student id"},
      {[](auto& i) {
         // The status is checked before the schedule, whose schemaVersion 0 is also out of range.
         i.status = "gone";
         i.schedule.schemaVersion = 0;
       },
       "invalid vocabulary item status"},
  };
  // The row index is printed because the lambdas have no readable name.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    auto item = valid_item();
    cases[n].mutate(item);
    EXPECT_EQ(item_error(item), cases[n].expected) << "case " << n;
  }
}

TEST(VocabularyValidation, Timestamps) {
  struct Case {
    std::string text;
    bool ok;
  };
  // A timestamp needs a real calendar date (2024 and 2000 are leap years, 1900 and 2023 are not),
  // T, t or a space before the time, and a Z, z or ±hh:mm offset. A leap second passes at 23:59:60
  // UTC on June 30 or December 31, so 08:59:60+09:00 on July 1 passes too. The two longest rows
  // are 20 bytes up to the dot, 43 or 44 digits and the Z: 64 and 65 bytes.
  const std::vector<Case> cases = {
      {"2024-02-29T10:00:00Z", true},
      {"2023-02-29T10:00:00Z", false},
      {"2024-01-01 10:00:00+08:00", true},
      {"2024-01-01t10:00:00z", true},
      {"2024-01-01T10:00:00", false},
      {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T10:60:00Z", false},
      {"2024-13-01T10:00:00Z", false},
      {"2024-04-31T10:00:00Z", false},
      {"2000-02-29T00:00:00Z", true},
      {"1900-02-29T00:00:00Z", false},
      {"2024-06-30T23:59:60Z", true},
      {"2024-06-29T23:59:60Z", false},
      {"2024-07-01T08:59:60+09:00", true},
      {"2024-12-31T18:59:60-05:00", true},
      {"2024-06-30T23:58:60Z", false},
      {"2024-01-01T10:00:00.Z", false},
      {"2024-01-01T10:00:00.123456789012Z", true},
      {"2024-01-01T10:00:00+24:00", false},
      {"2024-01-01T10:00:00+08:60", false},
      {"2024-01-01T10:00:00+0800", false},
      {"2024-01-01T10:00:00Z ", false},
      {" 2024-01-01T10:00:00Z", false},
      {"2024-01-01\xC3\xA9"
       "10:00:00Z",
       false},
      {"24-01-01T10:00:00Z", false},
      {"", false},
      // 64 bytes pass, 65 fail on length alone.
      {"2024-01-01T10:00:00." + std::string(43, '1') + "Z", true},
      {"2024-01-01T10:00:00." + std::string(44, '1') + "Z", false},
  };
  for (const auto& c : cases) {
    const auto status = validate_timestamp(c.text, "review timestamp");
    EXPECT_EQ(status.has_value(), c.ok) << c.text;
    if (!status) {
      // The error is "invalid " followed by the label passed in.
      EXPECT_EQ(status.error(), "invalid review timestamp");
    }
  }
}

// The rating, the practice mode and scheduledDays share one error text; the ids and the three
// timestamps each have their own. The practice mode takes an underscore, not a hyphen, and
// scheduledDays runs from 0 to 1,000,000.
TEST(VocabularyValidation, Reviews) {
  using Mutate = void (*)(VocabularyReviewLogRecord&);
  const std::vector<std::pair<Mutate, std::string>> cases = {
      {[](auto&) {}, "ok"},
      {[](auto& l) { l.id = ""; }, "invalid vocabulary review id"},
      {[](auto& l) { l.vocabularyItemId = "a b"; }, "invalid vocabulary item id"},
      {[](auto& l) { l.workspaceId = "é"; }, "invalid workspace id"},
      {[](auto& l) { l.studentId = ""; }, "invalid student id"},
      {[](auto& l) { l.rating = "Recalled"; }, "invalid vocabulary review result"},
      {[](auto& l) { l.practiceMode = "self-assessment"; }, "invalid vocabulary review result"},
      {[](auto& l) { l.practiceMode = "self_assessment"; }, "ok"},
      {[](auto& l) { l.scheduledDays = 1'000'000; }, "ok"},
      {[](auto& l) { l.scheduledDays = 1'000'001; }, "invalid vocabulary review result"},
      {[](auto& l) { l.scheduledDays = -1; }, "invalid vocabulary review result"},
      {[](auto& l) {
         // The bad rating is reported before the bad reviewedAt.
         l.rating = "great";
         l.reviewedAt = "soon";
       },
       "invalid vocabulary review result"},
      {[](auto& l) {
         // previousDueAt is checked before nextDueAt.
         l.previousDueAt = "x";
         l.nextDueAt = "x";
       },
       "invalid previous due timestamp"},
      {[](auto& l) { l.nextDueAt = "x"; }, "invalid next due timestamp"},
      {[](auto& l) { l.reviewedAt = "x"; }, "invalid review timestamp"},
  };
  // The row index is printed because the lambdas have no readable name.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    auto log = valid_log();
    cases[n].first(log);
    const auto status = validate_vocabulary_review(log);
    EXPECT_EQ(status ? "ok" : status.error(), cases[n].second) << "case " << n;
  }
}

}  // namespace
}  // namespace quorvellin::vocabulary
