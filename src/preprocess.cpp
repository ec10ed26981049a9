/*
 * Cleans a raw mesh, builds a work surface from it with its triangles kept, and blends relative
 * target sizes at the closest surface point. Cleaning runs first because hard edges are collected
 * on the cleaned mesh's vertex numbers. A cleaning error ends the run and is passed up unchanged.
 */
#include "src/preprocess.h"

#include <algorithm>
#include <cmath>

#include "src/geometry.h"
#include "src/preprocess/hard_edges.h"

namespace tessivar {

Result<MappedMesh> clean_input_mesh(const TriMesh& input) {
  // Validation comes first, so the repair only sees a mesh that passed it.
  if (auto valid = input.validate(); !valid) return std::unexpected(valid.error());
  std::optional<RepairedMesh> repaired = input.repair();
  MappedMesh out;
  if (repaired) {
    // The repair numbers its vertices in order of first use and uses them all: compaction
    // would keep its mesh as it is.
    out = std::move(repaired->mesh);
  } else {
    out = renumbered_by_first_use(input);
  }

  // A NaN area passes.
  if (surface_area(out.mesh) == 0.0) {
    return std::unexpected(Error::invalid_mesh("mesh has no non-degenerate triangle"));
  }
  return out;
}

double TargetSizes::factor_at(const Vector3& point) const {
  const ClosestPoint c = index.closest_point(point);
  if (!c.found) return 1.0;
  TESSIVAR_CHECK(c.triangle < mesh.triangle_count(), "a target-size triangle is out of range");
  const Triangle& tri = mesh.triangles[c.triangle];
  TESSIVAR_CHECK(tri[0] < factors.size() && tri[1] < factors.size() && tri[2] < factors.size(),
                 "a target-size vertex has no factor");
  const auto [a, b, d] = mesh.triangle_corners(c.triangle);
  const Vector3 e0 = b - a, e1 = d - a, q = c.point - a;
  // Solves q = v·e0 + w·e1 by least squares through these dot products.
  const double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1);
  const double det = d00 * d11 - d01 * d01;
  double u = 1.0, v = 0.0, w = 0.0;
  // A degenerate triangle keeps u = 1, which gives its first corner's factor.
  if (!(std::abs(det) < 1e-300)) {
    v = (d11 * dot(q, e0) - d01 * dot(q, e1)) / det;
    w = (d00 * dot(q, e1) - d01 * dot(q, e0)) / det;
    u = 1.0 - v - w;
  }
  // The argument order matters: a NaN u becomes 0, while a NaN v or w becomes 1.
  const double wa = std::min(1.0, std::max(0.0, u));
  const double wb = v < 0.0 ? 0.0 : std::min(1.0, v);
  const double wd = w < 0.0 ? 0.0 : std::min(1.0, w);
  // Dividing by the sum keeps a true average after clamping: (-0.25, 0.5, 0.75) becomes (0, 0.4,
  // 0.6).
  return (wa * factors[tri[0]] + wb * factors[tri[1]] + wd * factors[tri[2]]) /
         std::max(wa + wb + wd, 2.2250738585072014e-308);
}

Result<WorkSurface> PlainPreprocessor::run(const TriMesh& input,
                                           const PreprocessOptions& options) const {
  Result<MappedMesh> cleaned = clean_input_mesh(input);
  if (!cleaned) return std::unexpected(cleaned.error());
  // Must precede the move of the mesh below.
  std::vector<VertexPair> hard = collect_hard_edges(cleaned->mesh, options);
  return build_work_surface(std::move(cleaned->mesh), std::move(hard), options.length_scale);
}

std::unique_ptr<Preprocessor> make_preprocessor(bool plain) {
  if (plain) return std::make_unique<PlainPreprocessor>();
  return std::make_unique<FullPreprocessor>();
}

}  // namespace tessivar
