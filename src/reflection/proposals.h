// Move proposals of the reflection repair: the directions in which a vertex may move while the
// flat faces of five or more corners around it stay flat, flattening of a face that is not
// flat, and spreading of a face's corners until no fan triangle is too narrow.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/math.h"
#include "src/reflection.h"

namespace tessivar {

struct VertexMove {
  std::uint32_t vertex = 0;
  Vector3 position;

  bool operator==(const VertexMove&) const = default;
};
// Moves applied as one step.
using MoveProposal = std::vector<VertexMove>;

// Zero to three orthonormal directions.
using FreeDirections = std::vector<Vector3>;

// The face's unit normal when it has five or more corners, a normal, an outer radius above
// 1e-9 and every corner within flatness × that radius of its centre plane; else none.
std::optional<Vector3> flat_face_normal(const ReflectionAnalysis& analysis, std::uint32_t face,
                                        const ReflectionTolerances& tolerances);

// The directions orthogonal to the normals, kept in order while each adds more than about a
// degree to those before, at most three.
FreeDirections complement_basis(const std::vector<Vector3>& normals);

// The directions in which v may move: orthogonal to the extra normal (when given) and to every
// flat face of five or more corners around v other than `excluded`.
FreeDirections free_directions(const ReflectionAnalysis& analysis, std::uint32_t v,
                               std::uint32_t excluded, const std::optional<Vector3>& extra,
                               const ReflectionTolerances& tolerances);

// v moved within its free directions onto the plane; none when it cannot follow the plane's
// normal far enough. A vertex already on the plane is returned where it is.
std::optional<Vector3> move_onto_plane(const ReflectionAnalysis& analysis, std::uint32_t v,
                                       std::uint32_t excluded, const Vector3& plane_point,
                                       const Vector3& plane_normal,
                                       const ReflectionTolerances& tolerances);

// For a face that is not flat: the whole face onto its centre plane, then each corner alone
// onto the plane of the others; empty when the face has no usable normal.
std::vector<std::optional<MoveProposal>> flatten_proposals(const ReflectionAnalysis& analysis,
                                                           std::uint32_t face,
                                                           const ReflectionTolerances& tolerances);

// The face's corners moved within its plane (and their free directions) until every fan
// triangle holds at least `share` × the mean fan area; one move per corner, in corner order.
// None when it does not get there within 50 steps.
std::optional<MoveProposal> spread_corners(const ReflectionAnalysis& analysis, std::uint32_t face,
                                           double share, const ReflectionTolerances& tolerances);

}  // namespace tessivar
