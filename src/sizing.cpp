#include "src/sizing.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <queue>

#include "src/curvature.h"
#include "src/spatial/bvh.h"
#include "src/thickness.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr std::int64_t kMostRounds = 400;
constexpr int kCalibrationRounds = 40;
constexpr double kCalibrationRange = 64.0;

// min and max that ignore a NaN operand, and a clamp built from them.
double clamp_between(double x, double low, double high) {
  return std::fmax(low, std::fmin(x, high));
}

// (scale × length / mean edge)² rounded, kept within 1 to 400 rounds.
std::uint64_t ring_count(double scale, double length, double mean_edge) {
  const double ratio = scale * length / mean_edge;
  return static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(round_half_away(ratio * ratio), 1, kMostRounds));
}

// A number of quads: finite and not negative (-0 passes).
bool is_quad_count(double value) { return std::isfinite(value) && value >= 0.0; }

double sum_of(std::span<const double> values) {
  double sum = 0.0;
  for (const double x : values) sum += x;
  return sum;
}

// Σ area / size², in vertex order.
double quads_for(std::span<const double> areas, std::span<const double> sizes) {
  double quads = 0.0;
  for (std::size_t i = 0; i < areas.size(); ++i) quads += areas[i] / (sizes[i] * sizes[i]);
  return quads;
}

Error invalid(std::string text) { return Error::invalid_parameters(std::move(text)); }

// The checks of the sizing inputs, in the order they are reported. The painted weights are
// checked here too, before any expensive work: none of that work can fail, so the first
// failure reported is the same.
Result<void> check_input(const SizingInput& input) {
  if (!(input.adaptivity >= 0.0 && input.adaptivity <= 1.0)) {
    return std::unexpected(invalid(
        fmt::format("adaptivity {} is not between 0 and 1", format_real(input.adaptivity))));
  }
  if (!is_quad_count(input.quads_a_turn)) {
    return std::unexpected(invalid(fmt::format("quads to a turn: {} is not a number of quads",
                                               format_real(input.quads_a_turn))));
  }
  if (!is_quad_count(input.quads_around)) {
    return std::unexpected(invalid(fmt::format(
        "quads around a thin part: {} is not a number of quads", format_real(input.quads_around))));
  }
  if (!(std::isfinite(input.edge_length) && input.edge_length > 0.0)) {
    return std::unexpected(
        invalid(fmt::format("edge length {} is not positive", format_real(input.edge_length))));
  }
  if (input.painted) {
    const PaintedWeights& painted = *input.painted;
    TESSIVAR_CHECK(painted.mesh != nullptr, "painted weights come without their mesh");
    for (const auto& triangle : painted.mesh->triangles) {
      for (const std::uint32_t v : triangle) {
        TESSIVAR_CHECK(v < painted.mesh->vertex_count(),
                       "a painted triangle names a missing vertex");
      }
    }
    if (painted.weights.size() != painted.mesh->vertex_count()) {
      return std::unexpected(
          invalid(fmt::format("{} weights painted for {} vertices", painted.weights.size(),
                              painted.mesh->vertex_count())));
    }
    for (const double w : painted.weights) {
      if (!(w >= 0.0 && w <= 1.0)) {
        return std::unexpected(invalid("painted weights must lie between 0 and 1"));
      }
    }
    if (!(std::isfinite(input.density_contrast) && input.density_contrast >= 1.0)) {
      return std::unexpected(invalid(fmt::format("density contrast {} is not 1 or more",
                                                 format_real(input.density_contrast))));
    }
  }
  return {};
}

// 2π / ((larger |principal curvature| + offset) × turns): one turns-th of the way round the
// osculating circle. +inf at a flat vertex without an offset.
std::vector<double> curvature_sizes(const WorkSurface& surface, const Topology& topology,
                                    std::uint64_t rounds, double offset, double turns) {
  const std::vector<CurvatureTensor> tensors =
      estimate_curvature(surface.mesh, surface.normals, surface.areas, topology.neighbours,
                         surface.hard_edges, rounds);
  const CurvatureField field = principal_curvatures(tensors, surface.normals);
  std::vector<double> sizes(field.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double k = std::fmax(std::fabs(field.k1[i]), std::fabs(field.k2[i]));
    sizes[i] = 2.0 * std::numbers::pi / ((k + offset) * turns);
  }
  return sizes;
}

// girth / quads_around where the surface is thin (width at most thinness × thickness), so that
// that many quads go round the part; +inf elsewhere.
std::vector<double> thin_part_caps(const WorkSurface& surface, double reach, double thinness,
                                   double quads_around) {
  const ThicknessProfile profile = measure_thickness(surface.mesh, surface.normals, reach);
  std::vector<double> caps(surface.mesh.vertex_count(), kInfinity);
  for (std::size_t i = 0; i < caps.size(); ++i) {
    if (profile.width[i] <= profile.thickness[i] * thinness) {
      caps[i] = profile.girth[i] / quads_around;
    }
  }
  return caps;
}

// The painted weight at the closest point of the painted mesh, interpolated barycentrically.
double weight_near(const Bvh& bvh, const PaintedWeights& painted, const Vector3& position,
                   bool& found) {
  const ClosestPoint closest = bvh.closest_point(position);
  found = closest.found;
  if (!found) return 0.0;
  const auto& corners = painted.mesh->triangles[closest.triangle];
  const auto& points = painted.mesh->positions;
  const Vector3 a = points[corners[0]];
  const Vector3 e0 = points[corners[1]] - a;
  const Vector3 e1 = points[corners[2]] - a;
  const Vector3 to_point = closest.point - a;
  const double d00 = dot(e0, e0);
  const double d01 = dot(e0, e1);
  const double d11 = dot(e1, e1);
  const double d20 = dot(to_point, e0);
  const double d21 = dot(to_point, e1);
  const double determinant = d00 * d11 - d01 * d01;
  const double wa = painted.weights[corners[0]];
  if (std::fabs(determinant) < 1e-300) return wa;
  const double v = (d11 * d20 - d01 * d21) / determinant;
  const double w = (d00 * d21 - d01 * d20) / determinant;
  const double u = 1.0 - v - w;
  return u * wa + v * painted.weights[corners[1]] + w * painted.weights[corners[2]];
}

// exp(-0.5 × (w - least weight) × ln contrast): the least painted places keep their size, the
// most painted shrink by up to √contrast.
std::vector<double> density_factors(const WorkSurface& surface, const PaintedWeights& painted,
                                    double contrast) {
  std::vector<double> densities(surface.mesh.vertex_count(), 1.0);
  const double least = painted.weights.empty()
                           ? kInfinity
                           : *std::min_element(painted.weights.begin(), painted.weights.end());
  const Bvh bvh = Bvh::from_mesh(*painted.mesh);
  const double log_contrast = std::log(contrast);
  for (std::size_t i = 0; i < densities.size(); ++i) {
    bool found = false;
    const double w = weight_near(bvh, painted, surface.mesh.positions[i], found);
    if (found) densities[i] = std::exp(-0.5 * std::fmax(w - least, 0.0) * log_contrast);
  }
  return densities;
}

// The curvature ratio of vertex v: (curvature size / reference)^exponent, clamped to the
// request's contrast when that is finite; 1 when curvature does not count.
double curvature_ratio(const SizeField& field, std::size_t v, const SizeRequest& request) {
  if (field.exponent == 0.0) return 1.0;
  double ratio = std::pow(field.curvature_sizes[v] / request.reference, field.exponent);
  if (std::isfinite(request.contrast)) {
    const double inverse = 1.0 / request.contrast;
    TESSIVAR_CHECK(!(request.contrast < inverse), "a size contrast is below 1");
    ratio = clamp_between(ratio, inverse, request.contrast);
  }
  return ratio;
}

std::vector<double> smoothed(std::vector<double> values, const SizeField& field) {
  std::vector<double> next(values.size());
  const VertexLists& neighbours = field.topology.neighbours;
  for (std::uint64_t round = 0; round < field.rounds; ++round) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      double weight = field.areas[i];
      double sum = field.areas[i] * values[i];
      for (const std::uint32_t j : neighbours[i]) {
        weight += field.areas[j];
        sum += field.areas[j] * values[j];
      }
      next[i] = weight > 0.0 ? sum / weight : values[i];
    }
    values.swap(next);
  }
  return values;
}

// Per entry of the field's neighbour lists, the grading rate times the distance to that
// neighbour: how much a size may grow along that edge.
std::vector<double> grading_steps(const SizeField& field) {
  const VertexLists& neighbours = field.topology.neighbours;
  std::vector<double> steps(neighbours.items.size());
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, neighbours.size(), 1024),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          for (std::size_t k = neighbours.offsets[i]; k < neighbours.offsets[i + 1]; ++k) {
            steps[k] = field.grading_rate *
                       distance(field.positions[i], field.positions[neighbours.items[k]]);
          }
        }
      });
  return steps;
}

// Lowers sizes until none exceeds a neighbour's by more than its step: one Dijkstra-like sweep
// from the smallest sizes outward. Sizes are never NaN, steps are not negative and a rounded
// sum never lies below its first term, so every order of lowering ends at the same sizes (each
// the least sum along a path): the sweep starts only from the vertices that lower a neighbour,
// not from every vertex.
void grade(std::vector<double>& sizes, const SizeField& field, std::span<const double> steps) {
  using Entry = std::pair<double, std::uint32_t>;
  const VertexLists& neighbours = field.topology.neighbours;
  const auto lowers_a_neighbour = [&](std::size_t i) {
    for (std::size_t k = neighbours.offsets[i]; k < neighbours.offsets[i + 1]; ++k) {
      if (sizes[neighbours.items[k]] > sizes[i] + steps[k]) return true;
    }
    return false;
  };
  std::vector<Entry> storage;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (lowers_a_neighbour(i)) storage.emplace_back(sizes[i], static_cast<std::uint32_t>(i));
  }
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap(std::greater<>{},
                                                                      std::move(storage));
  while (!heap.empty()) {
    const auto [size, i] = heap.top();
    heap.pop();
    if (size > sizes[i]) continue;  // superseded by a smaller entry
    for (std::size_t k = neighbours.offsets[i]; k < neighbours.offsets[i + 1]; ++k) {
      const std::uint32_t j = neighbours.items[k];
      const double reach = size + steps[k];
      if (sizes[j] > reach) {
        sizes[j] = reach;
        heap.emplace(reach, j);
      }
    }
  }
}

// graded_sizes from exp of the logarithms and the field's grading steps.
std::vector<double> graded_from(const SizeField& field, std::span<const double> scales,
                                std::span<const double> steps, const SizeRequest& request) {
  TESSIVAR_CHECK(!std::isnan(request.smallest) && !std::isnan(request.largest) &&
                     request.smallest <= request.largest,
                 "the smallest size exceeds the largest");
  const std::size_t n = field.vertex_count();
  std::vector<double> sizes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Caps act after smoothing; the clamp to the smallest size comes after the cap.
    sizes[i] = clamp_between(std::fmin(scales[i] * request.edge_length, field.caps[i]),
                             request.smallest, request.largest);
  }
  if (n == 0) return sizes;
  const double least = *std::min_element(sizes.begin(), sizes.end());
  if (std::none_of(sizes.begin(), sizes.end(), [&](double g) { return g > least; })) return sizes;
  grade(sizes, field, steps);
  return sizes;
}

std::vector<double> exponentials(std::span<const double> logs) {
  std::vector<double> out(logs.size());
  for (std::size_t i = 0; i < logs.size(); ++i) out[i] = std::exp(logs[i]);
  return out;
}

}  // namespace

double SizeField::size_at(std::size_t v, const SizeRequest& request) const {
  TESSIVAR_CHECK(v < vertex_count(), "a vertex number is out of range");
  const double ratio = curvature_ratio(*this, v, request);
  return std::fmin(caps[v], std::fmin(request.edge_length * ratio, request.largest) * densities[v]);
}

std::vector<double> SizeField::smoothed_log_sizes(const SizeRequest& request) const {
  const std::size_t n = vertex_count();
  std::vector<double> logs(n);
  const double log_largest = std::log(request.largest / request.edge_length);
  for (std::size_t i = 0; i < n; ++i) {
    logs[i] = std::log(densities[i]) +
              std::fmin(std::log(curvature_ratio(*this, i, request)), log_largest);
  }
  const bool constant =
      std::all_of(logs.begin(), logs.end(), [&](double s) { return s == logs.front(); });
  if (constant) return logs;
  return smoothed(std::move(logs), *this);
}

std::vector<double> SizeField::graded_sizes(std::span<const double> log_sizes,
                                            const SizeRequest& request) const {
  TESSIVAR_CHECK(log_sizes.size() == vertex_count(), "one logarithm per vertex is needed");
  return graded_from(*this, exponentials(log_sizes), grading_steps(*this), request);
}

double SizeField::estimate_quads(const SizeRequest& request) const {
  return estimate_quads(smoothed_log_sizes(request), request);
}

double SizeField::estimate_quads(std::span<const double> log_sizes,
                                 const SizeRequest& request) const {
  return quads_for(areas, graded_sizes(log_sizes, request));
}

double SizeField::share_below(const SizeRequest& request) const {
  const double total = sum_of(areas);
  if (!(total > 0.0)) return 0.0;
  double below = 0.0;
  for (std::size_t i = 0; i < vertex_count(); ++i) {
    if (size_at(i, request) < request.smallest) below += areas[i];
  }
  return below / total;
}

std::vector<std::pair<double, double>> SizeField::thin_vertices() const {
  std::vector<std::pair<double, double>> thin;
  for (std::size_t i = 0; i < vertex_count(); ++i) {
    if (std::isfinite(caps[i])) thin.emplace_back(caps[i], areas[i]);
  }
  return thin;
}

Result<SizeField> build_size_field(const SizingParameters& parameters, const WorkSurface& surface,
                                   const SizingInput& input) {
  // A negative rate would let grading lower sizes round a cycle for ever.
  TESSIVAR_CHECK(parameters.grading_rate >= 0.0, "the grading rate is negative");
  if (auto checked = check_input(input); !checked) return std::unexpected(checked.error());
  const std::size_t n = surface.mesh.vertex_count();
  const double length = input.edge_length;

  SizeField field;
  field.positions = surface.mesh.positions;
  field.areas = surface.areas;
  field.topology = Topology::build(surface.mesh);
  field.grading_rate = parameters.grading_rate;
  const double mean_edge = std::max(surface.mesh.edge_length_stats().mean, kSmallestNormal);

  double turns = 12.0;
  if (input.mode == SizingMode::BySizeRange) {
    field.exponent = input.quads_a_turn != 0.0 ? 1.0 : 0.0;
    turns = input.quads_a_turn;
  } else {
    field.exponent = input.adaptivity * 0.5;
  }

  field.curvature_sizes.assign(n, kInfinity);
  if (field.exponent > 0.0) {
    const double offset =
        input.mode == SizingMode::ByEdgeLength ? parameters.curvature_offset / length : 0.0;
    field.curvature_sizes = curvature_sizes(
        surface, field.topology, ring_count(parameters.curvature_ring_scale, length, mean_edge),
        offset, turns);
  }

  field.caps.assign(n, kInfinity);
  if (input.quads_around > 0.0) {
    field.caps = thin_part_caps(surface, input.quads_around * length * parameters.thin_reach_factor,
                                parameters.thinness_factor, input.quads_around);
  }

  field.densities.assign(n, 1.0);
  if (input.painted) {
    field.densities = density_factors(surface, *input.painted, input.density_contrast);
  }

  field.rounds = ring_count(parameters.smoothing_ring_scale, length, mean_edge);
  return field;
}

SizeRequest calibrate_size_request(const SizeField& field, const SizingParameters& parameters,
                                   double edge_length) {
  TESSIVAR_CHECK(std::isfinite(edge_length) && edge_length > 0.0,
                 "the edge length to calibrate for is not positive");
  const double area = sum_of(field.areas);
  double reference = edge_length;
  if (field.exponent > 0.0) {
    // The area-weighted geometric mean of the curvature sizes.
    reference = 1.0;
    if (field.vertex_count() > 0 && area > 0.0) {
      double sum = 0.0;
      for (std::size_t i = 0; i < field.vertex_count(); ++i) {
        sum += field.areas[i] * std::log(field.curvature_sizes[i]);
      }
      reference = std::exp(sum / area);
    }
  }
  SizeRequest request{.reference = reference,
                      .edge_length = edge_length,
                      .contrast = parameters.contrast_limit,
                      .largest = kInfinity,
                      .smallest = edge_length / std::fmax(parameters.smallest_divisor, 1.0)};
  const double target = area / (edge_length * edge_length);
  // With no largest size the logarithms do not depend on the edge length: smooth once.
  const std::vector<double> logs = field.smoothed_log_sizes(request);
  double low = std::log(edge_length / kCalibrationRange);
  double high = std::log(kCalibrationRange * edge_length);
  // Whether the quads asked for at the logarithm x of the edge length exceed the target.
  // Neither depends on the edge length either.
  const std::vector<double> scales = exponentials(logs);
  const std::vector<double> steps = grading_steps(field);
  const auto too_many = [&](double x) {
    SizeRequest trial = request;
    trial.edge_length = std::exp(x);
    return quads_for(field.areas, graded_from(field, scales, steps, trial)) > target;
  };
  // Two rounds at a time: the middle and both middles the next round may take are tried at
  // once on the pool, and the two rounds then take their halves as one after the other would.
  static_assert(kCalibrationRounds % 2 == 0);
  for (int round = 0; round < kCalibrationRounds; round += 2) {
    const double middle = (low + high) / 2.0;
    const double lower = (low + middle) / 2.0;
    const double upper = (middle + high) / 2.0;
    bool at_middle = false, at_lower = false, at_upper = false;
    tbb::parallel_invoke([&] { at_middle = too_many(middle); }, [&] { at_lower = too_many(lower); },
                         [&] { at_upper = too_many(upper); });
    if (at_middle) {
      low = middle;
      if (at_upper) {
        low = upper;
      } else {
        high = upper;
      }
    } else {
      high = middle;
      if (at_lower) {
        low = lower;
      } else {
        high = lower;
      }
    }
  }
  request.edge_length = std::exp((low + high) / 2.0);
  return request;
}

namespace {

class FieldSizer final : public Sizer {
 public:
  explicit FieldSizer(SizingParameters parameters) : parameters_(parameters) {}

  void prepare() override {}

  Result<std::vector<double>> run(const WorkSurface& surface,
                                  const SizingInput& input) const override {
    // Built in every mode, so that its checks are made even for uniform sizes.
    Result<SizeField> field = build_size_field(parameters_, surface, input);
    if (!field) return std::unexpected(field.error());

    SizeRequest request;
    if (input.mode == SizingMode::BySizeRange) {
      const bool sound = std::isfinite(input.smallest) && input.smallest > 0.0 &&
                         std::isfinite(input.largest) && input.largest >= input.smallest;
      if (!sound) {
        return std::unexpected(
            invalid(fmt::format("quads from {} to {}: not a smallest and a largest size",
                                format_real(input.smallest), format_real(input.largest))));
      }
      request = {.reference = input.largest,
                 .edge_length = input.largest,
                 .contrast = kInfinity,
                 .largest = input.largest,
                 .smallest = input.smallest};
    } else if (input.adaptivity != 0.0 || input.painted || input.quads_around != 0.0) {
      request = calibrate_size_request(*field, parameters_, input.edge_length);
    } else {
      return std::vector<double>(surface.mesh.vertex_count(), 1.0);
    }

    const std::vector<double> logs = field->smoothed_log_sizes(request);
    std::vector<double> sizes = field->graded_sizes(logs, request);
    for (double& g : sizes) g /= input.edge_length;
    // Scale so that the area-weighted mean of 1 / size² is 1: as many quads as the uniform
    // edge length asks for.
    const double area = sum_of(field->areas);
    const double excess = area > 0.0 ? quads_for(field->areas, sizes) / area : 0.0;
    if (std::isfinite(excess) && excess > 0.0) {
      const double scale = std::sqrt(excess);
      for (double& g : sizes) g *= scale;
    }
    return sizes;
  }

 private:
  SizingParameters parameters_;
};

}  // namespace

std::unique_ptr<Sizer> make_sizer() { return std::make_unique<FieldSizer>(SizingParameters{}); }

}  // namespace tessivar
