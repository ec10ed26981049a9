#include "src/bake.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include "src/remesher/stage_times.h"

namespace tessivar {
namespace {

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

Point2 operator-(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }
double cross2(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }

enum class SampleKind : std::uint8_t { Covered, Padded };

struct TexelSample {
  SampleKind kind = SampleKind::Covered;
  double nearest0 = 0.0;  // padded: corner weights of the nearest point of the triangle
  double nearest1 = 0.0;
  double distance = 0.0;  // padded: texels from the centre to that point
  std::uint64_t texel = 0;
  double weight0 = 0.0;  // corner weights of the texel centre
  double weight1 = 0.0;
  std::uint32_t triangle = 0;
};

// A triangle's corners in texel space, with the doubled signed area D that the corner weights
// divide by; usable only when D is finite and not vanishingly small.
struct TexelTriangle {
  std::array<Point2, 3> p;
  double d = 0.0;
  bool usable = false;
};

TexelTriangle texel_triangle(const std::array<double, 6>& uv, double width, double height) {
  TexelTriangle t;
  for (int k = 0; k < 3; ++k) t.p[k] = {uv[2 * k] * width, uv[2 * k + 1] * height};
  t.d = cross2(t.p[1] - t.p[0], t.p[2] - t.p[0]);
  t.usable = std::isfinite(t.d) && std::abs(t.d) >= 1e-12;
  return t;
}

// The texels [first, last) along one axis whose squares meet [low - pad, high + pad], clipped
// to the image; computed in doubles, so huge or infinite coordinates clip without overflow.
struct TexelRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

TexelRange texel_range(double low, double high, double pad, std::uint64_t size) {
  const double first = std::max(std::floor(low - pad), 0.0);
  const double last = std::min(std::ceil(high + pad), static_cast<double>(size));
  if (!(first < last)) return {};
  return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

struct Box {
  TexelRange columns;
  TexelRange rows;
};

Box texel_box(const TexelTriangle& t, double pad, std::uint64_t width, std::uint64_t height) {
  const auto [x0, x1] = std::minmax({t.p[0].x, t.p[1].x, t.p[2].x});
  const auto [y0, y1] = std::minmax({t.p[0].y, t.p[1].y, t.p[2].y});
  return {texel_range(x0, x1, pad, width), texel_range(y0, y1, pad, height)};
}

// Texel centres inside a triangle (weights within rounding of [0, 1]); each texel keeps the
// first triangle that takes it.
void collect_covered(const BakeTarget& target, std::uint64_t width, std::uint64_t height,
                     std::vector<std::uint8_t>& taken, std::vector<TexelSample>& samples) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  for (std::uint32_t tri = 0; tri < target.triangles.size(); ++tri) {
    const TexelTriangle t = texel_triangle(target.uvs[tri], w, h);
    if (!t.usable) continue;
    const Box box = texel_box(t, 0.0, width, height);
    for (std::uint64_t y = box.rows.first; y < box.rows.last; ++y) {
      for (std::uint64_t x = box.columns.first; x < box.columns.last; ++x) {
        const Point2 c{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5};
        const double l0 = cross2(t.p[1] - c, t.p[2] - c) / t.d;
        const double l1 = cross2(t.p[2] - c, t.p[0] - c) / t.d;
        if (!(l0 >= -1e-9 && l1 >= -1e-9 && l0 + l1 <= 1.000000001)) continue;
        const std::uint64_t texel = y * width + x;
        if (taken[texel]) continue;
        taken[texel] = 1;
        samples.push_back({SampleKind::Covered, 0.0, 0.0, 0.0, texel, l0, l1, tri});
      }
    }
  }
}

// Texels outside every triangle within margin of one: each takes the strictly nearest
// triangle (the first on a tie), and the candidates follow the covered samples by texel index.
void collect_padded(const BakeTarget& target, std::uint64_t width, std::uint64_t height,
                    std::uint64_t margin, const std::vector<std::uint8_t>& taken,
                    std::vector<TexelSample>& samples) {
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  const double pad = static_cast<double>(margin);
  // Per texel the candidate's place in `candidates`: a flat table beside the image instead of
  // a hash map, so that looking a texel up costs one load.
  std::vector<std::uint32_t> slot(width * height, kNoIndex);
  std::vector<TexelSample> candidates;
  for (std::uint32_t tri = 0; tri < target.triangles.size(); ++tri) {
    const TexelTriangle t = texel_triangle(target.uvs[tri], w, h);
    if (!t.usable) continue;
    const Box box = texel_box(t, pad, width, height);
    for (std::uint64_t y = box.rows.first; y < box.rows.last; ++y) {
      for (std::uint64_t x = box.columns.first; x < box.columns.last; ++x) {
        const std::uint64_t texel = y * width + x;
        if (taken[texel]) continue;
        const Point2 c{static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5};
        double best = std::numeric_limits<double>::infinity();
        double n0 = 0.0, n1 = 0.0;
        for (int k = 0; k < 3; ++k) {
          const Point2 a = t.p[k];
          const Point2 b = t.p[(k + 1) % 3];
          const Point2 e = b - a;
          const Point2 f = c - a;
          const double s = std::clamp(
              (f.x * e.x + f.y * e.y) / std::max(e.x * e.x + e.y * e.y, 1e-300), 0.0, 1.0);
          const double dx = a.x + s * e.x - c.x;
          const double dy = a.y + s * e.y - c.y;
          const double dist = std::sqrt(dx * dx + dy * dy);
          if (!(dist < best)) continue;
          best = dist;
          // Weights of corners 0 and 1 at a + s (b - a) on edge k.
          if (k == 0) n0 = 1.0 - s, n1 = s;
          if (k == 1) n0 = 0.0, n1 = 1.0 - s;
          if (k == 2) n0 = s, n1 = 0.0;
        }
        if (!(best <= pad)) continue;
        std::uint32_t& held = slot[texel];
        if (held != kNoIndex && candidates[held].distance <= best) continue;
        const double l0 = cross2(t.p[1] - c, t.p[2] - c) / t.d;
        const double l1 = cross2(t.p[2] - c, t.p[0] - c) / t.d;
        const TexelSample sample{SampleKind::Padded, n0, n1, best, texel, l0, l1, tri};
        if (held == kNoIndex) {
          held = static_cast<std::uint32_t>(candidates.size());
          candidates.push_back(sample);
        } else {
          candidates[held] = sample;
        }
      }
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const TexelSample& a, const TexelSample& b) { return a.texel < b.texel; });
  samples.insert(samples.end(), candidates.begin(), candidates.end());
}

HeightSample measure_sample(const BakeContext& context, const TexelSample& s) {
  if (s.kind == SampleKind::Covered) {
    return sample_height(context, s.triangle, s.weight0, s.weight1);
  }
  const HeightSample h1 = sample_height(context, s.triangle, s.nearest0, s.nearest1);
  // One texel (or the whole way, when nearer) further into the triangle along the line from
  // the centre through its nearest point, for a linear extrapolation outwards.
  const double e = std::min(s.distance, 1.0) / std::max(s.distance, 1e-12);
  const HeightSample h2 =
      sample_height(context, s.triangle, s.nearest0 + (s.nearest0 - s.weight0) * e,
                    s.nearest1 + (s.nearest1 - s.weight1) * e);
  return {2.0f * h1.height - h2.height, h1.astray};
}

Result<void> check_inputs(const BakeTarget& target, const TriMesh& source, std::uint64_t width,
                          std::uint64_t height, double reach) {
  if (width == 0 || height == 0)
    return std::unexpected(Error::invalid_parameters("a texture of no size"));
  if (!(std::isfinite(reach) && reach > 0.0)) {
    return std::unexpected(
        Error::invalid_parameters(fmt::format("reach {} is not positive", format_real(reach))));
  }
  if (target.normals.size() != target.positions.size() ||
      target.uvs.size() != target.triangles.size()) {
    return std::unexpected(Error::invalid_parameters(
        fmt::format("{} normals for {} vertices, {} sets of texture coordinates for {} triangles",
                    target.normals.size(), target.positions.size(), target.uvs.size(),
                    target.triangles.size())));
  }
  for (const Triangle& t : target.triangles) {
    for (const std::uint32_t v : t) {
      if (v >= target.positions.size()) {
        return std::unexpected(
            Error::invalid_mesh("a triangle of the target names a vertex it does not have"));
      }
    }
  }
  return source.validate();
}

}  // namespace

HeightSample sample_height(const BakeContext& context, std::uint32_t triangle, double l0,
                           double l1) {
  const BakeTarget& target = context.target;
  TESSIVAR_CHECK(triangle < target.triangles.size(), "a texel names a missing triangle");
  const Triangle& tri = target.triangles[triangle];
  const double l2 = 1.0 - l0 - l1;
  const Vector3 n = normalized(target.normals[tri[0]] * l0 + target.normals[tri[1]] * l1 +
                               target.normals[tri[2]] * l2);
  if (n == Vector3{}) return {0.0f, true};
  const Vector3 p =
      target.positions[tri[0]] * l0 + target.positions[tri[1]] * l1 + target.positions[tri[2]] * l2;
  // Only source triangles facing the way n faces count: the forward ray meets them from
  // behind, the backward ray from the front.
  const RayHit forward = context.source.cast_ray(p, n, context.reach, RaySide::Back);
  // The forward hit wins ties, so the backward ray need only look strictly nearer than it.
  const RayHit backward = context.source.cast_ray(
      p, -n, forward.hit ? std::min(forward.t, context.reach) : context.reach, RaySide::Front);
  if (backward.hit) return {static_cast<float>(-backward.t), false};
  if (forward.hit) return {static_cast<float>(forward.t), false};
  const ClosestPoint q = context.source.closest_point(p);
  if (!q.found) return {0.0f, true};
  return {static_cast<float>(std::clamp(dot(n, q.point - p), -context.reach, context.reach)), true};
}

std::vector<HeightSample> measure_in_chunks(
    std::size_t count, std::size_t threads,
    const std::function<HeightSample(std::size_t)>& measure) {
  const std::size_t k = std::max<std::size_t>(
      std::min(std::max<std::size_t>(threads, 1), std::max<std::size_t>(count, 1)), 1);
  const std::size_t chunk = std::max<std::size_t>((count + k - 1) / k, 1);
  const std::size_t chunks = (count + chunk - 1) / chunk;
  std::vector<std::vector<HeightSample>> lists(chunks);
  std::vector<std::exception_ptr> failures(chunks);
  {
    // jthreads join when the vector goes, also when starting a later one throws.
    std::vector<std::jthread> workers;
    workers.reserve(chunks);
    for (std::size_t c = 0; c < chunks; ++c) {
      workers.emplace_back([&, c] {
        try {
          const std::size_t first = c * chunk;
          const std::size_t last = std::min(first + chunk, count);
          std::vector<HeightSample>& list = lists[c];
          list.reserve(last - first);
          for (std::size_t i = first; i < last; ++i) list.push_back(measure(i));
        } catch (...) {
          failures[c] = std::current_exception();
        }
      });
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) throw_invariant_broken("a texel measured without a panic");
  }
  std::vector<HeightSample> out;
  out.reserve(count);
  for (const auto& list : lists) out.insert(out.end(), list.begin(), list.end());
  return out;
}

Result<BakedHeight> bake_height(const BakeTarget& target, const TriMesh& source,
                                std::uint64_t width, std::uint64_t height, std::uint64_t margin,
                                double reach) {
  if (auto checked = check_inputs(target, source, width, height, reach); !checked) {
    return std::unexpected(checked.error());
  }
  std::vector<std::uint8_t> taken(width * height, 0);
  std::vector<TexelSample> samples;
  collect_covered(target, width, height, taken, samples);
  const std::size_t covered = samples.size();
  if (margin > 0) collect_padded(target, width, height, margin, taken, samples);
  taken = {};

  const Bvh index = Bvh::from_mesh(source);
  const BakeContext context{target, index, reach};
  const std::vector<HeightSample> heights =
      measure_in_chunks(samples.size(), thread_count(),
                        [&](std::size_t i) { return measure_sample(context, samples[i]); });

  BakedHeight out;
  out.width = width;
  out.height = height;
  out.covered = covered;
  out.image.assign(width * height, std::numeric_limits<float>::quiet_NaN());
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float value = heights[i].height;
    out.image[samples[i].texel] = value;
    if (i < covered && heights[i].astray) ++out.astray;
    if (std::isnan(value)) continue;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  // No height at all (nothing measured, or only NaN) reads 0 and 0, never low above high.
  if (low <= high) {
    out.low = low;
    out.high = high;
  }
  return out;
}

}  // namespace tessivar
