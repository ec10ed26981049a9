/*
 * Pairs a surface with its field mesh, puts a solved or a constant cross field on it, and computes
 * integer sums to compare such fields with. field_fixture comes first, as both field builders read
 * its result. When a step fails, the test is marked as failed and a default value is returned.
 */
#include "tests/support/fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/crossfield/field_mesh.h"
#include "src/crossfield/power.h"
#include "src/mesh/poly_mesh.h"

namespace tessivar::testing {

std::unique_ptr<FieldFixture> field_fixture(TriMesh mesh, std::vector<VertexPair> hard_edges) {
  auto fixture = std::make_unique<FieldFixture>();
  fixture->surface = build_work_surface(std::move(mesh), std::move(hard_edges), std::nullopt);
  // The surface must already sit in the fixture here, because the work mesh borrows it; moving it
  // afterwards would leave the borrow pointing at the old object.
  Result<WorkMesh> work = build_field_mesh(fixture->surface);
  // The ASSERT macros return without a value and so cannot be used in a function that returns one.
  EXPECT_TRUE(work.has_value()) << (work ? "" : work.error().message());
  if (work) fixture->work = std::move(*work);
  return fixture;
}

CrossField solved_field(const FieldFixture& fixture, double alignment) {
  Result<CrossField> field =
      PowerFieldSolver().solve(fixture.surface, CrossFieldInputs{.alignment = alignment});
  EXPECT_TRUE(field.has_value()) << (field ? "" : field.error().message());
  return field ? std::move(*field) : CrossField{};
}

CrossField constant_field(const FieldFixture& fixture, const Vector3& direction) {
  const FaceFrames& frames = fixture.work.frames;
  std::vector<double> angles(fixture.surface.mesh.triangle_count());
  for (std::size_t f = 0; f < angles.size(); ++f) {
    // Only the components along the two face axes enter, which drops the part along the normal. A
    // direction exactly perpendicular to the face gives atan2(0, 0), an angle of 0.
    angles[f] = std::atan2(dot(direction, frames.y_axes[f]), dot(direction, frames.x_axes[f]));
  }
  return CrossField::from_angles(fixture.surface.mesh, frames, std::move(angles));
}

std::int64_t index_sum(const CrossField& field) {
  std::int64_t sum = 0;
  for (const std::int8_t i : field.indices) sum += i;
  return sum;
}

std::int64_t euler_characteristic(const TriMesh& mesh) {
  std::vector<EdgeKey> edges;
  for (const Triangle& t : mesh.triangles) {
    edges.push_back(edge_key(t[0], t[1]));
    edges.push_back(edge_key(t[1], t[2]));
    edges.push_back(edge_key(t[2], t[0]));
  }
  std::sort(edges.begin(), edges.end());
  // std::unique drops only adjacent repeats, hence the sort. A tetrahedron gives 12 keys, 6 of
  // them distinct, and 4 - 6 + 4 = 2.
  const auto distinct = std::unique(edges.begin(), edges.end()) - edges.begin();
  // Vertices that no triangle uses are left out of the count, as they would raise the result.
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  for (const Triangle& t : mesh.triangles)
    for (const std::uint32_t v : t) used[v] = 1;
  const auto vertices = std::count(used.begin(), used.end(), 1);
  return static_cast<std::int64_t>(vertices) - distinct +
         static_cast<std::int64_t>(mesh.triangle_count());
}

void ListRecorder::record(std::string_view key, const RecordItem& item) {
  keys.emplace_back(key);
  if (const auto* text = std::get_if<TextItem>(&item)) texts.emplace_back(text->text);
}

Result<void> ListRecorder::note(std::string_view text) {
  // The note is kept before the refusal is tested, so a refused note still appears in `notes`.
  notes.emplace_back(text);
  if (!refuse_.empty() && text == refuse_) return std::unexpected(Error::stopped());
  return {};
}

}  // namespace tessivar::testing
