/*
 * Builds a quadratic energy over one (u, v) pair per slot of the cut graph, minimises it under
 * linear conditions and measures the resulting map. build makes or reuses the shape data, and the
 * condition and quantity methods turn seams, hard edges and singular vertices into term lists over
 * the same unknowns. solve takes a factor through KeptFactors, which repeats, reuses, updates or
 * factorises, and hands it to iterate. solve_rounds repeats solve and measure, stiffening folded
 * triangles in between. Solves of one problem share the kept factors and the last matrix pattern,
 * each behind its own mutex.
 */
#include "src/parametrization/problem.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "src/math.h"
#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

using Point2 = std::array<double, 2>;

// Triangles with an interior angle above 140 degrees between hard edges are set aside.
constexpr double kObtuseLimit = 2.443460952792061;

// A zero or tiny length makes the inverse infinite, an infinite length makes it 0 and a NaN stays
// NaN; each of these gives the zero vector, whose dot products then fail the direction tests of
// the callers.
Vector3 unit_or_zero(const Vector3& v) {
  const double inverse = 1.0 / norm(v);
  if (!std::isfinite(inverse) || !(inverse > 0.0)) return {};
  return v * inverse;
}

// The u (coordinate 0) or v (coordinate 1) unknown of a slot.
std::uint64_t unknown(std::uint32_t slot, int coordinate) {
  // Slot 5 owns unknowns 10 and 11. The slot is widened first, so that doubling it cannot wrap in
  // 32 bits.
  return 2 * std::uint64_t{slot} + static_cast<std::uint64_t>(coordinate);
}

Terms single_term(std::uint64_t index) { return Terms{{index, 1.0}}; }

double largest_interior_angle(const std::array<Vector3, 3>& p) {
  double largest = 0.0;
  for (int k = 0; k < 3; ++k) {
    const Vector3 a = p[(k + 1) % 3] - p[k];
    const Vector3 b = p[(k + 2) % 3] - p[k];
    // Rounding can push the cosine just past ±1, where acos gives NaN. A side of length zero still
    // gives NaN here, and std::max then keeps its first argument, so that corner does not count.
    const double cosine = std::clamp(dot(a, b) / (norm(a) * norm(b)), -1.0, 1.0);
    largest = std::max(largest, std::acos(cosine));
  }
  return largest;
}

// Gradients of the three linear basis functions of a local triangle with doubled area 2A.
std::array<Point2, 3> basis_gradients(const std::array<Point2, 3>& q, double twice_area) {
  // For the corners (0,0), (1,0), (0,1) with twice_area 1 the gradients are (-1,-1), (1,0) and
  // (0,1). They sum to zero, which is why the energy does not change when a whole map is shifted.
  // The area must not be zero; triangle_energy checks this first.
  const double x0 = q[0][0], y0 = q[0][1], x1 = q[1][0], y1 = q[1][1], x2 = q[2][0], y2 = q[2][1];
  return {{{(y1 - y2) / twice_area, (x2 - x1) / twice_area},
           {(y2 - y0) / twice_area, (x0 - x2) / twice_area},
           {(y0 - y1) / twice_area, (x1 - x0) / twice_area}}};
}

double local_signed_area(const std::array<Point2, 3>& q) {
  // Positive for corners in counterclockwise order: (0,0), (1,0), (0,1) gives 0.5.
  return ((q[2][1] - q[0][1]) * (q[1][0] - q[0][0]) - (q[2][0] - q[0][0]) * (q[1][1] - q[0][1])) /
         2.0;
}

// Term lists ordered by unknown, then coefficient bits, a list that begins another first.
bool terms_before(const Terms& a, const Terms& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const Term& x, const Term& y) {
                                        if (x.index != y.index) return x.index < y.index;
                                        // Comparing bits gives a strict order even for NaN and
                                        // tells -0.0 from 0.0, which the sort and the merge in
                                        // lacking_conditions rely on. As unsigned numbers the bits
                                        // of negative coefficients come after those of positive
                                        // ones.
                                        return std::bit_cast<std::uint64_t>(x.coefficient) <
                                               std::bit_cast<std::uint64_t>(y.coefficient);
                                      });
}

bool same_bits(std::span<const double> a, std::span<const double> b) {
  // Equality of bits, not of values: 0.0 and -0.0 differ and a NaN equals its own copy, so a
  // factor is reused for identical input alone.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
         });
}

// The positions of the conditions that kept (sorted by terms_before) lacks, ascending; none
// when kept holds a condition that conditions does not (order: conditions sorted likewise).
std::optional<std::vector<std::size_t>> lacking_conditions(const std::vector<Terms>& kept,
                                                           std::span<const Condition> conditions,
                                                           std::span<const std::size_t> order) {
  // Merges two sorted lists. With kept {B, D} and conditions sorted as {A, B, C, D}, A is passed
  // over as lacking, B matches, C is lacking and D matches, which leaves the positions of A and C.
  // A kept list matches one condition per entry, so a duplicate in the conditions counts as
  // lacking.
  std::vector<std::size_t> lacking;
  std::size_t j = 0;
  for (const Terms& terms : kept) {
    while (j < order.size() && terms_before(conditions[order[j]].terms, terms))
      lacking.push_back(order[j++]);
    // A kept condition without a partner rules the factor out, because an update here adds
    // products and does not take them away.
    if (j == order.size() || conditions[order[j]].terms != terms) return std::nullopt;
    ++j;
  }
  for (; j < order.size(); ++j) lacking.push_back(order[j]);
  // Back from term order to the order in which the conditions were given, which is then the order
  // of the update vectors.
  std::sort(lacking.begin(), lacking.end());
  return lacking;
}

// Updating a kept factor beats a factorisation while its estimated work stays below this share
// of one; the estimate is rough, so the margin is wide.
constexpr double kUpdateShareLimit = 0.5;
// Factors kept per problem: the accepted state of a rounding and the attempts from it.
constexpr std::size_t kKeptFactors = 3;

}  // namespace

// Factors of recent solves with what they were made from. The matrix of a solve depends on
// the multipliers and the terms of the conditions only, not on their right-hand sides, and
// each condition adds P·a·aᵀ to it: a solve whose conditions include all of a kept factor's,
// in any order, can update that factor with the ones it lacks. A solve that repeats the last
// one made with a kept factor, right-hand sides and parameters included, has its outcome.
struct ParametrizationProblem::KeptFactors {
  struct Outcome {
    std::vector<double> rhs;  // in the order of the kept conditions
    SolveParameters parameters;
    Result<ConditionedSolution> result;
  };
  // One factor with the inputs that its matrix depends on. A null factor marks an emptied entry,
  // which start and release pass over.
  struct Kept {
    std::vector<double> multipliers;
    double penalty_factor = 0.0;
    std::vector<Terms> conditions;  // sorted by terms_before
    // Shared with the solves that are iterating on it; the use count tells whether its memory can
    // be handed on.
    std::shared_ptr<SparseFactor> factor;
    std::optional<Outcome> outcome;
  };
  // Where a solve starts: its factor, and the outcome when the solve is a repeat.
  struct Start {
    std::shared_ptr<const SparseFactor> factor;
    std::optional<Result<ConditionedSolution>> repeated;
  };

  // Guards the list and the counts. start holds it through a whole factorisation, so solves of one
  // problem queue there, while their iterations run outside it.
  std::mutex mutex;
  std::vector<Kept> factors;  // most recently used first
  ReuseCounts counts;
  // Takes the factors that leave the list while no solve holds them, for their memory.
  std::shared_ptr<FactorCache> cache;

  KeptFactors() = default;
  KeptFactors(const KeptFactors&) = delete;
  KeptFactors& operator=(const KeptFactors&) = delete;
  // The cache may be shared with other problems and outlive this one, so the memory of the
  // remaining factors goes back to it.
  ~KeptFactors() {
    for (Kept& kept : factors) give_back(kept.factor);
  }

  // The content is moved out only when this pointer is the sole holder. While a solve still
  // iterates on the factor, just the list's reference is dropped and the memory goes when that
  // solve ends.
  void give_back(std::shared_ptr<SparseFactor>& factor) {
    if (cache != nullptr && factor.use_count() == 1) cache->give_back(std::move(*factor));
    factor.reset();
  }

  // order: the positions of the conditions sorted by terms_before.
  Result<Start> start(std::span<const double> multipliers, std::span<const Condition> conditions,
                      std::span<const std::size_t> order, const SolveParameters& parameters,
                      double penalty, const std::function<Result<SparseFactor>()>& factorise);
  void remember(const std::shared_ptr<const SparseFactor>& factor,
                std::span<const Condition> conditions, std::span<const std::size_t> order,
                const SolveParameters& parameters, const Result<ConditionedSolution>& result);
  // Empties the entries made with these multipliers; an emptied entry keeps its place in the
  // list, so that the entries after it leave the list when they did before.
  void release(std::span<const double> multipliers);
};

namespace {

// All four parameters take part, since each can change the matrix or the point at which iterate
// stops, and so the outcome.
bool same_parameters(const SolveParameters& a, const SolveParameters& b) {
  return std::bit_cast<std::uint64_t>(a.penalty_factor) ==
             std::bit_cast<std::uint64_t>(b.penalty_factor) &&
         std::bit_cast<std::uint64_t>(a.residual_tolerance) ==
             std::bit_cast<std::uint64_t>(b.residual_tolerance) &&
         a.iteration_limit == b.iteration_limit && a.stall_limit == b.stall_limit;
}

// The kept values follow the sorted conditions, so they are compared through order and not by
// position in conditions.
bool same_rhs(const std::vector<double>& kept, std::span<const Condition> conditions,
              std::span<const std::size_t> order) {
  if (kept.size() != order.size()) return false;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (std::bit_cast<std::uint64_t>(kept[k]) !=
        std::bit_cast<std::uint64_t>(conditions[order[k]].rhs)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Tries the cheapest way first: the outcome of a repeated solve, a factor with the same
// conditions, an update of the factor lacking the fewest, and last a factorisation. A factor made
// here joins the list before it is returned; its outcome follows later through remember.
Result<ParametrizationProblem::KeptFactors::Start> ParametrizationProblem::KeptFactors::start(
    std::span<const double> multipliers, std::span<const Condition> conditions,
    std::span<const std::size_t> order, const SolveParameters& parameters, double penalty,
    const std::function<Result<SparseFactor>()>& factorise) {
  // Held while factorise runs, which takes the mutex of SystemValues in turn. Code that needs both
  // must take them in this order, or two solves can block each other.
  std::lock_guard lock(mutex);
  // The kept factor that lacks the fewest of the conditions.
  std::size_t source = factors.size();
  std::vector<std::size_t> missing;
  for (std::size_t k = 0; k < factors.size(); ++k) {
    const Kept& candidate = factors[k];
    // Comparing the penalty factor is enough, although the matrix holds the penalty itself:
    // assemble_rhs derives the penalty and the regularisations from the multipliers and this
    // factor, not from the conditions.
    if (candidate.factor == nullptr ||
        std::bit_cast<std::uint64_t>(candidate.penalty_factor) !=
            std::bit_cast<std::uint64_t>(parameters.penalty_factor) ||
        !same_bits(candidate.multipliers, multipliers)) {
      continue;
    }
    std::optional<std::vector<std::size_t>> lacking =
        lacking_conditions(candidate.conditions, conditions, order);
    // source equal to the list size means none found yet. The strict comparison lets the more
    // recently used of two equal candidates win.
    if (lacking && (source == factors.size() || lacking->size() < missing.size())) {
      source = k;
      missing = std::move(*lacking);
    }
  }
  const bool found = source < factors.size();
  // Rotating shifts the entries in front of the source back by one: (a, b, c) with source 2
  // becomes (c, a, b). From here on factors.front() is the source.
  if (found) {
    // The source is the likeliest start of the next solve too.
    std::rotate(factors.begin(), factors.begin() + static_cast<std::ptrdiff_t>(source),
                factors.begin() + static_cast<std::ptrdiff_t>(source) + 1);
  }
  // Nothing missing means the two condition lists match one to one, so the matrix is the same and
  // at most the right-hand sides or the stopping parameters differ.
  if (found && missing.empty()) {
    Kept& same = factors.front();
    if (same.outcome && same_parameters(same.outcome->parameters, parameters) &&
        same_rhs(same.outcome->rhs, conditions, order)) {
      ++counts.repeated;
      return Start{same.factor, same.outcome->result};
    }
    ++counts.reused;
    return Start{same.factor, std::nullopt};
  }
  std::shared_ptr<SparseFactor> factor;
  if (found) {
    std::vector<Terms> vectors;
    vectors.reserve(missing.size());
    for (const std::size_t j : missing) vectors.push_back(conditions[j].terms);
    // Stays valid when the last entry is popped below: that happens with at least kKeptFactors
    // entries, so the last one is not this first one.
    const SparseFactor& from = *factors.front().factor;
    if (from.update_share(vectors) < kUpdateShareLimit) {
      // The factors given back to the cache wait for a factorisation with its analysis, which
      // a run of updates puts off and the conditions it adds usually change; an update never
      // takes them, so they go before it takes its memory.
      if (cache != nullptr) cache->drop_spares();
      // The factor that the new one pushes out of the list lends it its memory, unless a
      // solve still holds it; one that cannot lend it goes before the update takes its own.
      std::shared_ptr<SparseFactor> spent;
      // A use count of 0 is an emptied entry and 1 a factor that the list alone holds. Popping it
      // here already makes room for the new entry, and if the update then fails the list is just
      // shorter by one.
      if (factors.size() >= kKeptFactors && factors.back().factor.use_count() <= 1) {
        spent = std::move(factors.back().factor);
        factors.pop_back();
        if (spent != nullptr && !spent->lends_to_updates()) spent.reset();
      }
      // A failed update leaves the verdict to a factorisation of the assembled system.
      Result<SparseFactor> updated = from.with_outer_products(penalty, vectors, spent.get());
      if (updated) {
        ++counts.updated;
        factor = std::make_shared<SparseFactor>(std::move(*updated));
      }
    }
  }
  // Reached without a usable source, when too many conditions are missing for an update to pay, or
  // after a failed update. An error is returned without adding an entry.
  if (factor == nullptr) {
    Result<SparseFactor> made = factorise();
    if (!made) return std::unexpected(made.error());
    factor = std::make_shared<SparseFactor>(std::move(*made));
  }
  Kept entry;
  entry.multipliers.assign(multipliers.begin(), multipliers.end());
  entry.penalty_factor = parameters.penalty_factor;
  entry.conditions.reserve(conditions.size());
  // Stored in sorted order, which the merge in lacking_conditions needs.
  for (const std::size_t j : order) entry.conditions.push_back(conditions[j].terms);
  entry.factor = factor;
  // The new entry goes behind its source, so that an accepted state stays first while attempts
  // made from it come and go: (s, x, y) becomes (s, new, x, y) and y leaves.
  factors.insert(found ? factors.begin() + 1 : factors.begin(), std::move(entry));
  // One insertion can exceed the limit by one at most, so a single removal restores it.
  if (factors.size() > kKeptFactors) {
    give_back(factors.back().factor);
    factors.pop_back();
  }
  return Start{factor, std::nullopt};
}

// Records how a solve ended, failures included, so that repeating a failing solve returns the same
// error without iterating. A factor keeps just its latest outcome.
void ParametrizationProblem::KeptFactors::remember(
    const std::shared_ptr<const SparseFactor>& factor, std::span<const Condition> conditions,
    std::span<const std::size_t> order, const SolveParameters& parameters,
    const Result<ConditionedSolution>& result) {
  std::lock_guard lock(mutex);
  for (Kept& kept : factors) {
    // The entry is looked up by its factor because other solves may have reordered the list,
    // emptied the entry or pushed it out since start returned. When it is gone, nothing is
    // recorded.
    if (kept.factor != factor || kept.conditions.size() != order.size()) continue;
    Outcome outcome{std::vector<double>(order.size()), parameters, result};
    for (std::size_t k = 0; k < order.size(); ++k) outcome.rhs[k] = conditions[order[k]].rhs;
    kept.outcome = std::move(outcome);
    return;
  }
}

void ParametrizationProblem::KeptFactors::release(std::span<const double> multipliers) {
  std::lock_guard lock(mutex);
  for (Kept& kept : factors) {
    if (kept.factor == nullptr || !same_bits(kept.multipliers, multipliers)) continue;
    give_back(kept.factor);  // the next factorisation fills its memory
    // Clears the multipliers, the conditions and the outcome too; the null factor left behind
    // marks the entry as emptied.
    kept = Kept{};
  }
}

// The system's positions last handed to the factor cache, as its number there and what they
// were made from, and a buffer for the values of the next system: a solve whose conditions have
// the same unknowns and whose exact zeros fall on the same entries has the same positions and
// hands over its values alone.
struct ParametrizationProblem::SystemValues {
  // Held by factor_system from the pattern check to the end of the factorisation, since the
  // scratch buffers below are shared between solves.
  std::mutex mutex;
  std::optional<std::uint64_t> pattern_serial;    // none until a pattern reached the cache
  std::vector<std::uint64_t> condition_unknowns;  // per condition its term count, then its terms
  std::vector<std::uint64_t> zeros;               // entries left out (exact zeros), ascending
  std::vector<double> values;                     // scratch, every entry's value
  std::vector<std::uint64_t> zeros_now;           // scratch
};

// Both helper structs sit behind pointers: their mutexes cannot be moved, yet a problem can.
ParametrizationProblem::ParametrizationProblem()
    : system_values_(std::make_unique<SystemValues>()), kept_(std::make_unique<KeptFactors>()) {}
// Defined here, where the helper structs are complete, as destroying a unique_ptr requires. A
// problem that was moved from has null helpers and can only be assigned to or destroyed.
ParametrizationProblem::ParametrizationProblem(ParametrizationProblem&&) noexcept = default;
ParametrizationProblem& ParametrizationProblem::operator=(ParametrizationProblem&&) noexcept =
    default;
ParametrizationProblem::~ParametrizationProblem() = default;

namespace {

bool same_bits_of(std::span<const double> a, std::span<const double> b) {
  // An empty span may have a null pointer, which memcmp must not be given even for zero bytes.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Whether a shape was made from this mesh, size factors, field and edge length.
bool made_from(const ProblemShape& shape, const WorkSurface& surface, const CrossField& field,
               double edge_length) {
  // Compares contents and not addresses, so a shape also fits an equal surface held elsewhere. The
  // weights that hard edges set to zero are no part of the shape; build works them out anew.
  const TriMesh& mesh = surface.mesh;
  return same_bits_of(shape.field.angles, field.angles) && shape.field.jumps == field.jumps &&
         shape.field.indices == field.indices &&
         std::bit_cast<std::uint64_t>(shape.edge_length) ==
             std::bit_cast<std::uint64_t>(edge_length) &&
         shape.mesh.triangles == mesh.triangles &&
         shape.mesh.positions.size() == mesh.positions.size() &&
         (mesh.positions.empty() || std::memcmp(shape.mesh.positions.data(), mesh.positions.data(),
                                                mesh.positions.size() * sizeof(Vector3)) == 0) &&
         same_bits_of(shape.size_factors, surface.weights);
}

// Works out the data that several problems can share: topology, frames, cut, components, combed
// directions and local corners. Errors of the work mesh are passed on, while a field or size
// factors of the wrong length fail a check.
Result<std::shared_ptr<const ProblemShape>> make_shape(const WorkSurface& surface,
                                                       const CrossField& field,
                                                       double edge_length) {
  const TriMesh& mesh = surface.mesh;
  Result<WorkMesh> work = WorkMesh::build(mesh);
  if (!work) return std::unexpected(work.error());
  const std::size_t faces = mesh.triangle_count();
  TESSIVAR_CHECK(field.angles.size() == faces, "the cross field does not cover the mesh");
  TESSIVAR_CHECK(surface.weights.size() == mesh.vertex_count(),
                 "the work surface has no size factor per vertex");

  auto shape = std::make_shared<ProblemShape>();
  shape->topology = std::move(work->topology);
  shape->frames = std::move(work->frames);

  // Slivers far below the mean area would only make the system ill-conditioned.
  shape->weights = shape->frames.areas;
  // Without faces this is 0/0, which does no harm because there is no weight to compare with it.
  // With a mean of 2, areas below 2e-9 become zero.
  const double mean_area =
      std::accumulate(shape->weights.begin(), shape->weights.end(), 0.0) / double(faces);
  for (double& w : shape->weights)
    if (w < mean_area * 1e-9) w = 0.0;

  shape->cut = CutGraph::build(surface, shape->topology, field);
  {
    // Groups the triangles into connected pieces by joining neighbours. Corner c belongs to
    // triangle c / 3, so corner 7 with opposite corner 12 joins triangles 2 and 4.
    std::vector<std::uint32_t> parents(faces);
    std::iota(parents.begin(), parents.end(), 0u);
    const std::vector<std::uint32_t>& opposite = shape->topology.opposite;
    for (std::uint32_t c = 0; c < opposite.size(); ++c)
      if (opposite[c] != kNoIndex) unite_roots(parents, c / 3, opposite[c] / 3);
    const TreeNumbers components = number_trees(parents);
    shape->component_count = components.count;
    // The piece of each slot lets assemble_rhs give every piece a regularisation of its own size.
    shape->slot_components.assign(shape->cut.slot_count, 0);
    for (std::size_t c = 0; c < shape->cut.corner_slots.size(); ++c)
      shape->slot_components[shape->cut.corner_slots[c]] = components.of[c / 3];
  }
  shape->singular.resize(mesh.vertex_count());
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v) shape->singular[v] = field.indices[v] != 0;

  shape->directions.resize(faces);
  shape->local_corners.resize(faces);
  for (std::uint32_t t = 0; t < faces; ++t) {
    // The turns rotate the field by quarter circles: one turn and a field angle of 0.1 give about
    // 1.671 radians. d1 is the direction in which u should grow, and d2, a quarter turn further
    // about the normal, the one for v.
    const double theta = shape->cut.face_turns[t] * (std::numbers::pi / 2.0) + field.angles[t];
    const Vector3 d1 =
        std::cos(theta) * shape->frames.x_axes[t] + std::sin(theta) * shape->frames.y_axes[t];
    const Vector3 d2 = cross(shape->frames.normals[t], d1);
    shape->directions[t] = {d1, d2};
    const Triangle& tri = mesh.triangles[t];
    // Averaging logarithms gives the geometric mean: the factors 1, 1 and 8 average to 2, not to
    // 3.33.
    const double log_mean = (std::log(surface.weights[tri[0]]) + std::log(surface.weights[tri[1]]) +
                             std::log(surface.weights[tri[2]])) /
                            3.0;
    // Turns lengths into target edges. With edge length 0.5 and a mean factor of 2 the scale is (1
    // / 0.5) / 2 = 1, so a larger size factor makes a triangle span fewer grid units.
    const double scale = (1.0 / edge_length) / std::exp(log_mean);
    for (int k = 0; k < 3; ++k) {
      const Vector3& p = mesh.positions[tri[k]];
      // No origin is subtracted, since the uses of the local corners take differences between
      // them.
      shape->local_corners[t][k] = {scale * dot(p, d1), scale * dot(p, d2)};
    }
  }
  // Copies of the inputs, which made_from later compares with those of another build.
  shape->mesh = mesh;
  shape->size_factors = surface.weights;
  shape->field = field;
  shape->edge_length = edge_length;
  return shape;
}

}  // namespace

// Sets up a problem on a given or a fresh shape, then takes weight away from triangles that the
// hard edges would flatten. The surface is borrowed, while the shape and the factor cache are
// shared.
Result<ParametrizationProblem> ParametrizationProblem::build(
    const WorkSurface& surface, const CrossField& field, double edge_length,
    std::shared_ptr<FactorCache> factor_cache, std::shared_ptr<const ProblemShape> shape) {
  // The negated comparison also refuses NaN, and infinity gets the same message.
  if (!(edge_length > 0.0) || !std::isfinite(edge_length)) {
    return std::unexpected(Error::invalid_parameters(
        fmt::format("edge length {} is not positive", format_real(edge_length))));
  }
  const TriMesh& mesh = surface.mesh;
  // A shape made from other input is replaced without an error, so a caller may pass whatever it
  // has from an earlier build.
  if (shape == nullptr || !made_from(*shape, surface, field, edge_length)) {
    Result<std::shared_ptr<const ProblemShape>> made = make_shape(surface, field, edge_length);
    if (!made) return std::unexpected(made.error());
    shape = std::move(*made);
  }
  const std::size_t faces = mesh.triangle_count();

  ParametrizationProblem problem;
  // A plain pointer: the surface must outlive the problem, as aligned_sides and integer_quantities
  // read it later. It and the shape have to be set before aligned_sides is called below.
  problem.surface_ = &surface;
  problem.shape_ = std::move(shape);
  // A copy, because the zeros set below belong to this problem while the shape may be shared.
  problem.weights_ = problem.shape_->weights;

  // Triangles that the hard-edge conditions would squash get no weight.
  std::vector<std::array<std::uint8_t, 2>> aligned_count(faces, {0, 0});
  for (const AlignedSide& side : problem.aligned_sides()) {
    // A side along d1 is held at one v and a side along d2 at one u. Two sides with the same
    // direction share a corner, so all three corners would get the same coordinate and the
    // triangle no area.
    std::uint8_t& count = aligned_count[side.triangle][side.along_d1 ? 0 : 1];
    if (++count >= 2) problem.weights_[side.triangle] = 0.0;
  }
  if (!surface.hard_edges.empty()) {
    EdgeSet hard;
    std::vector<std::uint8_t> on_hard_edge(mesh.vertex_count(), 0);
    for (const VertexPair& e : surface.hard_edges) {
      hard.insert(e[0], e[1]);
      on_hard_edge[e[0]] = on_hard_edge[e[1]] = 1;
    }
    for (std::uint32_t t = 0; t < faces; ++t) {
      const Triangle& tri = mesh.triangles[t];
      const auto p = mesh.triangle_corners(t);
      for (int m = 0; m < 3; ++m) {
        const int previous = (m + 2) % 3;
        const int next = (m + 1) % 3;
        if (!hard.contains(tri[previous], tri[m]) || !hard.contains(tri[m], tri[next])) continue;
        // The dot product is the cosine of the turn from one hard side to the next, and above 0.5
        // the turn is under 60 degrees, an interior angle above 120. At 150 degrees it is 0.87 and
        // the triangle is set aside; at 60 degrees it is -0.5.
        if (dot(unit_or_zero(p[m] - p[previous]), unit_or_zero(p[next] - p[m])) > 0.5) {
          problem.weights_[t] = 0.0;
        }
      }
      // The third corner may get its mark from a hard edge outside this triangle, so one hard side
      // is enough here when the triangle is also very obtuse.
      if (on_hard_edge[tri[0]] && on_hard_edge[tri[1]] && on_hard_edge[tri[2]] &&
          (hard.contains(tri[0], tri[1]) || hard.contains(tri[1], tri[2]) ||
           hard.contains(tri[2], tri[0])) &&
          largest_interior_angle(p) > kObtuseLimit) {
        problem.weights_[t] = 0.0;
      }
    }
  }

  problem.unknown_count_ = 2 * problem.shape_->cut.slot_count;
  problem.factor_cache_ =
      factor_cache != nullptr ? std::move(factor_cache) : std::make_shared<FactorCache>();
  // The kept factors and the factorisations use one cache, so the memory of a released factor can
  // serve the next factorisation.
  problem.kept_->cache = problem.factor_cache_;
  return problem;
}

// Gives the translation B - R^r(A) across a seam as two linear forms, r being the rotation stored
// at rotation_corner. For r = 1 they are u_b - v_a and v_b + u_a.
std::pair<Terms, Terms> ParametrizationProblem::transition_terms(std::uint32_t rotation_corner,
                                                                 std::uint32_t a,
                                                                 std::uint32_t b) const {
  TESSIVAR_CHECK(rotation_corner < shape_->cut.corner_rotations.size() &&
                     a < shape_->cut.corner_slots.size() && b < shape_->cut.corner_slots.size(),
                 "a corner is out of range");
  const std::uint32_t sa = shape_->cut.corner_slots[a];
  const std::uint32_t sb = shape_->cut.corner_slots[b];
  // R^r(A) as (coordinate, sign) per component: R(u, v) = (v, −u).
  static constexpr std::array<std::array<std::pair<int, double>, 2>, 4> kRotated{{
      {{{0, 1.0}, {1, 1.0}}},
      {{{1, 1.0}, {0, -1.0}}},
      {{{0, -1.0}, {1, -1.0}}},
      {{{1, -1.0}, {0, 1.0}}},
  }};
  const auto& rotated = kRotated[shape_->cut.corner_rotations[rotation_corner] % 4];
  std::pair<Terms, Terms> forms;
  for (int component = 0; component < 2; ++component) {
    Terms& terms = component == 0 ? forms.first : forms.second;
    // The sign is negated because the rotated point is subtracted. When a and b share a slot one
    // unknown can occur twice, hence the merge.
    terms = {{unknown(sb, component), 1.0},
             {unknown(sa, rotated[component].first), -rotated[component].second}};
    merge_terms(terms);
  }
  return forms;
}

std::vector<Condition> ParametrizationProblem::seam_conditions() const {
  const std::vector<std::uint32_t>& opposite = shape_->topology.opposite;
  std::vector<Condition> conditions;
  for (std::uint32_t i = 0; i < opposite.size(); ++i) {
    // Each seam edge has two sides, and the one with the lower corner index stands for both.
    if (!shape_->cut.seam_flags[i] || opposite[i] < i) continue;
    const std::uint32_t o = opposite[i];
    // The two sides of an edge run in opposite directions, so the start of i lies on the end of o
    // and the other way round. Both ends must see the same translation; its value stays free here.
    auto [pu, pv] = transition_terms(i, i, next_corner(o));
    const auto [qu, qv] = transition_terms(i, next_corner(i), o);
    for (auto [p, q] : {std::pair{&pu, &qu}, std::pair{&pv, &qv}}) {
      Condition condition{std::move(*p), 0.0};
      // Subtracting the form of the second end leaves p - q = 0, once for u and once for v. Five
      // seam edges on a connected surface thus give ten conditions, and the pins two more.
      for (const Term& term : *q) condition.terms.push_back({term.index, -term.coefficient});
      merge_terms(condition.terms);
      conditions.push_back(std::move(condition));
    }
  }

  // Two pins per connected component at the first corner of its lowest face.
  const std::size_t faces = opposite.size() / 3;
  // Shifting a whole piece by a constant changes neither the energy nor the seam conditions,
  // because both ends of a seam edge shift alike. The pins pick one of these equal maps by putting
  // one slot at the origin.
  std::vector<std::uint8_t> reached(faces, 0);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t first = 0; first < faces; ++first) {
    if (reached[first]) continue;
    reached[first] = 1;
    stack.assign(1, first);
    while (!stack.empty()) {
      const std::uint32_t f = stack.back();
      stack.pop_back();
      for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
        if (opposite[c] == kNoIndex || reached[opposite[c] / 3]) continue;
        reached[opposite[c] / 3] = 1;
        stack.push_back(opposite[c] / 3);
      }
    }
    const std::uint32_t slot = shape_->cut.corner_slots[3 * first];
    conditions.push_back({single_term(unknown(slot, 0)), 0.0});
    conditions.push_back({single_term(unknown(slot, 1)), 0.0});
  }
  return conditions;
}

// Lists the triangle sides that lie on hard edges and follow the field. A hard edge between two
// triangles can appear twice, once from either side.
std::vector<AlignedSide> ParametrizationProblem::aligned_sides() const {
  const TriMesh& mesh = surface_->mesh;
  std::vector<AlignedSide> sides;
  if (surface_->hard_edges.empty()) return sides;
  EdgeSet hard;
  for (const VertexPair& e : surface_->hard_edges) hard.insert(e[0], e[1]);
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const Triangle& tri = mesh.triangles[t];
    for (std::uint8_t k = 0; k < 3; ++k) {
      if (!hard.contains(tri[k], tri[(k + 1) % 3])) continue;
      // A side of length zero gives the zero vector, so both dot products are 0 and the side is
      // left out.
      const Vector3 e = unit_or_zero(mesh.positions[tri[(k + 1) % 3]] - mesh.positions[tri[k]]);
      const double a1 = std::abs(dot(e, shape_->directions[t][0]));
      const double a2 = std::abs(dot(e, shape_->directions[t][1]));
      const double larger = std::isnan(a2) ? a1 : std::max(a1, a2);
      // Leaves out sides more than about 18 degrees from both field directions, as acos(0.95) is
      // 18.2 degrees. The absolute values make the sense of the side irrelevant.
      if (larger < 0.95) continue;
      sides.push_back({t, k, static_cast<std::uint8_t>(a1 > a2)});
    }
  }
  return sides;
}

std::pair<std::vector<Condition>, std::vector<IntegerQuantity>>
ParametrizationProblem::alignment_conditions() const {
  // The two lists run in parallel: entry k of both comes from the same side.
  std::pair<std::vector<Condition>, std::vector<IntegerQuantity>> made;
  for (const AlignedSide& side : aligned_sides()) {
    const std::uint32_t c1 = 3 * side.triangle + side.edge;
    const std::uint32_t c2 = 3 * side.triangle + (side.edge + 1) % 3;
    // Along d1 the map moves in u, so v is the coordinate to hold equal at both ends, and along d2
    // it is u.
    const int w = side.along_d1 ? 1 : 0;
    Condition condition{{{unknown(shape_->cut.corner_slots[c1], w), 1.0},
                         {unknown(shape_->cut.corner_slots[c2], w), -1.0}},
                        0.0};
    merge_terms(condition.terms);
    made.first.push_back(std::move(condition));
    // One end is enough, since the condition just made ties the other end to it.
    made.second.push_back({single_term(unknown(shape_->cut.corner_slots[c1], w))});
  }
  return made;
}

// Lists what must become whole: both coordinates at the slots of singular vertices, then one
// translation for each chain of seam edges that those slots do not already settle.
std::vector<IntegerQuantity> ParametrizationProblem::integer_quantities() const {
  const TriMesh& mesh = surface_->mesh;
  const std::vector<std::uint32_t>& opposite = shape_->topology.opposite;
  const std::size_t corners = opposite.size();
  std::vector<IntegerQuantity> quantities;
  // A singular vertex on the cut can have several slots and a slot several corners, so the
  // quantities are listed once per slot and not per corner or vertex.
  std::vector<std::uint8_t> seen(shape_->cut.slot_count, 0);
  for (std::uint32_t c = 0; c < corners; ++c) {
    if (!shape_->singular[mesh.corner_vertex(c)]) continue;
    const std::uint32_t slot = shape_->cut.corner_slots[c];
    if (seen[slot]) continue;
    seen[slot] = 1;
    quantities.push_back({single_term(unknown(slot, 0))});
    quantities.push_back({single_term(unknown(slot, 1))});
  }

  std::vector<std::uint32_t> listed;
  for (std::uint32_t i = 0; i < corners; ++i)
    if (shape_->cut.seam_flags[i] && i < opposite[i]) listed.push_back(i);
  std::vector<std::uint32_t> parents(listed.size());
  std::iota(parents.begin(), parents.end(), 0u);
  std::unordered_map<std::uint64_t, std::uint32_t> first_with_key;
  auto key = [](std::uint32_t a, std::uint32_t b) {
    // The pair is unordered, with the smaller slot in the high half: slots 7 and 3 give the same
    // key as 3 and 7. Edges listed from different sides of the cut therefore still meet.
    return (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
  };
  for (std::uint32_t e = 0; e < listed.size(); ++e) {
    const std::uint32_t i = listed[e];
    const std::uint32_t o = opposite[i];
    for (const std::uint64_t k :
         {key(shape_->cut.corner_slots[i], shape_->cut.corner_slots[next_corner(o)]),
          key(shape_->cut.corner_slots[next_corner(i)], shape_->cut.corner_slots[o])}) {
      // Two seam edges with the same slot pair at an end continue each other, and the seam
      // conditions carry the translation from end to end, so a whole chain shares one translation
      // up to its rotation.
      const auto [at, inserted] = first_with_key.try_emplace(k, e);
      if (!inserted) unite_roots(parents, at->second, e);
    }
  }
  // At a singular end both slots have whole coordinates, and quarter turns keep them whole, so the
  // translation of such a chain is whole without a quantity of its own. The marks go to the roots,
  // which are final once the joining loop is done.
  std::vector<std::uint8_t> marked(listed.size(), 0);
  for (std::uint32_t e = 0; e < listed.size(); ++e) {
    const std::uint32_t i = listed[e];
    if (shape_->singular[mesh.corner_vertex(i)] ||
        shape_->singular[mesh.corner_vertex(next_corner(i))]) {
      marked[find_root(parents, e)] = 1;
    }
  }
  for (std::uint32_t e = 0; e < listed.size(); ++e) {
    // The root stands for its chain, so a chain adds two quantities at most, however many edges it
    // has.
    if (find_root(parents, e) != e || marked[e]) continue;
    const std::uint32_t i = listed[e];
    auto [u, v] = transition_terms(i, i, next_corner(opposite[i]));
    quantities.push_back({std::move(u)});
    quantities.push_back({std::move(v)});
  }
  return quantities;
}

std::vector<std::array<double, 2>> ParametrizationProblem::corner_uv(
    std::span<const double> values) const {
  // Corners that share a slot get the same pair, while the two sides of a seam read different
  // slots and may differ.
  TESSIVAR_CHECK(values.size() == unknown_count_, "a solution has one value per unknown");
  std::vector<std::array<double, 2>> uv(shape_->cut.corner_slots.size());
  for (std::size_t c = 0; c < uv.size(); ++c) {
    const std::uint32_t s = shape_->cut.corner_slots[c];
    uv[c] = {values[2 * std::size_t{s}], values[2 * std::size_t{s} + 1]};
  }
  return uv;
}

std::vector<std::uint8_t> ParametrizationProblem::set_aside_flags() const {
  std::vector<std::uint8_t> flags(weights_.size());
  // The negated test also flags a NaN weight, in line with triangle_energy, which leaves the same
  // triangles out.
  for (std::size_t t = 0; t < flags.size(); ++t) flags[t] = !(weights_[t] > 0.0);
  return flags;
}

namespace {

// The weight of a triangle in the energy (its area times its multiplier) and the gradients of
// its basis functions; none for a triangle set aside or not positive in its local frame.
struct TriangleEnergy {
  double c = 0.0;
  std::array<Point2, 3> g;

  // The entry of unknowns (2s_k, 2s_l), and of (2s_k + 1, 2s_l + 1).
  double entry(int k, int l) const { return c * (g[k][0] * g[l][0] + g[k][1] * g[l][1]); }
};

// The multiplier scales the energy and leaves the target as it is, so stiffening a triangle
// changes how strongly it pulls and not what it pulls towards.
std::optional<TriangleEnergy> triangle_energy(double weight, double multiplier,
                                              const std::array<Point2, 3>& q) {
  if (!(weight > 0.0)) return std::nullopt;
  const double area = local_signed_area(q);
  if (!(area > 0.0)) return std::nullopt;
  return TriangleEnergy{weight * multiplier, basis_gradients(q, 2.0 * area)};
}

}  // namespace

// Hands out the matrix one contribution at a time; a position comes up once per contribution, not
// summed. The order and number of the calls depend on the conditions alone, because weights and
// local corners are fixed after build. factor_system relies on this when it identifies entries by
// their running number.
template <class Visit>
void ParametrizationProblem::visit_entries(std::span<const double> multipliers,
                                           std::span<const Condition> conditions, double penalty,
                                           std::span<const double> regularisations,
                                           Visit&& visit) const {
  for (std::size_t t = 0; t < weights_.size(); ++t) {
    const std::optional<TriangleEnergy> energy =
        triangle_energy(weights_[t], multipliers[t], shape_->local_corners[t]);
    if (!energy) continue;
    std::array<std::uint64_t, 3> s;
    for (int k = 0; k < 3; ++k) s[k] = shape_->cut.corner_slots[3 * t + k];
    for (int k = 0; k < 3; ++k) {
      for (int l = 0; l < 3; ++l) {
        const double value = energy->entry(k, l);
        // u and v do not mix in the energy and have equal coefficients, so one value serves both.
        visit(2 * s[k], 2 * s[l], value);
        visit(2 * s[k] + 1, 2 * s[l] + 1, value);
      }
    }
  }
  // Adds penalty times the outer product of the coefficients. For u3 - u7 = 0 that is +P at (3,3)
  // and (7,7) and -P at (3,7) and (7,3).
  for (const Condition& condition : conditions) {
    for (const Term& a : condition.terms) {
      for (const Term& b : condition.terms)
        visit(a.index, b.index, penalty * a.coefficient * b.coefficient);
    }
  }
  // Keeps slots that nothing else touches solvable.
  for (std::uint64_t i = 0; i < unknown_count_; ++i)
    visit(i, i, regularisations[shape_->slot_components[i / 2]]);
}

std::size_t ParametrizationProblem::entry_bound(std::span<const Condition> conditions) const {
  // Eighteen per triangle are 3 × 3 corner pairs for two coordinates. With 100 triangles, 120
  // unknowns and one condition of two terms the bound is 1800 + 120 + 4 = 1924. factor_system
  // writes into a buffer of this size by index, so the bound must follow changes to visit_entries.
  std::size_t entries = 18 * weights_.size() + unknown_count_;
  for (const Condition& condition : conditions)
    entries += condition.terms.size() * condition.terms.size();
  return entries;
}

AssembledSystem ParametrizationProblem::assemble(std::span<const double> multipliers,
                                                 std::span<const Condition> conditions,
                                                 double penalty_factor) const {
  // Must come first, since the visit needs the penalty and the regularisations worked out there.
  AssembledSystem assembled = assemble_rhs(multipliers, conditions, penalty_factor);
  std::vector<SparseEntry>& entries = assembled.system.entries;
  entries.reserve(entry_bound(conditions));
  visit_entries(multipliers, conditions, assembled.penalty, assembled.regularisations,
                [&](std::uint64_t row, std::uint64_t column, double value) {
                  if (value != 0.0) entries.push_back({row, column, value});
                });
  return assembled;
}

// Works out the parts of a system that need no entry list: the right-hand side without conditions,
// the penalty and the regularisations. solve calls this alone, so a reused factor costs no
// assembly of the matrix.
AssembledSystem ParametrizationProblem::assemble_rhs(std::span<const double> multipliers,
                                                     std::span<const Condition> conditions,
                                                     double penalty_factor) const {
  const std::size_t faces = weights_.size();
  TESSIVAR_CHECK(multipliers.size() == faces, "one multiplier per triangle");
  const std::uint64_t n = unknown_count_;

  AssembledSystem assembled;
  assembled.system.size = n;
  for (const Condition& condition : conditions) {
    for (const Term& term : condition.terms)
      TESSIVAR_CHECK(term.index < n, "a condition names a missing unknown");
  }

  std::vector<double>& base = assembled.rhs;
  base.assign(n, 0.0);
  double trace = 0.0;
  // The trace and unknown count of every component apart: the regularisation of one follows
  // its own stiffness, so that stiffened triangles elsewhere (a speck whose folds the rounds
  // stiffen a millionfold) cannot pull a separate piece's map towards the origin.
  std::vector<double>& regularisations = assembled.regularisations;
  regularisations.assign(shape_->component_count, 0.0);
  for (std::size_t t = 0; t < faces; ++t) {
    const std::optional<TriangleEnergy> energy =
        triangle_energy(weights_[t], multipliers[t], shape_->local_corners[t]);
    if (!energy) continue;
    std::array<std::uint64_t, 3> s;
    for (int k = 0; k < 3; ++k) {
      s[k] = shape_->cut.corner_slots[3 * t + k];
      // The energy asks for a gradient of (1, 0) for u and (0, 1) for v, which is the identity on
      // the local corners. Its right-hand side is therefore c times the first component of the
      // basis gradient for u and the second for v.
      base[2 * s[k]] += energy->c * energy->g[k][0];
      base[2 * s[k] + 1] += energy->c * energy->g[k][1];
    }
    for (int k = 0; k < 3; ++k) {
      for (int l = 0; l < 3; ++l) {
        const double value = energy->entry(k, l);
        // Comparing slots and not corners also catches two corners of a triangle in one slot,
        // whose cross terms land on the diagonal too. The factor 2 counts the u and the v entry.
        if (value != 0.0 && s[k] == s[l]) {
          trace += 2.0 * value;
          regularisations[shape_->slot_components[s[k]]] += 2.0 * value;
        }
      }
    }
  }
  // The mean diagonal entry times the factor: a trace of 400 over 100 unknowns with factor 1e4
  // gives 4e4. DBL_MIN keeps the penalty above zero when no triangle has energy.
  assembled.penalty =
      std::max(trace / double(std::max<std::uint64_t>(n, 1)), DBL_MIN) * penalty_factor;
  std::vector<std::uint64_t> unknowns(shape_->component_count, 0);
  for (const std::uint32_t component : shape_->slot_components) unknowns[component] += 2;
  // A component without any stiffness of its own (every triangle set aside) takes the whole
  // system's.
  for (std::size_t k = 0; k < regularisations.size(); ++k) {
    // With a mean diagonal of 4 and a factor of 1e4 this is 4e-8, small beside the stiffness yet
    // above zero. The unknown count is not zero here, since the stiffness came from slots of this
    // piece.
    regularisations[k] =
        regularisations[k] > 0.0
            ? std::max(regularisations[k] / double(unknowns[k]), DBL_MIN) * penalty_factor * 1e-12
            : assembled.penalty * 1e-12;
  }
  return assembled;
}

Result<SparseFactor> ParametrizationProblem::factor(const SparseSystem& system) const {
  return system.factor_cached(*factor_cache_);
}

void ParametrizationProblem::release_factors(std::span<const double> multipliers) const {
  kept_->release(multipliers);
}

// Factorises the matrix and skips listing positions when they equal those last given to the cache.
// Equal unknowns in the conditions and equal zero entries prove that; otherwise the system is
// listed in full and becomes the new pattern.
Result<SparseFactor> ParametrizationProblem::factor_system(
    std::span<const double> multipliers, std::span<const Condition> conditions, double penalty,
    std::span<const double> regularisations) const {
  SystemValues& kept = *system_values_;
  std::lock_guard lock(kept.mutex);
  // The conditions' unknowns are known before any value: when they differ from the kept
  // pattern's (or none is kept), the positions differ and the entries are listed at once.
  bool same_unknowns = kept.pattern_serial.has_value();
  // Walks the flat list of counts and unknowns: conditions on (3, 7) and on (4) are stored as 2,
  // 3, 7, 1, 4.
  std::size_t k = 0;
  for (std::size_t j = 0; same_unknowns && j < conditions.size(); ++j) {
    const Terms& terms = conditions[j].terms;
    // The bound check comes before the read and covers the count and its unknowns together: two
    // terms at k = 0 need a list of at least three numbers.
    same_unknowns = k + terms.size() < kept.condition_unknowns.size() &&
                    kept.condition_unknowns[k] == terms.size();
    for (std::size_t i = 0; same_unknowns && i < terms.size(); ++i)
      same_unknowns = kept.condition_unknowns[k + 1 + i] == terms[i].index;
    k += 1 + terms.size();
  }
  // Ending before the end of the list means that the kept pattern had further conditions.
  same_unknowns = same_unknowns && k == kept.condition_unknowns.size();
  kept.zeros_now.clear();
  std::size_t count = 0;
  if (same_unknowns) {
    kept.values.resize(entry_bound(conditions));
    std::uint64_t entry = 0;
    visit_entries(multipliers, conditions, penalty, regularisations,
                  [&](std::uint64_t, std::uint64_t, double value) {
                    if (value != 0.0) {
                      kept.values[count++] = value;
                    } else {
                      kept.zeros_now.push_back(entry);
                    }
                    ++entry;
                  });
    if (kept.zeros == kept.zeros_now) {
      const std::span<const double> values(kept.values.data(), count);
      std::optional<Result<SparseFactor>> made =
          factor_cache_->factor_values(*kept.pattern_serial, values);
      // Without a result from the cache the full listing below takes over, with count and
      // zeros_now already filled by this visit.
      if (made) return std::move(*made);
    }
  }

  SparseSystem system;
  system.size = unknown_count_;
  if (same_unknowns) {
    // Reserved, not resized: the entries are written once, by the visit.
    system.entries.reserve(count);
    visit_entries(multipliers, conditions, penalty, regularisations,
                  [&](std::uint64_t row, std::uint64_t column, double value) {
                    if (value != 0.0) system.entries.push_back({row, column, value});
                  });
  } else {
    system.entries.reserve(entry_bound(conditions));
    // Here the first visit did not run, so this one also collects the zeros that the new pattern
    // is recorded with.
    std::uint64_t entry = 0;
    visit_entries(multipliers, conditions, penalty, regularisations,
                  [&](std::uint64_t row, std::uint64_t column, double value) {
                    if (value != 0.0) {
                      system.entries.push_back({row, column, value});
                    } else {
                      kept.zeros_now.push_back(entry);
                    }
                    ++entry;
                  });
  }
  std::uint64_t serial = 0;
  // Forgotten before the attempt, so that a failure leaves no serial whose positions no longer
  // match.
  kept.pattern_serial.reset();
  Result<SparseFactor> made = system.take_factor_cached(*factor_cache_, &serial);
  // The cache holds these positions unless their assembly failed.
  if (serial != 0) {
    kept.pattern_serial = serial;
    // Swapping passes the new list on without a copy and leaves the old buffer for the next call,
    // which clears it.
    kept.zeros.swap(kept.zeros_now);
    kept.condition_unknowns.clear();
    for (const Condition& condition : conditions) {
      kept.condition_unknowns.push_back(condition.terms.size());
      for (const Term& term : condition.terms) kept.condition_unknowns.push_back(term.index);
    }
  }
  return made;
}

ParametrizationProblem::ReuseCounts ParametrizationProblem::reuse_counts() const {
  std::lock_guard lock(kept_->mutex);
  return kept_->counts;
}

// Minimises the energy under the conditions for the given multipliers. Changing right-hand sides
// alone keeps the factor usable, which makes a run of solves with the same conditions cheap.
Result<ConditionedSolution> ParametrizationProblem::solve(std::span<const double> multipliers,
                                                          std::span<const Condition> conditions,
                                                          const SolveParameters& parameters) const {
  const AssembledSystem assembled =
      assemble_rhs(multipliers, conditions, parameters.penalty_factor);
  std::vector<std::size_t> order(conditions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts positions and leaves the conditions in place. Being stable, the sort keeps conditions
  // with equal terms in their given order, so their right-hand sides are compared and remembered
  // consistently.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return terms_before(conditions[a].terms, conditions[b].terms);
  });
  const Result<KeptFactors::Start> start =
      kept_->start(multipliers, conditions, order, parameters, assembled.penalty, [&]() {
        return factor_system(multipliers, conditions, assembled.penalty, assembled.regularisations);
      });
  if (!start) return std::unexpected(start.error());
  if (start->repeated) return *start->repeated;
  // Runs without the mutex of the kept factors. The shared pointer in start keeps the factor alive
  // and stops give_back from emptying it, even if the list drops it meanwhile.
  Result<ConditionedSolution> result = iterate(*start->factor, assembled, conditions, parameters);
  kept_->remember(start->factor, conditions, order, parameters, result);
  return result;
}

namespace {

// On a map hundreds of grid steps wide an absolute tolerance of 1e-9 asks for more than double
// precision and the multipliers' slow last steps give: a solve that ends its iterations with
// a mismatch this far below the map's size has met its conditions for every later use (whole
// numbers, extraction), and failing it would throw away a sound map.
bool met_within_precision(double mismatch, std::span<const double> x) {
  // Starting at 1 keeps the bound at 1e-8 or more for small maps. A map whose largest coordinate
  // is 500 may miss its conditions by 5e-6.
  double largest = 1.0;
  for (const double value : x)
    if (std::isfinite(value)) largest = std::max(largest, std::abs(value));
  return mismatch <= 1e-8 * largest;
}

}  // namespace

// Solves repeatedly with one factor and corrects the right-hand side by what the conditions still
// miss, until the tolerance is met, progress stalls or the iterations run out.
Result<ConditionedSolution> ParametrizationProblem::iterate(
    const SparseFactor& factor, const AssembledSystem& assembled,
    std::span<const Condition> conditions, const SolveParameters& parameters) const {
  const std::vector<double>& base = assembled.rhs;
  const double penalty = assembled.penalty;
  const std::uint64_t n = unknown_count_;
  // The method of multipliers: one factorisation of K + P CᵀC, a new right-hand side per
  // iteration.
  std::vector<double> lambda(conditions.size(), 0.0);
  double best = std::numeric_limits<double>::infinity();
  std::uint64_t stall = 0;
  std::uint64_t iterations = 0;
  if (parameters.iteration_limit == 0) {
    return std::unexpected(Error::numerical_failure(
        fmt::format("conditions not met after {} iterations (mismatch {:.3f})", 0, best)));
  }
  std::vector<double> rhs(n);
  while (true) {
    std::copy(base.begin(), base.end(), rhs.begin());
    for (std::size_t j = 0; j < conditions.size(); ++j) {
      // For u3 = 2 with penalty 10 the first pass adds 20 to the right-hand side. If it gives 1.9,
      // the residual is -0.1 and lambda becomes -1, so the next pass adds 21 and pushes u3 closer
      // to 2.
      const double scale = penalty * conditions[j].rhs - lambda[j];
      for (const Term& term : conditions[j].terms) rhs[term.index] += scale * term.coefficient;
    }
    std::vector<double> x = factor.solve(rhs);
    double mismatch = 0.0;
    for (std::size_t j = 0; j < conditions.size(); ++j) {
      double residual = -conditions[j].rhs;
      for (const Term& term : conditions[j].terms) residual += term.coefficient * x[term.index];
      if (!std::isnan(residual)) mismatch = std::max(mismatch, std::abs(residual));
      lambda[j] += penalty * residual;
    }
    if (mismatch <= parameters.residual_tolerance)
      return ConditionedSolution{std::move(x), mismatch};
    ++iterations;
    // Progress means falling below half of the best mismatch so far. With a best of 0.8, a
    // mismatch of 0.5 counts as a stall and leaves the best as it is, while 0.39 resets the count.
    // The first finite mismatch beats infinity.
    if (mismatch < best / 2.0) {
      best = mismatch;
      stall = 0;
    } else {
      ++stall;
    }
    // The looser bound applies once the iterations are about to end, not before. The mismatch is
    // returned as it is, so a caller can see that it exceeds the tolerance.
    if ((stall == parameters.stall_limit || iterations == parameters.iteration_limit) &&
        met_within_precision(mismatch, x))
      return ConditionedSolution{std::move(x), mismatch};
    if (stall == parameters.stall_limit) {
      return std::unexpected(Error::numerical_failure(
          fmt::format("conditions cannot all be met (mismatch stuck at {:.3f} after {} iterations)",
                      mismatch, iterations)));
    }
    if (iterations == parameters.iteration_limit) {
      return std::unexpected(Error::numerical_failure(fmt::format(
          "conditions not met after {} iterations (mismatch {:.3f})", iterations, mismatch)));
    }
  }
}

// Compares the map with the local corners triangle by triangle, where the identity is the ideal,
// and collects folds, mean distortion and largest stretch. Triangles set aside are left out of the
// last two and judged for folds by their uv area.
MapMeasure ParametrizationProblem::measure(std::span<const std::array<double, 2>> uv) const {
  const std::size_t faces = weights_.size();
  TESSIVAR_CHECK(uv.size() == 3 * faces, "a map has one uv pair per corner");
  MapMeasure result;
  if (faces == 0) return result;
  std::vector<std::uint8_t> measured(faces, 0);
  std::vector<std::uint8_t> folded(faces, 0);
  double total_weight = 0.0;
  double distortion = 0.0;
  for (std::size_t t = 0; t < faces; ++t) {
    const auto& q = shape_->local_corners[t];
    const double area = local_signed_area(q);
    if (!(area > 0.0) || !(weights_[t] > 0.0)) continue;
    measured[t] = 1;
    const double e1x = q[1][0] - q[0][0], e1y = q[1][1] - q[0][1];
    const double e2x = q[2][0] - q[0][0], e2y = q[2][1] - q[0][1];
    const double f1u = uv[3 * t + 1][0] - uv[3 * t][0], f1v = uv[3 * t + 1][1] - uv[3 * t][1];
    const double f2u = uv[3 * t + 2][0] - uv[3 * t][0], f2v = uv[3 * t + 2][1] - uv[3 * t][1];
    const double det_e = e1x * e2y - e2x * e1y;
    // The matrix taking the local edges to the uv edges. det_e is twice the local area, which the
    // test above has shown to be positive.
    const double j11 = (f1u * e2y - f2u * e1y) / det_e;
    const double j12 = (f2u * e1x - f1u * e2x) / det_e;
    const double j21 = (f1v * e2y - f2v * e1y) / det_e;
    const double j22 = (f2v * e1x - f1v * e2x) / det_e;
    const double det = j11 * j22 - j12 * j21;
    // A triangle squeezed to a thousandth of its target area counts as folded too, not just an
    // inverted one.
    if (det <= 0.001) folded[t] = 1;
    total_weight += weights_[t];
    distortion += weights_[t] * std::sqrt((j11 - 1.0) * (j11 - 1.0) + (j22 - 1.0) * (j22 - 1.0) +
                                          j12 * j12 + j21 * j21);
    const double frobenius = j11 * j11 + j12 * j12 + j21 * j21 + j22 * j22;
    // The squared singular values are (F ± √(F² - 4 det²)) / 2, F being the sum of squares.
    // Stretching u by 2 gives F = 5, det = 2 and root 3, so the squares are 4 and 1 and the ratio
    // is 2. Rounding can make the radicand slightly negative, hence the max.
    const double root = std::sqrt(std::max(frobenius * frobenius - 4.0 * det * det, 0.0));
    const double smaller = std::max((frobenius - root) / 2.0, 0.0);
    if (det > 0.001 && smaller > 0.0) {
      const double ratio = std::sqrt((frobenius + root) / 2.0) / std::sqrt(smaller);
      if (!std::isnan(ratio)) result.largest_stretch = std::max(result.largest_stretch, ratio);
    }
  }
  double absolute = 0.0;
  for (std::size_t t = 0; t < faces; ++t) absolute += std::abs(signed_uv_area(uv, t));
  const double mean = absolute / double(faces);
  for (std::size_t t = 0; t < faces; ++t) {
    // A triangle without weight may collapse to nothing, which the hard edges can force on it, so
    // it counts as folded only when its area is clearly negative beside the mean.
    if (!measured[t] && signed_uv_area(uv, t) < -1e-9 * mean) folded[t] = 1;
    if (folded[t]) result.folded.push_back(t);
  }
  // With no triangle measured this is 0 / DBL_MIN, which is 0 and not NaN.
  result.mean_distortion = distortion / std::max(total_weight, DBL_MIN);
  return result;
}

// Solves and stiffens until no triangle is folded or a limit is reached, and returns the map with
// the fewest folds, the earliest on a tie, with the report of that round. The multipliers are
// changed in place and stay stiffened for the caller. A failing solve returns its error, even when
// an earlier round gave a map.
Result<std::vector<std::array<double, 2>>> solve_rounds(const ParametrizationProblem& problem,
                                                        std::span<const Condition> conditions,
                                                        std::span<double> multipliers,
                                                        const SolveParameters& parameters,
                                                        std::uint64_t round_limit,
                                                        MapReport& report) {
  const std::vector<std::uint32_t>& opposite = problem.topology().opposite;
  std::vector<std::array<double, 2>> kept_uv;
  std::uint64_t kept_folded = 0;
  MapReport kept_report = report;
  bool have_kept = false;
  // Round 0 is solved with the multipliers as given, so a limit of r allows r + 1 solves, and a
  // limit of 0 still gives a map.
  for (std::uint64_t round = 0;; ++round) {
    Result<ConditionedSolution> solution = problem.solve(multipliers, conditions, parameters);
    if (!solution) return std::unexpected(solution.error());
    std::vector<std::array<double, 2>> uv = problem.corner_uv(solution->values);
    const MapMeasure measure = problem.measure(uv);
    const std::uint64_t folded = measure.folded.size();
    if (round == 0) report.first_round_folded = folded;
    report.folded_at_end = folded;
    report.stiffening_rounds = round;
    report.mismatch = solution->mismatch;
    report.mean_distortion = measure.mean_distortion;
    report.largest_stretch = measure.largest_stretch;
    if (!have_kept || folded < kept_folded) {
      have_kept = true;
      kept_folded = folded;
      kept_uv = std::move(uv);
      // Copied after the fields above are set, so that the report matches the kept map. The fold
      // count of round 0 carries over into later copies.
      kept_report = report;
    }
    if (folded == 0) break;
    double stiffest = 0.0;
    for (const std::uint64_t t : measure.folded)
      if (!std::isnan(multipliers[t])) stiffest = std::max(stiffest, multipliers[t]);
    // A triangle starting at 1 and growing fourfold reaches 4^10 = 1048576 after ten rounds, and
    // if it is still folded then the loop ends. Help from folded neighbours gets it there sooner.
    if (stiffest >= 1e6) break;
    // A positive multiplier only grows from here on, so once one of them is stiffened no
    // later solve is made with these multipliers again.
    if (std::any_of(measure.folded.begin(), measure.folded.end(), [&](std::uint64_t t) {
          return multipliers[t] > 0.0 && std::isfinite(multipliers[t]);
        })) {
      // Has to come before the multipliers change, because the kept factors are found by their
      // present values.
      problem.release_factors(multipliers);
    }
    // Neighbours are stiffened too, at half the rate, which spreads the correction around the
    // fold. The factors multiply up: two folded triangles sharing one edge each grow by 4 × 2 = 8.
    for (const std::uint64_t t : measure.folded) {
      multipliers[t] *= 4.0;
      for (std::uint64_t c = 3 * t; c < 3 * t + 3; ++c)
        if (opposite[c] != kNoIndex) multipliers[opposite[c] / 3] *= 2.0;
    }
    // Tested after the stiffening, so at the limit the caller's multipliers are one step ahead of
    // those the last solve used.
    if (round == round_limit) break;
  }
  // The last round may have more folds than the kept one, so its report is replaced together with
  // its map.
  report = kept_report;
  return kept_uv;
}

}  // namespace tessivar
