/*
 * Checks which items record_layout and record_quantization send to a recorder, in which order and
 * with which colours, points and labels. The tests build one small cut square, pass its layout
 * through a recorder that stores what it receives by key, and compare that with the nodes and arcs
 * of the same layout. The order is read from the list of keys, since the maps sort their entries
 * by name.
 */
#include "src/remesher/layout_items.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

// Keeps the keys in order and the points, labels, colours and line counts of the items.
class ItemRecorder final : public Recorder {
 public:
  explicit ItemRecorder(bool wanting) : wanting_(wanting) {}

  bool wants() const override { return wanting_; }
  // Keys are kept for all kinds of items, but contents just for points and polylines, so a surface
  // shows up in `keys` alone. The ranges are copied so that a test can read them after the call.
  void record(std::string_view key, const RecordItem& item) override {
    const std::string name(key);
    keys.push_back(name);
    if (const auto* item_points = std::get_if<PointsItem>(&item)) {
      points[name].assign(item_points->points.begin(), item_points->points.end());
      colours[name] = item_points->colour;
      // Without labels no entry is made, which lets a test tell an unlabelled item from one with
      // an empty list.
      if (item_points->labels)
        labels[name].assign(item_points->labels->begin(), item_points->labels->end());
    }
    if (const auto* lines = std::get_if<PolylinesItem>(&item)) {
      line_counts[name] = lines->lines.size();
      colours[name] = lines->colour;
    }
  }
  Result<void> note(std::string_view) override { return {}; }

  std::vector<std::string> keys;
  std::map<std::string, std::vector<Vector3>> points;
  std::map<std::string, std::vector<std::string>> labels;
  std::map<std::string, Colour> colours;
  std::map<std::string, std::size_t> line_counts;

 private:
  bool wanting_;
};

// The layout of a 4 × 4 square cut by a hard line at y = 2, with a free trace added, node 0
// made a singularity and node 1 a junction, so that every item has something to show.
struct CutSquare {
  WorkSurface surface;
  Layout layout;
};

// The hard line has to be in the surface before flat_layout reads it. The trace and the node kinds
// are changed afterwards in the finished layout, so the arcs stay as flat_layout made them.
CutSquare cut_square() {
  CutSquare s;
  s.surface.mesh = testing::grid(4);
  // A 4 × 4 grid has five vertices a row, so the row at y = 2 starts at vertex 10 and the edges
  // run from 10-11 to 13-14.
  for (std::uint32_t i = 0; i < 4; ++i) s.surface.hard_edges.push_back({10 + i, 11 + i});
  s.layout = flat_layout(s.surface);
  TMeshTrace free;
  free.points = {{1, 0, 0}, {1, 2, 0}};
  s.layout.tmesh.traces.push_back(free);
  s.layout.tmesh.nodes[0].kind = NodeKind::Singularity;
  s.layout.tmesh.nodes[1].kind = NodeKind::Junction;
  return s;
}

std::size_t count_kind(const TMesh& tmesh, NodeKind kind) {
  std::size_t n = 0;
  for (const TMeshNode& node : tmesh.nodes) n += node.kind == kind;
  return n;
}

TEST(LayoutItems, NothingWithoutAWish) {
  const CutSquare s = cut_square();
  ItemRecorder recorder(false);
  QuantizationResult result;
  // Matches the arc count, so the lengths would be recorded if the recorder wanted items; the
  // empty key list then rests on wants() alone.
  result.lengths.assign(s.layout.tmesh.arcs.size(), 2);
  record_layout(recorder, s.surface.mesh, s.layout);
  record_quantization(recorder, s.surface.mesh, s.layout, result);
  EXPECT_TRUE(recorder.keys.empty());
}

TEST(LayoutItems, LayoutCutsAndNodesInOrder) {
  const CutSquare s = cut_square();
  const TMesh& tmesh = s.layout.tmesh;
  // The key list below includes the corners, and an item without nodes is left out, so the layout
  // must have at least one.
  ASSERT_GT(count_kind(tmesh, NodeKind::Corner), 0u);
  ItemRecorder recorder(true);
  record_layout(recorder, s.surface.mesh, s.layout);
  EXPECT_EQ(recorder.keys,
            (std::vector<std::string>{"layout/surface", "layout/cuts", "layout/borders",
                                      "layout/hard-edges", "layout/singularities", "layout/corners",
                                      "layout/junctions"}));
  // The one line is the free trace added in cut_square(); the hard line is drawn under its own
  // key.
  EXPECT_EQ(recorder.line_counts["layout/cuts"], 1u);
  EXPECT_EQ(recorder.colours["layout/hard-edges"], (Colour{255, 140, 40}));
  const struct {
    const char* key;
    NodeKind kind;
    Colour colour;
  } kinds[] = {{"layout/singularities", NodeKind::Singularity, {255, 80, 60}},
               {"layout/corners", NodeKind::Corner, {120, 230, 120}},
               {"layout/junctions", NodeKind::Junction, {245, 245, 245}}};
  for (const auto& k : kinds) {
    EXPECT_EQ(recorder.points[k.key].size(), count_kind(tmesh, k.kind)) << k.key;
    EXPECT_EQ(recorder.colours[k.key], k.colour) << k.key;
    EXPECT_FALSE(recorder.labels.contains(k.key)) << k.key;
  }
  EXPECT_EQ(recorder.points["layout/singularities"].front(), tmesh.nodes[0].at);

  // A layout with neither free traces nor singularities leaves those items out.
  CutSquare plain = cut_square();
  // The free trace was pushed last, so this removes exactly that one.
  plain.layout.tmesh.traces.pop_back();
  plain.layout.tmesh.nodes[0].kind = NodeKind::Corner;
  plain.layout.tmesh.nodes[1].kind = NodeKind::Corner;
  // Both changed nodes are corners now, but flat_layout may have made junctions elsewhere, so the
  // expected keys follow the actual count.
  const bool junctions = count_kind(plain.layout.tmesh, NodeKind::Junction) > 0;
  ItemRecorder fewer(true);
  record_layout(fewer, plain.surface.mesh, plain.layout);
  std::vector<std::string> expected{"layout/surface", "layout/borders", "layout/hard-edges",
                                    "layout/corners"};
  if (junctions) expected.push_back("layout/junctions");
  EXPECT_EQ(fewer.keys, expected);
}

TEST(LayoutItems, QuantizationLabelsEveryArcWithItsLength) {
  const CutSquare s = cut_square();
  const TMesh& tmesh = s.layout.tmesh;
  QuantizationResult result;
  // Gives 1, 11, 21 and so on: no two arcs share a length, so a label on the wrong arc would show.
  for (std::uint32_t a = 0; a < tmesh.arcs.size(); ++a) result.lengths.push_back(10 * a + 1);
  ItemRecorder recorder(true);
  record_quantization(recorder, s.surface.mesh, s.layout, result);
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{
                               "quantization/surface", "quantization/cuts", "quantization/borders",
                               "quantization/hard-edges", "quantization/lengths"}));
  // operator[] makes an empty list if the key is missing, so the size checks below fail cleanly
  // instead of reading past the end.
  const auto& points = recorder.points["quantization/lengths"];
  const auto& labels = recorder.labels["quantization/lengths"];
  ASSERT_EQ(points.size(), tmesh.arcs.size());
  ASSERT_EQ(labels.size(), tmesh.arcs.size());
  EXPECT_EQ(recorder.colours["quantization/lengths"], (Colour{255, 225, 80}));
  for (std::uint32_t a = 0; a < tmesh.arcs.size(); ++a) {
    const TMeshArc& arc = tmesh.arcs[a];
    // The label sits halfway between the arc's end nodes: ends at (0, 0, 0) and (2, 0, 0) would
    // put it at (1, 0, 0).
    EXPECT_EQ(points[a], (tmesh.nodes[arc.nodes[0]].at + tmesh.nodes[arc.nodes[1]].at) * 0.5);
    EXPECT_EQ(labels[a], std::to_string(10 * a + 1));
  }

  // Lengths that do not match the arcs, or none, label nothing; the cut surface stays.
  for (const std::size_t count : {std::size_t{0}, tmesh.arcs.size() - 1, tmesh.arcs.size() + 1}) {
    QuantizationResult other;
    // Zero, one too few and one too many: a partial match must not label the arcs that do have a
    // length.
    other.lengths.assign(count, 3);
    ItemRecorder without(true);
    record_quantization(without, s.surface.mesh, s.layout, other);
    EXPECT_EQ(without.keys.front(), "quantization/surface") << count;
    // Asked with contains(), because operator[] would create the very entry that must be absent.
    EXPECT_FALSE(without.points.contains("quantization/lengths")) << count;
  }
}

}  // namespace
}  // namespace tessivar
