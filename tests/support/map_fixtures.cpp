/*
 * Builds triangle meshes, hand-set cross fields and work surfaces in code, and measures how well a
 * finished map closes over its seams. Corners are numbered 3 * face + k, so c / 3 is the face of
 * corner c, and field jumps, seam flags and rotations are all looked up by that number. The edges
 * listed by diamond_loop exist only in the mesh of diamond_grid, and can be given to
 * surface_with_lines along with it.
 */
#include "tests/support/map_fixtures.h"

#include <cmath>
#include <numbers>

#include "src/mesh/topology.h"
#include "src/parametrization/seamless_map.h"
#include "tests/support/fields.h"

namespace tessivar::testing {
namespace {

// Brings w to the equal number modulo 4 in the range -1 to 2. The + 4 is needed because C++ gives
// a negative remainder for a negative number: 3 becomes -1, -3 becomes 1, and both 2 and -2 become
// 2.
std::int32_t reduced_jump(std::int64_t w) {
  return static_cast<std::int32_t>((((w + 1) % 4) + 4) % 4 - 1);
}

}  // namespace

CrossField vortex_field(const TriMesh& mesh) {
  const WorkMesh work = *WorkMesh::build(mesh);
  std::vector<double> angles(mesh.triangle_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const auto p = mesh.triangle_corners(t);
    const Vector3 c = (p[0] + p[1] + p[2]) * (1.0 / 3.0) - Vector3{5.2, 5.1, 0};
    // Where atan2 jumps by one full turn the doubled angle jumps by two, so the direction d stays
    // continuous all the way round the point.
    const double a = 2.0 * std::atan2(c.y, c.x);
    const Vector3 d{std::cos(a), std::sin(a), 0};
    // The field stores angles relative to each face's own axes, so the world direction d is
    // measured against them here.
    angles[t] = std::atan2(dot(d, work.frames.y_axes[t]), dot(d, work.frames.x_axes[t]));
  }
  CrossField field = CrossField::from_angles(mesh, work.frames, angles);
  // Must follow from_angles, since it replaces the indices of the field returned there.
  field.indices.assign(mesh.vertex_count(), 0);
  return field;
}

CrossField constant_field(const TriMesh& mesh, const Vector3& direction) {
  return constant_field(*field_fixture(mesh), direction);
}

CrossField gauge_field(const TriMesh& mesh, std::uint64_t seed) {
  const Topology topology = Topology::build(mesh);
  SplitMix64 random{seed};
  std::vector<std::int64_t> gauge(mesh.triangle_count());
  for (std::int64_t& k : gauge) k = static_cast<std::int64_t>(random.next_below(4));
  CrossField field;
  field.angles.assign(mesh.triangle_count(), 0.0);
  field.jumps.assign(3 * mesh.triangle_count(), 0);
  field.indices.assign(mesh.vertex_count(), 0);
  for (std::uint32_t c = 0; c < field.jumps.size(); ++c) {
    const std::uint32_t o = topology.opposite[c];
    // Faces with gauges 0 and 3 get -1 on the first one's side and 1 on the other's; a difference
    // of 2 gives 2 on both. Border corners keep 0.
    if (o != kNoIndex) field.jumps[c] = reduced_jump(gauge[o / 3] - gauge[c / 3]);
  }
  return field;
}

WorkSurface surface_with_lines(TriMesh mesh, std::vector<VertexPair> lines, bool guides) {
  WorkSurface surface = build_work_surface(std::move(mesh), lines, std::nullopt);
  // The list is moved from only after build_work_surface has used it, and its edges keep the
  // caller's vertex numbers.
  if (guides) surface.inner_hard_edges = std::move(lines);
  return surface;
}

TriMesh diamond_grid() {
  TriMesh mesh;
  constexpr int kLow = -2, kHigh = 6, kBottom = -4, kTop = 4;
  auto at = [](int i, int j) {
    return static_cast<std::uint32_t>((j - kBottom) * (kHigh - kLow + 1) + (i - kLow));
  };
  for (int j = kBottom; j <= kTop; ++j)
    for (int i = kLow; i <= kHigh; ++i) mesh.positions.push_back({double(i), 0.25 * j, 0.0});
  for (int j = kBottom; j < kTop; ++j) {
    for (int i = kLow; i < kHigh; ++i) {
      // "/" joins the lower left to the upper right corner, "\" the upper left to the lower
      // right; the choice draws the diamond.
      const bool rising = (i >= 0 && i < 2) ? j >= 0 : (i >= 2 && i < 4) ? j < 0 : true;
      // Both splits wind their triangles counter-clockwise, so the normals agree where the
      // diagonal changes.
      if (rising) {
        mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      } else {
        mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
        mesh.triangles.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
  }
  return mesh;
}

std::vector<VertexPair> diamond_loop() {
  // The numbering of diamond_grid with its bounds written out (rows from -4, 9 vertices to a row,
  // columns from -2), so the two must change together: (0, 0) is 4 * 9 + 2 = 38.
  auto at = [](int i, int j) { return static_cast<std::uint32_t>((j + 4) * 9 + (i + 2)); };
  const int loop[8][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}, {3, -1}, {2, -2}, {1, -1}};
  std::vector<VertexPair> edges;
  for (int k = 0; k < 8; ++k)
    edges.push_back({at(loop[k][0], loop[k][1]), at(loop[(k + 1) % 8][0], loop[(k + 1) % 8][1])});
  return edges;
}

TriMesh annulus(int rings, int segments) {
  TriMesh mesh;
  for (int r = 0; r <= rings; ++r) {
    const double radius = 1.0 + double(r) / rings;
    for (int s = 0; s < segments; ++s) {
      const double a = 2.0 * std::numbers::pi * s / segments;
      mesh.positions.push_back({radius * std::cos(a), radius * std::sin(a), 0.0});
    }
  }
  // Only s wraps, closing each circle; r does not, so the inner and outer circles stay borders.
  auto at = [&](int r, int s) { return static_cast<std::uint32_t>(r * segments + s % segments); };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      mesh.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return mesh;
}

TriMesh torus(int rings, int segments) {
  TriMesh mesh;
  for (int r = 0; r < rings; ++r) {
    const double a = 2.0 * std::numbers::pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double b = 2.0 * std::numbers::pi * s / segments;
      const double radius = 2.0 + 0.7 * std::cos(b);
      mesh.positions.push_back({radius * std::cos(a), radius * std::sin(a), 0.7 * std::sin(b)});
    }
  }
  // Both indices wrap, so the last ring joins the first and no border is left.
  auto at = [&](int r, int s) {
    return static_cast<std::uint32_t>((r % rings) * segments + s % segments);
  };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      mesh.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      mesh.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return mesh;
}

}  // namespace tessivar::testing

namespace tessivar::testing {

double largest_seam_gap(const SeamlessMap& map, const TriMesh& mesh) {
  const Topology topology = Topology::build(mesh);
  auto rotated = [](std::array<double, 2> p, int r) {
    for (int k = 0; k < r; ++k) p = {p[1], -p[0]};
    return p;
  };
  double gap = 0.0;
  for (std::uint32_t c = 0; c < map.seam_flags.size(); ++c) {
    if (!map.seam_flags[c]) continue;
    const std::uint32_t o = topology.opposite[c];
    const int r = map.corner_rotations[c];
    const auto a0 = rotated(map.uv[c], r);
    const auto a1 = rotated(map.uv[next_corner(c)], r);
    // The two triangles run along their shared edge in opposite directions, so the start of c's
    // edge meets next_corner(o) and its end meets o.
    const auto& b0 = map.uv[next_corner(o)];
    const auto& b1 = map.uv[o];
    // Each bracket is the shift at one end, so a constant shift cancels. With r = 1, A from (0, 0)
    // to (1, 0) turns to (0, 0) and (0, -1); against B at (5, 5) and (5, 4) both shifts are (5, 5)
    // and the gap is 0.
    for (int k = 0; k < 2; ++k) gap = std::max(gap, std::abs((b0[k] - a0[k]) - (b1[k] - a1[k])));
  }
  return gap;
}

}  // namespace tessivar::testing
