// The lesson check (a row per rule, and rows where order decides) and the
// embedding of a lesson into its page.
#include <gtest/gtest.h>

#include <string>

#include "core/record.hpp"
#include "exports/lesson_check.hpp"
#include "exports/lesson_page.hpp"

using namespace quorvellin;
using Json = nlohmann::json;

namespace {

// Tests the lesson validator and the page that embeds a lesson. `check` turns
// `validate_interactive_lesson`'s result into "ok" or its error text. `version1()` and
// `version2()` build one passing document for each contract. Each table row copies one of them,
// changes a single member addressed by a JSON pointer through `applied()`, and compares the
// outcome with the expected message. Later tests break several rules at once to pin the order the
// checks run in, and count knowledge-map nodes against the size bound. The page tests check
// escaped, key-sorted embedding, placeholder replacement, the byte bound and the text of the
// built-in template.
Json checkpoint() { return {{"prompt", "问题"}, {"options", {"甲", "乙"}}, {"correctIndex", 0}, {"explanation", "解释"}}; }

// Two identical steps and one checkpoint, the fewest the rules allow; rows that append "/steps/2"
// or remove "/steps/1" rely on this count. The version is the string "1": the number 1 fails
// recognition.
Json version1() {
  const Json step = {{"title", "第一步"}, {"explanation", "说明"}, {"visualLabels", {"a", "b"}}};
  return {{"version", "1"},       {"title", "分数的意义"},        {"introduction", "引言"},
          {"visualMode", "sequence"}, {"steps", {step, step}},        {"checkpoints", Json::array({checkpoint()})},
          {"closingPrompt", "回顾"}};
}

// Wraps a visual in the three members a scene takes; adding any fourth member, as
// "/scenes/0/extra" does, gives "scene is invalid".
Json scene(Json visual) { return {{"title", "场景"}, {"explanation", "说明"}, {"visual", std::move(visual)}}; }

// One scene per kind of visual: 0 cards, 1 formula, 2 function plot,
// 3 geometry, 4 flow, 5 knowledge map.
Json version2() {
  // An immediately invoked lambda builds point A at the origin. B and C are copies that change the
  // id and one coordinate, giving A(0,0), B(3,0), C(0,4). All three labels stay equal to their
  // ids.
  const Json point = [](const char* id, int x, int y) {
    return Json{{"id", id}, {"x", x}, {"y", y}, {"label", id}, {"movable", false}};
  }("A", 0, 0);
  Json b = point;
  b["id"] = "B";
  b["x"] = 3;
  Json c = point;
  c["id"] = "C";
  c["y"] = 4;
  // Every scene holds edge values that still pass: the segment C to C with an empty label, a
  // circle of radius 0.001, a polygon A,B,A, a flow edge from s to s, paletteIndex 5 (6 fails) and
  // a root with empty children. So references must resolve, but shapes may be degenerate. Scene
  // order fixes the indexes used by kG, kF and the "/scenes/N" rows.
  const Json scenes = {
      scene({{"type", "cards"}, {"layout", "comparison"}, {"labels", {"左", "右"}}}),
      scene({{"type", "formula"}, {"latex", "a^2+b^2=c^2"}, {"caption", "勾股定理"},
             {"terms", {{{"symbol", "a"}, {"meaning", "直角边"}}}}}),
      scene({{"type", "function-plot"}, {"xRange", {-5, 5}}, {"yRange", {-2.5, 10}},
             {"functions", {{{"expression", "sin(x)^2 + 1/2"}, {"label", "f"}, {"paletteIndex", 5}}}},
             {"points", {{{"x", 1}, {"y", 0.5}, {"label", "P"}}}}}),
      scene({{"type", "geometry"}, {"xRange", {-1, 5}}, {"yRange", {-1, 5}}, {"points", {point, b, c}},
             {"segments", {{{"from", "C"}, {"to", "C"}, {"label", ""}}}},
             {"circles", {{{"center", "A"}, {"radius", 0.001}, {"label", "圆"}}}},
             {"polygons", {{{"pointIds", {"A", "B", "A"}}, {"label", "三角形"}}}}}),
      scene({{"type", "flow"}, {"direction", "TD"},
             {"nodes", {{{"id", "s"}, {"label", "开始"}, {"kind", "start"}}, {{"id", "e"}, {"label", "结束"}, {"kind", "result"}}}},
             {"edges", {{{"from", "s"}, {"to", "s"}, {"label", "自环"}}}}}),
      scene({{"type", "knowledge-map"}, {"root", {{"label", "根"}, {"children", Json::array()}}}}),
  };
  // Same checkpoint as version 1; no visualMode or steps, since v2 rejects "/steps" and requires
  // closingPrompt.
  return {{"version", "2"}, {"title", "勾股定理"}, {"introduction", "引言"},
          {"scenes", scenes}, {"checkpoints", Json::array({checkpoint()})}, {"closingPrompt", "回顾"}};
}

// Repeats `unit` n times. A multibyte unit shows that length limits count characters: `chars(120,
// "😀")` is 480 bytes and passes as a title, while `chars(121)` fails.
std::string chars(std::size_t n, const std::string& unit = "a") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Builds a single path of `depth` nodes. Each pass wraps the previous node as the only child; e.g.
// depth 3 runs the loop twice, so leaf → middle → root. `chain(1)` is a leaf with no "children"
// member. The table shows `chain(4)` passes and `chain(5)` is too deep.
Json chain(int depth) {
  Json node = {{"label", "n"}};
  for (int i = 1; i < depth; ++i) node = {{"label", "n"}, {"children", Json::array({node})}};
  return node;
}

// Set assigns `value` at the pointer; Remove erases the member or element the pointer names.
enum class Op { Set, Remove };
// One table row in the form `applied()` reads.
struct Case {
  int version;
  Op op;
  // Borrowed text, not owned. The loop below points it into the row tuple's std::string, which
  // outlives the Case.
  const char* pointer;
  Json value;
  const char* expected;  // nullptr: passes
};

// Folds the expected-like result into one string, so every comparison is a plain string equality.
std::string check(const Json& lesson) {
  const auto result = exports::validate_interactive_lesson(lesson);
  return result ? "ok" : result.error();
}

// Rebuilds a fresh document for each row, so no row sees another's change.
Json applied(const Case& c) {
  Json document = c.version == 1 ? version1() : version2();
  const Json::json_pointer pointer(c.pointer);
  if (c.op == Op::Set) {
    // Non-const pointer access creates missing object members, which is how "/extra" rows add a
    // member. An index one past the end grows an array: "/steps/2" on two steps adds a third.
    document[pointer] = c.value;
  } else {
    // For a one-token pointer such as "/version", the parent pointer is the root, so the member is
    // taken from the document itself.
    auto& parent = document[pointer.parent_pointer()];
    if (parent.is_array()) {
      // Array tokens are decimal indexes. "/steps/1" drops the second step and leaves one, below
      // the minimum of two.
      parent.erase(std::stoul(pointer.back()));
    } else {
      parent.erase(pointer.back());
    }
  }
  return document;
}

// The geometry and flow visuals, at scene indexes 3 and 4 of version2().
const std::string kG = "/scenes/3/visual";
const std::string kF = "/scenes/4/visual";

// The replaced scenes array shows that one scene, a two-label "sequence" cards visual, is enough
// for version 2.
TEST(LessonCheck, SmallestDocumentsPass) {
  EXPECT_EQ(check(version1()), "ok");
  EXPECT_EQ(check(version2()), "ok");
  Json smallest = version2();
  smallest["scenes"] = Json::array({scene({{"type", "cards"}, {"layout", "sequence"}, {"labels", {"a", "b"}}})});
  EXPECT_EQ(check(smallest), "ok");
}

// Length and type faults mostly give the generic "<field> is invalid" text, while content faults
// give their own. For example, a 21-character visualMode reports "visualMode is invalid", but "
// sequence" or "Sequence" reports "visual mode is invalid". Case matters and no trimming happens
// before the enumeration is compared.
TEST(LessonCheck, EachRuleAnswersItsText) {
  // The helpers build tuples rather than Case values because the pointer text, often a temporary
  // such as kG + "/extra", must be owned by the row for the loop to borrow it.
  const auto set = [](int v, std::string p, Json value, const char* expected) {
    return std::tuple{v, Op::Set, p, std::move(value), expected};
  };
  const auto remove = [](int v, std::string p, const char* expected) {
    return std::tuple{v, Op::Remove, p, Json(), expected};
  };
  // Limits read off passing and failing neighbours. Titles allow 120 characters and steps 2 to 6.
  // Cards take 2 to 8 labels of up to 100 characters. Ranges must be increasing pairs within
  // ±1000. Geometry point ids allow 64 characters before lookup. Flow needs two or more nodes and
  // 1 to 20 edges.
  const std::vector<std::tuple<int, Op, std::string, Json, const char*>> cases = {
      // Recognition and the document.
      set(1, "/version", 1, "interactive lesson contract is invalid"),
      set(2, "/version", " 2", "interactive lesson contract is invalid"),
      remove(1, "/version", "interactive lesson contract is invalid"),
      set(1, "/extra", true, "interactive lesson contract is invalid"),
      set(2, "/steps", Json::array(), "interactive lesson v2 contract is invalid"),
      remove(2, "/closingPrompt", "interactive lesson v2 contract is invalid"),
      set(1, "/title", chars(120, "😀"), nullptr),
      set(1, "/title", chars(121), "interactive lesson title is invalid"),
      set(1, "/title", "\u3000\u3000", "interactive lesson title is invalid"),
      set(1, "/title", " 标题 ", nullptr),
      set(1, "/title", 5, "interactive lesson title is missing"),
      set(2, "/title", nullptr, "interactive lesson title is missing"),
      set(1, "/introduction", chars(801), "interactive lesson introduction is invalid"),
      set(2, "/closingPrompt", "", "interactive lesson closingPrompt is invalid"),
      set(1, "/visualMode", chars(21), "interactive lesson visualMode is invalid"),
      set(1, "/visualMode", " sequence", "interactive lesson visual mode is invalid"),
      set(1, "/visualMode", "Sequence", "interactive lesson visual mode is invalid"),
      // Version-1 steps.
      set(1, "/steps", "x", "interactive lesson steps are missing"),
      set(1, "/steps/2", version1()["steps"][0], nullptr),
      remove(1, "/steps/1", "interactive lesson must contain 2 to 6 steps"),
      set(1, "/steps/1", "step", "interactive lesson step is invalid"),
      remove(1, "/steps/0/visualLabels", "interactive lesson step contains unsupported fields"),
      set(1, "/steps/0/title", chars(101), "interactive lesson title is invalid"),
      set(1, "/steps/0/explanation", chars(1201), "interactive lesson explanation is invalid"),
      set(1, "/steps/0/visualLabels", nullptr, "interactive lesson visual labels are missing"),
      set(1, "/steps/0/visualLabels", {"1", "2", "3", "4", "5", "6", "7"}, "interactive lesson visual labels are invalid"),
      set(1, "/steps/0/visualLabels/0", chars(81), "interactive lesson visual labels are invalid"),
      // Checkpoints, version 1 then version 2.
      set(1, "/checkpoints", nullptr, "interactive lesson checkpoints are missing"),
      set(1, "/checkpoints", Json::array(), "interactive lesson must contain 1 to 3 checkpoints"),
      set(1, "/checkpoints/0", 1, "interactive lesson checkpoint is invalid"),
      set(1, "/checkpoints/0/extra", 1, "interactive lesson checkpoint contains unsupported fields"),
      set(1, "/checkpoints/0/prompt", chars(301), "interactive lesson prompt is invalid"),
      set(1, "/checkpoints/0/explanation", chars(601), "interactive lesson explanation is invalid"),
      set(1, "/checkpoints/0/options", "甲", "interactive lesson checkpoint options are missing"),
      set(1, "/checkpoints/0/options", {"甲"}, "interactive lesson checkpoint options are invalid"),
      set(1, "/checkpoints/0/options/1", chars(161), "interactive lesson checkpoint options are invalid"),
      set(1, "/checkpoints/0/correctIndex", 2, "interactive lesson correct index is outside its options"),
      set(1, "/checkpoints/0/correctIndex", 1.0, "interactive lesson correct index is invalid"),
      set(1, "/checkpoints/0/correctIndex", -1, "interactive lesson correct index is invalid"),
      set(2, "/checkpoints/0/correctIndex", "1", "interactive lesson correct index is invalid"),
      set(2, "/checkpoints", nullptr, "interactive lesson checkpoints are invalid"),
      set(2, "/checkpoints", Json::array(), "interactive lesson checkpoints are invalid"),
      set(2, "/checkpoints/0/extra", 1, "interactive lesson checkpoint is invalid"),
      set(2, "/checkpoints/0/options", "甲", "interactive lesson checkpoint options are invalid"),
      // Scenes and visuals.
      set(2, "/scenes", Json::array(), "interactive lesson scenes are invalid"),
      set(2, "/scenes/0/extra", 1, "interactive lesson scene is invalid"),
      set(2, "/scenes/0/title", chars(101), "interactive lesson title is invalid"),
      set(2, "/scenes/0/visual", Json::array(), "interactive lesson visual is invalid"),
      set(2, "/scenes/0/visual/type", "Flow", "interactive lesson visual type is invalid"),
      set(2, "/scenes/0/visual/type", chars(31), "interactive lesson type is invalid"),
      set(2, "/scenes/0/visual/title", "x", "interactive lesson cards visual is invalid"),
      set(2, "/scenes/0/visual/layout", "grid", "interactive lesson cards layout is invalid"),
      set(2, "/scenes/0/visual/layout", " ", "interactive lesson layout is invalid"),
      set(2, "/scenes/0/visual/labels", {"a"}, "interactive lesson cards labels are invalid"),
      set(2, "/scenes/0/visual/labels", std::vector<std::string>(8, chars(100)), nullptr),
      set(2, "/scenes/0/visual/labels", std::vector<std::string>(9, "a"), "interactive lesson cards labels are invalid"),
      remove(2, "/scenes/1/visual/terms", "interactive lesson formula visual is invalid"),
      set(2, "/scenes/1/visual/latex", chars(601), "interactive lesson latex is invalid"),
      set(2, "/scenes/1/visual/caption", 1, "interactive lesson caption is missing"),
      set(2, "/scenes/1/visual/terms", std::vector<Json>(9, {{"symbol", "a"}, {"meaning", "b"}}), "interactive lesson formula terms are invalid"),
      set(2, "/scenes/1/visual/terms/0/extra", 1, "interactive lesson formula term is invalid"),
      set(2, "/scenes/1/visual/terms/0/symbol", chars(81), "interactive lesson symbol is invalid"),
      set(2, "/scenes/1/visual/terms/0/meaning", chars(181), "interactive lesson meaning is invalid"),
      set(2, "/scenes/2/visual/extra", 1, "interactive lesson function plot is invalid"),
      set(2, "/scenes/2/visual/xRange", {0, 0}, "interactive lesson xRange is invalid"),
      set(2, "/scenes/2/visual/xRange", {5, -5}, "interactive lesson xRange is invalid"),
      set(2, "/scenes/2/visual/xRange", {-1000, 1000}, nullptr),
      set(2, "/scenes/2/visual/yRange", {0, 1001}, "interactive lesson yRange is outside its range"),
      set(2, "/scenes/2/visual/yRange", {0}, "interactive lesson yRange is invalid"),
      set(2, "/scenes/2/visual/yRange", {"0", 1}, "interactive lesson yRange is invalid"),
      set(2, "/scenes/2/visual/functions", Json::array(), "interactive lesson functions are invalid"),
      remove(2, "/scenes/2/visual/functions/0/paletteIndex", "interactive lesson function is invalid"),
      set(2, "/scenes/2/visual/functions/0/expression", chars(161), "interactive lesson expression is invalid"),
      set(2, "/scenes/2/visual/functions/0/expression", "x²", "interactive lesson function expression is invalid"),
      set(2, "/scenes/2/visual/functions/0/expression", "50%", "interactive lesson function expression is invalid"),
      set(2, "/scenes/2/visual/functions/0/expression", "α·x", "interactive lesson function expression is invalid"),
      set(2, "/scenes/2/visual/functions/0/expression", "x\n+ 1", nullptr),
      set(2, "/scenes/2/visual/functions/0/label", chars(81), "interactive lesson label is invalid"),
      set(2, "/scenes/2/visual/functions/0/paletteIndex", 6, "interactive lesson function palette is invalid"),
      set(2, "/scenes/2/visual/functions/0/paletteIndex", 2.0, "interactive lesson function palette is invalid"),
      set(2, "/scenes/2/visual/points", std::vector<Json>(13, {{"x", 1}, {"y", 1}, {"label", "p"}}), "interactive lesson function points are invalid"),
      set(2, "/scenes/2/visual/points", Json::array(), nullptr),
      set(2, "/scenes/2/visual/points/0/id", "p", "interactive lesson function point is invalid"),
      set(2, "/scenes/2/visual/points/0/x", 1000.5, "interactive lesson point x is outside its range"),
      set(2, "/scenes/2/visual/points/0/x", -1000, nullptr),
      set(2, "/scenes/2/visual/points/0/y", "3", "interactive lesson point y is invalid"),
      set(2, "/scenes/2/visual/points/0/label", chars(61), "interactive lesson label is invalid"),
      set(2, kG + "/extra", 1, "interactive lesson geometry is invalid"),
      set(2, kG + "/points", Json::array(), "interactive lesson geometry points are invalid"),
      remove(2, kG + "/points/0/movable", "interactive lesson geometry point is invalid"),
      set(2, kG + "/points/1/id", "A", "interactive lesson geometry point id is invalid"),
      set(2, kG + "/points/1/id", "a b", "interactive lesson geometry point id is invalid"),
      set(2, kG + "/points/1/id", "点", "interactive lesson geometry point id is invalid"),
      set(2, kG + "/points/1/id", chars(65), "interactive lesson id is invalid"),
      set(2, kG + "/points/1/id", chars(64), "interactive lesson polygon reference is invalid"),
      set(2, kG + "/points/1/y", -1001, "interactive lesson point y is outside its range"),
      set(2, kG + "/points/1/label", chars(41), "interactive lesson label is invalid"),
      set(2, kG + "/points/1/movable", "true", "interactive lesson point movable is invalid"),
      set(2, kG + "/segments", std::vector<Json>(21, {{"from", "A"}, {"to", "B"}, {"label", ""}}), "interactive lesson geometry segments are invalid"),
      remove(2, kG + "/segments/0/label", "interactive lesson geometry segment is invalid"),
      set(2, kG + "/segments/0/from", chars(65), "interactive lesson from is invalid"),
      set(2, kG + "/segments/0/to", "Z", "interactive lesson geometry segment reference is invalid"),
      set(2, kG + "/segments/0/label", chars(61), "interactive lesson geometry segment label is invalid"),
      set(2, kG + "/segments/0/label", nullptr, "interactive lesson geometry segment label is invalid"),
      set(2, kG + "/circles", std::vector<Json>(7, {{"center", "A"}, {"radius", 1}, {"label", ""}}), "interactive lesson geometry circles are invalid"),
      remove(2, kG + "/circles/0/label", "interactive lesson geometry circle is invalid"),
      set(2, kG + "/circles/0/center", "Z", "interactive lesson geometry circle reference is invalid"),
      set(2, kG + "/circles/0/radius", 0, "interactive lesson circle radius is invalid"),
      set(2, kG + "/circles/0/radius", -1, "interactive lesson circle radius is invalid"),
      set(2, kG + "/circles/0/radius", 1000, nullptr),
      set(2, kG + "/circles/0/label", 1, "interactive lesson geometry circle label is invalid"),
      set(2, kG + "/polygons", std::vector<Json>(7, {{"pointIds", {"A", "B", "C"}}, {"label", ""}}), "interactive lesson geometry polygons are invalid"),
      set(2, kG + "/polygons/0/extra", 1, "interactive lesson geometry polygon is invalid"),
      set(2, kG + "/polygons/0/pointIds", {"A", "B"}, "interactive lesson polygon points are invalid"),
      set(2, kG + "/polygons/0/pointIds", {"A", "B", 3}, "interactive lesson polygon reference is invalid"),
      set(2, kG + "/polygons/0/label", chars(61), "interactive lesson polygon label is invalid"),
      set(2, kF + "/extra", 1, "interactive lesson flow is invalid"),
      set(2, kF + "/direction", "RL", "interactive lesson flow direction is invalid"),
      set(2, kF + "/direction", "lr", "interactive lesson flow direction is invalid"),
      set(2, kF + "/direction", "LR ", "interactive lesson direction is invalid"),
      set(2, kF + "/nodes", {{{"id", "s"}, {"label", "x"}, {"kind", "start"}}}, "interactive lesson flow nodes are invalid"),
      set(2, kF + "/nodes/0/extra", 1, "interactive lesson flow node is invalid"),
      set(2, kF + "/nodes/1/id", "s", "interactive lesson flow node id is invalid"),
      set(2, kF + "/nodes/1/label", chars(101), "interactive lesson label is invalid"),
      set(2, kF + "/nodes/1/kind", chars(13), "interactive lesson kind is invalid"),
      set(2, kF + "/nodes/1/kind", "end", "interactive lesson flow node kind is invalid"),
      set(2, kF + "/edges", Json::array(), "interactive lesson flow edges are invalid"),
      set(2, kF + "/edges", std::vector<Json>(21, {{"from", "s"}, {"to", "e"}, {"label", ""}}), "interactive lesson flow edges are invalid"),
      set(2, kF + "/edges/0/extra", 1, "interactive lesson flow edge is invalid"),
      set(2, kF + "/edges/0/to", "x", "interactive lesson flow edge reference is invalid"),
      set(2, kF + "/edges/0/label", chars(61), "interactive lesson flow edge label is invalid"),
      set(2, "/scenes/5/visual/extra", 1, "interactive lesson knowledge map is invalid"),
      set(2, "/scenes/5/visual/root", chain(4), nullptr),
      set(2, "/scenes/5/visual/root", chain(5), "interactive lesson knowledge map is too deep"),
      set(2, "/scenes/5/visual/root/children", nullptr, "interactive lesson knowledge map children are invalid"),
      set(2, "/scenes/5/visual/root/children", std::vector<Json>(9, {{"label", "x"}}), "interactive lesson knowledge map children are invalid"),
      set(2, "/scenes/5/visual/root/children", {{{"children", Json::array()}}}, "interactive lesson knowledge map node is invalid"),
      set(2, "/scenes/5/visual/root/label", " ", "interactive lesson label is invalid"),
  };
  // Each row is unpacked and repacked as a Case whose pointer aims at the tuple's string. The
  // failure message prints the version, the pointer and the dumped value, so a failing row is
  // identifiable.
  for (const auto& [version, op, pointer, value, expected] : cases) {
    const Case c{version, op, pointer.c_str(), value, expected};
    EXPECT_EQ(check(applied(c)), expected ? expected : "ok") << "v" << version << " " << pointer << " = " << value.dump();
  }
}

// The size rule is checked while the tree is walked depth first, not after: the walk stops once
// the count passes the limit, so later faults go unreported.
TEST(LessonCheck, KnowledgeMapCountsNodesDepthFirst) {
  Json grandchild = {{"label", "g"}};
  // Four leaves per child; eight children give 1 + 8 + 32 nodes.
  Json child = {{"label", "c"}, {"children", std::vector<Json>(4, grandchild)}};
  Json root = {{"label", "r"}, {"children", std::vector<Json>(8, child)}};  // 41 nodes
  Json lesson = version2();
  lesson["scenes"][5]["visual"]["root"] = root;
  EXPECT_EQ(check(lesson), "interactive lesson knowledge map is too large");
  // The 41st node is the last grandchild: a fault there is never reached,
  // while one node fewer lets the same fault show.
  lesson["scenes"][5]["visual"]["root"]["children"][7]["children"][3] = {{"label", " "}};
  EXPECT_EQ(check(lesson), "interactive lesson knowledge map is too large");
  // Removing one grandchild under child 6 leaves 40 nodes. That count passes the size rule, so the
  // walk now reaches the blank label at child 7's last grandchild. This also shows that 40 is the
  // largest accepted tree.
  lesson["scenes"][5]["visual"]["root"]["children"][6]["children"].erase(0);
  EXPECT_EQ(check(lesson), "interactive lesson label is invalid");
}

// The checks run in a fixed sequence: closingPrompt before steps, steps before checkpoints,
// introduction before visualMode, and, in version 2, scenes in index order before checkpoints.
TEST(LessonCheck, TheFirstBrokenRuleWins) {
  Json v1 = version1();
  v1["closingPrompt"] = " ";
  v1["steps"][0] = 1;
  // The step fault sits earlier in the document, yet closingPrompt is reported; order comes from
  // the validator's sequence, not from member positions.
  EXPECT_EQ(check(v1), "interactive lesson closingPrompt is invalid");
  v1["closingPrompt"] = "c";
  v1["checkpoints"][0] = 1;
  // With closingPrompt repaired, the broken step is reported ahead of the broken checkpoint.
  EXPECT_EQ(check(v1), "interactive lesson step is invalid");
  Json blank = version1();
  blank["introduction"] = "";
  blank["visualMode"] = "";
  // Both fields are empty; introduction is checked first.
  EXPECT_EQ(check(blank), "interactive lesson introduction is invalid");

  Json v2 = version2();
  v2["scenes"][1]["visual"]["latex"] = "";
  v2["scenes"][4]["visual"]["direction"] = "RL";
  v2["checkpoints"] = Json::array();
  // Three faults at once: scene 1's empty latex, scene 4's direction and an empty checkpoints
  // array. The earliest scene wins.
  EXPECT_EQ(check(v2), "interactive lesson latex is invalid");
  v2["scenes"][1] = version2()["scenes"][1];
  // Scene 1 is restored from a fresh copy; scene 4's fault still comes before the checkpoint
  // fault.
  EXPECT_EQ(check(v2), "interactive lesson flow direction is invalid");
  // The text rule of a reference comes before its lookup, and points are all
  // known before the first segment.
  Json late = version2();
  late["scenes"][3]["visual"]["segments"][0] = {{"from", chars(65)}, {"to", "nowhere"}, {"label", ""}};
  // The 65-character id fails its length rule, so "nowhere" is never looked up among the points.
  EXPECT_EQ(check(late), "interactive lesson from is invalid");
}

TEST(LessonPage, EmbedsTheLessonEscapedAndSorted) {
  Json lesson = version1();
  // Mixes markup, an ampersand, the two line and paragraph separators, curly quotes, a backslash
  // and a double quote, each needing its own treatment in the embedded text.
  lesson["title"] = "</script><b>&\u2028\u2029 “引号” \\ \"";
  const auto page = exports::render_interactive_lesson(lesson);
  ASSERT_TRUE(page) << page.error();
  const std::string data = exports::lesson_data_text(lesson);
  // No raw angle bracket or ampersand survives, so the data cannot close the surrounding script
  // element.
  EXPECT_EQ(data.find_first_of("<>&"), std::string::npos);
  EXPECT_NE(data.find(R"("title":"\u003c/script\u003e\u003cb\u003e\u0026\u2028\u2029 “引号” \\ \"")"),
            std::string::npos)
      << data;
  // Members in byte order, whatever the request's order.
  EXPECT_TRUE(data.starts_with(R"({"checkpoints":[{"correctIndex":0,"explanation":)")) << data;
  // Keys are sorted: the request lists introduction before closingPrompt, yet the text reverses
  // them.
  EXPECT_LT(data.find("\"closingPrompt\""), data.find("\"introduction\""));
  // The data stands where the placeholder stood, and parses back to the lesson.
  const std::string open = R"(<script type="application/json" id="lesson-data">)";
  // The data is cut out between the opening tag and the next "</script>". This works only because
  // the data holds no raw "<".
  const auto at = page->find(open);
  ASSERT_NE(at, std::string::npos);
  const auto end = page->find("</script>", at + open.size());
  const auto parsed = Json::parse(page->substr(at + open.size(), end - at - open.size()));
  // Parsing undoes every escape, so the embedded text reads back equal to the request.
  EXPECT_EQ(parsed, lesson);
  EXPECT_EQ(page->find(exports::kLessonDataPlaceholder), std::string::npos);
  // Texts as received: blanks kept.
  Json blanks = version1();
  blanks["title"] = "  两端空白  ";
  // The title keeps its outer spaces in the page data, although blank-only titles fail validation.
  EXPECT_NE(exports::lesson_data_text(blanks).find("\"  两端空白  \""), std::string::npos);
}

TEST(LessonPage, TemplateSeamsAndTheSizeBound) {
  // A template without the placeholder is refused.
  EXPECT_EQ(exports::render_interactive_lesson(version1(), "<html></html>").error(),
            "interactive lesson runtime template is invalid");
  // Even with a bad template, an invalid lesson reports the contract error, so the lesson is
  // checked before the template.
  EXPECT_EQ(exports::render_interactive_lesson(Json::array(), "<html></html>").error(),
            "interactive lesson contract is invalid");
  // Every occurrence is replaced, and nothing else in the template changes: the output is exactly
  // the data twice around "|".
  const auto twice = exports::render_interactive_lesson(version2(), "__QUORVELLIN_LESSON_DATA__|__QUORVELLIN_LESSON_DATA__");
  ASSERT_TRUE(twice);
  const std::string data = exports::lesson_data_text(version2());
  EXPECT_EQ(*twice, data + "|" + data);

  // Padding is sized so the finished page is exactly kMaxLessonPageBytes. The bound is inclusive,
  // and one more byte fails `check_lesson_page_size`.
  const std::string padding(exports::kMaxLessonPageBytes - data.size(), 'x');
  const auto exact = exports::render_interactive_lesson(version2(), padding + "__QUORVELLIN_LESSON_DATA__");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), exports::kMaxLessonPageBytes);
  EXPECT_TRUE(exports::check_lesson_page_size(*exact));
  EXPECT_EQ(exports::check_lesson_page_size(*exact + "x").error(), "interactive lesson document is too large");
}

TEST(LessonPage, TheTemplateIsSelfContained) {
  const std::string_view page = exports::interactive_lesson_template();
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"zh-CN\">"));
  EXPECT_NE(page.find(R"(<meta name="quorvellin-artifact" content="interactive-lesson-v1 visual-lesson-v2">)"),
            std::string_view::npos);
  // The Content-Security-Policy allows only inline style and script and data: images, and blocks
  // every fetch, frame, worker, form target and base URL.
  EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                      "img-src data:; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; "
                      "worker-src 'none'; form-action 'none'; base-uri 'none'\""),
            std::string_view::npos);
  EXPECT_NE(page.find("\"选择一个答案，澄栎会立即解释。 \""), std::string_view::npos);
  // Searching again past the first hit finds nothing, so the template holds exactly one
  // placeholder.
  const auto first = page.find(exports::kLessonDataPlaceholder);
  EXPECT_NE(first, std::string_view::npos);
  EXPECT_EQ(page.find(exports::kLessonDataPlaceholder, first + 1), std::string_view::npos);
  // The template contains none of these APIs that turn strings into markup or code, nor any
  // attribute or CSS rule that loads an outside resource.
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval(", "new Function",
                           "src=", "href=", "@import", "url(", "fetch(", "XMLHttpRequest", "@font-face"}) {
    EXPECT_EQ(page.find(sink), std::string_view::npos) << sink;
  }
}

}  // namespace
