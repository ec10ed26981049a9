/*
 * Converts a requested quad count, edge length or size range into budgets and lengths to remesh
 * with. For a run of several pieces, check_sizes shares the request out by area, and
 * piece_settings then writes one piece's budget into its settings. analyse_piece answers a count
 * or length by plain division but measures a size range on a work surface; size_triangles and
 * hard_edge_length build on that analysis. Work surfaces and found edge lengths sit in caches the
 * caller owns and passes in. Unusable requests come back as errors, while contradictory bounds
 * throw InvariantBroken.
 */
#include "src/remesher/sizing_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "src/preprocess.h"
#include "src/remesher/pipeline_ops.h"
#include "src/sizing.h"

namespace tessivar {
namespace {

// Floor for a divisor: with a total weight of 0 a share becomes 0 instead of the NaN of 0/0.
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Cache keys compare the exact bit pattern, so a NaN matches itself and the smallest change in a
// setting makes a new key.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

Error edge_length_error(double e) {
  return Error::invalid_parameters(fmt::format("edge length {} is not positive", format_real(e)));
}

Error size_range_error(double largest, double smallest) {
  return Error::invalid_parameters(
      fmt::format("quads from {} to {}: not a smallest and a largest size", format_real(smallest),
                  format_real(largest)));
}

bool valid_edge_length(double e) { return std::isfinite(e) && e > 0.0; }

// The pair must also give a usable area and length: l × s and its square root are divisors
// and work-mesh sizes, and tiny sizes underflow to 0 (1e-300 squared) or huge ones overflow.
bool valid_size_range(double largest, double smallest) {
  // The finite tests also reject NaN. Equal sizes pass, so a range may ask for one uniform size.
  if (!(std::isfinite(smallest) && smallest > 0.0 && std::isfinite(largest) &&
        largest >= smallest)) {
    return false;
  }
  const double product = largest * smallest;
  const double length = std::sqrt(product);
  return std::isfinite(product) && product > 0.0 && std::isfinite(length) && length > 0.0;
}

// want and L of a request; the size-range request gives a range instead of failing on one.
struct Want {
  // A real number, since area over squared length is seldom whole; callers round it where they
  // need a count.
  double quads;
  double length;
};

// Count and length are tied by area = count × length². Over an area of 100, 400 quads give a
// length of 0.5, and a length of 0.5 gives 400 quads. A range uses the geometric mean of its two
// sizes: 2 and 0.5 act as a length of 1, so 100 quads.
Result<Want> wanted(const SizeTarget& target, double area) {
  if (const auto* q = std::get_if<QuadCountTarget>(&target)) {
    if (q->quads == 0) return std::unexpected(Error::invalid_parameters("target quad count is zero"));
    const double count = static_cast<double>(q->quads);
    return Want{count, std::sqrt(area / count)};
  }
  if (const auto* e = std::get_if<EdgeLengthTarget>(&target)) {
    if (!valid_edge_length(e->length)) return std::unexpected(edge_length_error(e->length));
    return Want{area / (e->length * e->length), e->length};
  }
  const auto& r = std::get<QuadSizeTarget>(target);
  if (!valid_size_range(r.largest, r.smallest)) {
    return std::unexpected(size_range_error(r.largest, r.smallest));
  }
  return Want{area / (r.largest * r.smallest), std::sqrt(r.largest * r.smallest)};
}

// 1 for a piece with a border; for a closed piece 6 when it is sphere-like, else 16.
std::uint64_t least_piece_quads(const TriMesh& piece) {
  // One triangle side without an opposite is enough to make the piece open. The Euler count below
  // is therefore reached by closed pieces alone.
  const Topology topology = Topology::build(piece);
  for (const std::uint32_t o : topology.opposite) {
    if (o == kNoIndex) return 1;
  }
  std::uint64_t half_edges = 0;
  // An edge appears in the neighbour list of both its ends, so the sum is twice the number of
  // edges.
  for (std::size_t v = 0; v < piece.vertex_count(); ++v) half_edges += topology.neighbours[v].size();
  // Signed, because v + f - e drops below zero for surfaces with several handles and would wrap if
  // unsigned.
  const auto v = static_cast<std::int64_t>(piece.vertex_count());
  const auto f = static_cast<std::int64_t>(piece.triangle_count());
  const auto e = static_cast<std::int64_t>(half_edges / 2);
  // A tetrahedron gives 4 + 4 - 6 = 2 and needs 6 quads, as a cube has; a torus gives 0 and needs
  // 16.
  return v + f - e >= 2 ? 6 : 16;
}

}  // namespace

Result<SizePlan> check_sizes(const TriMesh& mesh, std::span<const MappedMesh> pieces,
                             std::optional<std::span<const double>> painted_weights,
                             const RemeshSettings& settings) {
  SizePlan plan;
  plan.area = surface_area(mesh);
  // The whole input's area, skipped pieces included, sets the count and the run's reference
  // length.
  const Result<Want> want = wanted(settings.size_target, plan.area);
  if (!want) return std::unexpected(want.error());
  plan.reference_length = want->length;
  plan.sizes_fixed = std::holds_alternative<QuadSizeTarget>(settings.size_target);
  if (painted_weights && painted_weights->size() != mesh.vertex_count()) {
    return std::unexpected(Error::invalid_parameters(fmt::format(
        "{} weights painted for {} vertices", painted_weights->size(), mesh.vertex_count())));
  }

  const std::size_t n = pieces.size();
  std::vector<double> areas(n), weighted(n);
  double weighted_sum = 0.0, area_sum = 0.0;
  for (std::size_t p = 0; p < n; ++p) {
    const MappedMesh& piece = pieces[p];
    areas[p] = surface_area(piece.mesh);
    if (!painted_weights) {
      weighted[p] = areas[p];
    } else {
      double sum = 0.0;
      for (std::uint32_t t = 0; t < piece.mesh.triangle_count(); ++t) {
        double m = 0.0;
        for (const std::uint32_t v : piece.mesh.triangles[t]) {
          TESSIVAR_CHECK(v < piece.source_vertices.size() &&
                             piece.source_vertices[v] < painted_weights->size(),
                         "a piece vertex has no painted weight");
          m += (*painted_weights)[piece.source_vertices[v]];
        }
        // The mean of the three corner weights is the exponent of the contrast: with a contrast of
        // 4, weights 0, 0.5 and 1 average 0.5 and make the triangle count double. A constant
        // factor in the area vector's length would cancel, as the result is used just as a ratio
        // to the sum over the pieces.
        sum += norm(piece.mesh.area_vector(t)) * std::pow(settings.density_contrast, m / 3.0);
      }
      weighted[p] = sum;
    }
    weighted_sum += weighted[p];
    area_sum += areas[p];
  }

  std::vector<std::uint64_t> least(n, 0);
  plan.budgets.resize(n);
  for (std::size_t p = 0; p < n; ++p) {
    // A piece holding a quarter of the total weight gets a quarter of the wanted quads, still
    // unrounded so that the skip threshold is compared with the exact share.
    const double share = weighted[p] * want->quads / std::max(weighted_sum, kSmallestNormal);
    // The strict area test drops pieces of zero area even when skip_pieces_under is 0, and slivers
    // that are negligible beside the rest. It uses plain area, so painting cannot rescue such a
    // piece.
    const bool kept = share >= settings.skip_pieces_under && areas[p] > 1e-12 * area_sum;
    // A skipped piece keeps a least count of 0, matching its budget of 0, and is spared the
    // topology build.
    if (kept) least[p] = least_piece_quads(pieces[p].mesh);
    // Raising to the least count keeps budget - least from wrapping in the unsigned arithmetic
    // below, but can push the sum above the request.
    plan.budgets[p] = {kept, kept ? std::max(round_count(share), least[p]) : 0};
  }

  // Trim the sum back towards the request where there is slack above the least counts.
  const std::uint64_t target = round_count(want->quads);
  std::uint64_t total = 0, slack = 0;
  for (std::size_t p = 0; p < n; ++p) {
    total += plan.budgets[p].quads;
    slack += plan.budgets[p].quads - least[p];
  }
  if (total > target && slack != 0) {
    // Each piece gives up the same fraction of its slack. With budgets 10 and 6, least counts 4
    // and 6 and a target of 13, the excess is 3 and the slack 6, so r is 0.5: the first piece
    // drops to 7 and the second stays at 6. Capping r at 1 keeps the least counts intact when the
    // request lies below their sum.
    const double r = std::min(static_cast<double>(total - target) / static_cast<double>(slack), 1.0);
    std::uint64_t remaining = total - target;
    for (std::size_t p = 0; p < n; ++p) {
      // Rounding down may leave the total slightly above the target; the bound by what remains
      // stops it from falling below.
      const std::uint64_t cut = std::min(
          saturating_count(std::floor(static_cast<double>(plan.budgets[p].quads - least[p]) * r)),
          remaining);
      plan.budgets[p].quads -= cut;
      remaining -= cut;
    }
  }

  // With a size range the sizes decide the quads of a piece, so no quads are moved between pieces.
  if (plan.sizes_fixed) return plan;
  std::vector<std::optional<ThinPieceNeed>> needs(n);
  std::uint64_t need = 0, others = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (!plan.budgets[p].kept) continue;
    if (plan.budgets[p].quads > 0) {
      needs[p] = thin_piece_quads(p, pieces[p].mesh, plan.budgets[p].quads, want->length, settings);
    }
    if (needs[p]) {
      // Sums what the thin pieces lack. The difference is unsigned, so it relies on quads_needed
      // being at least quads_wanted.
      need += needs[p]->quads_needed - needs[p]->quads_wanted;
    } else {
      others += plan.budgets[p].quads;
    }
  }
  // The transfer is limited by what is lacking, by what the other pieces hold and by half the
  // request. When it is 0 the early return also protects the divisions by need and others below.
  const std::uint64_t moved = std::min({need, others, saturating_count(want->quads * 0.5)});
  if (moved == 0) return plan;
  const double j = static_cast<double>(moved);
  for (std::size_t p = 0; p < n; ++p) {
    if (!plan.budgets[p].kept) continue;
    const std::uint64_t budget = plan.budgets[p].quads;
    if (needs[p]) {
      const double extra = static_cast<double>(needs[p]->quads_needed - budget);
      // Say a thin piece has 20 quads and needs 100, the others hold 100 and the request is 120.
      // Then min(80, 100, 60) = 60 quads move: the thin piece rises to 20 + 80 × 60 / 80 = 80 and
      // the others shrink by 60% to 40, keeping the sum at 120.
      const std::uint64_t raised = budget + round_count(extra * j / static_cast<double>(need));
      plan.thin_pieces.push_back({p, budget, raised});
      plan.budgets[p].quads = raised;
    } else {
      // Shrinking stops at 1 quad, so a kept piece is never emptied, though it may go below its
      // least count from topology.
      plan.budgets[p].quads = std::max<std::uint64_t>(
          round_count(static_cast<double>(budget) * (1.0 - j / static_cast<double>(others))), 1);
    }
  }
  return plan;
}

RemeshSettings piece_settings(const SizePlan& plan, const RemeshSettings& settings,
                              std::uint64_t budget) {
  RemeshSettings copy = settings;
  // With fixed sizes the budget is ignored, and the piece keeps the largest and smallest size of
  // the request.
  if (!plan.sizes_fixed) copy.size_target = QuadCountTarget{budget};
  return copy;
}

Result<PieceSizing> analyse_piece(const TriMesh& mesh, const RemeshSettings& settings,
                                  const WorkMeshBudget& budget,
                                  std::optional<std::span<const double>> painted_weights,
                                  Recorder& recorder, WorkSurfaceCache& cache) {
  const double area = surface_area(mesh);
  PieceSizing sizing;
  // A count or length needs no measuring: this path leaves the recorder and the cache untouched,
  // and the mode stays Plain with measured false.
  if (!std::holds_alternative<QuadSizeTarget>(settings.size_target)) {
    const Result<Want> want = wanted(settings.size_target, area);
    if (!want) return std::unexpected(want.error());
    sizing.quads = want->quads;
    sizing.reference_length = want->length;
    return sizing;
  }
  const auto& range = std::get<QuadSizeTarget>(settings.size_target);
  const double l = range.largest, s = range.smallest;
  if (!valid_size_range(l, s)) return std::unexpected(size_range_error(l, s));
  if (auto noted = recorder.note("analysis"); !noted) return std::unexpected(noted.error());

  // std::clamp has undefined behaviour when its lower bound exceeds the upper, so this must be
  // ruled out first.
  if (budget.least > budget.most) {
    throw InvariantBroken(
        fmt::format("min > max. min = {}, max = {}", budget.least, budget.most));
  }
  // An area of 100 with sizes 2 and 0.5 makes 100 quads; at 2 triangles per quad the work mesh
  // gets 200 triangles, before clamping.
  const std::uint64_t triangles = std::clamp(
      saturating_count(budget.triangles_per_quad * area / (l * s)), budget.least, budget.most);
  const double o = std::sqrt(l * s);
  // The has_value entries tell an unset angle from an angle of 0, whose bits are also 0. The mesh
  // is not part of the key, so a cache must stay with one mesh.
  const std::array<std::uint64_t, 6> key{
      triangles,
      bits(o),
      settings.crease_angle.has_value(),
      settings.crease_angle ? bits(*settings.crease_angle) : 0,
      settings.edge_angle.has_value(),
      settings.edge_angle ? bits(*settings.edge_angle) : 0};
  if (!cache.entry || cache.entry->first != key) {
    // Emptied before the new surface is built, so a failed run leaves no entry behind and two
    // surfaces are not held at once.
    cache.entry.reset();
    PreprocessOptions options;
    options.crease_angle = settings.crease_angle;
    options.length_scale = o;
    options.edge_angle = settings.edge_angle;
    options.work_triangles = triangles;
    Result<WorkSurface> surface = FullPreprocessor{}.run(mesh, options);
    if (!surface) return std::unexpected(surface.error());
    cache.entry.emplace(key, std::move(*surface));
  }
  const WorkSurface& surface = cache.entry->second;

  // The size field is built afresh on each call, so weights, adaptivity and similar settings can
  // change without making the cached surface stale.
  const SizingInput input =
      run_sizing_input(settings, SizingMode::BySizeRange, l, s, o, mesh, painted_weights);
  Result<SizeField> field = build_size_field(SizingParameters{}, surface, input);
  if (!field) return std::unexpected(field.error());

  const SizeRequest request{l, l, std::numeric_limits<double>::infinity(), l, s};
  const double raw = field->estimate_quads(request);
  // NaN needs its own test, because std::max(raw, 1.0) would return it. The lower bound of 1 keeps
  // the later divisions finite.
  const double estimate = std::isnan(raw) ? 1.0 : std::max(raw, 1.0);
  const double share = field->share_below(request);
  // A limit of 0 is treated as 1, which avoids dividing by zero.
  const double cap = static_cast<double>(std::max<std::uint64_t>(settings.most_quads, 1));
  const double quads = std::min(estimate, cap);
  // The number of quads falls with the square of their size. An estimate of 40000 under a cap of
  // 10000 gives a scale of 2, so sizes 2 and 0.5 become 4 and 1, and their ratio is kept.
  const double scale = estimate > cap ? std::sqrt(estimate / cap) : 1.0;

  sizing.mode = SizingRoad::Sized;
  sizing.largest = l * scale;
  sizing.smallest = s * scale;
  sizing.measured = true;
  sizing.measured_largest = l * scale;
  sizing.measured_smallest = s * scale;
  sizing.quads_wanted = estimate;
  sizing.below_smallest = share;
  sizing.quads = quads;
  sizing.reference_length = std::sqrt(area / quads);
  return sizing;
}

Result<TriangleSizing> size_triangles(std::uint64_t least, std::uint64_t most,
                                      const TriMesh& mesh, const RemeshSettings& settings,
                                      std::optional<std::span<const double>> painted_weights,
                                      RemeshTotals& totals, Recorder& recorder,
                                      WorkSurfaceCache& cache) {
  TriangleSizing sizing;
  double count = 0.0;
  if (const auto* q = std::get_if<QuadCountTarget>(&settings.size_target)) {
    if (q->quads == 0) return std::unexpected(Error::invalid_parameters("target count is zero"));
    count = static_cast<double>(q->quads);
    // Solves area = count × kEquilateralArea × L² for L, the side of equilateral triangles that
    // together cover the surface.
    sizing.reference_length = std::sqrt(surface_area(mesh) / (kEquilateralArea * count));
  } else {
    // An edge length target comes this way too, not just a size range. The triangle bounds serve
    // here as bounds of the work mesh, which matters for a range alone.
    Result<PieceSizing> analysed = analyse_piece(mesh, settings, {2.0, least, most},
                                                 painted_weights, recorder, cache);
    if (!analysed) return std::unexpected(analysed.error());
    // Without a measurement the totals keep what they held, rather than being overwritten with
    // zeros.
    if (analysed->measured) {
      totals.largest_edge = analysed->measured_largest;
      totals.smallest_edge = analysed->measured_smallest;
      totals.quads_wanted = analysed->quads_wanted / kEquilateralArea;
      totals.below_smallest = analysed->below_smallest;
    }
    // A quad of side L covers L² and an equilateral triangle of that side about 0.433 L², so 100
    // quads correspond to about 231 triangles.
    count = analysed->quads / kEquilateralArea;
    sizing.reference_length = analysed->reference_length;
    sizing.mode = analysed->mode;
    sizing.largest = analysed->largest;
    sizing.smallest = analysed->smallest;
  }
  // Guards the clamp below for the targets that skip the same check in analyse_piece.
  if (least > most) throw InvariantBroken(fmt::format("min > max. min = {}, max = {}", least, most));
  const std::uint64_t asked = saturating_count(count);
  sizing.triangles = std::clamp(asked, least, most);
  // The length belongs to the count actually made: a request beyond the bounds would otherwise
  // size the surface for the request and fill the whole refinement budget.
  if (sizing.triangles != asked) {
    sizing.reference_length =
        std::sqrt(surface_area(mesh) / (kEquilateralArea * static_cast<double>(sizing.triangles)));
  }
  return sizing;
}

Result<double> hard_edge_length(HardEdgeFinderState& state, const TriMesh& mesh,
                                const RemeshSettings& settings, const WorkMeshBudget& budget,
                                std::optional<std::span<const double>> painted_weights) {
  std::vector<std::uint64_t> key;
  key.reserve(18);
  // The alternative's index comes first so that a count and a length with equal bits cannot match.
  // Each alternative then adds exactly two values, keeping the later entries at fixed positions.
  key.push_back(settings.size_target.index());
  std::visit(
      [&key](const auto& target) {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, QuadCountTarget>) {
          key.push_back(target.quads);
          key.push_back(0);
        } else if constexpr (std::is_same_v<T, EdgeLengthTarget>) {
          key.push_back(bits(target.length));
          key.push_back(0);
        } else {
          key.push_back(bits(target.largest));
          key.push_back(bits(target.smallest));
        }
      },
      settings.size_target);
  key.push_back(settings.crease_angle.has_value());
  key.push_back(settings.crease_angle ? bits(*settings.crease_angle) : 0);
  key.push_back(settings.edge_angle.has_value());
  key.push_back(settings.edge_angle ? bits(*settings.edge_angle) : 0);
  key.push_back(bits(settings.adaptivity));
  key.push_back(bits(settings.quads_around));
  key.push_back(bits(settings.quads_a_turn));
  key.push_back(settings.most_quads);
  key.push_back(bits(settings.density_contrast));
  key.push_back(bits(budget.triangles_per_quad));
  key.push_back(budget.least);
  key.push_back(budget.most);
  // The weights themselves decide the length, not only whether there are any: their count
  // and a hash of their bits (FNV-1a) go into the key.
  key.push_back(painted_weights.has_value());
  std::uint64_t hash = 0xcbf29ce484222325ull;
  if (painted_weights) {
    for (const double w : *painted_weights) {
      std::uint64_t b = bits(w);
      for (int i = 0; i < 8; ++i) {
        hash = (hash ^ (b & 0xff)) * 0x100000001b3ull;
        b >>= 8;
      }
    }
  }
  key.push_back(painted_weights ? painted_weights->size() : 0);
  key.push_back(painted_weights ? hash : 0);

  // A linear search is enough for at most 16 entries. The mesh is not in the key, so a state must
  // be used with one mesh.
  for (const auto& [stored, length] : state.edge_lengths) {
    if (stored == key) return length;
  }
  // A recorder of its own keeps the "analysis" stage of this side calculation out of the caller's
  // record.
  SilentRecorder silent;
  // Settings that change the length but not the work surface, such as adaptivity, miss the list
  // above yet still reuse the surface cached in the state.
  Result<PieceSizing> analysed =
      analyse_piece(mesh, settings, budget, painted_weights, silent, state.work_surface);
  if (!analysed) return std::unexpected(analysed.error());
  // Drops the entry stored first. A hit does not move an entry, so age counts from insertion, not
  // from last use. Failures return before this point and are tried again next time.
  if (state.edge_lengths.size() >= 16) state.edge_lengths.erase(state.edge_lengths.begin());
  state.edge_lengths.emplace_back(std::move(key), analysed->reference_length);
  return analysed->reference_length;
}

SizingInput run_sizing_input(const RemeshSettings& settings, SizingMode mode, double largest,
                             double smallest, double edge_length, const TriMesh& mesh,
                             std::optional<std::span<const double>> painted_weights) {
  SizingInput input;
  input.mode = mode;
  input.largest = largest;
  input.smallest = smallest;
  input.edge_length = edge_length;
  input.adaptivity = settings.adaptivity;
  input.quads_a_turn = settings.quads_a_turn;
  // The input keeps a pointer to the mesh, so the mesh must outlive it. Without weights, painted
  // stays as SizingInput sets it by default.
  if (painted_weights) input.painted = PaintedWeights{&mesh, *painted_weights};
  input.density_contrast = settings.density_contrast;
  input.quads_around = settings.quads_around;
  return input;
}

}  // namespace tessivar
