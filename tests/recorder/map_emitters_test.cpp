/*
 * Feeds small maps and cut paths to the functions that describe them and checks the keys, line
 * counts and sentences that reach the recorder. A MapRecorder takes everything in, and its answer
 * to wants() decides whether record_map sends anything. The order of the keys is checked too, and
 * an item with nothing to show is expected to be absent, not empty. The level counting behind the
 * grid lines is also tested by itself on one triangle.
 */
#include "src/recorder/map_emitters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Keeps the keys in order, the texts and the number of lines of every item.
class MapRecorder final : public Recorder {
 public:
  explicit MapRecorder(bool wanting) : wanting_(wanting) {}

  bool wants() const override { return wanting_; }
  // Every key is kept, repeated ones too, while the two maps hold only the latest content for a
  // key.
  void record(std::string_view key, const RecordItem& item) override {
    keys.emplace_back(key);
    if (const auto* text = std::get_if<TextItem>(&item)) texts[std::string(key)] = text->text;
    if (const auto* lines = std::get_if<PolylinesItem>(&item))
      line_counts[std::string(key)] = lines->lines.size();
  }
  // Accepted and dropped: the notes/ entries the tests read arrive as text items through record().
  Result<void> note(std::string_view) override { return {}; }

  std::vector<std::string> keys;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::size_t> line_counts;

 private:
  bool wanting_;
};

// A unit square: triangle 0 (0, 1, 2) maps as it lies, triangle 1 (0, 2, 3) is turned over.
// The diagonal (0, 2) is a guide edge, off the grid in triangle 0; (0, 1) a border crease.
struct SquareMap {
  WorkSurface surface;
  SeamlessMap map;
};

SquareMap square_map() {
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  SquareMap s{testing::surface_with_lines(mesh, {{0, 2}, {0, 1}}, false), {}};
  s.surface.inner_hard_edges = {{0, 2}};
  // Entries 0 to 2 belong to triangle 0 and 3 to 5 to triangle 1, whose signed area is (1 * 1 - 1
  // * 2) / 2 = -0.5, hence turned over. The diagonal runs from (0, 0) to (1, 1), along neither a
  // constant u nor a constant v.
  s.map.uv = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {2, 1}};
  s.map.set_aside = {0, 1};
  s.map.folded_with_lines = {1};
  return s;
}

TEST(RecordMap, RecordsItemsAndNotesInOrder) {
  const SquareMap s = square_map();
  MapRecorder recorder(true);
  record_map(recorder, s.surface, s.map);
  EXPECT_EQ(recorder.keys,
            (std::vector<std::string>{
                "map/surface", "map/u-lines", "map/folded-or-flat", "map/folded-with-every-line",
                "map/creases-and-borders", "map/lines-kept", "notes/map", "map/off-the-grid",
                "notes/map off the grid", "notes/map turned", "notes/map folds"}));
  // In triangle 1 u goes from 0 to 2, and level 1 enters at a corner and leaves by the opposite
  // side: one segment. Triangle 0 meets levels 0 and 1 only at a corner or along a side, which
  // draws nothing. The same holds for v in both triangles, so there is no map/v-lines key.
  EXPECT_EQ(recorder.line_counts["map/u-lines"], 1u);
  EXPECT_EQ(recorder.line_counts["map/off-the-grid"], 1u);
  EXPECT_EQ(recorder.texts["notes/map"],
            "0 triangles folded at the first solve, 0 at the end after 0 stiffening rounds; 1 "
            "folded with every line on a grid line; 0 of 1 guide edges let go");
  EXPECT_EQ(recorder.texts["notes/map off the grid"],
            "1 edges that are walls of the layout are off the grid lines of the map: 1 of guide "
            "lines, 0 of creases and borders");
  EXPECT_EQ(recorder.texts["notes/map turned"],
            "1 triangles are turned over in the map as the layout counts them, 1 of them among "
            "the 1 the map had set aside");
  // The three places are vertices 1 and 2, where lines end, and vertex 0, where the directions to
  // them are 45 degrees apart and the line therefore turns by 135. Triangle 1 has vertex 3 off the
  // lines, so it does not span between lines.
  EXPECT_EQ(recorder.texts["notes/map folds"],
            "of the 1 triangles folded with every line on a grid line, 1 are within two edges of "
            "a place where lines turn by more than 30 degrees, meet or end (3 such places), 1 "
            "within two edges of a line at all; 0 span from one line to another a triangle away "
            "(three corners on lines, at most one side along one), 0 have two sides along lines");
}

TEST(RecordMap, LetGoLinesAndTheFlagWithoutLines) {
  SquareMap s = square_map();
  // The square's only guide edge is let go, so no kept line is left to record.
  s.map.lines_let_go = {{0, 2}};
  s.map.report.without_lines = 1;
  // The counters go into the sentence as they stand: it says 4 and 2 although the square has a
  // single folded triangle.
  s.map.report.folded_at_first_solve = 4;
  s.map.report.folded_at_end = 2;
  s.map.report.stiffening_rounds = 3;
  MapRecorder recorder(true);
  record_map(recorder, s.surface, s.map);
  EXPECT_EQ(recorder.texts["notes/map"],
            "4 triangles folded at the first solve, 2 at the end after 3 stiffening rounds; 1 "
            "folded with every line on a grid line; 1 of 1 guide edges let go; creases and "
            "borders off the grid lines too");
  EXPECT_EQ(recorder.line_counts["map/lines-let-go"], 1u);
  EXPECT_FALSE(recorder.line_counts.contains("map/lines-kept"));
  EXPECT_FALSE(recorder.texts.contains("notes/map off the grid"));  // the let-go edge is no wall
}

TEST(RecordMap, OnlyTheMapNoteWhenEveryCountIsZero) {
  const TriMesh mesh = testing::grid(3);
  SeamlessMap map;
  // One entry a corner, so a vertex shared by several triangles is pushed once for each. Scaling x
  // and y by the same positive factor turns no triangle over.
  for (std::uint32_t c = 0; c < 3 * mesh.triangle_count(); ++c) {
    const Vector3& p = mesh.positions[mesh.corner_vertex(c)];
    map.uv.push_back({1.5 * p.x + 0.25, 1.5 * p.y + 0.25});
  }
  map.set_aside.assign(mesh.triangle_count(), 0);
  const WorkSurface surface = testing::surface_with_lines(mesh, {}, false);
  MapRecorder recorder(true);
  record_map(recorder, surface, map);
  // The notes on walls, turned triangles and folds are left out when their counts are zero; the
  // general note is still recorded.
  EXPECT_EQ(recorder.keys,
            (std::vector<std::string>{"map/surface", "map/u-lines", "map/v-lines", "notes/map"}));
  EXPECT_EQ(recorder.texts["notes/map"],
            "0 triangles folded at the first solve, 0 at the end after 0 stiffening rounds; 0 "
            "folded with every line on a grid line; 0 of 0 guide edges let go");

  MapRecorder silent(false);
  record_map(silent, surface, map);
  EXPECT_TRUE(silent.keys.empty());
}

TEST(CollectGridLines, WholeLevelsAcrossEachTriangle) {
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  // From 0.2 to 2.7 the whole levels are 1 and 2, so two segments. A span above 50 draws nothing
  // at all, while exactly 50 still draws levels 1 to 49.
  const struct {
    const char* name;
    std::array<double, 3> u;
    std::size_t segments;
  } cases[] = {
      {"0.2 to 2.7", {0.2, 2.7, 1.5}, 2},
      {"a corner on a level", {0.5, 1.0, 1.5}, 1},
      {"more than 50", {0.0, 50.5, 3.0}, 0},
      {"exactly 50", {0.0, 50.0, 3.0}, 49},  // levels 0 and 50 touch one corner only
      {"not finite", {0.0, std::nan(""), 3.0}, 0},
  };
  for (const auto& c : cases) {
    // Only u varies, and the final argument 0 picks it.
    const std::vector<std::array<double, 2>> uv{{c.u[0], 0}, {c.u[1], 0}, {c.u[2], 0}};
    EXPECT_EQ(collect_grid_lines(mesh, uv, 0).size(), c.segments) << c.name;
  }
}

struct Path {
  std::vector<Vector3> points;
  bool on_hard_edge = false;
  bool on_border = false;
};

TEST(RecordCutSurface, SortsPathsByTheirFlags) {
  const TriMesh mesh = testing::grid(1);
  // The second path has both flags and supplies the border item, being the only one on a border.
  // The last path has one point, so the cuts hold one line, not two.
  const std::vector<Path> paths{{{{0, 0, 0}, {1, 0, 0}}, false, false},
                                {{{0, 0, 0}, {0, 1, 0}}, true, true},
                                {{{1, 0, 0}, {1, 1, 0}}, true, false},
                                {{{1, 1, 0}}, false, false}};
  MapRecorder recorder(true);
  record_cut_surface(recorder, "layout", mesh, std::span<const Path>(paths));
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{"layout/surface", "layout/cuts",
                                                     "layout/borders", "layout/hard-edges"}));
  EXPECT_EQ(recorder.line_counts["layout/cuts"], 1u);
}

}  // namespace
}  // namespace tessivar
