// Fitting the finished quads back onto the input surface: the fitter kinds and the fit.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/relax/targets.h"
#include "src/spatial/bvh.h"
#include "src/subdivision.h"

namespace tessivar {

// The `fitter` setting: where the fit samples the surface that the quads stand for.
enum class FitterKind : std::uint8_t {
  LeastSquares = 0,  // "least-squares": each quad as a bilinear patch
  LimitSurface = 1,  // "limit-surface": the Catmull–Clark limit surface of the whole mesh
};

// The fitter of that exact name (case-sensitive, no trimming), or Error::InvalidParameters
// "unknown fitter '{}' (known: least-squares, limit-surface)".
Result<FitterKind> parse_fitter_name(std::string_view text);

struct FitParameters {
  std::uint64_t iterations = 8;            // projection iterations
  std::uint64_t samples_per_side = 4;      // least-squares samples along each side of a quad
  double step_limit = 0.25;                // of a vertex's shortest start edge
  double fold_angle = 0.3490658503988659;  // radians: a face turned further is undone
  FitterKind kind = FitterKind::LeastSquares;
};

// The fitting stage.
class Fitter {
 public:
  Fitter() = default;
  Fitter(const Fitter&) = delete;
  Fitter& operator=(const Fitter&) = delete;
  virtual ~Fitter() = default;

  virtual FitterKind kind() const = 0;
  // Moves the free vertices of mesh along their normals so that the sampled surface lies on
  // `surface`, each at most its step limit from where it started, scaled back by volume_fit and
  // undone where a face folds. Nothing happens unless volume_fit > 0 and the mesh has faces.
  // REQUIRES: every face corner below mesh.vertex_count(); index built over surface.
  virtual void fit(PolyMesh& mesh, const TriMesh& surface, const Bvh& index,
                   const HardEdgeTarget* target, double volume_fit) const = 0;
};

std::unique_ptr<Fitter> make_fitter(const FitParameters& parameters);

// A point of the surface that the mesh stands for, as weights on the mesh's vertices.
struct FitSample {
  std::uint32_t face = 0;
  Stencil stencil;
};

struct QuadProbe {
  Vector3 direction;           // the cross product of the quad's diagonals
  double search_radius = 0.0;  // the longer diagonal
};

// Per vertex step_limit × its shortest start distance to a neighbour (NaN skipped); 0 without
// neighbours or when that distance is not finite.
std::vector<double> step_limits(std::span<const Vector3> start, const SmoothingRoles& roles,
                                double step_limit);

// n × n bilinear samples of every quad, at (i + 0.5) / n along each side; none for other faces.
std::vector<FitSample> bilinear_samples(const PolyMesh& mesh, std::span<const double> parameters);

// Each face's corners with weight 0.25 each, in corner order.
std::vector<Stencil> face_centre_stencils(const Faces& faces);

// The 16 limit-surface samples of every quad: the centres of the limit faces of two
// subdivision steps, composed over the mesh's vertices.
std::vector<FitSample> limit_samples(std::span<const std::uint32_t> first_parents,
                                     std::span<const std::uint32_t> second_parents,
                                     std::span<const Stencil> centres, const PolyMesh& mesh);

// One probe per face; faces other than quads get a zero direction and radius 0.
std::vector<QuadProbe> quad_probes(const PolyMesh& mesh);

}  // namespace tessivar
