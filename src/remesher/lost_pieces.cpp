/*
 * Settles a run whose pieces have been judged, replacing or dropping the parts that failed.
 * settle_run marks the pieces to redo, has take_out_faces strip their faces from the result, and
 * then goes through them in piece order, appending a remade mesh that passes its own judgement, or
 * a box, or else recording the loss in LostPieces. Mesh and totals change together throughout:
 * each append reads its vertex offset first, and face groups grow with the faces. The refusal is
 * decided once all pieces are through, and the turned-over count and statistics are taken last,
 * from the final mesh.
 */
#include "src/remesher/lost_pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <variant>

#include "src/geometry.h"
#include "src/math.h"
#include "src/mesh/orient.h"

namespace tessivar {
namespace {

// Whether every edge of the piece has a second triangle.
bool closed(const TriMesh& piece) {
  // Each triangle adds its three edges, so after sorting, an edge's triangles stand side by side
  // and a run of length one is a border. Edges shared by three or more triangles pass, and so does
  // a piece without triangles.
  std::vector<EdgeKey> edges;
  edges.reserve(piece.triangles.size() * 3);
  for (const Triangle& t : piece.triangles) {
    for (int e = 0; e < 3; ++e) edges.push_back(edge_key(t[e], t[(e + 1) % 3]));
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i == 1) return false;
    i = j;
  }
  return true;
}

// Keeps the vertex pairs whose ends both stay, renumbered.
template <class Pair>
void renumber_pairs(std::vector<Pair>& pairs, std::span<const std::uint32_t> number) {
  std::erase_if(pairs, [&](Pair& pair) {
    // VertexPair is read by index, the other pair types by their members a and b. Both ends are
    // looked up before either is overwritten, because the lookup needs the old numbers.
    if constexpr (std::is_same_v<Pair, VertexPair>) {
      if (number[pair[0]] == kNoIndex || number[pair[1]] == kNoIndex) return true;
      pair = {number[pair[0]], number[pair[1]]};
    } else {
      if (number[pair.a] == kNoIndex || number[pair.b] == kNoIndex) return true;
      pair.a = number[pair.a];
      pair.b = number[pair.b];
    }
    return false;
  });
}

}  // namespace

void take_out_faces(PieceResult& run, const std::vector<bool>& out) {
  PolyMesh& mesh = run.mesh;
  // Maps old vertex numbers to new ones. A vertex still at kNoIndex after the face loop is used by
  // no kept face, which is how renumber_pairs knows which pairs to drop.
  std::vector<std::uint32_t> number(mesh.vertex_count(), kNoIndex);
  PolyMesh kept;
  std::vector<std::uint32_t> groups;
  // Groups are carried over only when there is one per face. This has to be read before the mesh
  // is replaced below, as it compares with the old face count.
  const bool grouped = run.totals.face_groups.size() == mesh.face_count();
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    if (out[f]) continue;
    // The face is copied first and then renumbered in place, so the input mesh stays intact until
    // the move after the loop.
    std::vector<std::uint32_t>& face = kept.faces.emplace_back(mesh.faces[f]);
    for (std::uint32_t& v : face) {
      if (number[v] == kNoIndex) {
        number[v] = static_cast<std::uint32_t>(kept.positions.size());
        kept.positions.push_back(mesh.positions[v]);
      }
      v = number[v];
    }
    if (grouped) groups.push_back(run.totals.face_groups[f]);
  }
  mesh = std::move(kept);
  RemeshTotals& totals = run.totals;
  if (grouped) totals.face_groups = std::move(groups);
  renumber_pairs(totals.hard_edges, number);
  renumber_pairs(totals.guide_edges, number);
  renumber_pairs(totals.sharp_curve_edges, number);
  renumber_pairs(totals.curve_edges, number);
  renumber_pairs(totals.creases, number);
}

namespace {

// The listed pieces as one mesh, their triangles in the order listed.

}  // namespace

TriMesh unit_mesh(std::span<const MappedMesh> pieces, std::span<const std::uint32_t> unit) {
  TriMesh joined;
  for (const std::uint32_t p : unit) {
    // Taken before the insert, so it is the number the piece's vertex 0 gets in the joined mesh.
    const auto offset = static_cast<std::uint32_t>(joined.positions.size());
    const TriMesh& piece = pieces[p].mesh;
    joined.positions.insert(joined.positions.end(), piece.positions.begin(), piece.positions.end());
    for (const Triangle& t : piece.triangles)
      joined.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  }
  return joined;
}

PolyMesh box_mesh(const TriMesh& piece) {
  TESSIVAR_CHECK(!piece.positions.empty(), "a box of a piece without vertices");
  Vector3 low = piece.positions[0];
  Vector3 high = low;
  for (const Vector3& p : piece.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  // The tolerance scales with the box. When all vertices coincide, it and every extent are 0, so
  // the test with <= still finds axis x flat.
  const double e = 1e-9 * norm(high - low);
  const std::array<double, 3> extent{high.x - low.x, high.y - low.y, high.z - low.z};
  // Corner c takes the high side of axis k when bit k of c is set.
  static constexpr std::array<std::array<std::uint32_t, 4>, 6> kSides{
      {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}}};
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::optional<std::size_t> flat;
  for (std::size_t k = 0; k < 3; ++k) {
    if (extent[k] <= e) {
      flat = k;
      break;
    }
  }
  if (!flat) {
    quads.assign(kSides.begin(), kSides.end());
    // A piece whose triangles face into it gets its box facing in, as its surface does.
    if (encloses_negative_volume(piece)) {
      for (auto& quad : quads) std::reverse(quad.begin(), quad.end());
    }
  } else {
    // The summed area vector's component along the flat axis tells which way the piece faces. A
    // sum of exactly zero counts as facing the high side.
    Vector3 sum;
    for (std::uint32_t t = 0; t < piece.triangle_count(); ++t) sum = sum + piece.area_vector(t);
    const double a = *flat == 0 ? sum.x : *flat == 1 ? sum.y : sum.z;
    // Sides are stored in pairs, low then high, for x, y and z, each wound outward. Flat in z with
    // a positive sum picks entry 5, {4, 5, 7, 6}; clearing bit 2 gives {0, 1, 3, 2}, the same
    // winding at the minimum z.
    std::array<std::uint32_t, 4> quad = kSides[2 * *flat + (a < 0.0 ? 0 : 1)];
    for (std::uint32_t& c : quad) c &= ~(1u << *flat);
    quads.push_back(quad);
  }
  PolyMesh out;
  // Corners get a vertex only when a quad first uses them, so a flat box ends with four positions
  // and no unused ones.
  std::array<std::uint32_t, 8> vertex_of;
  vertex_of.fill(kNoIndex);
  for (const auto& quad : quads) {
    std::vector<std::uint32_t> face;
    for (const std::uint32_t c : quad) {
      if (vertex_of[c] == kNoIndex) {
        vertex_of[c] = static_cast<std::uint32_t>(out.positions.size());
        out.positions.push_back({(c & 1) != 0 ? high.x : low.x, (c & 2) != 0 ? high.y : low.y,
                                 (c & 4) != 0 ? high.z : low.z});
      }
      face.push_back(vertex_of[c]);
    }
    out.faces.push_back(std::move(face));
  }
  return out;
}

PolyMesh stand_in(const TriMesh& piece) {
  PolyMesh box = box_mesh(piece);
  // Only a flat box has a single face. The twin reuses its four vertices in reverse order, so each
  // edge has a second face.
  if (box.faces.size() == 1 && closed(piece)) {
    std::vector<std::uint32_t> back(box.faces[0].rbegin(), box.faces[0].rend());
    box.faces.push_back(std::move(back));
  }
  return box;
}

bool stands_in_box(const TriMesh& piece, double area, double h, StandIn rule) {
  // A piece whose share of the quads is below the six faces of its box.
  constexpr double kBoxFaces = 6.0;
  if (rule == StandIn::None || piece.positions.empty()) return false;
  const double d = bounding_box_diagonal(piece.positions);
  // A diagonal of exactly zero does not qualify here, though such a piece can still qualify by
  // area under FewerQuadsThanItsBox. With h = 2 that area limit is 24.
  if (d != 0.0 && d < h) return true;
  return rule == StandIn::FewerQuadsThanItsBox && area < kBoxFaces * h * h;
}

void append_shifted_faces(PolyMesh& joined, const PolyMesh& piece) {
  // Keeps the joined vertex count below kNoIndex, so no real vertex can take the number that means
  // none.
  TESSIVAR_CHECK(piece.positions.size() < kNoIndex - joined.positions.size(),
                 "a joined vertex number fits 32 bits");
  const auto offset = static_cast<std::uint32_t>(joined.positions.size());
  joined.positions.insert(joined.positions.end(), piece.positions.begin(), piece.positions.end());
  for (const std::vector<std::uint32_t>& face : piece.faces) {
    std::vector<std::uint32_t>& shifted = joined.faces.emplace_back(face);
    for (std::uint32_t& v : shifted) v += offset;
  }
}

std::string size_words(const SizeTarget& target, double h) {
  if (const auto* quads = std::get_if<QuadCountTarget>(&target)) {
    return fmt::format("{} {}", quads->quads, quads->quads == 1 ? "quad" : "quads");
  }
  return fmt::format("edge length {}", format_real(h));
}

void LostPieces::fail(double area, std::string reason) {
  ++failed_;
  lost_ += area;
  // largest_ starts at -1, so even a first piece of zero area leaves its reason. On equal areas
  // the earlier piece's reason stays.
  if (area > largest_) {
    largest_ = area;
    reason_ = std::move(reason);
  }
}

std::optional<Error> LostPieces::refusal(const SizeTarget& target, double h) const {
  // Exactly half is still accepted: of an area of 10, losing 5 passes and losing 5.1 is refused.
  // With nothing lost in area the comparison fails too, so the division below is not reached with
  // both at zero.
  if (failed_ == 0 || !(lost_ > kMostLostShare * area_)) return std::nullopt;
  if (pieces_ == 1) {
    return Error::invalid_parameters(
        fmt::format("the mesh would be lost at {}: {}", size_words(target, h), reason_));
  }
  return Error::invalid_parameters(
      fmt::format("{} of {} pieces would be lost at {}, {} of the mesh's area; the largest: {}",
                  failed_, pieces_, size_words(target, h), three_figures(lost_ / area_), reason_));
}

Result<PieceResult> settle_run(std::span<const MappedMesh> pieces, PieceResult run,
                               const RunJudgement& judgement, const std::vector<bool>& failing,
                               const SizeTarget& target, double h, StandIn rule,
                               const Remake& remake) {
  const std::size_t n = pieces.size();
  std::vector<bool> failed(n, false);
  bool any = false;
  for (std::size_t p = 0; p < n; ++p) {
    // An empty `failing` means the method has no reasons of its own, so it must be tested before
    // it is indexed.
    failed[p] = judgement.pieces[p].failed() || (!failing.empty() && failing[p]);
    any = any || failed[p];
  }
  if (!any) {
    run.totals.turned_over = judgement.turned_over;
    return run;
  }
  run.totals.pieces = n;
  // Every piece of a group with a failed piece goes, with the faces on it.
  std::vector<bool> failed_group(n, false);
  // Groups are marked in a pass of their own because a failed piece may come after a sound one of
  // its group, which must go as well.
  for (std::size_t p = 0; p < n; ++p)
    if (failed[p]) failed_group[judgement.group[p]] = true;
  std::vector<bool> redo(n, false);
  for (std::size_t p = 0; p < n; ++p) redo[p] = failed_group[judgement.group[p]];
  std::vector<bool> out(run.mesh.face_count(), false);
  for (std::size_t f = 0; f < out.size(); ++f) out[f] = redo[judgement.piece_of_face[f]];
  // piece_of_face numbers the faces as they were judged, so it no longer matches run.mesh after
  // this call.
  take_out_faces(run, out);

  double area = 0.0;
  for (const PieceVerdict& verdict : judgement.pieces) area += verdict.area;
  LostPieces lost(n, area);
  RemeshTotals& totals = run.totals;
  // Face groups, where the run has them, stay one per face: a piece made again brings its own,
  // a box group 0.
  const bool grouped = !totals.face_groups.empty();
  const auto group_faces = [&](const std::vector<std::uint32_t>& groups, std::size_t faces) {
    if (!grouped) return;
    // A list that does not match the face count, such as the empty one passed for a box, is
    // replaced by zeros, which keeps later faces lined up with their groups.
    if (groups.size() == faces) {
      totals.face_groups.insert(totals.face_groups.end(), groups.begin(), groups.end());
    } else {
      totals.face_groups.resize(totals.face_groups.size() + faces, 0);
    }
  };
  std::vector<bool> done(n, false);
  for (std::uint32_t p = 0; p < n; ++p) {
    if (!redo[p] || done[p]) continue;
    // The shells of a hollow body are made again together; any other piece alone.
    std::vector<std::uint32_t> unit;
    // Starting at p is enough, since an earlier shell of the same nest would already have
    // collected this one. Shells not marked for redoing stay in the run and out of the unit.
    for (std::uint32_t q = p; q < n; ++q) {
      const bool with =
          q == p || (judgement.nest[p] != kNoIndex && judgement.nest[q] == judgement.nest[p]);
      if (with && redo[q]) unit.push_back(q), done[q] = true;
    }
    const auto boxed = [&](std::uint32_t q) {
      return stands_in_box(pieces[q].mesh, judgement.pieces[q].area, h, rule);
    };
    // Stays without result and reason when the remake is skipped. Only a lone piece that failed
    // itself skips it; a box-sized piece taken out because of its group is remade first.
    Remade again;
    // A failed piece that gets its box is not made again: a run of that size cannot show it.
    if (!(unit.size() == 1 && failed[p] && boxed(p))) again = remake(unit, unit_mesh(pieces, unit));
    std::optional<std::string> reason;
    if (again.result) {
      // Listed in unit order, so that verdict k of the new judgement belongs to piece unit[k].
      std::vector<MappedMesh> alone;
      for (const std::uint32_t q : unit) alone.push_back(pieces[q]);
      const RunJudgement judged = judge_run(alone, again.result->mesh);
      if (!judged.any_failed()) {
        const PieceResult& made = *again.result;
        const auto offset = static_cast<std::uint32_t>(run.mesh.positions.size());
        append_shifted_faces(run.mesh, made.mesh);
        group_faces(made.totals.face_groups, made.mesh.face_count());
        // Its curve edges carry the run's curve numbers already.
        std::vector<std::uint32_t> numbers;
        // Builds the identity map join_totals is given, long enough for the highest curve in use:
        // curves 0 and 4 give five entries, 0 to 4.
        for (const CurveEdge& e : made.totals.curve_edges)
          if (e.curve >= numbers.size()) numbers.resize(e.curve + 1);
        for (std::uint32_t k = 0; k < numbers.size(); ++k) numbers[k] = k;
        join_totals(totals, made.totals, offset, numbers);
        double unit_area = 0.0;
        for (const std::uint32_t q : unit) unit_area += judgement.pieces[q].area;
        const std::uint64_t share = saturating_count(unit_area / (h * h));
        const std::uint64_t faces = made.mesh.face_count();
        ++totals.thin_pieces;
        // Faces are counted only beyond the unit's share: 14 faces on a share of 10 add 4, while 8
        // add 0, where the unsigned difference would wrap.
        totals.quads_for_thin_pieces += faces > share ? faces - share : 0;
        continue;
      }
      for (std::size_t k = 0; k < unit.size() && !reason; ++k) {
        if (judged.pieces[k].failed())
          reason =
              verdict_words(judged.pieces[k], judged_wall(alone, static_cast<std::uint32_t>(k)), h);
      }
    }
    // Reached when no remade result was kept. Each piece of the unit is now settled by itself, so
    // one shell may get its box while another is left out.
    for (const std::uint32_t q : unit) {
      const PieceVerdict& verdict = judgement.pieces[q];
      if (boxed(q)) {
        const PolyMesh box = stand_in(pieces[q].mesh);
        run.stand_in_area += face_area(box);
        append_shifted_faces(run.mesh, box);
        group_faces({}, box.face_count());
        ++totals.pieces_boxed;
        continue;
      }
      ++totals.pieces_failed;
      // The latest cause is preferred: the remake's own error, then the verdict on what it made,
      // and last the verdict from the first run.
      std::string why = again.reason ? again.reason->text()
                        : reason     ? *reason
                                     : verdict_words(verdict, judged_wall(pieces, q), h);
      lost.fail(verdict.area, std::move(why));
    }
  }
  // Boxed and remade pieces were not passed to fail, so they do not count towards the lost share.
  if (std::optional<Error> refused = lost.refusal(target, h)) return std::unexpected(*refused);
  // Counted afresh, because the judgement's own count was for the mesh before faces were taken out
  // and appended.
  totals.turned_over = turned_over_count(pieces, run.mesh);
  totals.statistics = run.mesh.statistics();
  return run;
}

}  // namespace tessivar
