/*
 * Tests the functions that turn sizing data and cross fields into named items for a recorder. A
 * recorder defined here reduces each item to a few facts that can be compared, and its yes or no
 * to wanting items decides whether anything is built at all. The tests cover the keys, colours and
 * counts, the items left out when there is nothing to show, and a mesh from which no crosses can
 * be made.
 */
#include "src/recorder/emitters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/mesh/topology.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Keeps what each item showed: its key, kind, colour and the count of its lines or points.
class KeepingRecorder final : public Recorder {
 public:
  explicit KeepingRecorder(bool wanted) : wanted_(wanted) {}
  bool wants() const override { return wanted_; }
  void record(std::string_view key, const RecordItem& item) override {
    // The tag is the index of the item's alternative in the variant: 0 for a surface, 2 for
    // polylines, 3 for points. Reordering the alternatives would change the expected tags below.
    Kept kept{std::string(key), item.index(), {}, 0};
    if (const auto* lines = std::get_if<PolylinesItem>(&item)) {
      kept.colour = lines->colour;
      kept.count = lines->lines.size();
      // Each non-empty polylines item overwrites this, so it holds the first line of the latest
      // one. The cross field gives a single such item, its crosses.
      if (!lines->lines.empty()) first_line = lines->lines.front();
    } else if (const auto* points = std::get_if<PointsItem>(&item)) {
      kept.colour = points->colour;
      kept.count = points->points.size();
    } else if (const auto* surface = std::get_if<SurfaceItem>(&item)) {
      // A surface without values counts as 0, which tells a plain surface from one carrying a
      // value per vertex.
      kept.count = surface->values ? surface->values->size() : 0;
    }
    items.push_back(kept);
  }
  Result<void> note(std::string_view) override { return {}; }

  struct Kept {
    std::string key;
    std::size_t tag = 0;
    Colour colour;
    std::size_t count = 0;
  };
  std::vector<Kept> items;
  Polyline first_line;

 private:
  bool wanted_;
};

TEST(EmittersTest, SizingShowsTheSizesAndHardEdges) {
  WorkSurface surface = build_work_surface(testing::grid(2), {{0, 1}, {1, 2}}, std::nullopt);
  surface.weights[4] = 0.5;
  KeepingRecorder recorder(true);
  record_sizing(recorder, surface);
  ASSERT_EQ(recorder.items.size(), 2u);
  EXPECT_EQ(recorder.items[0].key, "sizing/edge-length");
  EXPECT_EQ(recorder.items[0].tag, 0u);
  EXPECT_EQ(recorder.items[0].count, surface.mesh.vertex_count());
  EXPECT_EQ(recorder.items[1].key, "sizing/hard-edges");
  EXPECT_EQ(recorder.items[1].colour, (Colour{255, 140, 40}));
  EXPECT_EQ(recorder.items[1].count, 2u);
  // Without hard edges the item is left out altogether, not recorded with zero lines.
  surface.hard_edges.clear();
  KeepingRecorder without(true);
  record_sizing(without, surface);
  ASSERT_EQ(without.items.size(), 1u);
}

TEST(EmittersTest, CrossFieldShowsCrossesAndSingularitiesWithTheirColours) {
  const TriMesh mesh = testing::tetrahedron();
  const FaceFrames frames = WorkMesh::build(mesh).value().frames;
  CrossField field = CrossField::from_angles(mesh, frames, {0.0, 0.1, 0.2, 0.3});
  // One index per vertex: 1 goes to valence-3, -1 to valence-5, any other non-zero value such as 2
  // to valence-other, and 0 is regular and not shown.
  field.indices = {1, -1, 2, 0};
  KeepingRecorder recorder(true);
  record_cross_field(recorder, "cross-field", mesh, field);
  // The order counts too, as items are compared by position. The 8 lines are two segments for each
  // of the tetrahedron's four faces.
  const struct {
    const char* key;
    std::size_t tag;
    Colour colour;
    std::size_t count;
  } expected[] = {
      {"cross-field/surface", 0, {}, 0},
      {"cross-field/crosses", 2, {210, 210, 210}, 8},
      {"cross-field/valence-3", 3, {60, 160, 255}, 1},
      {"cross-field/valence-5", 3, {255, 80, 60}, 1},
      {"cross-field/valence-other", 3, {255, 0, 255}, 1},
  };
  ASSERT_EQ(recorder.items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(recorder.items[i].key, expected[i].key);
    EXPECT_EQ(recorder.items[i].tag, expected[i].tag);
    EXPECT_EQ(recorder.items[i].colour, expected[i].colour) << expected[i].key;
    EXPECT_EQ(recorder.items[i].count, expected[i].count) << expected[i].key;
  }
  // Face 0's first segment runs along its frame's x axis (angle 0) through the centroid, a
  // tenth of the perimeter each way.
  const auto [a, b, c] = mesh.triangle_corners(0);
  const Vector3 centre = (a + b + c) * (1.0 / 3.0);
  const double half = 0.1 * (distance(a, b) + distance(b, c) + distance(c, a));
  ASSERT_EQ(recorder.first_line.size(), 2u);
  // The difference is measured by its length, so one tolerance covers all three coordinates.
  EXPECT_NEAR(norm(recorder.first_line[0] - (centre - frames.x_axes[0] * half)), 0.0, 1e-12);
  EXPECT_NEAR(norm(recorder.first_line[1] - (centre + frames.x_axes[0] * half)), 0.0, 1e-12);

  // No singular vertex: the surface and the crosses only.
  field.indices = {0, 0, 0, 0};
  KeepingRecorder regular(true);
  record_cross_field(regular, "singularities", mesh, field);
  ASSERT_EQ(regular.items.size(), 2u);
  EXPECT_EQ(regular.items[1].key, "singularities/crosses");
}

TEST(EmittersTest, CrossesAreLeftOutWhenTheMeshMakesNoWorkMesh) {
  // Two triangles running the same directed edge.
  const TriMesh twisted{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}};
  // The field fits the mesh in size, with two angles for two faces and four indices for four
  // vertices. What fails is the work mesh that the crosses need for their frames; the surface and
  // the singular vertex do without it.
  const CrossField field{{0.0, 0.0}, std::vector<std::int32_t>(6, 0), {1, 0, 0, 0}};
  KeepingRecorder recorder(true);
  record_cross_field(recorder, "cross-field", twisted, field);
  ASSERT_EQ(recorder.items.size(), 2u);
  EXPECT_EQ(recorder.items[0].key, "cross-field/surface");
  EXPECT_EQ(recorder.items[1].key, "cross-field/valence-3");
}

TEST(EmittersTest, NothingIsBuiltForARecorderThatWantsNothing) {
  // A field that does not fit its mesh breaks an invariant as soon as anything is built from it.
  const TriMesh mesh = testing::tetrahedron();
  // A single angle for four faces, and no indices for the vertices.
  const CrossField misfit{{0.0}, {}, {}};
  WorkSurface surface = build_work_surface(mesh, {{0, 1}}, std::nullopt);
  // Leaves the sizes without weights, so building the sizing item from this surface would not go
  // unnoticed.
  surface.weights.clear();
  KeepingRecorder silent(false);
  EXPECT_NO_THROW(record_cross_field(silent, "cross-field", mesh, misfit));
  EXPECT_NO_THROW(record_sizing(silent, surface));
  EXPECT_TRUE(silent.items.empty());
  // The counter-check: the same misfit throws once the recorder wants items, so the silence above
  // comes from skipping the work and not from a field that happens to pass.
  KeepingRecorder wanting(true);
  EXPECT_THROW(record_cross_field(wanting, "cross-field", mesh, misfit), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
