// The version-2 scenes of a lesson and their six kinds of visual. Every visual
// first passes its exact-member check, so a member its kind requires is never
// found missing afterwards.
#include <cmath>
#include <string>
#include <unordered_set>

#include "core/unicode.hpp"
#include "exports/lesson_rules.hpp"

namespace quorvellin::exports::lesson {
namespace {

using IdSet = std::unordered_set<std::string>;

// A word of `words`, compared exactly, after the member passed its text rule.
bool is_one_of(const json::Value& value, std::initializer_list<std::string_view> words) {
  // Precondition: `value` is a string, because get_ref would not accept another type. Every caller
  // runs text_field on the member first.
  for (const auto word : words) {
    if (value.get_ref<const std::string&>() == word) return true;
  }
  return false;
}

bool is_lesson_identifier(std::string_view text) {
  // The check is byte by byte on ASCII letters, digits, hyphen and underscore, so any non-ASCII
  // byte fails. An empty text would pass, but callers reject blank ids through text_field first.
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_plot_expression(std::string_view text) {
  static constexpr std::string_view kSigns = "_+-*/^().,";
  for (const char c : text) {
    // Vertical tab is the only ASCII space character left out. For example, "x^2 + 3*x" passes,
    // while "x=1" fails on '='.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\t' ||
                    c == '\n' || c == '\f' || c == '\r' || c == ' ' || kSigns.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_short_label(const json::Value& value) {
  // Unlike text_field, this accepts an empty or blank label and caps it at 60 scalars.
  return value.is_string() && unicode::scalar_count(value.get_ref<const std::string&>()) <= 60;
}

// Number rules: "<label> is invalid" for a non-number, "… is outside its
// range" past ±1000 (no JSON number is infinite, but the rule says finite).
Result<double> coordinate(const json::Value& value, std::string_view label) {
  if (!value.is_number()) return broken(std::string(label) + " is invalid");
  const double number = value.get<double>();
  // The bound is inclusive, so exactly 1000 or -1000 passes and 1000.5 fails.
  if (!std::isfinite(number) || std::fabs(number) > 1000) return broken(std::string(label) + " is outside its range");
  return number;
}

Status axis_range(const json::Value& value, std::string_view name) {
  const auto invalid = [&] { return broken(std::string(name) + " is invalid"); };
  if (!value.is_array() || value.size() != 2) return invalid();
  const auto low = coordinate(value[0], name);
  // A coordinate failure passes on with its own text, such as "xRange is outside its range",
  // rather than "xRange is invalid".
  if (!low) return fail(low.error());
  const auto high = coordinate(value[1], name);
  if (!high) return fail(high.error());
  // The negated comparison also rejects equal ends: [3, 3] is invalid and [-2, 5] passes.
  if (!(*low < *high)) return invalid();
  return {};
}

// A text of at most 64 (its own text) that names a member of `ids`.
Result<bool> reference(const json::Value& object, std::string_view name, const IdSet& ids) {
  QV_CHECK(text_field(object, name, 64));
  // An unknown id answers false rather than an error, so each caller can report its own "reference
  // is invalid" text. A blank or overlong id still fails here as a text.
  return ids.contains(object[std::string(name)].get_ref<const std::string&>());
}

Status cards(const json::Value& visual) {
  if (!has_exact_members(visual, {"type", "layout", "labels"})) return broken("cards visual is invalid");
  QV_CHECK(text_field(visual, "layout", 20));
  if (!is_one_of(visual["layout"], {"sequence", "comparison", "concept-map", "number-line"})) {
    return broken("cards layout is invalid");
  }
  const auto& labels = visual["labels"];
  if (!in_range(labels, 2, 8) || !is_text_list(labels, 100)) return broken("cards labels are invalid");
  return {};
}

Status formula(const json::Value& visual) {
  if (!has_exact_members(visual, {"type", "latex", "caption", "terms"})) return broken("formula visual is invalid");
  QV_CHECK(text_field(visual, "latex", 600));
  QV_CHECK(text_field(visual, "caption", 400));
  const auto& terms = visual["terms"];
  // Zero terms is allowed, unlike the other lists of this visual kind.
  if (!in_range(terms, 0, 8)) return broken("formula terms are invalid");
  for (const auto& term : terms) {
    if (!has_exact_members(term, {"symbol", "meaning"})) return broken("formula term is invalid");
    QV_CHECK(text_field(term, "symbol", 80));
    QV_CHECK(text_field(term, "meaning", 180));
  }
  return {};
}

Status function_plot(const json::Value& visual) {
  if (!has_exact_members(visual, {"type", "xRange", "yRange", "functions", "points"})) {
    return broken("function plot is invalid");
  }
  QV_CHECK(axis_range(visual["xRange"], "xRange"));
  QV_CHECK(axis_range(visual["yRange"], "yRange"));
  const auto& functions = visual["functions"];
  if (!in_range(functions, 1, 4)) return broken("functions are invalid");
  for (const auto& function : functions) {
    if (!has_exact_members(function, {"expression", "label", "paletteIndex"})) return broken("function is invalid");
    QV_CHECK(text_field(function, "expression", 160));
    // text_field has already confirmed a string, so get_ref is safe here.
    if (!is_plot_expression(function["expression"].get_ref<const std::string&>())) {
      return broken("function expression is invalid");
    }
    QV_CHECK(text_field(function, "label", 80));
    const auto& palette = function["paletteIndex"];
    // Palette indexes run from 0 to 5. The unsigned read is valid only after the non-negative
    // test, which || evaluates first.
    if (!is_non_negative_integer(palette) || palette.get<std::uint64_t>() >= 6) {
      return broken("function palette is invalid");
    }
  }
  const auto& points = visual["points"];
  if (!in_range(points, 0, 12)) return broken("function points are invalid");
  for (const auto& point : points) {
    if (!has_exact_members(point, {"x", "y", "label"})) return broken("function point is invalid");
    QV_CHECK(coordinate(point["x"], "point x"));
    QV_CHECK(coordinate(point["y"], "point y"));
    // Plot point labels must not be blank, unlike the geometry segment, circle and polygon labels
    // checked with is_short_label.
    QV_CHECK(text_field(point, "label", 60));
  }
  return {};
}

Status geometry(const json::Value& visual) {
  if (!has_exact_members(visual, {"type", "xRange", "yRange", "points", "segments", "circles", "polygons"})) {
    return broken("geometry is invalid");
  }
  QV_CHECK(axis_range(visual["xRange"], "xRange"));
  QV_CHECK(axis_range(visual["yRange"], "yRange"));
  // Filled only while the points are checked. Segments, circles and polygons come later, so they
  // can refer only to points of this same visual.
  IdSet ids;
  const auto& points = visual["points"];
  if (!in_range(points, 2, 16)) return broken("geometry points are invalid");
  for (const auto& point : points) {
    if (!has_exact_members(point, {"id", "x", "y", "label", "movable"})) return broken("geometry point is invalid");
    QV_CHECK(text_field(point, "id", 64));
    const auto& id = point["id"].get_ref<const std::string&>();
    // insert reports false on a repeated id, so two points sharing "A" fail here.
    if (!is_lesson_identifier(id) || !ids.insert(id).second) return broken("geometry point id is invalid");
    QV_CHECK(coordinate(point["x"], "point x"));
    QV_CHECK(coordinate(point["y"], "point y"));
    QV_CHECK(text_field(point, "label", 40));
    // Must be a JSON boolean; 0 or "true" fail.
    if (!point["movable"].is_boolean()) return broken("point movable is invalid");
  }
  const auto& segments = visual["segments"];
  if (!in_range(segments, 0, 20)) return broken("geometry segments are invalid");
  for (const auto& segment : segments) {
    if (!has_exact_members(segment, {"from", "to", "label"})) return broken("geometry segment is invalid");
    const bool from = QV_TRY(reference(segment, "from", ids));
    const bool to = QV_TRY(reference(segment, "to", ids));
    if (!from || !to) return broken("geometry segment reference is invalid");
    if (!is_short_label(segment["label"])) return broken("geometry segment label is invalid");
  }
  const auto& circles = visual["circles"];
  if (!in_range(circles, 0, 6)) return broken("geometry circles are invalid");
  for (const auto& circle : circles) {
    if (!has_exact_members(circle, {"center", "radius", "label"})) return broken("geometry circle is invalid");
    if (!QV_TRY(reference(circle, "center", ids))) return broken("geometry circle reference is invalid");
    const auto& radius = circle["radius"];
    // !(r > 0) also rejects NaN, and is_number comes first so no non-number is read as a double.
    // Radius 0 fails and 1000 passes.
    if (!radius.is_number() || !(radius.get<double>() > 0) || !std::isfinite(radius.get<double>()) ||
        radius.get<double>() > 1000) {
      return broken("circle radius is invalid");
    }
    if (!is_short_label(circle["label"])) return broken("geometry circle label is invalid");
  }
  const auto& polygons = visual["polygons"];
  if (!in_range(polygons, 0, 6)) return broken("geometry polygons are invalid");
  for (const auto& polygon : polygons) {
    if (!has_exact_members(polygon, {"pointIds", "label"})) return broken("geometry polygon is invalid");
    const auto& point_ids = polygon["pointIds"];
    if (!in_range(point_ids, 3, 10)) return broken("polygon points are invalid");
    for (const auto& id : point_ids) {
      // Polygon ids are not run through text_field; each only has to be a string naming a known
      // point.
      if (!id.is_string() || !ids.contains(id.get_ref<const std::string&>())) {
        return broken("polygon reference is invalid");
      }
    }
    if (!is_short_label(polygon["label"])) return broken("polygon label is invalid");
  }
  return {};
}

Status flow(const json::Value& visual) {
  if (!has_exact_members(visual, {"type", "direction", "nodes", "edges"})) return broken("flow is invalid");
  // A bound of 2 fits both allowed words. Any longer text fails as a text before the word test.
  QV_CHECK(text_field(visual, "direction", 2));
  if (!is_one_of(visual["direction"], {"LR", "TD"})) return broken("flow direction is invalid");
  IdSet ids;
  const auto& nodes = visual["nodes"];
  if (!in_range(nodes, 2, 14)) return broken("flow nodes are invalid");
  for (const auto& node : nodes) {
    if (!has_exact_members(node, {"id", "label", "kind"})) return broken("flow node is invalid");
    QV_CHECK(text_field(node, "id", 64));
    const auto& id = node["id"].get_ref<const std::string&>();
    // Flow node ids follow the same character and uniqueness rule as geometry point ids.
    if (!is_lesson_identifier(id) || !ids.insert(id).second) return broken("flow node id is invalid");
    QV_CHECK(text_field(node, "label", 100));
    QV_CHECK(text_field(node, "kind", 12));
    if (!is_one_of(node["kind"], {"start", "process", "decision", "result"})) {
      return broken("flow node kind is invalid");
    }
  }
  const auto& edges = visual["edges"];
  // At least one edge is required, while geometry allows zero segments.
  if (!in_range(edges, 1, 20)) return broken("flow edges are invalid");
  for (const auto& edge : edges) {
    if (!has_exact_members(edge, {"from", "to", "label"})) return broken("flow edge is invalid");
    const bool from = QV_TRY(reference(edge, "from", ids));
    const bool to = QV_TRY(reference(edge, "to", ids));
    if (!from || !to) return broken("flow edge reference is invalid");
    if (!is_short_label(edge["label"])) return broken("flow edge label is invalid");
  }
  return {};
}

// Depth first, a node before its children; the depth rule comes first, so the
// recursion never goes below depth 5 however deep the document nests.
Status knowledge_map_node(const json::Value& node, int depth, int& counter) {
  // The root is at depth 1, so nodes can sit at depths 1 to 4. The counter is shared across all
  // branches: the 41st node visited fails, wherever it is in the tree.
  if (depth > 4) return broken("knowledge map is too deep");
  if (++counter > 40) return broken("knowledge map is too large");
  // A node is either {label} or {label, children}, and nothing else.
  if (!has_exact_members(node, {"label"}) && !has_exact_members(node, {"label", "children"})) {
    return broken("knowledge map node is invalid");
  }
  QV_CHECK(text_field(node, "label", 100));
  const auto it = node.find("children");
  if (it == node.end()) return {};
  // An empty children array is allowed, and is treated the same as a leaf.
  if (!in_range(*it, 0, 8)) return broken("knowledge map children are invalid");
  for (const auto& child : *it) QV_CHECK(knowledge_map_node(child, depth + 1, counter));
  return {};
}

Status knowledge_map(const json::Value& visual) {
  if (!has_exact_members(visual, {"type", "root"})) return broken("knowledge map is invalid");
  int counter = 0;
  // The counter starts at zero here, so each knowledge map gets its own limit of 40 nodes.
  return knowledge_map_node(visual["root"], 1, counter);
}

Status visual(const json::Value& value) {
  if (!value.is_object()) return broken("visual is invalid");
  // The type is checked as a text of at most 30 before dispatch, so a non-string type answers
  // "visual type is missing", not "invalid".
  QV_CHECK(text_field(value, "type", 30));
  const auto& type = value["type"].get_ref<const std::string&>();
  if (type == "cards") return cards(value);
  if (type == "formula") return formula(value);
  if (type == "function-plot") return function_plot(value);
  if (type == "geometry") return geometry(value);
  if (type == "flow") return flow(value);
  if (type == "knowledge-map") return knowledge_map(value);
  return broken("visual type is invalid");
}

}  // namespace

Status validate_scenes(const json::Value& scenes) {
  // in_range also rejects a value that is not an array, so a missing scenes member fails here.
  if (!in_range(scenes, 1, 8)) return broken("scenes are invalid");
  for (const auto& scene : scenes) {
    if (!has_exact_members(scene, {"title", "explanation", "visual"})) return broken("scene is invalid");
    QV_CHECK(text_field(scene, "title", 100));
    QV_CHECK(text_field(scene, "explanation", 1200));
    // Each scene is checked completely, visual included, before the next one starts, so the first
    // broken scene in order is the one reported.
    QV_CHECK(visual(scene["visual"]));
  }
  return {};
}

}  // namespace quorvellin::exports::lesson
