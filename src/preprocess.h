// Preparing an input mesh for the stages: cleaning, the preprocessing stage objects and their
// options, and per-vertex target sizes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/guides.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// Relative target sizes over a mesh: the target edge length near a point is the run's length
// times factor_at(point).
struct TargetSizes {
  TriMesh mesh;
  Bvh index;                    // over the triangles of mesh
  std::vector<double> factors;  // one per vertex of mesh; 1.0 is the run's own length

  // The factor at the closest point of the mesh, blended by its clamped barycentric weights;
  // 1.0 when the index is empty.
  double factor_at(const Vector3& point) const;
};

// What a preprocessing run is told; filled by the caller and only read here.
struct PreprocessOptions {
  std::optional<double> crease_angle;  // degrees
  std::optional<double> length_scale;  // the run's quad edge length
  std::optional<double> edge_angle;    // degrees
  std::span<const GuideCurve> lines;   // guide lines to imprint
  std::span<const Segment> hard_edge_points;  // hard edges by their end positions
  std::uint64_t work_triangles = 0;           // wanted work-mesh triangles; 0 is refused
  const TargetSizes* target_sizes = nullptr;  // absent: the run's length everywhere
  double give_way_radius = 0.0;  // angle-found hard edges give way near locked lines
  bool let_go_round_tips = false;
};

// Validates, repairs and compacts the input: unused vertices are dropped, the others
// numbered by first use, each mapped to the input vertex it stands for; degenerate triangles
// stay. Error::InvalidMesh for the validation failures and for "mesh has no non-degenerate
// triangle".
Result<MappedMesh> clean_input_mesh(const TriMesh& input);

// A preprocessing stage: turns an input mesh and its options into the work surface. Owned
// behind a pointer; made by make_preprocessor.
class Preprocessor {
 public:
  Preprocessor() = default;
  Preprocessor(const Preprocessor&) = delete;
  Preprocessor& operator=(const Preprocessor&) = delete;
  virtual ~Preprocessor() = default;

  virtual bool is_plain() const = 0;
  virtual Result<WorkSurface> run(const TriMesh& input, const PreprocessOptions& options) const = 0;
};

// Keeps the input's triangles: cleans the mesh, finds its hard edges and builds the work
// surface numbered like the cleaned mesh. Reads only the angles, the length scale and the
// hard-edge points of the options.
class PlainPreprocessor final : public Preprocessor {
 public:
  bool is_plain() const override { return true; }
  Result<WorkSurface> run(const TriMesh& input, const PreprocessOptions& options) const override;
};

// Remeshes the input into an even work mesh of about work_triangles triangles (decimating
// first when the input has more than decimation_factor times as many), with guide lines
// imprinted and hard edges carried along; the surface's line lists are filled. Error::
// InvalidParameters "work mesh size is zero" when work_triangles is 0, before anything else;
// otherwise only the errors of clean_input_mesh.
//
// A run keeps what depends only on the input and its hard edges (the cleaned mesh, its hard
// edges, index and normals, and the decimation), so that later runs on the same input with the
// same angles, length scale and hard-edge points, as a method's sizing rounds make them, start
// from there. Runs on one preprocessor take turns.
class FullPreprocessor final : public Preprocessor {
 public:
  FullPreprocessor();
  ~FullPreprocessor() override;

  bool is_plain() const override { return false; }
  Result<WorkSurface> run(const TriMesh& input, const PreprocessOptions& options) const override;

  std::uint64_t rounds = 6;        // rounds of isotropic remeshing
  double decimation_factor = 2.0;  // decimate first above this many times the wanted count

  // Bvh::from_mesh(input), handed over from the last run when every triangle of its cleaned
  // input has the corners of input's triangle of the same number (cleaning only renumbered the
  // vertices, so the index is the input's); else built. Later runs on the same input build
  // their own again.
  Bvh take_input_index(const TriMesh& input);

 private:
  struct Prepared;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Prepared> prepared_;  // of the last run's input
};

// A PlainPreprocessor when plain, else a FullPreprocessor {6, 2.0}.
std::unique_ptr<Preprocessor> make_preprocessor(bool plain);

}  // namespace tessivar
