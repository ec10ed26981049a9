/*
 * Preprocesses each piece of a mesh into a size field once, then answers questions about edge
 * sizes and quad counts from those fields alone. analyse derives one probe length from the whole
 * area, works on the pieces in parallel and merges them in piece order, recording for input
 * vertices the work triangle they fall on. The queries turn a largest and a smallest size into a
 * request and add up the answers of the fields. smallest and proposal_for search by repeating such
 * estimates, while vertices and vertices_for carry sizes from the field vertices back to the input
 * vertices through the recorded places.
 */
#include "src/remesher/analysis.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "src/geometry.h"
#include "src/preprocess.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Least divisor where a total area divides: a zero area over a zero total then gives 0 instead of
// NaN.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kProbeQuads = 4000.0;  // the probe length L is that of this many quads
constexpr double kWorkTrianglesPerProbeQuad = 10.0;
constexpr std::uint64_t kLeastWorkTriangles = 1500;
constexpr std::uint64_t kMostWorkTriangles = 120000;
constexpr std::size_t kPlaceGrain = 1024;

SizeRequest request_for(double largest, double smallest) {
  return {.reference = largest,
          .edge_length = largest,
          .contrast = kInfinity,
          .largest = largest,
          .smallest = smallest};
}

double field_area(const SizeField& field) {
  double area = 0.0;
  for (const double a : field.areas) area += a;
  return area;
}

// Barycentric weights of p in triangle (a, b, c) by Cramer's rule on the edge vectors;
// (1, 0, 0) for a degenerate triangle.
std::array<double, 3> barycentric(const Vector3& p, const Vector3& a, const Vector3& b,
                                  const Vector3& c) {
  // With a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (1,0.5,0): g11 = g22 = 4, g12 = 0 and det =
  // 16, so v = 4 × 2 / 16 = 0.5, w = 4 × 1 / 16 = 0.25 and the weight of a is the remaining 0.25.
  const Vector3 e1 = b - a, e2 = c - a, d = p - a;
  const double g11 = dot(e1, e1), g12 = dot(e1, e2), g22 = dot(e2, e2);
  const double det = g11 * g22 - g12 * g12;
  if (std::fabs(det) < 1e-300) return {1.0, 0.0, 0.0};
  const double v = (g22 * dot(d, e1) - g12 * dot(d, e2)) / det;
  const double w = (g11 * dot(d, e2) - g12 * dot(d, e1)) / det;
  return {1.0 - v - w, v, w};
}

// One piece analysed: its size field (none when preprocessing failed) and the places of its
// vertices on the field's surface, in piece vertex order.
struct PieceAnalysis {
  // Has three states: empty means the piece is left out, an error inside fails the whole analysis,
  // and a value is the field to keep.
  std::optional<Result<SizeField>> field;
  std::vector<VertexPlace> places;
};

PieceAnalysis analyse_piece_field(const MappedMesh& piece, const TriMesh& mesh,
                                  const RemeshGuides& guides, const RemeshSettings& settings,
                                  double probe_length) {
  PieceAnalysis out;
  // The squared probe length is the whole area / 4000, so a piece with a quarter of the area gets
  // 10 × 1000 = 10000 work triangles. One with 1 % would get 400 and is raised to 1500 by the
  // clamp below.
  const double n =
      kWorkTrianglesPerProbeQuad * surface_area(piece.mesh) / (probe_length * probe_length);
  PreprocessOptions options;
  options.crease_angle = settings.crease_angle;
  options.length_scale = probe_length;
  options.edge_angle = settings.edge_angle;
  options.work_triangles = std::clamp(saturating_count(n), kLeastWorkTriangles, kMostWorkTriangles);
  Result<WorkSurface> surface = FullPreprocessor{}.run(piece.mesh, options);
  if (!surface) return out;

  std::vector<double> weights;
  const auto& painted = guides.painted_weights;
  // Weights whose count differs from the vertex count are treated as if none were painted; no
  // error is raised here.
  const bool has_weights = painted && painted->size() == mesh.vertex_count();
  if (has_weights) {
    weights.reserve(piece.source_vertices.size());
    // The piece numbers its vertices anew, so each weight is fetched through the vertex's index in
    // the whole mesh.
    for (const std::uint32_t v : piece.source_vertices) weights.push_back((*painted)[v]);
  }
  SizingInput input;
  input.mode = SizingMode::ByEdgeLength;
  input.edge_length = probe_length;
  input.adaptivity = settings.adaptivity;
  input.quads_a_turn = settings.quads_a_turn;
  if (has_weights) input.painted = PaintedWeights{&piece.mesh, weights};
  input.density_contrast = settings.density_contrast;
  input.quads_around = settings.quads_around;
  out.field = build_size_field(SizingParameters{}, *surface, input);
  if (!*out.field) return out;

  const TriMesh& work = surface->mesh;
  const Bvh index = Bvh::from_mesh(work);
  out.places.resize(piece.mesh.vertex_count());
  // Each step writes only the place of its own vertex and reads the shared index, so the loop
  // needs no lock.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.places.size(), kPlaceGrain),
                    [&](const auto& r) {
                      for (std::size_t v = r.begin(); v != r.end(); ++v) {
                        const Vector3& p = piece.mesh.positions[v];
                        const ClosestPoint closest = index.closest_point(p);
                        if (!closest.found) continue;
                        const Triangle& t = work.triangles[closest.triangle];
                        // The piece number stays at its default here: it counts only the pieces
                        // that are kept, which analyse knows once it merges them.
                        VertexPlace& place = out.places[v];
                        place.placed = true;
                        place.corners = t;
                        // The weights belong to the closest point and not to p itself, which may
                        // lie off the work surface; this keeps the interpolation inside the
                        // triangle.
                        place.weights = barycentric(closest.point, work.positions[t[0]],
                                                    work.positions[t[1]], work.positions[t[2]]);
                      }
                    });
  return out;
}

// f(p) for every piece p, on the pool; the results stay in piece order, so sums over them do
// not depend on the number of threads.
template <class F>
auto per_piece(std::size_t count, F&& f) {
  // The slots exist before the loop starts, so the result type of f must be default-constructible,
  // and f is called from several threads at once.
  std::vector<decltype(f(std::size_t{0}))> out(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t p) { out[p] = f(p); });
  return out;
}

double sum_in_order(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double x : values) sum += x;
  return sum;
}

// Σ weightₖ × values[cornerₖ] of a placed vertex.
double interpolate(const VertexPlace& place, const std::vector<double>& values) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) sum += place.weights[k] * values[place.corners[k]];
  return sum;
}

}  // namespace

Result<Analysis> analyse(const TriMesh& mesh, const RemeshGuides& guides,
                         const RemeshSettings& settings) {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  const double area = surface_area(mesh);
  const double probe_length = std::sqrt(area / kProbeQuads);
  // Written as a negated comparison so that a NaN area is refused along with a zero one; the
  // second test catches an area that overflowed to infinity.
  if (!(area / kProbeQuads > 0.0) || !std::isfinite(probe_length)) {
    return std::unexpected(Error::invalid_mesh("a shape without a surface"));
  }

  const std::vector<MappedMesh> pieces = mesh.split_into_pieces();
  // Pieces are independent: each one is analysed on its own, and they are put together in
  // piece order, so the result does not depend on how the work was shared out.
  std::vector<PieceAnalysis> analysed(pieces.size());
  tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
    analysed[p] = analyse_piece_field(pieces[p], mesh, guides, settings, probe_length);
  });

  Analysis analysis;
  analysis.vertex_places.resize(mesh.vertex_count());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    PieceAnalysis& piece = analysed[p];
    if (!piece.field) continue;
    // The merge goes in piece order, so when several pieces fail in sizing, the error returned is
    // that of the first piece and not of the first thread to finish.
    if (!*piece.field) return std::unexpected(piece.field->error());
    // Position among the kept fields, not p: if the first of three pieces is left out, the other
    // two get 0 and 1. It must be read before the push_back below.
    const auto index = static_cast<std::uint32_t>(analysis.pieces.size());
    for (std::size_t v = 0; v < piece.places.size(); ++v) {
      VertexPlace place = piece.places[v];
      if (!place.placed) continue;
      place.piece = index;
      // Input vertices of a left-out piece are never written here and so keep placed = false.
      analysis.vertex_places[pieces[p].source_vertices[v]] = place;
    }
    analysis.pieces.push_back(std::move(**piece.field));
  }
  if (analysis.pieces.empty()) {
    return std::unexpected(Error::invalid_mesh("no piece of the shape could be looked at"));
  }
  return analysis;
}

double Analysis::total_area() const {
  double area = 0.0;
  for (const SizeField& field : pieces) area += field_area(field);
  return area;
}

double Analysis::estimate_quads(double largest, double smallest) const {
  const SizeRequest request = request_for(largest, smallest);
  return sum_in_order(
      per_piece(pieces.size(), [&](std::size_t p) { return pieces[p].estimate_quads(request); }));
}

double Analysis::share_below(double largest, double smallest) const {
  const SizeRequest request = request_for(largest, smallest);
  double below = 0.0;
  // A mean weighted by area: shares of 0.5 on area 3 and 0.1 on area 1 give (1.5 + 0.1) / 4 = 0.4.
  for (const SizeField& field : pieces) below += field.share_below(request) * field_area(field);
  return below / std::max(total_area(), kSmallestNormal);
}

std::vector<std::pair<double, double>> Analysis::thin_vertices_below(double bound) const {
  std::vector<std::pair<double, double>> thin;
  for (const SizeField& field : pieces) {
    for (const auto& pair : field.thin_vertices()) {
      if (pair.first < bound) thin.push_back(pair);
    }
  }
  // Equal caps keep their piece and field order, so the running sums that smallest and thin make
  // over this list come out the same on each call.
  std::stable_sort(thin.begin(), thin.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.first, b.first) < 0;
  });
  return thin;
}

std::pair<double, double> Analysis::thin(double largest, double smallest) const {
  // c gathers the thin area capped below the largest size, d the part of it whose cap the smallest
  // size still respects. Caps 1, 2 and 3 with area 1 each, on a total area of 10 with largest 4
  // and smallest 2, give c = 3 and d = 2, hence (0.3, 0.67).
  double c = 0.0, d = 0.0;
  for (const auto& [cap, area] : thin_vertices_below(largest)) {
    c += area;
    if (cap >= smallest) d += area;
  }
  const double share = std::max(c / std::max(total_area(), kSmallestNormal), 0.0);
  return {share, c > 0.0 ? std::max(d / c, 0.0) : 1.0};
}

// Works in two phases: the size first falls in steps of 1.5 while that pays off, then it is
// lowered further if thin parts need it.
double Analysis::smallest(double largest) const {
  // The smoothed logarithms depend on the largest size only: made once for every trial.
  const std::vector<std::vector<double>> logs = per_piece(pieces.size(), [&](std::size_t p) {
    return pieces[p].smoothed_log_sizes(request_for(largest, largest));
  });
  auto estimate = [&](double smallest) {
    const SizeRequest request = request_for(largest, smallest);
    return sum_in_order(per_piece(
        pieces.size(), [&](std::size_t p) { return pieces[p].estimate_quads(logs[p], request); }));
  };

  double q = estimate(largest);
  double b = share_below(largest, largest);
  double s = largest;
  // Allows at most six steps, since 1.5^6 is about 11.4 and 1.5^7 about 17.1, which is past 16.
  const double floor = largest / 16.0;
  for (;;) {
    const double next = s / 1.5;
    if (next < floor) break;
    const double q_next = estimate(next);
    const double b_next = share_below(largest, next);
    // A quarter of the quad count's growth in percent against the fall of the share below
    // in percentage points.
    if (0.25 * 100.0 * (q_next / q - 1.0) >= 100.0 * (b - b_next)) break;
    // The step is taken. For example, growth from 1000 to 1100 quads is 10 %, a quarter of it 2.5;
    // a share falling from 0.30 to 0.26 is 4 points, so the search goes on, while a fall of 2
    // points would have ended it.
    s = next;
    q = q_next;
    b = b_next;
  }

  const auto thin = thin_vertices_below(largest);
  double h = 0.0;
  for (const auto& pair : thin) h += pair.second;
  // Up to 5 % of the thin area may keep caps below the result, so that a few tiny slivers do not
  // set the size for the whole shape.
  h *= 0.05;
  double running = 0.0;
  // Caps come in ascending order. With caps 0.1, 0.2 and 0.5 on areas 2, 2 and 96, h is 5 and the
  // sum runs 2, 4, 100, so the size is lowered to 0.5 at most. Without thin area the size stays as
  // it was.
  for (const auto& [cap, area] : thin) {
    running += area;
    if (running > h) {
      s = std::fmin(s, cap);
      break;
    }
  }
  // A thin cap may lie under the floor, so the range is enforced once more: for a largest size of
  // 1.6 and a cap of 0.05 the result is 0.1.
  return std::clamp(s, floor, largest);
}

std::optional<std::pair<double, double>> Analysis::proposal_for(double count) const {
  // The negated comparison also turns away NaN.
  if (!(count >= 1.0) || !std::isfinite(count)) return std::nullopt;
  double length = std::sqrt(total_area() / count);
  std::pair<double, double> best;
  double best_error = kInfinity;
  for (int round = 0; round < 8; ++round) {
    const double s = smallest(length);
    const double q = estimate_quads(length, s);
    const double error = std::fabs(q / count - 1.0);
    // The first round sets the answer whatever its error, so there is one to return. An error that
    // is not finite can only come from such an estimate, and the test below then ends the loop, so
    // it is never compared with a later one.
    if (round == 0) {
      best = std::isfinite(error) ? std::pair{length, s} : std::pair{length, length};
      best_error = error;
    } else if (std::isfinite(error) && error < best_error) {
      best = {length, s};
      best_error = error;
    }
    if (!(std::isfinite(q) && q > 0.0) || error <= 0.01) break;
    // The quad count goes roughly with 1 / length². With 100 wanted and 144 estimated, the length
    // grows by sqrt(1.44) = 1.2; an estimate of 0 would shrink it to nothing, which is why the
    // loop stops before this.
    length *= std::sqrt(q / count);
  }
  return best;
}

std::pair<std::vector<double>, std::vector<std::uint8_t>> Analysis::vertices(
    double largest, double smallest) const {
  const SizeRequest request = request_for(largest, smallest);
  const auto graded = per_piece(pieces.size(), [&](std::size_t p) {
    return pieces[p].graded_sizes(pieces[p].smoothed_log_sizes(request), request);
  });
  // The flags need the sizes before smoothing and grading, so these are evaluated separately from
  // the graded ones.
  const auto raw = per_piece(pieces.size(), [&](std::size_t p) {
    std::vector<double> sizes(pieces[p].vertex_count());
    for (std::size_t v = 0; v < sizes.size(); ++v) sizes[v] = pieces[p].size_at(v, request);
    return sizes;
  });
  std::vector<double> sizes(vertex_places.size(), kNaN);
  std::vector<std::uint8_t> flags(vertex_places.size(), 0);
  for (std::size_t v = 0; v < vertex_places.size(); ++v) {
    const VertexPlace& place = vertex_places[v];
    if (!place.placed) continue;
    sizes[v] = interpolate(place, graded[place.piece]);
    // The raw sizes are interpolated first and compared afterwards, so one small corner does not
    // flag a vertex by itself.
    flags[v] = interpolate(place, raw[place.piece]) < smallest ? 1 : 0;
  }
  return {std::move(sizes), std::move(flags)};
}

std::vector<double> Analysis::vertices_for(double count) const {
  const double length = std::sqrt(total_area() / count);
  const auto graded = per_piece(pieces.size(), [&](std::size_t p) {
    // The request is calibrated for each piece separately, but from one length shared by the whole
    // shape.
    const SizeRequest request = calibrate_size_request(pieces[p], SizingParameters{}, length);
    return pieces[p].graded_sizes(pieces[p].smoothed_log_sizes(request), request);
  });
  std::vector<double> sizes(vertex_places.size(), kNaN);
  for (std::size_t v = 0; v < vertex_places.size(); ++v) {
    const VertexPlace& place = vertex_places[v];
    if (place.placed) sizes[v] = interpolate(place, graded[place.piece]);
  }
  return sizes;
}

}  // namespace tessivar
