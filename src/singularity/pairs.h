// Singularities seen from the vertices: the per-vertex data of a work surface that the
// placement needs, the faces round a chain of vertices, the search for a nearby singularity
// of opposite sign, the curvature a ball of surface carries, and the index diagnostics.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/mesh/face_frames.h"
#include "src/mesh/topology.h"
#include "src/preprocess/work_surface.h"
#include "src/singularity/angle_field.h"

namespace tessivar {

// Built once per placement. The surface and topology are borrowed and must outlive it. The
// searches keep their scratch here, so one graph serves one thread at a time.
struct SingularityGraph {
  // Per vertex the corners whose vertex it is (the edges leaving it), ascending.
  VertexLists corners_at;
  std::vector<double> defects;             // per vertex, the angle defect
  std::vector<std::uint8_t> on_hard_edge;  // per vertex: an end of some hard edge
  std::vector<std::uint8_t> imposed;       // per vertex: an imposed pole is there
  const WorkSurface* surface = nullptr;
  const Topology* topology = nullptr;

  // REQUIRES: topology and frames are the surface mesh's; hard edges and poles name
  // existing vertices.
  static SingularityGraph build(const WorkSurface& surface, const Topology& topology,
                                const FaceFrames& frames);

  // The corner running the directed edge (a, b) (the last one, should there be several), or
  // kNoIndex.
  std::uint32_t corner_of_edge(std::uint32_t a, std::uint32_t b) const;

  // Scratch of the searches and regions, back at these values after every use.
  struct Scratch {
    std::vector<double> distance;                        // per vertex, +inf
    std::vector<std::uint32_t> previous;                 // per vertex, kNoIndex
    std::vector<std::uint32_t> touched;                  // empty
    std::vector<std::pair<double, std::uint32_t>> heap;  // empty
    std::vector<std::uint8_t> in_region;                 // per face, 0
  };
  mutable Scratch scratch;
};

// Per vertex its index when singular, 0 otherwise.
struct SingularMap {
  std::vector<std::int32_t> index;

  // REQUIRES: every vertex below vertex_count.
  static SingularMap from(std::span<const SingularVertex> singular, std::size_t vertex_count);
};

// Ordered (start, end) pairs whose cancellation was tried and refused.
class RejectedPairs {
 public:
  void insert(std::uint32_t start, std::uint32_t end) { pairs_.insert(key(start, end)); }
  bool contains(std::uint32_t start, std::uint32_t end) const {
    return pairs_.contains(key(start, end));
  }

 private:
  static std::uint64_t key(std::uint32_t a, std::uint32_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | b;
  }
  std::unordered_set<std::uint64_t> pairs_;
};

struct CancellationCandidate {
  double cost = 0.0;                // surface distance in units of the local target size
  std::vector<std::uint32_t> path;  // from the positive singularity to the negative one

  bool operator==(const CancellationCandidate&) const = default;
};

// By cost under the total order of floats, then by path, element by element (a prefix first).
bool candidate_before(const CancellationCandidate& a, const CancellationCandidate& b);

// The faces round the path's vertices, grown across edges rings + 6 times; in order of first
// appearance.
// REQUIRES: the path's vertices exist; across is the frames' of the graph's mesh.
std::vector<std::uint32_t> face_region(const SingularityGraph& graph,
                                       std::span<const std::uint32_t> path, std::uint64_t rings,
                                       std::span<const std::uint32_t> across);

// The positive vertices of the map that hold no imposed pole, ascending.
std::vector<std::uint32_t> pair_starts(const SingularMap& singular, const SingularityGraph& graph);

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// Up to three negative singularities nearest to the start along interior edges (edge length
// over the mean relative size of its ends), each strictly within the reach, nearest first
// (ties to the smaller vertex). Paths pass no border vertex, no other singular vertex and, with
// avoid_hard_edges, no vertex on a hard edge; imposed poles and rejected pairs are no targets.
// REQUIRES: the start exists; the map has one entry per vertex.
std::vector<CancellationCandidate> search_pairs_from(const SingularityGraph& graph,
                                                     const AngleField& field, std::uint32_t start,
                                                     const SingularMap& singular,
                                                     bool avoid_hard_edges, double reach,
                                                     const RejectedPairs& rejected);

// search_pairs_from of every start, in the given order, then sorted stably by
// candidate_before.
std::vector<CancellationCandidate> collect_pair_candidates(const SingularityGraph& graph,
                                                           const AngleField& field,
                                                           std::span<const std::uint32_t> starts,
                                                           const SingularMap& singular,
                                                           bool avoid_hard_edges, double reach,
                                                           const RejectedPairs& rejected);

// Whether the angle defects of the vertices within the reach of the vertex (at most the
// reach, over every edge) add up to at least half a singularity of that sign: sign × total ≥
// π/4.
// REQUIRES: the vertex exists; sign is +1 or -1.
bool curvature_supports_singularity(const SingularityGraph& graph, std::uint32_t vertex, int sign,
                                    double reach);

// Compares the index of every vertex implied by the angle field with the one the cross field
// stores, one standard-error line per disagreement and a summary line, all labelled. With the
// label "entry" and TESSIVAR_DEBUG_INDEX_PATCH set to "vertex:growth:path", also writes the
// faces round that vertex to the path as a small text mesh. A patch that cannot be written is
// a broken invariant "patch written: {reason}".
// REQUIRES: graph, field, frames and cross field belong to the same surface.
void report_index_diagnostics(const SingularityGraph& graph, const AngleField& field,
                              const FaceFrames& frames, const CrossField& cross_field,
                              std::string_view label);

}  // namespace tessivar
