#include "src/remesher/kept_pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "src/geometry.h"
#include "src/judgement.h"
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/mesh/seal.h"
#include "src/mesh/topology.h"
#include "src/parametrization/cut.h"
#include "src/remesher/lost_pieces.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "src/thickness.h"

namespace tessivar {
namespace {

// A piece meshed again on its own is taken at once when it keeps this much; below it, the ladder
// looks kStepsPastHalf steps further for a run that keeps more. A mesh of one piece is asked to
// keep as much before it goes on the ladder at all.
constexpr double kWellKeptShare = 0.75;
// The share of the faces on a piece that may turn against it under their centre while a run is
// chosen: the nearest surface under a face at a sharp edge or a thin fin is sometimes the other
// side. Whether they truly turn is the judgement's.
constexpr double kMostTurned = 0.1;
// Cells of a lattice that must go round a part thin all along for it to close untwisted.
constexpr double kLeastCellsRound = 4.0;
constexpr int kStepsPastHalf = 2;
// Finer lengths are h / sqrt(2^k): each step asks for twice the quads, so a piece gets little
// more than it needs. Up to h/16, and no step may ask for more than four times the quads of
// the whole run: a piece that needs more is too thin for the size asked.
constexpr int kFinerSteps = 8;
constexpr double kMostQuads = 4.0;
// The work mesh a run on the ladder may make: long slivers of a thin piece split into ever more
// slivers at finer lengths, and a piece lost at the size asked is not worth minutes.
constexpr std::uint64_t kMostLadderWork = 2000000;

// The lengths tried for a piece meshed again: h / sqrt(2^k) for k = first ... last while the
// piece alone asks for at most most_quads there. On a mesh of many pieces, of area mesh_area
// (0 for one piece), a refusal counts the quads that mesh needs: the count a run is asked for.
struct Ladder {
  double h = 0.0;
  int first = 1;
  int last = kFinerSteps;
  double most_quads = 0.0;
  double mesh_area = 0.0;

  double length(int k) const { return h / std::sqrt(std::ldexp(1.0, k)); }
  // Whether step k is on the ladder for a piece of that area; once not, no later step is. The
  // step at the limit itself (a mesh of one piece at four times its quads) is on it whichever
  // way the last digit rounds.
  bool reaches(int k, double area) const {
    const double l = length(k);
    return k <= last && area / (l * l) <= most_quads * (1.0 + 1e-9);
  }
};

// The mesh with each vertex named by the one `same` gives it (weld_equal_positions).
TriMesh welded_by(TriMesh mesh, std::span<const std::uint32_t> same) {
  for (Triangle& t : mesh.triangles)
    for (std::uint32_t& v : t) v = same[v];
  return mesh;
}

// How the faces of a run lie on a piece, for choosing among runs: the share of it under faces
// facing its way and the share of those on it turned against it under their centre; with
// by_side clear (a piece of an assembly, whose neighbours lie against it), every face on it
// counts and none as turned.
struct Cover {
  double share = 1.0;
  double turned = 0.0;
};

Cover cover_of(PieceSides sides, bool by_side) {
  if (!by_side) {
    sides.facing += sides.turned;
    sides.turned = 0.0;
  }
  return {sides.kept(), sides.turned_share()};
}

// The same, whichever way most of the faces on the piece face: a twist turns part of them
// against the rest, and a piece written inside out is covered.
Cover twisted_cover(PieceSides sides) {
  const double most = std::max(sides.facing, sides.turned);
  const double least = std::min(sides.facing, sides.turned);
  return {sides.area > 0.0 ? std::min(most / sides.area, 1.0) : 1.0,
          most + least > 0.0 ? least / (most + least) : 0.0};
}

bool kept(const Cover& cover, double least) {
  return cover.share >= least && !(cover.turned > kMostTurned);
}

// How much of a piece a run on the ladder keeps to be taken, the judgement passing it: half of
// it; for a mesh of one piece (Most), three quarters, failing that, of the first run that keeps
// half and the runs of the two steps after it, the one that keeps most; for a mesh of one piece
// measured thin at the size asked (Thin), three quarters with no face turned, within those same
// steps: there a face turned reaches across a wall thinner than the quads. A piece measured
// thin among many (ThinFirst) is kept as Thin keeps it where a step does so, judged whichever
// way the piece faces, else as Most.
enum class Keeping { Half, Most, Thin, ThinFirst };

// The side of the lattice's cells at edge length h.
double cell_side(double h, const InstantMeshesInputs& inputs) {
  return inputs.split_faces_into_quads ? 2.0 * h : h;
}

// A piece's run on the ladder: the first sound run (no edge of three faces or used twice one
// way) that the judgement passes and that keeps it as `keeping` asks. Else why none did: the
// error of a run that stopped the ladder (a length refused for the work mesh it needs, or a run
// that keeps the piece with more quads than the ladder allows: a finer one needs more still),
// or the last length refused as too thin for its quads (a finer one might have passed), or for a
// piece measured thin its thinness at the size asked, or none when every step was tried; and
// the verdict of the last run judged that failed, with the piece of the unit it is for.
struct LadderRun {
  std::optional<PieceResult> kept;
  std::optional<Error> stopped;
  std::optional<PieceVerdict> last;
  std::uint32_t last_piece = 0;
};

LadderRun run_ladder(std::span<const MappedMesh> unit, const TriMesh& mesh, double area,
                     const InstantMeshesInputs& inputs, const Ladder& ladder, Keeping keeping,
                     bool by_side) {
  InstantMeshesInputs finer = inputs;
  finer.refuse_thin = true;
  finer.most_work_triangles = kMostLadderWork;
  std::optional<Error> thin;
  double thin_length = 0.0;
  LadderRun out;
  const bool untwisted_first = keeping == Keeping::ThinFirst;
  // A run that keeps half of a thin piece often drops its ends: a step or two finer keeps them.
  // best is Most's pick; once it keeps three quarters (picked), ThinFirst looks on only for a
  // run without a twist.
  std::optional<PieceResult> best;
  double best_share = 0.0;
  bool picked = false;
  bool past_half = false;
  int steps_past_half = 0;
  for (int k = ladder.first; ladder.reaches(k, area); ++k) {
    if (past_half && ++steps_past_half > kStepsPastHalf) break;
    finer.size_target = EdgeLengthTarget{ladder.length(k)};
    Result<PieceResult> run = run_instant_meshes(mesh, finer);
    if (!run) {
      // A lattice that caught nothing of the piece may catch it one step finer.
      if (run.error().kind() == Error::NumericalFailure) continue;
      if (thin_surface_refusal(run.error())) {
        thin = run.error();
        thin_length = ladder.length(k);
        continue;
      }
      if (past_half) break;
      out.stopped = run.error();
      return out;
    }
    const std::vector<PieceSides> sides = sides_on_pieces(unit, run->mesh);
    PieceSides all;
    for (const PieceSides& s : sides)
      all.area += s.area, all.facing += s.facing, all.turned += s.turned;
    const Cover cover = cover_of(all, by_side);
    const bool untwisted = untwisted_first && [&] {
      const Cover twist = twisted_cover(all);
      return twist.share >= kWellKeptShare && !(twist.turned > 0.0);
    }();
    // The quads a run makes are held to the ladder's limit, not only those its length asks
    // for: the lattice, at twice the edge length, closes round a thin tube only with a few
    // cells round it, and splitting each cell into four then makes more. A piece no run held
    // within the limit is too thin for the size asked; one that was held may still gain its
    // ends a step further.
    const bool over = !past_half && static_cast<double>(run->mesh.face_count()) > ladder.most_quads;
    const RunJudgement judged = judge_run(unit, run->mesh);
    if (judged.any_failed()) {
      for (std::uint32_t p = 0; p < unit.size(); ++p) {
        if (!judged.pieces[p].failed()) continue;
        out.last = judged.pieces[p];
        out.last_piece = p;
        break;
      }
      if (over) break;
      continue;
    }
    if (!kept(cover, kLeastKeptShare)) {
      if (over) break;
      continue;
    }
    const double share = cover.share;
    const bool better = !picked && (!best || share > best_share);
    if (!better && !untwisted) continue;
    // Its borders are judged with the whole result's: loops through pinched vertices of a
    // piece count differently on their own.
    const auto unlimited = [] { return std::numeric_limits<std::uint64_t>::max(); };
    if (!check_result_sound(run->mesh, mesh, unlimited)) {
      if (over) break;
      continue;
    }
    if (over) {
      out.stopped = held_only_finer(mesh, ladder.h, ladder.length(k), run->mesh.face_count(),
                                    round_count(ladder.most_quads));
      return out;
    }
    past_half = true;
    if (keeping == Keeping::Half || untwisted) {
      out.kept = std::move(*run);
      return out;
    }
    const bool well = share >= kWellKeptShare;
    if (well && (keeping == Keeping::Most || (keeping == Keeping::Thin && !(cover.turned > 0.0)))) {
      out.kept = std::move(*run);
      return out;
    }
    if (keeping == Keeping::Thin || !better) continue;
    best = std::move(*run);
    best_share = share;
    picked = well;
  }
  const bool of_many = ladder.mesh_area > 0.0;
  if (!best && ((keeping == Keeping::Thin && !thin) || (of_many && thin))) {
    const double length = thin ? thin_length : ladder.h;
    if (Result<void> thick = check_thick_enough(mesh, length, cell_side(length, inputs)); !thick)
      thin = thick.error();
  }
  if (best) {
    out.kept = std::move(*best);
    out.last.reset();
    return out;
  }
  out.stopped = std::move(thin);
  return out;
}

// Whether a lattice at edge length h has fewer than four cells round the surface, thin all
// along: it closes round such a part twisted, its faces turned across the wall, even where
// three quads of h go round, and at three cells still (a rod of 250 facets, a sixtieth of its
// area turned).
bool too_few_cells_round(const TriMesh& mesh, double h, const InstantMeshesInputs& inputs) {
  const double cell = cell_side(h, inputs);
  if (!(cell > 0.0) || !std::isfinite(cell)) return false;
  return thin_piece_girth(mesh, kLeastCellsRound * cell) < kLeastCellsRound * cell;
}

// The pieces not left out, as one mesh.
TriMesh joined_pieces(std::span<const MappedMesh> pieces, const std::vector<bool>& left_out) {
  TriMesh joined;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (left_out[p]) continue;
    const auto offset = static_cast<std::uint32_t>(joined.positions.size());
    const TriMesh& piece = pieces[p].mesh;
    joined.positions.insert(joined.positions.end(), piece.positions.begin(), piece.positions.end());
    for (const Triangle& t : piece.triangles) {
      joined.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
  }
  return joined;
}

// How far a ladder went for a piece it did not keep: the error that stopped it, else up to four
// times the quads (or half the length).
std::string ladder_words(const LadderRun& run, const InstantMeshesInputs& inputs, double h) {
  if (run.stopped) return "meshed alone, " + run.stopped->text();
  if (const auto* quads = std::get_if<QuadCountTarget>(&inputs.size_target)) {
    return fmt::format("still when meshed alone with up to {} quads",
                       saturating_count(kMostQuads * static_cast<double>(quads->quads)));
  }
  return fmt::format("still when meshed alone down to edge length {}", format_real(0.5 * h));
}

// What the error adds for a mesh of one piece round which the lattice has fewer than four
// cells and no run kept it untwisted.
std::string few_cells_words(const TriMesh& piece, double h, const InstantMeshesInputs& inputs) {
  const double cell = cell_side(h, inputs);
  const double girth = thin_piece_girth(piece, kLeastCellsRound * cell);
  // Quads of `fine` make cells a quarter of the way round: a measure, not a size that keeps
  // the piece (a spike's lattice still twists at four times the quads).
  const double fine = girth / kLeastCellsRound * (h / cell);
  return fmt::format(
      "; {} round, fewer than {} cells of its lattice ({}) go round it; {} round take quads of {} "
      "or less",
      three_figures(girth), format_real(kLeastCellsRound), three_figures(cell),
      format_real(kLeastCellsRound), three_figures(fine));
}

// Whether an edge of the welded mesh (`same`) has three distinct triangles or more: a wall
// standing on a closed surface, which the lattice of the surface passes over.
bool has_branching_edge(const TriMesh& mesh, std::span<const std::uint32_t> same) {
  std::vector<Triangle> keyed;
  keyed.reserve(mesh.triangle_count());
  for (Triangle t : mesh.triangles) {
    for (std::uint32_t& v : t) v = same[v];
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) continue;
    std::sort(t.begin(), t.end());
    keyed.push_back(t);
  }
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::vector<EdgeKey> edges;
  edges.reserve(3 * keyed.size());
  for (const Triangle& t : keyed)
    for (int e = 0; e < 3; ++e) edges.push_back(edge_key(t[e], t[(e + 1) % 3]));
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 2; i < edges.size(); ++i)
    if (edges[i] == edges[i - 2]) return true;
  return false;
}

}  // namespace

bool more_than_one_piece(const TriMesh& mesh, std::span<const std::uint32_t> same) {
  std::vector<std::uint32_t> parent(same.begin(), same.end());
  std::uint32_t first = kNoIndex;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    if (mesh.is_degenerate(t)) continue;
    const Triangle& tri = mesh.triangles[t];
    const std::uint32_t root = find_root(parent, same[tri[0]]);
    for (const std::uint32_t v : tri) parent[find_root(parent, same[v])] = root;
    if (first == kNoIndex) first = tri[0];
  }
  if (first == kNoIndex) return false;
  const std::uint32_t one = find_root(parent, same[first]);
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    if (!mesh.is_degenerate(t) && find_root(parent, same[mesh.triangles[t][0]]) != one) return true;
  }
  return false;
}

Result<PieceResult> run_instant_meshes_keeping_pieces(const TriMesh& mesh,
                                                      const InstantMeshesInputs& inputs) {
  // The pieces are looked at before any run, which would check this first.
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  const double input_area = surface_area(mesh);
  const std::vector<std::uint32_t> same_position = weld_equal_positions(mesh.positions);
  // The surface the run meshes, told apart by shared positions rather than shared vertex
  // numbers: a flipped triangle of an unwelded file stays apart from its neighbours after the
  // sealing, yet it is a patch of their surface, not a piece to keep on its own.
  const auto welded_clean = [&] {
    TriMesh cleaned = sealed_without_degenerate_triangles(mesh);
    const std::vector<std::uint32_t> same = weld_equal_positions(cleaned.positions);
    return welded_by(std::move(cleaned), same);
  };
  bool one_piece = !more_than_one_piece(mesh, same_position);
  // A wall standing on a closed surface (edges of three triangles) is a piece of its own: the
  // lattice of the surface passes over it, and the whole run's area hides its loss.
  std::vector<MappedMesh> walls;
  if (has_branching_edge(mesh, same_position)) {
    if (const std::optional<RepairedMesh> parted = welded_clean().repair()) {
      walls = parted->mesh.mesh.split_into_pieces();
      if (walls.size() > 1) one_piece = false;
    }
  }
  std::optional<TriMesh> cleaned_once;
  if (one_piece) cleaned_once = welded_clean();
  std::optional<PieceResult> whole;
  bool whole_thin = false;
  if (one_piece) {
    Result<PieceResult> run = run_instant_meshes(mesh, inputs);
    // A mesh of one piece is kept as made where the judgement passes it keeping three quarters,
    // not turned over on it and not folded onto itself (twice over it).
    if (run && check_covers_once(run->mesh, input_area)) {
      // Its share is counted over the input's triangles as given: their area summed is at
      // least the piece's.
      MappedMesh given{.mesh = {.positions = mesh.positions, .triangles = {}},
                       .source_vertices = {}};
      for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
        if (!mesh.is_degenerate(t)) given.mesh.triangles.push_back(mesh.triangles[t]);
      PieceSides sides = sides_on_pieces(std::span(&given, 1), run->mesh)[0];
      sides.area = input_area;
      const PieceJudgement judged = judge_piece(*cleaned_once, run->mesh);
      const Cover cover = cover_of(sides, !judged.verdict.one_sided);
      if (!judged.verdict.failed() && kept(cover, kWellKeptShare) &&
          !(cover.turned > 0.0 &&
            too_few_cells_round(mesh, run->totals.reference_length, inputs))) {
        run->totals.turned_over = judged.turned_over;
        return run;
      }
    }
    // Too thin for its quads, it may still be meshed finer.
    if (!run && run.error().kind() != Error::NumericalFailure &&
        !thin_surface_refusal(run.error())) {
      return run;
    }
    if (run) whole = std::move(*run);
    whole_thin = !run && thin_surface_refusal(run.error());
  }
  TriMesh cleaned = cleaned_once ? std::move(*cleaned_once) : welded_clean();
  // The faces on a mesh of one piece are judged turned against the surface as the run meshes
  // it: its work mesh is turned to agree with itself, whatever the file's triangles do.
  if (one_piece) orient_consistently(cleaned);
  const std::vector<MappedMesh> pieces =
      walls.size() > 1 ? std::move(walls) : cleaned.split_into_pieces();
  const std::size_t n = pieces.size();

  double h = 0.0;
  if (whole) {
    h = whole->totals.reference_length;
  } else {
    // The same length the run asks for: it measures the same cleaned surface.
    const Result<double> length = instant_meshes_edge_length(inputs.size_target, cleaned);
    if (!length) return std::unexpected(length.error());
    h = *length;
  }

  // Made again before any judgement: pieces thin all along, left out of the run (their long
  // edges would blow up its work mesh).
  std::vector<bool> again(n, false);
  std::vector<bool> thin(n, whole_thin);
  // Pieces of many round which the lattice has fewer than four cells: kept only untwisted.
  std::vector<bool> few(n, false);
  // A mesh of one piece round which the lattice has fewer than four cells is kept only
  // untwisted, as one measured thin.
  const bool few_cells = one_piece && !whole_thin && too_few_cells_round(cleaned, h, inputs);
  if (!one_piece) {
    // Each piece is measured on its own, and the others are meshed together without the thin
    // ones. A piece shorter than an edge has no edge to split.
    for (std::size_t p = 0; p < n; ++p) {
      const TriMesh& piece = pieces[p].mesh;
      const bool reaches = !(bounding_box_diagonal(piece.positions) < h);
      thin[p] = reaches && !check_thick_enough(piece, h);
      few[p] = reaches && !thin[p] && too_few_cells_round(piece, h, inputs);
    }
    again = thin;
    InstantMeshesInputs measured = inputs;
    measured.refuse_thin = false;
    Result<PieceResult> run = std::unexpected(Error::numerical_failure("came out with no face"));
    if (std::find(again.begin(), again.end(), true) == again.end()) {
      run = run_instant_meshes(mesh, measured);
    } else if (std::find(again.begin(), again.end(), false) != again.end()) {
      run = run_instant_meshes(joined_pieces(pieces, again), measured);
    }
    if (!run && run.error().kind() != Error::NumericalFailure) return std::unexpected(run.error());
    if (run) whole = std::move(*run);
  }

  PieceResult made;
  if (whole) {
    made = std::move(*whole);
  } else {
    made.totals.reference_length = h;
  }
  RunJudgement judged = judge_run(pieces, made.mesh);
  // A result that covers the mesh twice over, folded onto itself, keeps no piece.
  const bool folded = whole && !check_covers_once(made.mesh, input_area);
  if (whole) {
    const std::vector<PieceSides> sides = sides_on_pieces(pieces, made.mesh);
    for (std::size_t p = 0; p < n; ++p) {
      const Cover cover = cover_of(sides[p], one_piece);
      const Cover twist = twisted_cover(sides[p]);
      again[p] = again[p] || folded || judged.pieces[p].failed() ||
                 !kept(cover, one_piece ? kWellKeptShare : kLeastKeptShare) ||
                 ((whole_thin || few_cells) && cover.turned > 0.0) ||
                 (few[p] && (twist.turned > 0.0 || twist.share < kWellKeptShare));
    }
  } else {
    std::fill(again.begin(), again.end(), true);
  }
  if (std::find(again.begin(), again.end(), true) == again.end()) {
    made.totals.turned_over = judged.turned_over;
    return made;
  }

  // A piece made again that failed and is smaller than its box gets the box; the others are
  // meshed again on their own, one after another so that the peak memory stays that of one
  // run: a failed piece at finer lengths, a kept one dragged along by its group at the run's
  // own length first.
  const double cleaned_area = surface_area(cleaned);
  const Ladder finer{h, 1, kFinerSteps, kMostQuads * cleaned_area / (h * h),
                     one_piece ? 0.0 : cleaned_area};
  Ladder same_first = finer;
  same_first.first = 0;
  const auto remake = [&](std::span<const std::uint32_t> unit, const TriMesh& unit_mesh) {
    Remade out;
    const std::uint32_t p = unit[0];
    bool failed = false;
    double area = 0.0;
    for (const std::uint32_t q : unit) failed = failed || again[q], area += judged.pieces[q].area;
    // Turned faces tell a twist only on a mesh of one piece: pieces of an assembly lie against
    // one another, and a thin one among them is kept untwisted where a step keeps it so, else
    // as before, the most of it a step keeps. Meshed alone, one with fewer than four cells
    // round it is judged by the side its faces face, as a mesh of one piece is.
    const bool twisted = judged.pieces[p].twisted();
    const Keeping keeping = one_piece ? (thin[p] || few_cells ? Keeping::Thin : Keeping::Most)
                            : thin[p] || twisted ? Keeping::ThinFirst
                            : few[p]             ? Keeping::Thin
                                                 : Keeping::Half;
    std::vector<MappedMesh> alone;
    for (const std::uint32_t q : unit) alone.push_back(pieces[q]);
    if (unit.size() > 1) {
      // The shells of a hollow body, meshed together, give one lattice for both: across a wall
      // thinner than its cells it catches one shell only. Each is meshed alone, and the shells'
      // results are judged together as the body's.
      PieceResult joined;
      for (std::size_t k = 0; k < unit.size(); ++k) {
        const std::uint32_t q = unit[k];
        LadderRun shell = run_ladder(std::span(&alone[k], 1), pieces[q].mesh,
                                     judged.pieces[q].area, inputs,
                                     failed ? finer : same_first, Keeping::Half, true);
        if (!shell.kept) {
          std::string words = ladder_words(shell, inputs, h);
          if (shell.last) words += "; " + verdict_words(*shell.last, judged_wall(alone, k), h);
          out.reason = Error::invalid_parameters(std::move(words));
          return out;
        }
        if (k == 0) {
          joined = std::move(*shell.kept);
          continue;
        }
        const auto offset = static_cast<std::uint32_t>(joined.mesh.positions.size());
        append_shifted_faces(joined.mesh, shell.kept->mesh);
        std::vector<std::uint32_t> numbers;
        for (const CurveEdge& e : shell.kept->totals.curve_edges)
          if (e.curve >= numbers.size()) numbers.resize(e.curve + 1);
        for (std::uint32_t c = 0; c < numbers.size(); ++c) numbers[c] = c;
        join_totals(joined.totals, shell.kept->totals, offset, numbers);
      }
      const RunJudgement body = judge_run(alone, joined.mesh);
      for (std::uint32_t k = 0; k < unit.size(); ++k) {
        if (!body.pieces[k].failed()) continue;
        out.reason = Error::invalid_parameters(
            "meshed alone, the quads of one cross another; " +
            verdict_words(body.pieces[k], judged_wall(alone, k), h));
        return out;
      }
      out.result = std::move(joined);
      return out;
    }
    LadderRun run = run_ladder(alone, unit_mesh, area, inputs, failed ? finer : same_first,
                               keeping, one_piece || few[p]);
    if (run.kept) {
      out.result = std::move(run.kept);
      return out;
    }
    std::string words = ladder_words(run, inputs, h);
    if (run.last) words += "; " + verdict_words(*run.last, judged_wall(alone, run.last_piece), h);
    if (few_cells) words += few_cells_words(pieces[p].mesh, h, inputs);
    out.reason = Error::invalid_parameters(std::move(words));
    return out;
  };
  return settle_run(pieces, std::move(made), judged, again, inputs.size_target, h,
                    StandIn::FewerQuadsThanItsBox, remake);
}

}  // namespace tessivar
