/*
 * Finds the places round a vertex where a curve edge and another hard edge enclose at most π and
 * the cross field makes no quarter turn between them, then adds a turn there. Each closed fan is
 * cut at its hard edges into sectors, and a sector's turn comes from the field's directions at its
 * two sides plus the jumps crossed between them. The decisions all read the input field: the
 * chosen corners are gathered first, applied to one AngleField together, and the angles are solved
 * once over all faces.
 */
#include "src/singularity/locks.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "src/crossfield/field_mesh.h"
#include "src/mesh/edge_set.h"
#include "src/singularity/angle_field.h"

namespace tessivar {
namespace {

// Also ends a walk that would not get back to its first corner. A fan of exactly 64 corners still
// closes, because the return is tested before the size.
constexpr std::size_t kLongestFan = 64;

// The hard-edge sets and the mesh a fan walk reads.
struct FanWalk {
  const TriMesh& mesh;
  const Topology& topology;
  const FaceFrames& frames;
  const CrossField& field;
  EdgeSet hard, inner, angle;

  std::uint32_t far_end(std::uint32_t c) const { return mesh.corner_vertex(next_corner(c)); }
  bool is_hard(std::uint32_t a, std::uint32_t b) const { return hard.contains(a, b); }
  bool is_curve(std::uint32_t a, std::uint32_t b) const {
    return inner.contains(a, b) && !angle.contains(a, b);
  }
  // The vertex u has no hard edge to any of its neighbours.
  bool is_free(std::uint32_t u) const {
    if (hard.empty()) return true;
    for (const std::uint32_t n : topology.neighbours[u]) {
      if (hard.contains(u, n)) return false;
    }
    return true;
  }

  // The closed fan of corners at v from the given corner; empty when open or too long.
  bool fan_at(std::uint32_t first, std::vector<std::uint32_t>& fan) const {
    fan.assign(1, first);
    for (;;) {
      // The edge of prev_corner runs into v, so its twin leaves v in the neighbouring face and is
      // the next corner of the fan. The fan's contents count only when the result is true.
      const std::uint32_t next = topology.opposite[prev_corner(fan.back())];
      if (next == kNoIndex) return false;
      if (next == first) return true;
      if (fan.size() == kLongestFan) return false;
      fan.push_back(next);
    }
  }

  double corner_angle(std::uint32_t c) const {
    const Vector3& pv = mesh.positions[mesh.corner_vertex(c)];
    const Vector3 p = mesh.positions[mesh.corner_vertex(next_corner(c))] - pv;
    const Vector3 q = mesh.positions[mesh.corner_vertex(prev_corner(c))] - pv;
    // Rounding can push the cosine of a flat or folded corner just past ±1, where acos would give
    // NaN, hence the clamp below.
    const double cosine = dot(p, q) / std::sqrt(squared_norm(p) * squared_norm(q));
    return std::acos(std::min(1.0, std::max(-1.0, cosine)));
  }
};

}  // namespace

// Measures the edge direction in the face's own axes and counts quarter turns from the field's
// angle: 1.7 against 0.1 gives 1.6 / 1.571 ≈ 1.02, so 1.
std::int32_t quarter_turns_to_edge(const FaceFrames& frames, const TriMesh& mesh, std::uint32_t v,
                                   const CrossField& field, std::uint32_t f, std::uint32_t u) {
  TESSIVAR_CHECK(f < field.angles.size() && u < mesh.vertex_count() && v < mesh.vertex_count(),
                 "a face or vertex is out of range");
  const Vector3 e = mesh.positions[u] - mesh.positions[v];
  const double angle = std::atan2(dot(e, frames.y_axes[f]), dot(e, frames.x_axes[f]));
  return round_half_away_i32((angle - field.angles[f]) / (std::numbers::pi / 2.0));
}

Result<AcuteCornerLocks> lock_acute_corners(const WorkSurface& surface, const CrossField& field,
                                            double alignment) {
  if (surface.line_segments.empty() || surface.hard_edges.empty()) {
    return AcuteCornerLocks{field, 0, 0};
  }
  Result<WorkMesh> work = build_field_mesh(surface);
  if (!work) return std::unexpected(work.error());
  const TriMesh& mesh = surface.mesh;
  TESSIVAR_CHECK(field.angles.size() == mesh.triangle_count() &&
                     field.jumps.size() == 3 * mesh.triangle_count(),
                 "the cross field does not belong to the mesh");
  FanWalk walk{mesh, work->topology, work->frames, field, {}, {}, {}};
  for (const VertexPair& e : surface.hard_edges) walk.hard.insert(e[0], e[1]);
  for (const VertexPair& e : surface.inner_hard_edges) walk.inner.insert(e[0], e[1]);
  for (const VertexPair& e : surface.angle_edges) walk.angle.insert(e[0], e[1]);

  std::vector<std::uint32_t> corner_at(mesh.vertex_count(), kNoIndex);
  for (std::uint32_t c = 0; c < 3 * mesh.triangle_count(); ++c)
    corner_at[mesh.corner_vertex(c)] = c;

  std::uint64_t without_turn = 0;
  std::vector<std::uint32_t> forced;
  std::vector<std::uint32_t> fan, hard, sector, candidates;
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    if (corner_at[v] == kNoIndex || !walk.fan_at(corner_at[v], fan)) continue;
    const std::size_t n = fan.size();
    hard.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      if (walk.is_hard(v, walk.far_end(fan[i]))) hard.push_back(i);
    }
    if (hard.size() < 2) continue;
    for (std::size_t j = 0; j < hard.size(); ++j) {
      const std::size_t b = hard[j];
      const std::size_t a = hard[(j + 1) % hard.size()];
      // Corners from side b up to, not including, side a, wrapping round the fan: n = 6, b = 4, a
      // = 1 gives (1 + 6 − 4 − 1) % 6 + 1 = 3, the corners 4, 5 and 0.
      const std::size_t steps = (a + n - b - 1) % n + 1;
      sector.clear();
      for (std::size_t s = 0; s < steps; ++s) sector.push_back(fan[(b + s) % n]);
      const std::uint32_t x1 = walk.far_end(fan[b]);
      const std::uint32_t x2 = walk.far_end(fan[a]);
      // Exactly one side must be a curve edge; two curve edges, or none, do not qualify.
      if (walk.is_curve(v, x1) == walk.is_curve(v, x2)) continue;

      double angle = 0.0;
      for (const std::uint32_t c : sector) angle += walk.corner_angle(c);
      // Unsigned, so that sums of negative jumps wrap instead of overflowing; 4 divides 2^32, so
      // the two lowest bits stay right.
      std::uint32_t total = 0;
      for (std::size_t s = 0; s + 1 < sector.size(); ++s) {
        total += static_cast<std::uint32_t>(field.jumps[prev_corner(sector[s])]);
      }
      // Each side is measured in the sector's face that touches it, x2 in the last and x1 in the
      // first; the jumps between link the two faces.
      const std::uint32_t k_last = static_cast<std::uint32_t>(
          quarter_turns_to_edge(work->frames, mesh, v, field, sector.back() / 3, x2));
      const std::uint32_t k_first = static_cast<std::uint32_t>(
          quarter_turns_to_edge(work->frames, mesh, v, field, sector.front() / 3, x1));
      // Whole turns modulo 4, on the two lowest bits of the wrapped sum.
      if (((k_last + total - k_first) & 3u) != 0 || angle > std::numbers::pi) continue;
      // Counted before looking for an edge to turn, so a sector of one corner, which has no inner
      // edge, is still reported.
      ++without_turn;
      if (sector.size() < 2) continue;

      candidates.clear();
      for (std::uint32_t i = 0; i + 1 < sector.size(); ++i) {
        if (walk.is_free(mesh.corner_vertex(prev_corner(sector[i])))) candidates.push_back(i);
      }
      if (candidates.empty()) continue;
      const auto middle_distance = [&](std::uint32_t i) {
        // Twice the distance from the middle, to stay in integers: with 4 corners the edges 0, 1,
        // 2 give 2, 0, 2. Ties, as with 3 corners, go to the smaller i through the stable sort.
        const std::int64_t d =
            2 * static_cast<std::int64_t>(i) + 2 - static_cast<std::int64_t>(sector.size());
        return d < 0 ? -d : d;
      };
      std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t p, std::uint32_t q) {
        return middle_distance(p) < middle_distance(q);
      });
      // This corner sits at the free neighbour, so unmove_unit raises that vertex's index by one
      // and lowers v's by one.
      forced.push_back(prev_corner(sector[candidates.front()]));
    }
  }
  if (forced.empty()) return AcuteCornerLocks{field, without_turn, 0};

  AngleField angles = AngleField::build(surface, work->topology, work->frames, field, alignment);
  for (const std::uint32_t m : forced) angles.unmove_unit(m);
  std::vector<std::uint32_t> faces(mesh.triangle_count());
  std::iota(faces.begin(), faces.end(), 0u);
  // The solve needs its list to match the free marks exactly, so all faces are marked first.
  angles.set_free(faces, true);
  angles.solve(faces);
  angles.set_free(faces, false);
  return AcuteCornerLocks{std::move(angles).to_cross_field(), without_turn, forced.size()};
}

}  // namespace tessivar
