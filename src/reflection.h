// The reflection check and repair of a polygon mesh with creases: the faults that spoil smooth
// reflections (faces without area, folded and narrow corners, faces of five or more corners
// that are not flat, triangles, larger faces and poles on a bending surface), and their repair
// by moving vertices and adding creases. No mirror or plane is involved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/remesher/totals.h"

namespace tessivar {

// The conversions of angles that the check and repair use, written out so that results do
// not depend on how a division by π rounds.
inline constexpr double kRadiansPerDegree = 0.017453292519943295;
inline constexpr double kDegreesPerRadian = 57.29577951308232;

struct ReflectionTolerances {
  double flatness = 0.002;     // largest corner height over a face's outer radius (5+ corners)
  double angle = 1.0;          // degrees by which face normals may turn
  double corner_share = 0.15;  // share of the mean fan area below which a fan is narrow
  double hard_crease_weight = 0.999;  // crease weight from which an edge is sharp
};

enum class FaultKind : std::uint8_t {
  DegenerateFace = 0,
  FoldedCorner = 1,
  NonPlanarFace = 2,
  CurvedNonQuad = 3,
  CurvedPole = 4,
  NarrowCorner = 5,
};

// What a fault is about; faces (tag 0) order before vertices (tag 1), then by index.
struct FaultElement {
  std::uint32_t tag = 0;
  std::uint32_t index = 0;

  static constexpr std::uint32_t kFace = 0;
  static constexpr std::uint32_t kVertex = 1;

  auto operator<=>(const FaultElement&) const = default;
};

// A corner (kind 0) or side (kind 1) of a face, by its position in the face's own corner
// order; side k joins corner k to corner (k + 1) mod n.
struct FaultPart {
  std::uint8_t kind = 0;
  std::uint32_t position = 0;

  static constexpr std::uint8_t kCorner = 0;
  static constexpr std::uint8_t kSide = 1;

  bool operator==(const FaultPart&) const = default;
};

struct ReflectionFault {
  FaultKind kind = FaultKind::DegenerateFace;
  FaultElement element;
  std::uint64_t size = 0;  // a face's corner count; a vertex's valence
  std::uint64_t offenders = 0;
  double value = 0.0;  // a share for kinds 0, 1, 5; an angle in degrees for kinds 2, 3, 4
  Vector3 centre;      // a face's mean corner; a vertex's position
  Vector3 normal;      // a face's unit Newell normal (zero when degenerate); a vertex normal
  double near = 0.0;   // a face's inner radius; a vertex's mean edge length
  double far = 0.0;    // a face's outer radius; a vertex's mean edge length
  std::vector<FaultPart> parts;

  bool operator==(const ReflectionFault&) const = default;
};

// True when a comes before b: by kind rank (0 degenerate, 1 folded, 2 non-planar, curved and
// poles, 3 narrow), then by value in total order (descending for rank 2, else ascending), then
// kind, then element.
bool fault_order_less(const ReflectionFault& a, const ReflectionFault& b);

struct ReflectionCheck {
  std::vector<ReflectionFault> faults;  // in fault order
  std::uint64_t pole_count = 0;         // poles found, with or without a fault
};

// The adjacency tables of a polygon mesh. Offset tables hold count + 1 running totals from 0.
// It refers to the mesh's faces (and positions until own_positions), so the mesh must outlive
// it. Not copyable: the positions may point into the analysis itself.
struct ReflectionAnalysis {
  std::vector<EdgeKey> edges;  // distinct undirected edges, ascending
  std::vector<std::uint32_t> edge_face_offsets;
  std::vector<std::uint32_t> edge_faces;  // per edge the faces of its uses, ascending
  std::vector<std::uint8_t> edge_sharp;   // border edge or hard crease
  std::vector<std::uint32_t> neighbour_offsets;
  std::vector<std::uint32_t> neighbours;  // per vertex, ascending
  std::vector<std::uint32_t> vertex_face_offsets;
  std::vector<std::uint32_t> vertex_faces;  // per vertex its faces once each, ascending
  std::vector<std::uint8_t> on_border;
  std::vector<std::uint32_t> hard_creases;  // per vertex, its edges with a hard crease
  std::vector<std::optional<Vector3>> face_normals;
  std::span<const Vector3> positions;
  std::span<const std::vector<std::uint32_t>> faces;
  bool oriented = true;  // every edge has at most two uses, running opposite ways

  ReflectionAnalysis() = default;
  ReflectionAnalysis(const ReflectionAnalysis&) = delete;
  ReflectionAnalysis& operator=(const ReflectionAnalysis&) = delete;
  ReflectionAnalysis(ReflectionAnalysis&&) = default;
  ReflectionAnalysis& operator=(ReflectionAnalysis&&) = default;

  std::size_t vertex_count() const { return positions.size(); }
  std::size_t face_count() const { return faces.size(); }
  // Copies the positions into the analysis so that they can be changed.
  void own_positions();
  // REQUIRES: own_positions() was called, v < vertex_count().
  void set_position(std::uint32_t v, const Vector3& p);
  // The edge index of (a, b) in either order, or kNoIndex.
  std::uint32_t edge_index(std::uint32_t a, std::uint32_t b) const;
  std::span<const std::uint32_t> faces_of_edge(std::uint32_t e) const;
  std::span<const std::uint32_t> faces_of_vertex(std::uint32_t v) const;

 private:
  std::vector<Vector3> owned_positions_;
};

// REQUIRES (all three): every corner and crease end below the vertex count.
ReflectionAnalysis analyse_reflection(std::span<const Vector3> positions,
                                      std::span<const std::vector<std::uint32_t>> faces,
                                      std::span<const Crease> creases, double hard_crease_weight);
// The faults in fault order and the pole count; runs on the shared pool.
ReflectionCheck collect_reflection_faults(const ReflectionAnalysis& analysis,
                                          const ReflectionTolerances& tolerances);
// Never fails.
ReflectionCheck check_reflection(const PolyMesh& mesh, std::span<const Crease> creases,
                                 const ReflectionTolerances& tolerances);

// ---- The per-face and per-vertex tests and the queries they share ----

// Twice the vector area of the polygon with these corners (the Newell normal, unnormalised).
Vector3 newell_normal(std::span<const Vector3> corners);

// The unit Newell normal of the face's corners, none when the Newell normal is not longer
// than 1e-12.
std::optional<Vector3> face_normal(std::span<const Vector3> positions,
                                   std::span<const std::uint32_t> face);

// Appends the faults of face f (kinds 0, 1, 2, 3, 5). angle is in radians.
// REQUIRES: f < analysis.face_count().
void check_reflection_face(const ReflectionAnalysis& analysis, std::uint32_t f,
                           const ReflectionTolerances& tolerances,
                           std::vector<ReflectionFault>& faults, double angle);

// The vertex's CurvedPole fault, if any; adds 1 to poles when v is a pole. angle in radians.
// REQUIRES: v < analysis.vertex_count().
std::optional<ReflectionFault> check_reflection_vertex(const ReflectionAnalysis& analysis,
                                                       std::uint32_t v, std::uint64_t& poles,
                                                       double angle);

struct NormalDeviation {
  bool found = false;
  double largest = 0.0;  // radians, over the angles above the tolerance
};
// Against the unit normal, over the listed faces other than `excluded` whose normal is known;
// the sign of the normals is ignored on a mesh that is not oriented.
NormalDeviation face_normal_deviation(const ReflectionAnalysis& analysis,
                                      std::span<const std::uint32_t> faces, std::uint32_t excluded,
                                      const Vector3& normal, double angle);

// The faces of edge (a, b), empty when it is no edge.
std::span<const std::uint32_t> edge_faces(const ReflectionAnalysis& analysis, std::uint32_t a,
                                          std::uint32_t b);
std::span<const std::uint32_t> vertex_neighbours(const ReflectionAnalysis& analysis,
                                                 std::uint32_t v);
// The neighbours w of v, ascending, whose edge (v, w) is sharp.
std::vector<std::uint32_t> sharp_neighbours(const ReflectionAnalysis& analysis, std::uint32_t v);
// Per vertex first .. last - 1, its shortest edge at the given positions (NaN skipped),
// infinity without neighbours.
std::vector<double> shortest_edge_lengths(std::span<const Vector3> positions,
                                          const ReflectionAnalysis& analysis, std::uint32_t first,
                                          std::uint32_t last);

// ---- Repair ----

struct RepairParameters {
  double flatness = 0.002;
  double angle = 1.0;  // degrees
  double corner_share = 0.15;
  double hard_crease_weight = 0.999;
  double move_share = 0.1;    // largest displacement as a share of the vertex's shortest edge
  double crease_bend = 30.0;  // degrees: smallest bend of an edge that may become a crease
  std::uint64_t passes = 8;   // most move passes

  ReflectionTolerances tolerances() const {
    return {flatness, angle, corner_share, hard_crease_weight};
  }
};

enum class LeftReason : std::uint8_t {
  NeedsTopology = 0,
  TooFar = 1,
  NoGain = 2,
  MendedByCrease = 3,
  OutsideSelection = 4,
  NotTried = 5,
};

// A crease of weight 1 that the repair added for a CurvedNonQuad or CurvedPole fault.
struct AddedCrease {
  FaultElement element;
  std::array<std::uint32_t, 2> edge{};  // smaller vertex first
  double bend = 0.0;                    // degrees between the normals of its two faces
  double value = 0.0;                   // the fault's value after the moves
  std::uint8_t resolved = 0;            // the final check has no fault of that kind on that element
  FaultKind kind = FaultKind::CurvedNonQuad;
};

struct LeftFault {
  ReflectionFault fault;
  LeftReason reason = LeftReason::NotTried;
};

struct FaultStatistics {
  struct Kind {
    std::uint64_t count = 0;
    std::optional<double> extreme;  // smallest value for kinds 0, 1, 5; largest for 2, 3, 4
    std::optional<double> median;
  };
  std::array<Kind, 6> kinds;  // by FaultKind code
  std::uint64_t pole_count = 0;
};

FaultStatistics reflection_category_statistics(std::span<const ReflectionFault> faults,
                                               std::uint64_t pole_count);

struct ReflectionRepair {
  FaultStatistics before;
  FaultStatistics after_moves;
  FaultStatistics after_creases;
  std::vector<Vector3> positions;  // one per input vertex
  std::vector<AddedCrease> added_creases;
  std::vector<LeftFault> left;  // every fault after the moves, in fault order
  std::uint64_t moved_count = 0;
  double largest_displacement = 0.0;
  double largest_relative_displacement = 0.0;  // over the vertex's shortest edge
  std::uint64_t repairs = 0;
  std::uint64_t passes_run = 0;
};

// Moves vertices and adds creases to mend the faults on the selected faces (every face
// without a list; an empty list selects none). Never changes faces or the caller's creases.
// REQUIRES: every corner and crease end below the vertex count, every listed face below the
// face count.
ReflectionRepair repair_reflection(const PolyMesh& mesh, std::span<const Crease> creases,
                                   const std::optional<std::vector<std::uint32_t>>& face_list,
                                   const RepairParameters& parameters);

}  // namespace tessivar
