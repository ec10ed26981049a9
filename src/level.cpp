/*
 * Moves the vertices of a mesh level onto a source surface, pulls back those that spoil their
 * faces, and measures what the result still misses. project_level checks the input first, because
 * later loops use its numbers as indices, then derives neighbours, borders, crease degrees,
 * normals and spacing from the unmoved level. Placement reads only that fixed data, so the order
 * in which vertices are placed does not matter. put_back then compares moved with given positions
 * through face_spoiled; it must finish before measuring, since the measure and the cage face
 * verdicts read its final positions and statuses.
 */
#include "src/level.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "src/preprocess/hard_edges.h"
#include "src/relax/polygon_normals.h"

namespace tessivar {
namespace {

// Radians in one degree, π/180, for the tilt limit, which is kept in degrees.
constexpr double kDegree = 0.017453292519943295;
// The put-back passes halve a listed vertex's displacement up to this pass, which puts the
// vertices it lists fully back.
constexpr int kLastPutBackPass = 12;

std::optional<std::size_t> first_not_finite(std::span<const Vector3> positions) {
  for (std::size_t v = 0; v < positions.size(); ++v) {
    if (!is_finite(positions[v])) return v;
  }
  return std::nullopt;
}

// The order of the tests decides which error is reported when several things are wrong. Vertex
// numbers of faces and creases come first, then finite positions, then the cage data, which is
// optional.
Result<void> check_inputs(const PolyMesh& level, std::span<const Crease> creases,
                          const TriMesh& source, const std::optional<CageFaces>& cage) {
  const std::size_t n = level.vertex_count();
  for (const auto& face : level.faces) {
    for (const std::uint32_t v : face) {
      if (v >= n) {
        return std::unexpected(
            Error::invalid_mesh(fmt::format("a face of the level names vertex {}, of {}", v, n)));
      }
    }
  }
  for (const Crease& c : creases) {
    if (c.a >= n || c.b >= n) {
      return std::unexpected(Error::invalid_mesh(
          fmt::format("a crease names vertices {} and {}, of {}", c.a, c.b, n)));
    }
  }
  // A vertex that is not a number would be placed somewhere that is not a number either.
  if (auto v = first_not_finite(level.positions)) {
    return std::unexpected(
        Error::invalid_mesh(fmt::format("vertex {} of the level is not finite", *v)));
  }
  if (source.triangles.empty()) {
    return std::unexpected(Error::invalid_mesh("the source has no triangle"));
  }
  if (auto v = first_not_finite(source.positions)) {
    return std::unexpected(
        Error::invalid_mesh(fmt::format("vertex {} of the source is not finite", *v)));
  }
  if (!cage) return {};
  // cage_face_verdicts looks up the cage face of each level face and uses it as an index into
  // arrays of cage_face_count values, so the length and each entry must both fit.
  if (cage->cage_face_of.size() != level.face_count()) {
    return std::unexpected(
        Error::invalid_mesh(fmt::format("{} cage faces named for the {} faces of the level",
                                        cage->cage_face_of.size(), level.face_count())));
  }
  for (const std::uint32_t c : cage->cage_face_of) {
    if (c >= cage->cage_face_count) {
      return std::unexpected(Error::invalid_mesh(
          fmt::format("a face of the level names cage face {}, of {}", c, cage->cage_face_count)));
    }
  }
  if (cage->below && cage->below->size() != cage->cage_face_count) {
    return std::unexpected(
        Error::invalid_mesh(fmt::format("the level below is measured over {} cage faces, not {}",
                                        cage->below->size(), cage->cage_face_count)));
  }
  return {};
}

// What the placement of every vertex reads; built once, unchanged while the loop runs.
struct Placement {
  // The members are references and spans into the arguments and local arrays of project_level,
  // which must outlive this struct and keep their size while it is in use.
  const LevelSettings& settings;
  const Bvh& source;
  std::span<const Vector3> source_areas;  // area vector per source triangle
  const std::optional<Bvh>& hard_edges;
  std::span<const Vector3> given;
  std::span<const Vector3> normals;
  std::span<const double> spacing;
  std::span<const std::uint32_t> crease_degree;
  std::span<const std::uint8_t> held;
};

struct PlacedVertex {
  Vector3 position;
  VertexStatus status = VertexStatus::NotFound;
};

// Tries the most specific target first and returns at the first success: held in place, a hard
// edge for a vertex inside a crease line, a ray hit along the normal, a nearby facing point, then
// a limited step towards a farther one. A crease vertex with no hard edge in range falls through
// to the surface search.
PlacedVertex place_level_vertex(const Placement& w, std::uint32_t v) {
  const Vector3& p = w.given[v];
  if (w.held[v]) return {p, VertexStatus::Held};
  const LevelSettings& s = w.settings;
  // The radius scales with the local spacing, so dense parts of the level search less far. With
  // reach 1 and spacing 0.5 it is 0.5; a vertex whose spacing is 0 gets a radius of 0.
  const double r = s.reach * w.spacing[v];
  if (w.crease_degree[v] == 2 && w.hard_edges) {
    const ClosestPoint q =
        w.hard_edges->closest_point_where(p, r, [](std::uint32_t) { return true; });
    if (q.found) return {q.point, VertexStatus::OnLine};
  }
  const Vector3& n = w.normals[v];
  // A zero normal gives the rays no direction, and the facing test below would reject every
  // triangle, because its dot product would be 0 and not above it.
  if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return {p, VertexStatus::NotFound};
  // Only source triangles that face the way the level faces count, for both rays.
  const auto facing = [&](std::uint32_t t) { return dot(w.source_areas[t], n) > 0.0; };
  // Taking the larger of the two keeps the rays at least as long as the snapping radius even when
  // far is set below reach. With the defaults and a spacing of 0.5 they run 8 × 0.5 = 4 each way.
  const double d = std::max(s.reach, s.far) * w.spacing[v];
  const RayHit forward = w.source.cast_ray(p, n, d, RaySide::Either, facing);
  // The backward hit wins only when strictly nearer, so it is looked for only that far.
  const RayHit backward =
      w.source.cast_ray(p, -n, forward.hit ? std::min(forward.t, d) : d, RaySide::Either, facing);
  if (backward.hit) return {p - n * backward.t, VertexStatus::Moved};
  if (forward.hit) return {p + n * forward.t, VertexStatus::Moved};
  // Reached when neither ray hit, for instance beside the rim of an open source, where the normal
  // can pass the surface although a facing point lies close by.
  const ClosestPoint near = w.source.closest_point_where(p, r, facing);
  if (near.found) return {near.point, VertexStatus::Moved};
  const ClosestPoint wide = w.source.closest_point_where(p, 4.0 * r, facing);
  if (wide.found) {
    // Only the part of the offset along the normal is used, cut to the radius, so the vertex does
    // not slide sideways and need not end on the source. With r = 2 the search goes out to 8, and
    // a point 5 along the normal moves the vertex by 2.
    return {p + n * std::clamp(dot(wide.point - p, n), -r, r), VertexStatus::Reached};
  }
  return {p, VertexStatus::NotFound};
}

// Tests every face, lists the moved corners of the spoiled ones and moves them back halfway
// (fully in the last pass), until no spoiled face has a moved corner.
void put_back(const PolyMesh& level, std::span<const Vector3> given, std::vector<Vector3>& current,
              std::vector<VertexStatus>& statuses, const LevelSettings& settings,
              const Bvh& source) {
  // One byte per face, so that the parallel test below can write neighbouring entries from
  // different threads. No position changes while it runs.
  std::vector<std::uint8_t> spoiled(level.face_count());
  std::vector<std::uint32_t> listed;
  // Every face is tested again in each pass, because pulling back a shared corner can spoil a face
  // that was fine before.
  for (int pass = 1;; ++pass) {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, level.face_count(), 256), [&](const auto& range) {
          for (std::size_t f = range.begin(); f != range.end(); ++f) {
            spoiled[f] = face_spoiled(level.faces[f], given, current, settings, source);
          }
        });
    listed.clear();
    for (std::size_t f = 0; f < level.face_count(); ++f) {
      if (!spoiled[f]) continue;
      for (const std::uint32_t v : level.faces[f]) {
        // Corners already at their given position are left out. A face that fails with none of its
        // corners moved therefore cannot keep the loop going.
        if (!(current[v] == given[v])) listed.push_back(v);
      }
    }
    // A vertex shared by several spoiled faces is listed once for each of them. Sorting and
    // removing repeats makes it move back by one half per pass, not by a quarter or less.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (listed.empty()) return;
    // A vertex listed in every pass keeps 1/2048 of its displacement after 11 halvings, and the
    // twelfth pass removes the rest. This bounds the loop.
    const double factor = pass == kLastPutBackPass ? 0.0 : 0.5;
    for (const std::uint32_t v : listed) {
      current[v] = given[v] + (current[v] - given[v]) * factor;
      // The status changes at the first step back, even if the vertex stays partly displaced, and
      // replaces how it was first placed. The verdicts later count it as a bad corner.
      statuses[v] = VertexStatus::PutBack;
    }
    if (pass == kLastPutBackPass) return;
  }
}

// Has three outcomes: an error from preparing the search, an empty optional when the source has no
// hard edge at this angle, or the index. The empty case is no failure; crease vertices are then
// placed like ordinary ones.
Result<std::optional<Bvh>> hard_edge_index(const TriMesh& source, const LevelSettings& settings) {
  Result<HardEdgeSearch> search = prepare_hard_edge_search(source);
  if (!search) return std::unexpected(search.error());
  PreprocessOptions options;
  options.crease_angle = settings.crease_angle;
  const HardEdgeLists found = search_hard_edges(*search, options);
  if (found.kept.empty()) return std::optional<Bvh>{};
  return std::optional<Bvh>{Bvh::build(hard_edge_segments(source, found.kept))};
}

}  // namespace

std::vector<std::uint8_t> held_vertices(std::span<const std::uint8_t> border,
                                        std::span<const std::uint32_t> crease_degree) {
  TESSIVAR_CHECK(border.size() == crease_degree.size(), "the vertex flags differ in length");
  std::vector<std::uint8_t> held(border.size());
  for (std::size_t v = 0; v < border.size(); ++v) {
    // Degree 0 leaves a vertex to the surface search and degree 2 lets it move onto a hard edge,
    // so neither holds it. The conditional applies to the whole chain of tests, as it binds weaker
    // than ||.
    held[v] = border[v] || crease_degree[v] == 1 || crease_degree[v] >= 3 ? 1 : 0;
  }
  return held;
}

std::vector<double> vertex_spacing(std::span<const Vector3> positions,
                                   const VertexNeighbours& neighbours) {
  TESSIVAR_CHECK(neighbours.offsets.size() == positions.size() + 1,
                 "the neighbour lists do not match the vertices");
  std::vector<double> spacing(positions.size(), 0.0);
  for (std::size_t v = 0; v < positions.size(); ++v) {
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t k = neighbours.offsets[v]; k < neighbours.offsets[v + 1]; ++k) {
      const double d = distance(positions[v], positions[neighbours.list[k]]);
      // A NaN distance fails this comparison and is skipped, so it cannot become the minimum. If
      // no finite distance remains, the infinite start value is turned into 0 below.
      if (d < smallest) smallest = d;
    }
    spacing[v] = std::isfinite(smallest) ? smallest : 0.0;
  }
  return spacing;
}

std::vector<TriangleCorners> hard_edge_segments(const TriMesh& source,
                                                std::span<const VertexPair> edges) {
  std::vector<TriangleCorners> segments;
  segments.reserve(edges.size());
  for (const auto& [a, b] : edges) {
    TESSIVAR_CHECK(a < source.vertex_count() && b < source.vertex_count(),
                   "a hard edge names a missing vertex");
    // Repeating b gives the triangle no area, so its closest point to any query lies on the
    // segment from a to b.
    segments.push_back({source.positions[a], source.positions[b], source.positions[b]});
  }
  return segments;
}

// Runs the cheap tests on the face's own shape first and queries the source only for sides that
// turn out stretched.
bool face_spoiled(std::span<const std::uint32_t> face, std::span<const Vector3> given,
                  std::span<const Vector3> current, const LevelSettings& settings,
                  const Bvh& source) {
  const Vector3 a = polygon_area_vector(given, face);
  const Vector3 b = polygon_area_vector(current, face);
  // Compares cosines without dividing by the lengths, so a face with zero area, before or after,
  // gives 0 > 0 and passes instead of producing NaN. With a tilt of 90 the left side is about 0,
  // and a face fails once its normal turns past a right angle.
  if (norm(a) * norm(b) * std::cos(settings.tilt * kDegree) > dot(a, b)) return true;
  for (std::size_t i = 0; i < face.size(); ++i) {
    // Each corner is judged against the area vector of its own state, so a face that turns as a
    // whole does not count as folded. Corners that were not convex to begin with are not tested.
    if (corner_is_convex(given, face, i, a) && !corner_is_convex(current, face, i, b)) {
      return true;
    }
  }
  for (std::size_t i = 0; i < face.size(); ++i) {
    const std::uint32_t u = face[i];
    const std::uint32_t v = face[(i + 1) % face.size()];
    const double length = distance(given[u], given[v]);
    // With stretch 4, a side given as 1 long may grow to 4 without further tests. At 5 it is kept
    // only if its midpoint lies close enough to the source, as when a coarse side spans a large
    // smooth region.
    if (!(distance(current[u], current[v]) > settings.stretch * length)) continue;
    // A hug of 0 turns the exception off, so any stretched side spoils the face.
    if (!(settings.hug > 0.0)) return true;
    const ClosestPoint q = source.closest_point((current[u] + current[v]) * 0.5);
    if (!q.found) return true;
    // The allowance grows with the given length, not the stretched one: a side given as 2 long
    // with hug 0.5 may have its midpoint up to 1 away. It is squared below to match the squared
    // distance of the query.
    const double allowed = length * settings.hug;
    if (q.squared_distance > allowed * allowed) return true;
  }
  return false;
}

std::vector<std::uint32_t> moved_corners(std::span<const std::uint32_t> face,
                                         std::span<const Vector3> given,
                                         std::span<const Vector3> current) {
  std::vector<std::uint32_t> moved;
  for (const std::uint32_t v : face) {
    // The comparison is exact, without a tolerance, so even the smallest displacement counts as
    // moved.
    if (!(current[v] == given[v])) moved.push_back(v);
  }
  return moved;
}

std::vector<LevelVerdict> cage_face_verdicts(const std::vector<std::vector<std::uint32_t>>& faces,
                                             std::span<const VertexStatus> statuses,
                                             const CageFaces& cage, std::span<const double> missing,
                                             double missing_p99, const LevelSettings& settings) {
  TESSIVAR_CHECK(missing.size() == cage.cage_face_count, "one missing value per cage face");
  std::vector<std::uint64_t> total(cage.cage_face_count, 0);
  std::vector<std::uint64_t> bad(cage.cage_face_count, 0);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const std::uint32_t c = cage.cage_face_of[f];
    for (const std::uint32_t v : faces[f]) {
      // Corners are counted per face, so a vertex shared by four level faces of one cage face
      // counts four times, in both the total and the bad count.
      ++total[c];
      if (statuses[v] == VertexStatus::NotFound || statuses[v] == VertexStatus::PutBack) ++bad[c];
    }
  }
  std::vector<LevelVerdict> verdicts(cage.cage_face_count);
  for (std::size_t c = 0; c < cage.cage_face_count; ++c) {
    const double x = missing[c];
    if (x <= settings.target) {
      verdicts[c] = LevelVerdict::WithinTarget;
      continue;
    }
    // With stall 0.25 and 0.4 for the level below, a cage face must come down to 0.3; at 0.35 it
    // has stalled. Without values for the level below nothing counts as stalled.
    const bool stalled = cage.below && x > (1.0 - settings.stall) * (*cage.below)[c];
    // With stuck 0.25 and 16 corners, 4 bad ones are still accepted and 5 are not. A cage face
    // without level faces gives 0 > 0 and is not stuck.
    const bool stuck = static_cast<double>(bad[c]) > settings.stuck * static_cast<double>(total[c]);
    // Stalled or stuck alone is not enough: the cage face must also miss more than the whole level
    // does, which limits the request for a denser cage to the worst places.
    verdicts[c] =
        (stalled || stuck) && x > missing_p99 ? LevelVerdict::Denser : LevelVerdict::AboveTarget;
  }
  return verdicts;
}

bool wants_denser_cage(std::span<const LevelVerdict> verdicts) {
  const auto has = [&](LevelVerdict v) {
    return std::find(verdicts.begin(), verdicts.end(), v) != verdicts.end();
  };
  // One cage face that is merely above target blocks the advice, since a further level may still
  // help there. An empty list gives false.
  return has(LevelVerdict::Denser) && !has(LevelVerdict::AboveTarget);
}

DeviationStatistics measure_level(const TriMesh& source, const PolyMesh& placed,
                                  std::uint64_t samples, std::uint64_t seed) {
  const std::vector<DistanceSample> found = distances_to_surface(source, placed, samples, seed);
  std::vector<double> distances;
  distances.reserve(found.size());
  for (const DistanceSample& s : found) distances.push_back(s.distance);
  sort_distances(distances);
  return deviation_statistics(source.positions, placed, samples, distances);
}

Result<ProjectedLevel> project_level(const PolyMesh& level, std::span<const Crease> creases,
                                     const TriMesh& source, const LevelSettings& settings,
                                     const std::optional<CageFaces>& cage) {
  if (auto checked = check_inputs(level, creases, source, cage); !checked) {
    return std::unexpected(checked.error());
  }
  // Timing starts after the checks and stops before measuring, so it covers building the indices,
  // placing and putting back.
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = level.vertex_count();
  const Bvh index = Bvh::from_mesh(source);
  std::vector<Vector3> source_areas(source.triangle_count());
  for (std::uint32_t t = 0; t < source.triangle_count(); ++t) {
    source_areas[t] = source.area_vector(t);
  }

  // Neighbour lists in one flat array: count, offset, fill.
  const EdgeUseCounts edges = level.edge_use_counts();
  VertexNeighbours neighbours;
  neighbours.offsets.assign(n + 1, 0);
  std::vector<std::uint8_t> border(n, 0);
  for (const auto& [key, uses] : edges) {
    // Counts go one slot further than their vertex, so that the running sum turns them into start
    // offsets. Vertices with 2 and 3 neighbours give 0, 2, 5.
    ++neighbours.offsets[key[0] + 1];
    ++neighbours.offsets[key[1] + 1];
    // An edge used by one face is an open border, and one used by three or more is a junction of
    // sheets. Both ends are held in either case.
    if (uses != 2) border[key[0]] = border[key[1]] = 1;
  }
  for (std::size_t v = 0; v < n; ++v) neighbours.offsets[v + 1] += neighbours.offsets[v];
  neighbours.list.resize(neighbours.offsets[n]);
  // A separate write position per vertex, starting at its offset, so the offsets stay intact while
  // the lists are filled.
  std::vector<std::size_t> next(neighbours.offsets.begin(), neighbours.offsets.end() - 1);
  for (const auto& [key, uses] : edges) {
    neighbours.list[next[key[0]]++] = key[1];
    neighbours.list[next[key[1]]++] = key[0];
  }
  std::vector<std::uint32_t> crease_degree(n, 0);
  for (const Crease& c : creases) {
    // A crease from a vertex to itself or without a positive weight, NaN included, does not count
    // towards the degree and so neither holds nor guides a vertex.
    if (c.a == c.b || !(c.weight > 0.0)) continue;
    ++crease_degree[c.a];
    ++crease_degree[c.b];
  }
  const std::vector<std::uint8_t> held = held_vertices(border, crease_degree);

  std::optional<Bvh> hard_edges;
  // The hard edge search runs only if some vertex lies inside a crease line, as no other vertex
  // uses the index. Its errors can therefore occur only in that case.
  if (std::find(crease_degree.begin(), crease_degree.end(), 2u) != crease_degree.end()) {
    Result<std::optional<Bvh>> built = hard_edge_index(source, settings);
    if (!built) return std::unexpected(built.error());
    hard_edges = std::move(*built);
  }
  const std::vector<Vector3> normals = poly_vertex_normals(level);
  const std::vector<double> spacing = vertex_spacing(level.positions, neighbours);

  const Placement placement{settings, index,   source_areas,  hard_edges, level.positions,
                            normals,  spacing, crease_degree, held};
  ProjectedLevel out;
  out.positions.resize(n);
  out.statuses.resize(n);
  // Each step writes only its own vertex's two slots and reads the given positions, never those
  // already placed, so the split into ranges does not affect the result.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, static_cast<std::uint32_t>(n), 256),
                    [&](const auto& range) {
                      for (std::uint32_t v = range.begin(); v != range.end(); ++v) {
                        const PlacedVertex placed = place_level_vertex(placement, v);
                        out.positions[v] = placed.position;
                        out.statuses[v] = placed.status;
                      }
                    });
  put_back(level, level.positions, out.positions, out.statuses, settings, index);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Without samples the result keeps its positions and statuses, but measured stays false and the
  // advice stays None.
  if (settings.samples == 0) return out;
  out.measured = true;
  const PolyMesh placed{out.positions, level.faces};
  if (cage) {
    GroupedDeviation measured = measure_deviation(source, placed, settings.samples, settings.seed,
                                                  cage->cage_face_of, cage->cage_face_count);
    out.statistics = measured.statistics;
    CageResults results;
    results.verdicts = cage_face_verdicts(level.faces, out.statuses, *cage, measured.group_p99,
                                          measured.statistics.p99, settings);
    // Moved only now, because the verdicts above still read these values.
    results.missing = std::move(measured.group_p99);
    out.cage_results = std::move(results);
  } else {
    out.statistics = measure_level(source, placed, settings.samples, settings.seed);
  }
  if (settings.target > out.statistics.p99) {
    out.advice = LevelAdvice::Done;
  } else if (out.cage_results && wants_denser_cage(out.cage_results->verdicts)) {
    out.advice = LevelAdvice::Denser;
  } else {
    out.advice = LevelAdvice::More;
  }
  return out;
}

}  // namespace tessivar
