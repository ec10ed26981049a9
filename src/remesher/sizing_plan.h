// The size target turned into numbers: the quads of each piece, the analysis of one piece or
// mesh, the triangle count of the triangles method and the edge length of a hard-edge find.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/hard_edges.h"
#include "src/preprocess/work_surface.h"
#include "src/recorder.h"
#include "src/remesher/method.h"
#include "src/remesher/totals.h"
#include "src/sizing.h"

namespace tessivar {

struct PieceBudget {
  bool kept = false;       // whether the piece is run
  std::uint64_t quads = 0;  // 0 for a skipped piece

  bool operator==(const PieceBudget&) const = default;
};

struct ThinPiece {
  std::uint64_t piece = 0;
  std::uint64_t budget = 0;  // the quads it had
  std::uint64_t raised = 0;  // the quads it gets

  bool operator==(const ThinPiece&) const = default;
};

struct SizePlan {
  std::vector<PieceBudget> budgets;  // one per piece, in piece order
  std::vector<ThinPiece> thin_pieces;
  double area = 0.0;              // of the whole input
  double reference_length = 0.0;  // L of the run
  bool sizes_fixed = false;       // a largest and smallest request: pieces keep it
};

// 0 plain (a quad count or an edge length), 1 sized (a largest and smallest size, measured).
enum class SizingRoad : std::uint8_t { Plain = 0, Sized = 1 };

struct PieceSizing {
  SizingRoad mode = SizingRoad::Plain;
  double largest = 0.0;  // the sizes to remesh with when sized (after scaling)
  double smallest = 0.0;
  bool measured = false;
  double measured_largest = 0.0;
  double measured_smallest = 0.0;
  double quads_wanted = 0.0;  // estimate of the unscaled request, at least 1
  double below_smallest = 0.0;
  double quads = 0.0;  // the quad count aimed at
  double reference_length = 0.0;
};

struct TriangleSizing {
  SizingRoad mode = SizingRoad::Plain;
  double largest = 0.0;
  double smallest = 0.0;
  std::uint64_t triangles = 0;
  double reference_length = 0.0;
};

// The one-entry cache of the work surface an analysis measured, keyed by what made it.
struct WorkSurfaceCache {
  std::optional<std::pair<std::array<std::uint64_t, 6>, WorkSurface>> entry;
};

struct FinderPieces;

// What a hard-edge finder prepares once and lends to every find on it.
struct HardEdgeFinderState {
  // At most 16 (key, edge length) entries, oldest first.
  std::vector<std::pair<std::vector<std::uint64_t>, double>> edge_lengths;
  std::optional<HardEdgeSearch> search;
  WorkSurfaceCache work_surface;
  // The quad-layout finder's: the painted weights of its last find, whose change makes the
  // sizes stale, and the repaired mesh cut into pieces, made by its first find.
  std::optional<std::vector<double>> painted_weights;
  std::unique_ptr<FinderPieces> pieces;
};

// The repaired mesh of a finder cut into pieces, each with a state of its own; one state for
// the whole repaired mesh when it is a single piece.
struct FinderPieces {
  std::optional<RepairedMesh> repair;  // none when the mesh needed none
  std::vector<MappedMesh> pieces;
  std::vector<HardEdgeFinderState> states;  // one per piece, or one for the whole
};

// The quads of every piece of a multi-piece run: shares by (painted) area, skipped pieces,
// least counts by topology, trimmed back to the request, thin pieces raised at the others'
// expense. painted_weights, when given, has one weight per input vertex. Error::
// InvalidParameters "target quad count is zero", "edge length {} is not positive", "quads from
// {} to {}: not a smallest and a largest size", "{} weights painted for {} vertices".
Result<SizePlan> check_sizes(const TriMesh& mesh, std::span<const MappedMesh> pieces,
                             std::optional<std::span<const double>> painted_weights,
                             const RemeshSettings& settings);

// A copy of the settings asking for `budget` quads, unless the plan keeps a size range.
RemeshSettings piece_settings(const SizePlan& plan, const RemeshSettings& settings,
                              std::uint64_t budget);

// The "analysis" stage of a piece or mesh: the quads aimed at and the edge length; for a size
// range it notes "analysis" (a refusal gives Error::Stopped), measures a size field on a work
// surface (cached) and may scale both sizes up to stay within most_quads.
Result<PieceSizing> analyse_piece(const TriMesh& mesh, const RemeshSettings& settings,
                                  const WorkMeshBudget& budget,
                                  std::optional<std::span<const double>> painted_weights,
                                  Recorder& recorder, WorkSurfaceCache& cache);

// The same for the triangles method, counted in triangles and clamped into [least, most];
// a clamped count gets the edge length of an equilateral triangle for the clamped count. A
// measured analysis fills the totals' edge and quad measures. "target count is zero" for a
// quad count of 0.
// REQUIRES: least <= most.
Result<TriangleSizing> size_triangles(std::uint64_t least, std::uint64_t most,
                                      const TriMesh& mesh, const RemeshSettings& settings,
                                      std::optional<std::span<const double>> painted_weights,
                                      RemeshTotals& totals, Recorder& recorder,
                                      WorkSurfaceCache& cache);

// The sizer's input of a run: the mode with its sizes and edge length, the settings' sizing
// values, and the painted weights on the mesh they belong to when there are any.
SizingInput run_sizing_input(const RemeshSettings& settings, SizingMode mode, double largest,
                             double smallest, double edge_length, const TriMesh& mesh,
                             std::optional<std::span<const double>> painted_weights);

// The edge length of a hard-edge find, cached per finder under the settings that decide it
// (the painted weights by their count and bits).
Result<double> hard_edge_length(HardEdgeFinderState& state, const TriMesh& mesh,
                                const RemeshSettings& settings, const WorkMeshBudget& budget,
                                std::optional<std::span<const double>> painted_weights);

}  // namespace tessivar
