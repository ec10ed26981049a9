#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "src/geometry.h"
#include "src/preprocess.h"
#include "src/preprocess/carry.h"
#include "src/preprocess/decimate.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/preprocess/hard_edges.h"
#include "src/preprocess/imprint.h"
#include "src/preprocess/isotropic.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

// 32 × max(triangles, n), saturating: bounds every splitting pass.
std::uint64_t triangle_budget(std::uint64_t live_triangles, std::uint64_t wanted) {
  const std::uint64_t most = std::max(live_triangles, wanted);
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  return most > kLargest / 32 ? kLargest : 32 * most;
}

// The input hard edges, then the imprinted segments, each as a segment (a, b, b); none when
// both lists are empty.
std::optional<Bvh> feature_index(const TriMesh& cleaned, const std::vector<VertexPair>& hard,
                                 const ImprintResult& imprint) {
  if (hard.empty() && imprint.segments.empty()) return std::nullopt;
  std::vector<TriangleCorners> segments;
  segments.reserve(hard.size() + imprint.segments.size());
  for (const auto& [a, b] : hard)
    segments.push_back({cleaned.positions[a], cleaned.positions[b], cleaned.positions[b]});
  for (const auto& [s, e] : imprint.segments) segments.push_back({s, e, e});
  return Bvh::build(std::move(segments));
}

// Equal bit for bit, so that -0.0 and 0.0 (which can round differently downstream) differ.
template <class T>
bool same_bits(std::span<const T> a, std::span<const T> b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || std::memcmp(&*a, &*b, sizeof(double)) == 0);
}

// Two independent 64-bit hashes of a block of bytes, chained from h.
void hash_bytes(std::array<std::uint64_t, 2>& h, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, std::min<std::size_t>(8, bytes - i));
    h[0] = (h[0] ^ word) * 0x100000001b3ull;
    h[0] ^= h[0] >> 29;
    h[1] = (h[1] + word) * 0xff51afd7ed558ccdull;
    h[1] ^= h[1] >> 32;
  }
}

// Two independent 64-bit hashes of a mesh's bits: a copy of a large input to compare against
// would cost as much memory as the input itself. Blocks of a fixed size are hashed on the pool
// and their hashes chained in order, so the value does not depend on the pool's width.
std::array<std::uint64_t, 2> mesh_hash(const TriMesh& mesh) {
  constexpr std::size_t kBlock = std::size_t{1} << 18;  // bytes
  const std::array<std::span<const std::byte>, 2> arrays{std::as_bytes(std::span(mesh.positions)),
                                                         std::as_bytes(std::span(mesh.triangles))};
  std::array<std::uint64_t, 2> h{0x9e3779b97f4a7c15ull ^ mesh.positions.size(),
                                 0xc2b2ae3d27d4eb4full ^ mesh.triangles.size()};
  for (const std::span<const std::byte> bytes : arrays) {
    const std::size_t blocks = (bytes.size() + kBlock - 1) / kBlock;
    std::vector<std::array<std::uint64_t, 2>> parts(blocks);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      parts[b] = {0x9e3779b97f4a7c15ull ^ b, 0xc2b2ae3d27d4eb4full ^ b};
      const std::size_t begin = b * kBlock;
      hash_bytes(parts[b], bytes.data() + begin, std::min(kBlock, bytes.size() - begin));
    });
    hash_bytes(h, parts.data(), parts.size() * sizeof(parts[0]));
  }
  return h;
}

// Whether every triangle of a has the same corners, bit for bit, as the triangle of b with its
// number: an index over the triangles' corners is then the same for both meshes.
bool same_corners(const TriMesh& a, const TriMesh& b) {
  if (a.triangle_count() != b.triangle_count()) return false;
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, a.triangle_count(), 4096), true,
      [&](const tbb::blocked_range<std::size_t>& range, bool same) {
        for (std::size_t t = range.begin(); same && t != range.end(); ++t)
          for (int k = 0; k < 3; ++k) {
            const Triangle& ta = a.triangles[t];
            const Triangle& tb = b.triangles[t];
            if (ta[k] >= a.positions.size() || tb[k] >= b.positions.size() ||
                std::memcmp(&a.positions[ta[k]], &b.positions[tb[k]], sizeof(Vector3)) != 0)
              same = false;
          }
        return same;
      },
      [](bool x, bool y) { return x && y; });
}

}  // namespace

// What a run makes of its input before the wanted size matters.
struct FullPreprocessor::Prepared {
  // What decides it: the input's size and hash and the options hard edges are found under.
  std::size_t vertices = 0, triangles = 0;
  std::array<std::uint64_t, 2> hash{};
  std::optional<double> crease_angle, length_scale, edge_angle;
  std::vector<Segment> hard_edge_points;

  MappedMesh cleaned;
  double area = 0.0;  // surface_area of cleaned
  std::vector<VertexPair> hard;
  Bvh surface_index;
  std::vector<Vector3> triangle_normals;
  std::optional<Decimation> decimation;  // of cleaned with hard

  bool serves(const TriMesh& mesh, const PreprocessOptions& options) const {
    return vertices == mesh.positions.size() && triangles == mesh.triangles.size() &&
           hash == mesh_hash(mesh) && same_bits(crease_angle, options.crease_angle) &&
           same_bits(length_scale, options.length_scale) &&
           same_bits(edge_angle, options.edge_angle) &&
           same_bits<Segment>(hard_edge_points, options.hard_edge_points);
  }
};

FullPreprocessor::FullPreprocessor() = default;
FullPreprocessor::~FullPreprocessor() = default;

Bvh FullPreprocessor::take_input_index(const TriMesh& input) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (prepared_ && same_corners(prepared_->cleaned.mesh, input)) {
    Bvh index = std::move(prepared_->surface_index);
    prepared_.reset();
    return index;
  }
  return Bvh::from_mesh(input);
}

Result<WorkSurface> FullPreprocessor::run(const TriMesh& input,
                                          const PreprocessOptions& options) const {
  const std::uint64_t n = options.work_triangles;
  if (n == 0) return std::unexpected(Error::invalid_parameters("work mesh size is zero"));
  const std::lock_guard<std::mutex> lock(mutex_);
  // The surface index and normals are first needed after decimation, which runs in one thread
  // for most of its time: a new input has them made on the pool meanwhile. They are started
  // when the collapses begin, as the hard edges' sharp-edge measures and the decimation's
  // set-up want every thread.
  tbb::task_group indexing;
  bool indexing_runs = false;
  bool new_input = false;
  if (!prepared_ || !prepared_->serves(input, options)) {
    prepared_.reset();
    Result<MappedMesh> cleaned_input = clean_input_mesh(input);
    if (!cleaned_input) return std::unexpected(cleaned_input.error());
    prepared_.reset(new Prepared{
        .vertices = input.positions.size(),
        .triangles = input.triangles.size(),
        .hash = mesh_hash(input),
        .crease_angle = options.crease_angle,
        .length_scale = options.length_scale,
        .edge_angle = options.edge_angle,
        .hard_edge_points = {options.hard_edge_points.begin(), options.hard_edge_points.end()},
        .cleaned = std::move(*cleaned_input),
        .area = 0.0,
        .hard = {},
        .surface_index = {},
        .triangle_normals = {},
        .decimation = std::nullopt});
    new_input = true;
  }
  auto decimated = [&]() -> DynamicMesh {
    if (new_input) {
      prepared_->hard = collect_hard_edges(prepared_->cleaned.mesh, options);
    }
    const auto start_indexing = [&] {
      if (!new_input || indexing_runs) return;
      Prepared& made = *prepared_;
      indexing.run([&made] {
        made.area = surface_area(made.cleaned.mesh);
        made.surface_index = Bvh::from_mesh(made.cleaned.mesh);
        made.triangle_normals = triangle_unit_normals(
            made.cleaned.mesh, 0, static_cast<std::uint32_t>(made.cleaned.mesh.triangle_count()));
      });
      indexing_runs = true;
    };
    if (!prepared_->decimation)
      prepared_->decimation.emplace(prepared_->cleaned.mesh, prepared_->hard);
    // Remeshing a mesh much finer than wanted is costly; decimation gets there first.
    const std::uint64_t most_triangles =
        saturating_count(decimation_factor * static_cast<double>(n));
    DynamicMesh mesh = prepared_->decimation->mesh_at(most_triangles, start_indexing);
    start_indexing();  // when no collapse was needed
    return mesh;
  };
  // The index is waited for whatever happens, and no half-made preparation stays behind.
  std::optional<DynamicMesh> decimated_mesh;
  try {
    decimated_mesh.emplace(decimated());
    if (indexing_runs) indexing.wait();
  } catch (...) {
    if (indexing_runs) {
      indexing.cancel();
      try {
        indexing.wait();
      } catch (...) {  // the first failure is the one reported
      }
    }
    prepared_.reset();
    throw;
  }
  DynamicMesh mesh = std::move(*decimated_mesh);
  const TriMesh& cleaned = prepared_->cleaned.mesh;
  const std::vector<VertexPair>& hard = prepared_->hard;
  const Bvh& surface_index = prepared_->surface_index;
  const std::vector<Vector3>& triangle_normals = prepared_->triangle_normals;

  // The edge of n equilateral triangles covering the input's area, 6 % longer: remeshing ends
  // a little below its target.
  const double area = prepared_->area;
  const double length =
      1.06 * std::sqrt(4.0 * area / (static_cast<double>(n) * 1.7320508075688772));
  const std::uint64_t budget = triangle_budget(mesh.live_triangles, n);

  // Lines are imprinted into edges about as long as the result's, so that the imprinted chain
  // follows the curve closely without the remeshing having to move it.
  const bool has_lines = std::ranges::any_of(
      options.lines, [](const GuideCurve& line) { return line.points.size() >= 2; });
  if (has_lines) refine_to_length(mesh, budget, length);
  const ImprintResult imprint = imprint_lines(mesh, surface_index, triangle_normals, options.lines);

  const std::optional<Bvh> features = feature_index(cleaned, hard, imprint);
  SizeFactor size_factor;
  if (const TargetSizes* sizes = options.target_sizes) {
    size_factor = [sizes](const Vector3& p) { return sizes->factor_at(p); };
  }
  const auto rounds_run = static_cast<int>(
      std::min<std::uint64_t>(rounds, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
  isotropic_remesh(mesh,
                   {.input = surface_index,
                    .normals = triangle_normals,
                    .features = features ? &*features : nullptr},
                   rounds_run, budget, size_factor, length);

  const bool carries_lines =
      !options.hard_edge_points.empty() || !imprint.segments.empty() || options.edge_angle;
  if (carries_lines) flip_along_hard_edges(mesh);

  CompactedMesh work = std::move(mesh).to_tri_mesh();
  WorkSurface surface =
      build_work_surface(std::move(work.mesh), std::move(work.hard_edges), options.length_scale);
  return carry_features(std::move(surface), options,
                        {.features = features ? &*features : nullptr,
                         .input_hard_edges = hard.size(),
                         .length = length,
                         .imprint = imprint});
}

}  // namespace tessivar
