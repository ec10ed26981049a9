// Sizing a work surface: the size field (curvature sizes, thin-part caps and painted density
// per vertex) evaluated against size requests, and the sizing stage that turns it into
// per-vertex sizes relative to the run's edge length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// The constants of sizing. The defaults are the values every caller uses.
struct SizingParameters {
  double contrast_limit = 3.0;        // curvature may scale adaptive sizes by at most this
  double smallest_divisor = 4.0;      // adaptive smallest size = edge length / max(this, 1)
  double curvature_offset = 0.05;     // over the edge length, added to the curvature
  double curvature_ring_scale = 0.5;  // curvature rounds: (this × edge length / mean edge)²
  double smoothing_ring_scale = 1.5;  // smoothing rounds: (this × edge length / mean edge)²
  double thin_reach_factor = 3.0;     // probe reach: quads around × edge length × this
  double thinness_factor = 4.0;       // thin where width <= this × thickness
  double grading_rate = 0.5;          // sizes grow by at most this times the distance
};

enum class SizingMode : std::uint8_t {
  ByEdgeLength = 0,  // a quad count or an edge length was asked for
  BySizeRange = 1,   // a largest and a smallest quad size were asked for
};

// Weights a host painted on the mesh it gave (not the work surface): one per vertex of mesh.
struct PaintedWeights {
  const TriMesh* mesh = nullptr;  // REQUIRES: not null; its triangles name existing vertices
  std::span<const double> weights{};
};

// What the caller asks for. The views in painted must outlive the call they are passed to.
struct SizingInput {
  SizingMode mode = SizingMode::ByEdgeLength;
  double largest = 0.0;      // read in the size-range mode only
  double smallest = 0.0;     // read in the size-range mode only
  double edge_length = 1.0;  // the uniform edge length the request stands for
  double adaptivity = 0.5;
  double quads_a_turn = 12.0;
  std::optional<PaintedWeights> painted{};
  double density_contrast = 4.0;
  double quads_around = 6.0;
};

// What a size field is evaluated against. Callers keep 1 <= contrast and smallest <= largest.
struct SizeRequest {
  double reference = 1.0;    // the curvature size that maps to edge_length
  double edge_length = 1.0;  // size of a vertex at the reference curvature, uncapped, unpainted
  // Curvature ratios are clamped to [1 / contrast, contrast]; +inf for no clamp.
  double contrast = std::numeric_limits<double>::infinity();
  double largest = std::numeric_limits<double>::infinity();
  double smallest = 0.0;
};

// Per-vertex sizing data of one work surface; built once by build_size_field and only read
// afterwards. Per-vertex lists have one entry per vertex of the surface.
struct SizeField {
  std::vector<Vector3> positions;
  std::vector<double> areas;            // the weight of each vertex in every sum and average
  Topology topology;                    // only its neighbour lists are read
  std::vector<double> curvature_sizes;  // +inf where curvature is not used
  std::vector<double> caps;             // largest size a thin part allows; +inf where none
  std::vector<double> densities;        // in (0, 1]; 1 where nothing is painted
  double exponent = 0.0;                // how strongly curvature sizes count; 0 for not at all
  std::uint64_t rounds = 1;             // smoothing rounds, 1 to 400
  double grading_rate = 0.5;

  std::size_t vertex_count() const { return positions.size(); }

  // The raw size at vertex v: neither smoothed nor graded; the request's smallest size is not
  // read.
  // REQUIRES: v < vertex_count(); a finite contrast is at least 1.
  double size_at(std::size_t v, const SizeRequest& request) const;

  // Per vertex the natural logarithm of the uncapped size relative to the request's edge
  // length, smoothed over the field's rounds (unchanged when all are equal).
  // REQUIRES: as size_at.
  std::vector<double> smoothed_log_sizes(const SizeRequest& request) const;

  // Absolute sizes from such logarithms: capped, clamped to [smallest, largest], then graded
  // so that no size exceeds a neighbour's by more than the grading rate times their distance.
  // REQUIRES: log_sizes.size() == vertex_count(); smallest <= largest, neither NaN.
  std::vector<double> graded_sizes(std::span<const double> log_sizes,
                                   const SizeRequest& request) const;

  // The quads the request asks for: Σ area / size² over the graded sizes. 0 for no vertices.
  double estimate_quads(const SizeRequest& request) const;
  // The same from logarithms smoothed_log_sizes gave for a request of the same largest size
  // (they do not depend on the smallest).
  // REQUIRES: as graded_sizes.
  double estimate_quads(std::span<const double> log_sizes, const SizeRequest& request) const;

  // The area share of the vertices whose raw size is below the request's smallest size; 0
  // when the total area is not positive.
  double share_below(const SizeRequest& request) const;

  // (cap, area) of every vertex with a finite cap, in vertex order.
  std::vector<std::pair<double, double>> thin_vertices() const;
};

// The size field of a work surface. Error::InvalidParameters, checked in this order:
// "adaptivity {} is not between 0 and 1", "quads to a turn: {} is not a number of quads",
// "quads around a thin part: {} is not a number of quads", "edge length {} is not positive",
// then, only with painted weights, "{} weights painted for {} vertices", "painted weights must
// lie between 0 and 1" and "density contrast {} is not 1 or more". A surface without vertices
// gives an empty field. Results do not depend on the number of threads.
// REQUIRES: the surface's per-vertex lists match its mesh.
Result<SizeField> build_size_field(const SizingParameters& parameters, const WorkSurface& surface,
                                   const SizingInput& input);

// The adaptive request for edge length L: reference size from the curvature sizes, contrast
// and smallest size from the parameters, and the edge length under which the graded sizes ask
// for as many quads as the uniform length L would (searched within [L / 64, 64 L]).
SizeRequest calibrate_size_request(const SizeField& field, const SizingParameters& parameters,
                                   double edge_length);

// The sizing stage: per-vertex target sizes relative to the run's edge length. Owned behind a
// pointer for one run; made by make_sizer.
class Sizer {
 public:
  Sizer() = default;
  Sizer(const Sizer&) = delete;
  Sizer& operator=(const Sizer&) = delete;
  virtual ~Sizer() = default;

  // Does nothing.
  virtual void prepare() = 0;

  // One relative size per vertex of the surface, in vertex order, scaled so that together
  // they ask for as many quads as the uniform edge length. The errors of build_size_field, and
  // Error::InvalidParameters "quads from {} to {}: not a smallest and a largest size" for a
  // bad size range.
  virtual Result<std::vector<double>> run(const WorkSurface& surface,
                                          const SizingInput& input) const = 0;
};

// The sizer with the default SizingParameters.
std::unique_ptr<Sizer> make_sizer();

}  // namespace tessivar
