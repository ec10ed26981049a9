// Height baking: for every texel of a textured mesh's layout, how far a second mesh lies
// along the interpolated normal there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The textured mesh. Texture coordinate (u, v) is the texel-space point (u × width,
// v × height); texel (x, y) has its centre at (x + 0.5, y + 0.5) and index y × width + x.
struct BakeTarget {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;  // one per vertex, need not be unit
  std::vector<Triangle> triangles;
  std::vector<std::array<double, 6>> uvs;  // per triangle: u, v of corners 0, 1, 2
};

struct BakedHeight {
  std::vector<float> image;  // width × height, NaN where nothing was measured
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t covered = 0;  // texels whose centre lies in a triangle
  std::uint64_t astray = 0;   // covered texels measured without a ray hit
  float low = 0.0f;           // 0 and 0 when no texel has a height
  float high = 0.0f;
};

// Error::InvalidParameters "a texture of no size", "reach {} is not positive", "{} normals for
// {} vertices, {} sets of texture coordinates for {} triangles"; Error::InvalidMesh "a
// triangle of the target names a vertex it does not have", then the source's validation.
// The texels are measured on up to thread_count() threads; the image is the same for any
// number.
Result<BakedHeight> bake_height(const BakeTarget& target, const TriMesh& source,
                                std::uint64_t width, std::uint64_t height, std::uint64_t margin,
                                double reach);

// What sample_height reads: the target, the source's index and the longest ray.
struct BakeContext {
  const BakeTarget& target;
  const Bvh& source;
  double reach;
};

struct HeightSample {
  float height = 0.0f;
  bool astray = false;
};

// The signed distance along the interpolated normal at corner weights (l0, l1) of a target
// triangle (the third corner weighs 1 - l0 - l1) to the nearest source triangle facing the
// same way, forward preferred on a tie; without a hit within reach the normal component of
// the way to the closest source point, clamped to ±reach, and astray. A normal that cannot be
// normalised gives 0, astray.
// REQUIRES: triangle < target.triangles.size(), its vertices in range.
HeightSample sample_height(const BakeContext& context, std::uint32_t triangle, double l0,
                           double l1);

// measure(0 .. count - 1), cut into min(threads, count) consecutive chunks of ⌈count / k⌉
// that run on scoped threads of their own; the results in index order. Whatever a chunk
// throws is held until every thread is joined, then becomes the broken invariant "a texel
// measured without a panic".
std::vector<HeightSample> measure_in_chunks(
    std::size_t count, std::size_t threads,
    const std::function<HeightSample(std::size_t)>& measure);

}  // namespace tessivar
