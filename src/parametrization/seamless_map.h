// The map of a piece that both parametrizers make, and the checks that judge a finished map
// on its own per-corner (u, v).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// The counts of a map's report: the solve rounds fill them for the round they keep, the
// parametrizer completes them.
struct MapReport {
  std::uint64_t seam_edges = 0;    // the set seam flags halved
  std::uint64_t report_slots = 0;  // the slot count again
  // Folded triangles after the very first solve of the map.
  std::uint64_t folded_at_first_solve = 0;
  // Folded triangles after the first solve of the last solve rounds run for the map.
  std::uint64_t first_round_folded = 0;
  std::uint64_t whole_quantities = 0;   // made whole by an integer-grid map; 0 otherwise
  std::uint64_t folded_at_end = 0;      // folded triangles of the kept round
  std::uint64_t stiffening_rounds = 0;  // index of the kept round
  double mismatch = 0.0;                // largest condition residual of the kept solve
  // Weighted mean Frobenius distance of the map's Jacobian from the identity.
  double mean_distortion = 0.0;
  // Largest ratio of the singular values of the Jacobian over the unfolded triangles.
  double largest_stretch = 1.0;
  // 1 when no line condition took part: creases and borders are off the grid lines too.
  std::uint8_t without_lines = 0;
  std::uint8_t some_lines_let_go = 0;  // 1 exactly when lines_let_go is not empty

  bool operator==(const MapReport&) const = default;
};

// Corner 3t + k is corner k of triangle t of the work mesh the map was made for. Made once
// by a parametrizer and never changed; across a seam edge the two sides' (u, v) differ by
// corner_rotations quarter turns and a translation, corners of one slot carry equal (u, v).
struct SeamlessMap {
  // The cut graph (seams, slots, face turns, rotations, slot count), moved in unchanged.
  std::vector<std::uint8_t> seam_flags;
  std::vector<std::uint32_t> corner_slots;
  std::vector<std::int32_t> face_turns;
  // A direction number d (0 +u, 1 +v, 2 −u, 3 −v) carried across the corner's seam edge
  // becomes (d − rotation) mod 4.
  std::vector<std::uint8_t> corner_rotations;
  std::uint64_t slot_count = 0;
  std::vector<std::array<double, 2>> uv;  // per corner
  // Per triangle 1 where the problem gave it no weight: it is judged folded only when its uv
  // triangle is turned over.
  std::vector<std::uint8_t> set_aside;
  // Guide edges, as the work surface lists them, that the map does not hold on grid lines:
  // sorted by first then second vertex, except in a map made without lines, where it is the
  // surface's guide-edge list in its own order.
  std::vector<VertexPair> lines_let_go;
  // The triangles folded when the map was first solved with every line held, ascending.
  std::vector<std::uint64_t> folded_with_lines;
  MapReport report;
};

// Half of (b − a) × (c − a) for the uv pairs a, b, c of corners 3t, 3t + 1, 3t + 2.
// REQUIRES: 3t + 2 < uv.size().
double signed_uv_area(std::span<const std::array<double, 2>> uv, std::size_t t);

// The triangles whose uv triangle is turned over (signed area below −1e-9 times the mean
// absolute area), ascending. The triangle count is the uv count divided by 3.
std::vector<std::uint64_t> find_flipped_triangles(const SeamlessMap& map);

// The edges of the list that lie on no grid line on some side of the mesh (neither
// coordinate constant along them within a thousandth of the other's change, and within
// 1e-6), as given and in list order; an edge listed twice comes twice, an edge that is not a
// mesh edge never.
// REQUIRES: the map has one uv pair per corner of surface.mesh.
std::vector<VertexPair> find_edges_off_grid_lines(const SeamlessMap& map,
                                                  const WorkSurface& surface,
                                                  std::span<const VertexPair> edges);

}  // namespace tessivar
