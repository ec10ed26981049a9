// Level projection: places one subdivision level of a cage mesh onto a source surface, marks
// how each vertex was placed, puts back vertices whose faces it spoiled, and measures how much
// of the source the placed level still misses, per cage face and as an advice for the level.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/metrics/deviation.h"
#include "src/remesher/totals.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// Lengths are multiples of a vertex's spacing (the distance to its nearest neighbour).
struct LevelSettings {
  double reach = 1.0;             // snapping and nearby-point radius
  double far = 8.0;               // rays reach max(reach, far)
  double stretch = 4.0;           // a placed side longer than this × its given length is stretched
  double hug = 0.5;               // a stretched side is kept when its midpoint lies this × its
                                  // given length from the source
  double tilt = 180.0;            // degrees a placed face's normal may turn, at most 180
  double crease_angle = 30.0;     // degrees: dihedral angle of the source's hard edges, at most 180
  std::uint64_t samples = 60000;  // points for the missing measure; 0 turns it off
  std::uint64_t seed = 1;
  double target = 0.05;  // missing distance (percent of the source's diagonal) that is done
  double stall = 0.25;   // at most 1: share of the level below's value a cage face must gain
  double stuck = 0.25;   // at most 1: share of bad corners that makes a cage face stuck

  bool operator==(const LevelSettings&) const = default;
};

// The cage face of every level face, and optionally the previous level's missing values.
struct CageFaces {
  std::vector<std::uint32_t> cage_face_of;  // one per level face
  std::uint64_t cage_face_count = 0;
  std::optional<std::vector<double>> below;  // one per cage face
};

enum class VertexStatus : std::uint8_t {
  Moved = 0,     // on the source by a ray along the normal or at a nearby facing point
  OnLine = 1,    // inside a crease line, snapped onto a hard edge of the source
  Reached = 2,   // moved along its normal by at most reach towards a farther facing point
  NotFound = 3,  // left where it was: zero normal or nothing found
  PutBack = 4,   // moved back because a face it belongs to was spoiled
  Held = 5,      // left where it was: border, crease-line end or junction
};

enum class LevelVerdict : std::uint8_t { WithinTarget = 0, AboveTarget = 1, Denser = 2 };

enum class LevelAdvice : std::uint8_t { Done = 0, More = 1, Denser = 2, None = 255 };

struct CageResults {
  std::vector<double> missing;  // per cage face: 99th percentile of its samples, 0 for none
  std::vector<LevelVerdict> verdicts;
};

struct ProjectedLevel {
  bool measured = false;           // samples > 0
  DeviationStatistics statistics;  // meaningful only when measured
  std::vector<Vector3> positions;  // per level vertex
  std::vector<VertexStatus> statuses;
  std::optional<CageResults> cage_results;  // measured with cage faces
  double seconds = 0.0;                     // placing and putting back, not measuring
  LevelAdvice advice = LevelAdvice::None;
};

// Error::InvalidMesh for the first of: "a face of the level names vertex {}, of {}", "a crease
// names vertices {} and {}, of {}", "vertex {} of the level is not finite", "the source has no
// triangle", "vertex {} of the source is not finite", "{} cage faces named for the {} faces of
// the level", "a face of the level names cage face {}, of {}", "the level below is measured
// over {} cage faces, not {}"; then the source's cleaning errors when some vertex lies inside
// a crease line. The placement, the face tests and the measure run on the shared pool; the
// result does not depend on the number of threads.
// REQUIRES: every source triangle names an existing vertex.
Result<ProjectedLevel> project_level(const PolyMesh& level, std::span<const Crease> creases,
                                     const TriMesh& source, const LevelSettings& settings,
                                     const std::optional<CageFaces>& cage);

// Held: a border vertex, or a crease degree of 1 (a line's end) or 3 and more (a junction).
std::vector<std::uint8_t> held_vertices(std::span<const std::uint8_t> border,
                                        std::span<const std::uint32_t> crease_degree);

// Per vertex v the vertices it shares a face side with: list[offsets[v] .. offsets[v + 1]).
struct VertexNeighbours {
  std::vector<std::size_t> offsets;
  std::vector<std::uint32_t> list;
};

// Per vertex the distance to its nearest neighbour; 0 without one or when not finite.
// REQUIRES: neighbours has an offset range per position.
std::vector<double> vertex_spacing(std::span<const Vector3> positions,
                                   const VertexNeighbours& neighbours);

// Each source edge (a, b) as the degenerate triangle (a, b, b) for a segment index.
std::vector<TriangleCorners> hard_edge_segments(const TriMesh& source,
                                                std::span<const VertexPair> edges);

// Whether placing the face from given to current turned it by more than tilt, stretched a
// side off the surface (beyond stretch × its length, midpoint farther than hug × its length
// from the source), or folded a convex corner.
bool face_spoiled(std::span<const std::uint32_t> face, std::span<const Vector3> given,
                  std::span<const Vector3> current, const LevelSettings& settings,
                  const Bvh& source);

// The face's vertices whose current position differs from the given one, in face order.
std::vector<std::uint32_t> moved_corners(std::span<const std::uint32_t> face,
                                         std::span<const Vector3> given,
                                         std::span<const Vector3> current);

// Per cage face: within target, else denser when it stalled against the level below or too
// many of its corners were not found or put back and it misses more than the level overall,
// else above target.
// REQUIRES: missing has one value per cage face; cage checked against faces.
std::vector<LevelVerdict> cage_face_verdicts(const std::vector<std::vector<std::uint32_t>>& faces,
                                             std::span<const VertexStatus> statuses,
                                             const CageFaces& cage, std::span<const double> missing,
                                             double missing_p99, const LevelSettings& settings);

// Some verdict says denser and none says above target.
bool wants_denser_cage(std::span<const LevelVerdict> verdicts);

// The deviation statistics of the placed level from its sample distances alone.
DeviationStatistics measure_level(const TriMesh& source, const PolyMesh& placed,
                                  std::uint64_t samples, std::uint64_t seed);

}  // namespace tessivar
