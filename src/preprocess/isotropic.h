// Isotropic remeshing of the editable mesh toward a target edge length, with hard edges and
// corners kept in place and every other vertex held on the input surface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The input surface that relaxed vertices are pulled back onto; only read.
struct ProjectionTarget {
  const Bvh& input;                    // the cleaned input's triangles
  const std::vector<Vector3>& normals;  // unit normal per triangle of `input`, by its number
  const Bvh* features = nullptr;        // hard edges and guide lines as segments, or none
};

// Relative edge length at a position (a factor of the target length). Called from several
// threads at once; an empty function means a uniform length.
using SizeFactor = std::function<double(const Vector3&)>;

// Runs `iterations` rounds of: split long edges (until `triangle_budget` live triangles),
// collapse short ones, flip toward valence 6 (4 on borders), relax tangentially and project
// onto the input, and repair triangles thinner than 5 degrees. An edge's target is the smaller
// of its ends' targets, L or L × size_factor(position); it is long above 4/3 and short below
// 0.8 of it. When the first split reaches the budget or makes more than 16 times the triangles
// the area needs at the targets, it is made again after the short sides of slivers (triangles
// with a side below 0.8 and one above 4/3 of the target) are collapsed, the longest edge first
// with the edges round each new vertex flipped across flat facets, so that facets far longer
// or narrower than L cost triangles in proportion to their area; from then on no collapse
// bends a triangle toward an input surface facing the other way within eight times the bend
// (the bends that collapses of the same pass carried into the vertex counted in), so that
// parts thinner than L keep their section. The result does not depend on the number of threads.
// REQUIRES: target.normals has one entry per triangle of target.input.
void isotropic_remesh(DynamicMesh& mesh, const ProjectionTarget& target, int iterations,
                      std::uint64_t triangle_budget, const SizeFactor& size_factor,
                      double length);

// split_long_edges with every target equal to length.
void refine_to_length(DynamicMesh& mesh, std::uint64_t triangle_budget, double length);

// In up to 16 passes over the edge list, splits at its midpoint every edge longer than 4/3 of
// the smaller target of its ends; stops for good once the mesh has triangle_budget live
// triangles. targets (one per vertex, NaN entries ignored) grows to cover the new vertices,
// each taking its edge's target.
void split_long_edges(DynamicMesh& mesh, std::vector<double>& targets,
                      std::uint64_t triangle_budget);

// Removes the cap whose longest side is l–k and whose opposite corner is j: by an improving
// flip of l–k, else (j not on a hard line) by splitting l–k at j's foot and collapsing j into
// the new vertex. Whether the cap went away; a refused collapse leaves the mesh as it was
// (up to triangle slots and an unused vertex).
bool repair_cap(DynamicMesh& mesh, std::uint32_t l, std::uint32_t k, std::uint32_t j);

// Where relaxation moves vertex i: nothing for a removed vertex, a corner, or a vertex with one
// or three and more hard neighbours; a vertex on a hard line goes half-way toward the midpoint
// of its two hard neighbours and onto the nearest feature (it stays without features); any
// other goes to its neighbours' centroid (weighted by 1 / target when targets are given, else
// plain) brought into its tangent plane and projected onto the input, preferring input
// triangles facing its way within 2 × length.
std::optional<Vector3> relaxed_position(const DynamicMesh& mesh, const ProjectionTarget& target,
                                        std::span<const double> targets, double length,
                                        std::uint32_t i);

}  // namespace tessivar
