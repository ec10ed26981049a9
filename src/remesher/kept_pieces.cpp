#include "src/remesher/kept_pieces.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "src/geometry.h"
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/mesh/seal.h"
#include "src/mesh/topology.h"
#include "src/metrics/turned_over.h"
#include "src/parametrization/cut.h"
#include "src/remesher/piece_loop.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "src/spatial/bvh.h"
#include "src/thickness.h"

namespace tessivar {
namespace {

// Below half, what is left of a piece is scraps where the lattice caught it, not the piece.
constexpr double kKeptShare = 0.5;
// A piece meshed again on its own is taken at once when it keeps this much; below it, the ladder
// looks kStepsPastHalf steps further for a run that keeps more.
constexpr double kWellKeptShare = 0.75;
// The share of a result's area on a piece that may turn against it: the nearest surface under
// a face at a sharp edge or a thin fin is sometimes the other side.
constexpr double kMostTurned = 0.1;
// The share that may turn where the surface under a face is measured truly (a body inside
// another, a mesh of one piece by truly_turned_share, the quad-layout and triangles results):
// beyond a face or two at a sharp spot, a turned face lies across a gap or a wall.
constexpr double kMostTurnedTruly = 0.02;
// The turned faces a piece of many may have whatever their share: a piece of a few quads
// turns a face at a sharp spot, and that face is then most of its area.
constexpr std::uint64_t kFewTurnedFaces = 2;
// The least share of a closed piece's volume a result of it encloses, and its inverse the most.
constexpr double kLeastVolume = 0.8;
// What a lattice method's refusal for a thin or twisted result advises: the triangles method
// keeps walls thinner than its triangles. The quad-layout method is not named: it keeps many
// such parts, yet refuses others of each kind (heat sink fins, pages a tenth of a quad apart),
// and a refusal cannot tell which without running it.
constexpr const char* kOtherMethods = "method=triangles meshes it";
// Cells of a lattice that must go round a part thin all along for it to close untwisted.
constexpr double kLeastCellsRound = 4.0;
constexpr int kStepsPastHalf = 2;
// A piece whose share of the quads is below the six faces of its box is stood in for by it:
// a lattice of that size cannot show more of it.
constexpr double kBoxFaces = 6.0;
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

// The piece's triangles with each set of three vertices taken once (the first written), in
// the order of their sorted corners: a sheet modelled twice, back to back, is one surface, and
// the result covers it once.
std::vector<std::uint32_t> each_once(const TriMesh& mesh) {
  std::vector<std::pair<Triangle, std::uint32_t>> keyed;
  keyed.reserve(mesh.triangle_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    Triangle key = mesh.triangles[t];
    std::sort(key.begin(), key.end());
    keyed.emplace_back(key, t);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> once;
  once.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) once.push_back(keyed[i].second);
  }
  return once;
}

double piece_area(const TriMesh& mesh) {
  double area = 0.0;
  for (const std::uint32_t t : each_once(mesh)) area += norm(mesh.area_vector(t));
  return area;
}

// The share of a closed piece's volume a closed result encloses, the piece taken once
// (each_once) and turned as orient_consistently turns it; none where either has an edge of
// other than two sides or the piece encloses nothing.
std::optional<double> volume_share(const TriMesh& piece, const PolyMesh& result) {
  if (piece.triangles.empty()) return std::nullopt;
  const PolyMeshStatistics statistics = result.statistics();
  if (statistics.border_edges > 0 || statistics.non_manifold_edges > 0) return std::nullopt;
  TriMesh once{.positions = piece.positions, .triangles = {}};
  for (const std::uint32_t t : each_once(piece)) once.triangles.push_back(piece.triangles[t]);
  orient_consistently(once);
  // Turned to agree, a closed surface runs every edge once each way.
  const OppositeCorners opposite = opposite_corners(once);
  if (opposite.repeated_edges > 0 || std::ranges::count(opposite.opposite, kNoIndex) > 0) {
    return std::nullopt;
  }
  // Magnitudes: a piece written inside out, and its result facing its way, enclose as much.
  const double inside = std::abs(thrice_enclosed_volume(once));
  const double enclosed = std::abs(thrice_enclosed_volume(result.triangulate()));
  if (!(inside > 0.0) || !std::isfinite(enclosed)) return std::nullopt;
  return enclosed / inside;
}

// The mesh with each vertex named by the one `same` gives it (weld_equal_positions).
TriMesh welded_by(TriMesh mesh, std::span<const std::uint32_t> same) {
  for (Triangle& t : mesh.triangles)
    for (std::uint32_t& v : t) v = same[v];
  return mesh;
}

// volume_share of the piece with vertices at equal positions taken as one, where it lies
// outside kLeastVolume ... its inverse; none where within or not measured. A piece parted from
// others at a shared edge keeps that edge open as two, yet the run seals it.
std::optional<double> volume_lost(const TriMesh& piece, const PolyMesh& result) {
  const std::optional<double> share =
      volume_share(welded_by(piece, weld_equal_positions(piece.positions)), result);
  if (share && !(*share >= kLeastVolume && *share <= 1.0 / kLeastVolume)) return share;
  return std::nullopt;
}

// piece_area of each piece, on the pool.
std::vector<double> piece_areas(std::span<const MappedMesh> pieces) {
  std::vector<double> areas(pieces.size(), 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p) areas[p] = piece_area(pieces[p].mesh);
  });
  return areas;
}

// An index over the triangles of every piece, and the piece of each of its triangles.
struct PieceIndex {
  Bvh index;
  std::vector<std::uint32_t> piece_of;

  explicit PieceIndex(std::span<const MappedMesh> pieces) {
    std::size_t total = 0;
    for (const MappedMesh& piece : pieces) total += piece.mesh.triangle_count();
    std::vector<TriangleCorners> corners;
    corners.reserve(total);
    piece_of.reserve(total);
    for (std::uint32_t p = 0; p < pieces.size(); ++p) {
      const TriMesh& mesh = pieces[p].mesh;
      for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
        corners.push_back(mesh.triangle_corners(t));
        piece_of.push_back(p);
      }
    }
    index = Bvh::build(std::move(corners));
  }
  // Over the mesh's triangles that have an area, as one piece.
  explicit PieceIndex(const TriMesh& mesh) {
    std::vector<TriangleCorners> corners;
    corners.reserve(mesh.triangle_count());
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
      if (!mesh.is_degenerate(t)) corners.push_back(mesh.triangle_corners(t));
    piece_of.assign(corners.size(), 0);
    index = Bvh::build(std::move(corners));
  }
};

// Where each face of a result lies: the piece of the input triangle nearest the mean of its
// corners, and whether it turns against the surface there (faces_on_reference).
struct FacesOnPieces {
  std::vector<std::uint32_t> piece;
  std::vector<FaceOnReference> on;
};

FacesOnPieces faces_on_pieces(const PieceIndex& pieces, const PolyMesh& result) {
  FacesOnPieces out{std::vector<std::uint32_t>(result.face_count(), 0),
                    faces_on_reference(pieces.index, result)};
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (out.on[f].triangle != kNoIndex) out.piece[f] = pieces.piece_of[out.on[f].triangle];
  }
  return out;
}

std::uint64_t turned_count(const FacesOnPieces& faces) {
  return static_cast<std::uint64_t>(std::count_if(
      faces.on.begin(), faces.on.end(), [](const FaceOnReference& f) { return f.turned; }));
}

// How the faces cover each piece. Pieces of an assembly lie against and through one another,
// so that the surface nearest a face is often another piece's: there, with by_side clear, every
// face on a piece counts and none as turned.
std::vector<Cover> covers_of(std::span<const double> areas, const FacesOnPieces& faces,
                             bool by_side = true) {
  std::vector<double> facing(areas.size(), 0.0);
  std::vector<double> turned(areas.size(), 0.0);
  for (std::size_t f = 0; f < faces.on.size(); ++f) {
    (by_side && faces.on[f].turned ? turned : facing)[faces.piece[f]] += faces.on[f].area;
  }
  std::vector<Cover> covers(areas.size());
  for (std::size_t p = 0; p < areas.size(); ++p) {
    if (areas[p] > 0.0) covers[p].share = std::min(facing[p] / areas[p], 1.0);
    const double on = facing[p] + turned[p];
    if (on > 0.0) covers[p].turned = turned[p] / on;
  }
  return covers;
}

// covers_of with the faces on a piece that face against most of its faces counted as turned,
// and its share of the area those most faces cover: a piece written inside out is covered.
std::vector<Cover> twisted_covers(std::span<const double> areas, const FacesOnPieces& faces) {
  std::vector<double> facing(areas.size(), 0.0);
  std::vector<double> turned(areas.size(), 0.0);
  for (std::size_t f = 0; f < faces.on.size(); ++f) {
    (faces.on[f].turned ? turned : facing)[faces.piece[f]] += faces.on[f].area;
  }
  std::vector<Cover> covers(areas.size());
  for (std::size_t p = 0; p < areas.size(); ++p) {
    const double most = std::max(facing[p], turned[p]), least = std::min(facing[p], turned[p]);
    if (areas[p] > 0.0) covers[p].share = std::min(most / areas[p], 1.0);
    if (most + least > 0.0) covers[p].turned = least / (most + least);
  }
  return covers;
}

double winding_number(std::span<const TriangleCorners> triangles, const Vector3& point);

Vector3 normal_of(const TriangleCorners& t) { return cross(t[1] - t[0], t[2] - t[0]); }

// The share of a result's area on a piece that truly turns against it, judged by halves of
// its quads (as a quad bent over an edge turns one half). A half turned against the triangle
// nearest its centre can be misread: inside a wall thinner than the quads that triangle may be
// the far side. So a turned half counts where its centre lies outside the piece's solid
// (winding under a half: an open piece winds less than whole); inside a wall at least a quad
// thick where it looks to the farther exit, into the material; inside a thinner wall where its
// corners lie nearest to triangles facing both ways, across the wall. The piece is turned to
// index is over the piece's triangles turned to agree with itself, as the run meshes it, and
// out is -1 where they enclose a negative volume (the solid's inside then winds -1), else 1.
// Whether a half turned against the triangle nearest its centre is truly turned (as above);
// side is the result's quad side.
bool truly_turned_half(const Bvh& index, double out, const TriangleCorners& corners,
                       const Vector3& area_vector, double side) {
  const Vector3 centre = (corners[0] + corners[1] + corners[2]) * (1.0 / 3.0);
  const Vector3 normal = area_vector * out;
  if (!(out * winding_number(index.triangles, centre) > 0.5)) return true;
  const ClosestPoint near = index.closest_point(centre);
  const Vector3 under = normal_of(index.triangles[near.triangle]) * out;
  if (inward_ray_thickness(index, near.point, normalized(under), 4.0 * side) < side) {
    int agreeing = 0;
    for (const Vector3& corner : corners) {
      const ClosestPoint at = index.closest_point(corner);
      agreeing += dot(normal_of(index.triangles[at.triangle]) * out, normal) > 0.0;
    }
    return agreeing > 0 && agreeing < 3;
  }
  const Vector3 u = normalized(normal);
  const double far = std::numeric_limits<double>::max();
  const RayHit ahead = index.cast_ray(centre, u, far, RaySide::Either);
  const RayHit behind = index.cast_ray(centre, -u, far, RaySide::Either);
  return (ahead.hit ? ahead.t : far) > (behind.hit ? behind.t : far);
}

// The result's faces split into their halves, as single faces.
PolyMesh halves_of(const PolyMesh& result) {
  const TriMesh halves = result.triangulate();
  PolyMesh split{.positions = halves.positions, .faces = {}};
  split.faces.reserve(halves.triangle_count());
  for (const Triangle& t : halves.triangles) split.faces.push_back({t[0], t[1], t[2]});
  return split;
}

TriangleCorners corners_of(const PolyMesh& halves, std::size_t f) {
  const std::vector<std::uint32_t>& face = halves.faces[f];
  return {halves.positions[face[0]], halves.positions[face[1]], halves.positions[face[2]]};
}

double truly_turned_share(const Bvh& index, double out, const PolyMesh& result) {
  if (result.face_count() == 0) return 0.0;
  const PolyMesh halves = halves_of(result);
  const std::vector<FaceOnReference> faces = faces_on_reference(index, halves);
  double area = 0.0;
  std::vector<std::uint32_t> turned;
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    area += faces[f].area;
    if (faces[f].turned) turned.push_back(f);
  }
  if (turned.empty() || !(area > 0.0)) return 0.0;
  const double side = std::sqrt(area / static_cast<double>(result.face_count()));
  std::vector<double> real(turned.size(), 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, turned.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const TriangleCorners corners = corners_of(halves, turned[i]);
      const Vector3 normal = cross(corners[1] - corners[0], corners[2] - corners[0]);
      if (truly_turned_half(index, out, corners, normal, side)) real[i] = faces[turned[i]].area;
    }
  });
  double sum = 0.0;
  for (const double a : real) sum += a;
  return sum / area;
}

}  // namespace

double truly_turned_share(const TriMesh& piece, const PolyMesh& result) {
  TriMesh surface = piece;
  orient_consistently(surface);
  return truly_turned_share(Bvh::from_mesh(surface), encloses_negative_volume(surface) ? -1.0 : 1.0,
                            result);
}

namespace {

// Per piece of many, the area of the result's halves on it (those whose nearest input triangle
// is the piece's) and the part of it truly turned against that piece alone, turned to agree
// with itself: pieces of an assembly lie against and through one another, and a face is judged
// by the solid it lies on.
struct TurnedOnPieces {
  std::vector<double> area;
  std::vector<double> turned;

  double share() const {
    double all = 0.0, twisted = 0.0;
    for (std::size_t p = 0; p < area.size(); ++p) all += area[p], twisted += turned[p];
    return all > 0.0 ? twisted / all : 0.0;
  }
  double share(std::size_t p) const { return area[p] > 0.0 ? turned[p] / area[p] : 0.0; }
};

TurnedOnPieces truly_turned_on_pieces(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  TurnedOnPieces out{std::vector<double>(pieces.size(), 0.0),
                     std::vector<double>(pieces.size(), 0.0)};
  if (result.face_count() == 0 || pieces.empty()) return out;
  std::vector<MappedMesh> agreeing(pieces.begin(), pieces.end());
  std::vector<double> sign(pieces.size(), 1.0);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    orient_consistently(agreeing[p].mesh);
    if (encloses_negative_volume(agreeing[p].mesh)) sign[p] = -1.0;
  }
  const PieceIndex all(agreeing);
  const PolyMesh halves = halves_of(result);
  const std::vector<FaceOnReference> faces = faces_on_reference(all.index, halves);
  double area = 0.0;
  std::vector<std::uint32_t> turned;
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    if (faces[f].triangle == kNoIndex) continue;
    area += faces[f].area;
    out.area[all.piece_of[faces[f].triangle]] += faces[f].area;
    if (faces[f].turned) turned.push_back(f);
  }
  if (turned.empty() || !(area > 0.0)) return out;
  std::vector<std::optional<Bvh>> alone(pieces.size());
  for (const std::uint32_t f : turned) {
    const std::uint32_t p = all.piece_of[faces[f].triangle];
    if (!alone[p]) alone[p] = Bvh::from_mesh(agreeing[p].mesh);
  }
  const double side = std::sqrt(area / static_cast<double>(result.face_count()));
  std::vector<char> real(turned.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, turned.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::uint32_t p = all.piece_of[faces[turned[i]].triangle];
      const TriangleCorners corners = corners_of(halves, turned[i]);
      const Vector3 normal = cross(corners[1] - corners[0], corners[2] - corners[0]);
      // Where pieces lie against one another, the surface nearest a half may be the other
      // piece's: a half with a surface facing its way nearly as near (3 % of a quad
      // further) lies on that one.
      const Vector3 centre = (corners[0] + corners[1] + corners[2]) * (1.0 / 3.0);
      const double nearest = std::sqrt(all.index.closest_point(centre).squared_distance);
      const auto facing = [&](std::uint32_t t) {
        return dot(normal_of(all.index.triangles[t]), normal) > 0.0;
      };
      if (all.index.closest_point_where(centre, nearest + 0.03 * side, facing).found) continue;
      real[i] = truly_turned_half(*alone[p], sign[p], corners, normal, side);
    }
  });
  for (std::size_t i = 0; i < turned.size(); ++i) {
    if (real[i]) out.turned[all.piece_of[faces[turned[i]].triangle]] += faces[turned[i]].area;
  }
  return out;
}

// Whether a piece so covered is kept: least of it under faces facing its way, and no notable
// share of the faces on it turned over, the mark of a lattice twisted across a wall thinner
// than its quads (its faces then reach from one side to the other).
bool kept(const Cover& cover, double least) {
  return cover.share >= least && !(cover.turned > kMostTurned);
}

// How much of a piece a run on the ladder keeps to be taken: half of it; for a mesh of one
// piece (Most), three quarters, failing that, of the first run that covers half and the runs
// of the two steps after it, the one that covers most; for a mesh of one piece measured thin
// at the size asked (Thin), three quarters with no face turned, within those same steps: there
// a face turned reaches across a wall thinner than the quads, and a run so turned or keeping
// less has lost the piece's volume, however much of its area it covers. A piece measured thin
// among many (ThinFirst) is kept as Thin keeps it where a step does so, judged whichever way
// the piece faces, else as Most: a small piece of a real assembly that no step keeps untwisted
// is kept as before rather than the whole file refused.
enum class Keeping { Half, Most, Thin, ThinFirst };

// The side of the lattice's cells at edge length h.
double cell_side(double h, const InstantMeshesInputs& inputs) {
  return inputs.split_faces_into_quads ? 2.0 * h : h;
}

// A piece's run on the ladder: the first sound run (no edge of three faces or used twice one
// way) that keeps it as `keeping` asks. Else why none did: the error of a run that stopped the
// ladder (a length refused for the work mesh it needs, or a run that keeps the piece with more
// quads than the ladder allows: a finer one needs more still), or the last length refused as
// too thin for its quads (a finer one might have passed), or for a piece measured thin its
// thinness at the size asked, or none when every step was tried. turned: some run turned over
// on the piece. volume: the share of a closed piece's volume the last run that kept its area
// enclosed, where that was outside kLeastVolume ... its inverse.
struct LadderRun {
  std::optional<PieceResult> kept;
  std::optional<Error> stopped;
  bool turned = false;
  std::optional<double> volume;
};

LadderRun run_ladder(const MappedMesh& piece, double area, const InstantMeshesInputs& inputs,
                     const Ladder& ladder, Keeping keeping, bool by_side) {
  InstantMeshesInputs finer = inputs;
  finer.refuse_thin = true;
  finer.most_work_triangles = kMostLadderWork;
  std::optional<Error> thin;
  double thin_length = 0.0;
  bool turned = false;
  std::optional<double> flat_volume;
  const PieceIndex index(std::span(&piece, 1));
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
    Result<PieceResult> run = run_instant_meshes(piece.mesh, finer);
    if (!run) {
      // A lattice that caught nothing of the piece may catch it one step finer.
      if (run.error().kind() == Error::NumericalFailure) continue;
      if (thin_surface_refusal(run.error())) {
        thin = run.error();
        thin_length = ladder.length(k);
        continue;
      }
      if (past_half) break;
      return {std::nullopt, run.error(), turned, flat_volume};
    }
    const FacesOnPieces faces = faces_on_pieces(index, run->mesh);
    const Cover cover = covers_of(std::span(&area, 1), faces, by_side)[0];
    const bool untwisted = untwisted_first && [&] {
      const Cover twist = twisted_covers(std::span(&area, 1), faces)[0];
      return twist.share >= kWellKeptShare && !(twist.turned > 0.0);
    }();
    // A mesh of one piece is not kept with more than a few of its faces truly turned.
    const bool twisted = keeping == Keeping::Most && cover.share >= kKeptShare &&
                         truly_turned_share(piece.mesh, run->mesh) > kMostTurnedTruly;
    turned = turned || twisted || cover.turned > (keeping == Keeping::Thin ? 0.0 : kMostTurned);
    // The quads a run makes are held to the ladder's limit, not only those its length asks
    // for: the lattice, at twice the edge length, closes round a thin tube only with a few
    // cells round it, and splitting each cell into four then makes more. A piece no run held
    // within the limit is too thin for the size asked; one that was held may still gain its
    // ends a step further.
    const bool over = !past_half && static_cast<double>(run->mesh.face_count()) > ladder.most_quads;
    // Round a closed piece of many a few quads across, the lattice cuts its corners off: the
    // faces cover most of its area yet enclose far less (a 1 x 1 strut meshed at 0.6 keeps 0.76
    // of its volume). A finer step keeps them. A mesh of one piece is not judged so: a thin
    // can a few quads round keeps 0.6 to 0.8 of its volume at every step the ladder allows.
    if (ladder.mesh_area > 0.0 && kept(cover, kKeptShare) && !twisted) {
      if (const std::optional<double> volume = volume_lost(piece.mesh, run->mesh)) {
        flat_volume = volume;
        if (over) break;
        continue;
      }
    }
    if (!kept(cover, kKeptShare) || twisted) {
      if (over) break;
      continue;
    }
    const double share = cover.share;
    const bool better = !picked && (!best || share > best_share);
    if (!better && !untwisted) continue;
    // Its borders are judged with the whole result's: loops through pinched vertices of a
    // piece count differently on their own.
    const auto unlimited = [] { return std::numeric_limits<std::uint64_t>::max(); };
    if (!check_result_sound(run->mesh, piece.mesh, unlimited)) {
      if (over) break;
      continue;
    }
    if (over) {
      return {std::nullopt,
              held_only_finer(piece.mesh, ladder.h, ladder.length(k), run->mesh.face_count(),
                              round_count(ladder.most_quads)),
              turned, flat_volume};
    }
    past_half = true;
    if (keeping == Keeping::Half || untwisted) {
      return {std::move(*run), std::nullopt, false, std::nullopt};
    }
    const bool well = share >= kWellKeptShare;
    if (well && (keeping == Keeping::Most || (keeping == Keeping::Thin && !(cover.turned > 0.0)))) {
      return {std::move(*run), std::nullopt, false, std::nullopt};
    }
    if (keeping == Keeping::Thin || !better) continue;
    best = std::move(*run);
    best_share = share;
    picked = well;
  }
  // A piece of many counts the quads of the whole mesh.
  const bool of_many = ladder.mesh_area > 0.0;
  if (!best && ((keeping == Keeping::Thin && !thin) || (of_many && thin))) {
    const double length = thin ? thin_length : ladder.h;
    const double counted = of_many ? ladder.mesh_area : surface_area(piece.mesh);
    if (Result<void> thick =
            check_thick_enough(piece.mesh, length, cell_side(length, inputs), counted);
        !thick)
      thin = thick.error();
  }
  if (best) return {std::move(*best), std::nullopt, false, std::nullopt};
  return {std::nullopt, std::move(thin), turned, flat_volume};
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

// Whether every edge of the piece has a second triangle: a closed piece.
bool closed(const TriMesh& piece) {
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

// The box standing in for a piece. A flat box is one quad; for a closed piece the quad is
// given a twin turned the other way, so that the stand-in stays closed.
PolyMesh stand_in(const TriMesh& piece) {
  PolyMesh box = box_mesh(piece);
  if (box.faces.size() == 1 && closed(piece)) {
    std::vector<std::uint32_t> back(box.faces[0].rbegin(), box.faces[0].rend());
    box.faces.push_back(std::move(back));
  }
  return box;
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

double wall_thickness(const TriMesh& piece, double reach, double facing) {
  TriMesh outward = piece;
  if (encloses_negative_volume(piece))
    for (Triangle& t : outward.triangles) std::swap(t[1], t[2]);
  const Bvh index = Bvh::from_mesh(outward);
  const std::size_t step = std::max<std::size_t>(1, outward.triangle_count() / 1024);
  std::vector<std::pair<double, double>> found;  // (thickness, area)
  double total = 0.0;
  for (std::uint32_t t = 0; t < outward.triangle_count(); t += step) {
    const Vector3 area = outward.area_vector(t);
    const double a = norm(area);
    if (!(a > 0.0)) continue;
    const TriangleCorners c = outward.triangle_corners(t);
    const Vector3 centre = (c[0] + c[1] + c[2]) * (1.0 / 3.0);
    // Straight in, so that a flat wall reads as thick as it is; the median over the area
    // leaves the rays that stray past an edge alone.
    const Vector3 normal = area * (1.0 / a);
    const auto other_side = [&](std::uint32_t s) {
      const Vector3 other = outward.area_vector(s);
      return s != t && dot(other, normal) < -facing * norm(other);
    };
    const RayHit hit = index.cast_ray(centre, -normal, reach, RaySide::Either, other_side);
    found.emplace_back(hit.hit ? hit.t : std::numeric_limits<double>::infinity(), a);
    total += a;
  }
  std::sort(found.begin(), found.end());
  double below = 0.0;
  for (const auto& [thickness, a] : found) {
    below += a;
    if (below >= 0.5 * total) return thickness;
  }
  return std::numeric_limits<double>::infinity();
}

namespace {

// The pieces meshed again: the lost ones, and every piece that a connected part of the result
// joins to one of them (directly or through other pieces), as the whole run's scraps of a lost
// piece may hang on a kept neighbour. Their parts of the result all go, so no surface is there
// twice and what stays gains no border.
std::vector<bool> pieces_to_redo(const PolyMesh& result,
                                 std::span<const std::uint32_t> piece_of_face,
                                 const std::vector<bool>& lost) {
  std::vector<std::uint32_t> parent(result.vertex_count());
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  for (const std::vector<std::uint32_t>& face : result.faces) {
    if (face.empty()) continue;
    const std::uint32_t root = find_root(parent, face[0]);
    for (const std::uint32_t v : face) parent[find_root(parent, v)] = root;
  }
  // Pieces are joined through the first piece met on each part of the result.
  std::vector<std::uint32_t> piece_parent(lost.size());
  for (std::uint32_t p = 0; p < piece_parent.size(); ++p) piece_parent[p] = p;
  std::vector<std::uint32_t> piece_of_part(result.vertex_count(), kNoIndex);
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (result.faces[f].empty()) continue;
    std::uint32_t& first = piece_of_part[find_root(parent, result.faces[f][0])];
    if (first == kNoIndex) first = piece_of_face[f];
    piece_parent[find_root(piece_parent, piece_of_face[f])] = find_root(piece_parent, first);
  }
  std::vector<bool> group_lost(lost.size(), false);
  for (std::uint32_t p = 0; p < lost.size(); ++p)
    if (lost[p]) group_lost[find_root(piece_parent, p)] = true;
  std::vector<bool> redo(lost.size(), false);
  for (std::uint32_t p = 0; p < lost.size(); ++p) redo[p] = group_lost[find_root(piece_parent, p)];
  return redo;
}

// The result without the faces on pieces meshed again: whole connected parts (pieces_to_redo).
PolyMesh without_redone_parts(const PolyMesh& result, std::span<const std::uint32_t> piece_of_face,
                              const std::vector<bool>& redo) {
  PolyMesh out;
  out.positions = result.positions;
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (!redo[piece_of_face[f]]) out.faces.push_back(result.faces[f]);
  }
  out.drop_unused_vertices();
  return out;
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

// The size a run was asked for: "{Q} quads" ("1 quad"), else "edge length {h}".
std::string size_words(const SizeTarget& target, double h) {
  if (const auto* quads = std::get_if<QuadCountTarget>(&target)) {
    return fmt::format("{} {}", quads->quads, quads->quads == 1 ? "quad" : "quads");
  }
  return fmt::format("edge length {}", format_real(h));
}

// The error for the pieces no run kept, worded from the runs made: every ladder reaches h/2
// (four times the quads) unless a length was refused on the way, which is then the reason.
Error lost_pieces_error(std::size_t piece_count, std::size_t left,
                        const std::optional<Error>& stopped, const InstantMeshesInputs& inputs,
                        double h, const std::string& turned) {
  const std::string subject = piece_count == 1 ? std::string("the mesh")
                                               : fmt::format("{} of {} pieces", left, piece_count);
  const std::string at = size_words(inputs.size_target, h);
  std::string still;
  if (const auto* quads = std::get_if<QuadCountTarget>(&inputs.size_target)) {
    still = fmt::format("with up to {} quads",
                        saturating_count(4.0 * static_cast<double>(quads->quads)));
  } else {
    still = fmt::format("down to edge length {}", format_real(0.5 * h));
  }
  if (stopped) {
    // A reason that names the method already says what meshes it: once is enough.
    const std::string advice = std::string("; ") + kOtherMethods;
    std::string_view words = turned;
    if (stopped->text().find(kOtherMethods) != std::string::npos && words.ends_with(advice))
      words.remove_suffix(advice.size());
    return Error::invalid_parameters(fmt::format("{} would be lost at {}: meshed alone, {}{}",
                                                 subject, at, stopped->text(), words));
  }
  return Error::invalid_parameters(fmt::format(
      "{} would be lost at {}, and still when meshed alone {}{}", subject, at, still, turned));
}

// What the error adds for a piece whose runs turned over on it: the lattice reaches across a
// wall thinner than its quads.
// A piece thin all along at h is refused by the quad-layout method too at that size: the thin
// refusal already says what meshes it.
// `thickness` is the piece's wall_thickness at 4h.
std::string turned_words(double thickness, double h, bool thin) {
  const std::string advice = thin ? "" : std::string("; ") + kOtherMethods;
  if (!(thickness < h)) return "; its quads turn over on it" + advice;
  return fmt::format(
      "; its quads turn over across its wall, {} thick where half of it is as "
      "thin (quads of {}){}",
      three_figures(thickness), three_figures(h), advice);
}

// What the error adds for a mesh of one piece round which the lattice has fewer than four
// cells and no run kept it untwisted.
std::string few_cells_words(const TriMesh& piece, double h, const InstantMeshesInputs& inputs) {
  const double cell = cell_side(h, inputs);
  const double girth = thin_piece_girth(piece, kLeastCellsRound * cell);
  // Quads of `fine` make cells a quarter of the way round: a measure, not a size that keeps
  // the piece (a spike's lattice still twists at four times the quads).
  const double fine = girth / kLeastCellsRound * (h / cell);
  const std::string_view method = thin_part_method(surface_area(piece), girth);
  return fmt::format(
      "; {} round, fewer than {} cells of its lattice ({}) go round it; {} round take quads of {} "
      "or less{}{}",
      three_figures(girth), format_real(kLeastCellsRound), three_figures(cell),
      format_real(kLeastCellsRound), three_figures(fine), method.empty() ? "" : "; ", method);
}

// What the error adds for a mesh whose quads cover too little of it facing its way without
// turning over: its wall (wall_thickness at 4h), where it is thinner than the quads.
std::string thin_wall_words(double thickness, double h, const std::string& advice) {
  if (!(thickness < h)) return "";
  return fmt::format("; its wall is {} thick where half of it is as thin (quads of {}){}",
                     three_figures(thickness), three_figures(h), advice);
}

// Whether an edge of the welded mesh (`same`) has three distinct triangles or more: a wall
// standing on a closed surface, which the lattice of the surface passes over.
bool has_branching_edge(const TriMesh& mesh, std::span<const std::uint32_t> same) {
  TriMesh welded{.positions = {}, .triangles = mesh.triangles};
  welded.positions.resize(mesh.positions.size());
  for (Triangle& t : welded.triangles)
    for (std::uint32_t& v : t) v = same[v];
  std::vector<EdgeKey> edges;
  edges.reserve(3 * welded.triangles.size());
  for (const std::uint32_t t : each_once(welded)) {
    const Triangle& tri = welded.triangles[t];
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0]) continue;
    for (int e = 0; e < 3; ++e) edges.push_back(edge_key(tri[e], tri[(e + 1) % 3]));
  }
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 2; i < edges.size(); ++i)
    if (edges[i] == edges[i - 2]) return true;
  return false;
}

// The solid angle the triangle spans seen from the point, signed by its side.
double solid_angle(const TriangleCorners& c, const Vector3& point) {
  const Vector3 a = c[0] - point, b = c[1] - point, d = c[2] - point;
  const double la = norm(a), lb = norm(b), ld = norm(d);
  const double across = dot(a, cross(b, d));
  const double along = la * lb * ld + dot(a, b) * ld + dot(b, d) * la + dot(d, a) * lb;
  return 2.0 * std::atan2(across, along);
}

// How often the piece's surface winds round the point: ±1 inside a closed piece, 0 outside.
double winding_number(std::span<const TriangleCorners> triangles, const Vector3& point) {
  double sum = 0.0;
  for (const TriangleCorners& c : triangles) sum += solid_angle(c, point);
  return sum / (4.0 * std::numbers::pi);
}

double winding_number(const TriMesh& piece, const Vector3& point) {
  double sum = 0.0;
  for (std::uint32_t t = 0; t < piece.triangle_count(); ++t)
    sum += solid_angle(piece.triangle_corners(t), point);
  return sum / (4.0 * std::numbers::pi);
}

// Pieces that lie one inside another: per piece the first piece of its nest (a closed piece
// and every closed piece inside it, through any depth), kNoIndex for a piece in none, and how
// many pieces it lies inside. A body inside another is not an assembly part against it: the
// two faces of the wall between them face apart, and the lattice crosses that wall where it
// is thinner than the quads.
struct Nests {
  std::vector<std::uint32_t> nest;
  std::vector<std::uint32_t> depth;
  bool any = false;
};

Nests nests_of(std::span<const MappedMesh> pieces) {
  const std::size_t n = pieces.size();
  Nests out{std::vector<std::uint32_t>(n, kNoIndex), std::vector<std::uint32_t>(n, 0), false};
  std::vector<bool> shut(n, false);
  std::vector<std::pair<Vector3, Vector3>> boxes(n);
  for (std::size_t p = 0; p < n; ++p) {
    const TriMesh& mesh = pieces[p].mesh;
    shut[p] = !mesh.triangles.empty() && closed(mesh);
    Vector3 lo = mesh.positions.empty() ? Vector3{} : mesh.positions[0], hi = lo;
    for (const Vector3& v : mesh.positions) {
      lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
      hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    boxes[p] = {lo, hi};
  }
  const auto within = [&](std::size_t p, std::size_t q) {
    const auto& [lo, hi] = boxes[p];
    const auto& [qlo, qhi] = boxes[q];
    return lo.x > qlo.x && lo.y > qlo.y && lo.z > qlo.z && hi.x < qhi.x && hi.y < qhi.y &&
           hi.z < qhi.z;
  };
  // inside[p]: the closed pieces p lies inside, judged at a few of its vertices spread along it.
  std::vector<std::vector<std::uint32_t>> inside(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p) {
      if (!shut[p]) continue;
      const std::vector<Vector3>& at = pieces[p].mesh.positions;
      for (std::uint32_t q = 0; q < n; ++q) {
        if (q == p || !shut[q] || !within(p, q)) continue;
        const std::size_t step = std::max<std::size_t>(1, at.size() / 4);
        bool all = true;
        for (std::size_t v = 0; v < at.size() && all; v += step)
          all = std::abs(winding_number(pieces[q].mesh, at[v])) > 0.5;
        if (all) inside[p].push_back(q);
      }
    }
  });
  std::vector<std::uint32_t> parent(n);
  for (std::uint32_t p = 0; p < n; ++p) parent[p] = p;
  for (std::uint32_t p = 0; p < n; ++p) {
    out.depth[p] = static_cast<std::uint32_t>(inside[p].size());
    for (const std::uint32_t q : inside[p]) parent[find_root(parent, p)] = find_root(parent, q);
  }
  std::vector<std::uint32_t> first(n, kNoIndex);
  std::vector<std::uint32_t> members(n, 0);
  for (std::uint32_t p = 0; p < n; ++p) ++members[find_root(parent, p)];
  for (std::uint32_t p = 0; p < n; ++p) {
    const std::uint32_t root = find_root(parent, p);
    if (members[root] < 2) continue;
    if (first[root] == kNoIndex) first[root] = p;
    out.nest[p] = first[root];
    out.any = true;
  }
  return out;
}

// Per face, the piece most of the vertices of its connected part of the result lie nearest (the
// lowest on a tie; kNoIndex for a face of no corner).
std::vector<std::uint32_t> part_pieces(const PolyMesh& result, const PieceIndex& index) {
  std::vector<std::uint32_t> parent(result.vertex_count());
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  std::vector<bool> used(result.vertex_count(), false);
  for (const std::vector<std::uint32_t>& face : result.faces) {
    if (face.empty()) continue;
    const std::uint32_t root = find_root(parent, face[0]);
    for (const std::uint32_t v : face) parent[find_root(parent, v)] = root, used[v] = true;
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> count;  // (part, piece)
  for (std::uint32_t v = 0; v < result.vertex_count(); ++v) {
    if (!used[v]) continue;
    const ClosestPoint near = index.index.closest_point(result.positions[v]);
    if (near.found) ++count[{find_root(parent, v), index.piece_of[near.triangle]}];
  }
  std::map<std::uint32_t, std::pair<std::size_t, std::uint32_t>> most;  // part -> (count, piece)
  for (const auto& [key, n] : count) {
    auto [at, fresh] = most.try_emplace(key.first, n, key.second);
    if (!fresh && n > at->second.first) at->second = {n, key.second};
  }
  std::vector<std::uint32_t> out(result.face_count(), kNoIndex);
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (result.faces[f].empty()) continue;
    if (const auto at = most.find(find_root(parent, result.faces[f][0])); at != most.end())
      out[f] = at->second.second;
  }
  return out;
}

// Whether nest_solid turns the piece, as turned to agree with itself, over.
bool turned_for_nest(const TriMesh& agreeing, const Nests& nests, std::size_t p) {
  return encloses_negative_volume(agreeing) != (nests.depth[p] % 2 == 1);
}

// The pieces of a nest as one solid: each closed piece turned to face out of it, those inside
// an odd number of others turned in, so that its wall reads as the space between them.
TriMesh nest_solid(std::span<const MappedMesh> pieces, const Nests& nests, std::uint32_t nest) {
  TriMesh solid;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (nests.nest[p] != nest) continue;
    TriMesh piece = pieces[p].mesh;
    orient_consistently(piece);
    const bool in = turned_for_nest(piece, nests, p);
    const auto offset = static_cast<std::uint32_t>(solid.positions.size());
    solid.positions.insert(solid.positions.end(), piece.positions.begin(), piece.positions.end());
    for (Triangle t : piece.triangles) {
      if (in) std::swap(t[1], t[2]);
      solid.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
  }
  return solid;
}

// Per nest (by its first piece), whether the whole run twisted it: more than kMostTurnedTruly
// of the faces on a piece of it turned against the rest (twists: twisted_covers), or the faces
// on it closed round less than kLeastVolume or more than its inverse of the volume its pieces
// enclose as written (the run's faces follow the file's sides).
std::vector<bool> twisted_nests(std::span<const MappedMesh> pieces, const Nests& nests,
                                const PolyMesh& result,
                                std::span<const std::uint32_t> piece_of_face,
                                std::span<const Cover> twists) {
  std::vector<bool> twisted(pieces.size(), false);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (nests.nest[p] != kNoIndex && twists[p].turned > kMostTurnedTruly)
      twisted[nests.nest[p]] = true;
  }
  for (std::uint32_t n = 0; n < pieces.size(); ++n) {
    if (nests.nest[n] != n || twisted[n]) continue;
    double inside = 0.0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (nests.nest[p] != n) continue;
      TriMesh once{.positions = pieces[p].mesh.positions, .triangles = {}};
      for (const std::uint32_t t : each_once(pieces[p].mesh))
        once.triangles.push_back(pieces[p].mesh.triangles[t]);
      inside += thrice_enclosed_volume(once);
    }
    PolyMesh on{.positions = result.positions, .faces = {}};
    for (std::size_t f = 0; f < result.face_count(); ++f)
      if (nests.nest[piece_of_face[f]] == n) on.faces.push_back(result.faces[f]);
    const PolyMeshStatistics statistics = on.statistics();
    if (statistics.border_edges > 0 || statistics.non_manifold_edges > 0) continue;
    const double share = thrice_enclosed_volume(on.triangulate()) / inside;
    twisted[n] = std::isfinite(share) && !(share >= kLeastVolume && share <= 1.0 / kLeastVolume);
  }
  return twisted;
}

// The mesh's pieces with vertices at equal positions taken as one: unwelded seams of a body
// do not part it.
std::vector<MappedMesh> welded_pieces(const TriMesh& mesh) {
  return welded_by(mesh, weld_equal_positions(mesh.positions)).split_into_pieces();
}

// Per piece, whether the faces on it (piece_of_face) close round less than kLeastVolume or more
// than its inverse of the volume it encloses (volume_share): a lattice a few cells across a
// closed piece cuts its corners off. Pieces whose faces are not closed are not judged.
std::vector<bool> pieces_losing_volume(std::span<const MappedMesh> pieces, const PolyMesh& result,
                                   std::span<const std::uint32_t> piece_of_face) {
  std::vector<PolyMesh> on(pieces.size());
  for (std::size_t f = 0; f < result.face_count(); ++f)
    on[piece_of_face[f]].faces.push_back(result.faces[f]);
  std::vector<bool> flat(pieces.size(), false);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (on[p].faces.empty()) continue;
    on[p].positions = result.positions;
    flat[p] = volume_lost(pieces[p].mesh, on[p]).has_value();
  }
  return flat;
}

}  // namespace

std::optional<HollowBodyTwist> twisted_hollow_body(std::span<const MappedMesh> pieces,
                                                   const PolyMesh& result, double h) {
  if (pieces.size() < 2 || result.face_count() == 0) return std::nullopt;
  const Nests nests = nests_of(pieces);
  if (!nests.any) return std::nullopt;
  // The run's faces follow each piece's own sides: those on a piece the solid turns over are
  // turned with it, so that a body whose inner shell faces out is judged as one facing in.
  std::vector<bool> turned(pieces.size(), false);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (nests.nest[p] == kNoIndex) continue;
    TriMesh agreeing = pieces[p].mesh;
    orient_consistently(agreeing);
    turned[p] = turned_for_nest(agreeing, nests, p);
  }
  // A run meshes each shell apart, its vertices on the shell, while a face's centre may sag
  // across a thin wall nearer the other one: each connected part of the result is taken as the
  // shell most of its vertices lie on, its faces facing as that shell's sides.
  const std::vector<std::uint32_t> follows = part_pieces(result, PieceIndex(pieces));
  std::vector<bool> met(pieces.size(), false);
  for (const std::uint32_t p : follows)
    if (p != kNoIndex) met[p] = true;
  for (std::uint32_t n = 0; n < pieces.size(); ++n) {
    if (nests.nest[n] != n) continue;
    PolyMesh on{.positions = result.positions, .faces = {}};
    bool every_shell = true;
    for (std::size_t p = 0; p < pieces.size(); ++p)
      if (nests.nest[p] == n && !met[p]) every_shell = false;
    for (std::size_t f = 0; f < result.face_count(); ++f) {
      const std::uint32_t p = follows[f];
      if (p == kNoIndex || nests.nest[p] != n) continue;
      on.faces.push_back(result.faces[f]);
      if (turned[p]) std::reverse(on.faces.back().begin(), on.faces.back().end());
    }
    if (on.faces.empty()) continue;
    const TriMesh solid = nest_solid(pieces, nests, n);
    HollowBodyTwist twist;
    twist.turned = truly_turned_share(Bvh::from_mesh(solid), 1.0, on);
    // A closed result of the nest encloses the solid between its shells, not their sum. A
    // shell the run left out is a piece it counts as failed, not a body it flattened.
    const PolyMeshStatistics statistics = on.statistics();
    if (every_shell && statistics.border_edges == 0 && statistics.non_manifold_edges == 0) {
      const double share = thrice_enclosed_volume(on.triangulate()) / thrice_enclosed_volume(solid);
      if (std::isfinite(share) && !(share >= kLeastVolume && share <= 1.0 / kLeastVolume))
        twist.volume = share;
    }
    if (!(twist.turned > kMostTurnedTruly) && !twist.volume) continue;
    twist.wall = wall_thickness(solid, 4.0 * h);
    return twist;
  }
  return std::nullopt;
}

Result<std::uint64_t> judge_whole_run(const TriMesh& mesh, const PolyMesh& result,
                                      const SizeTarget& target, double h, bool one_piece) {
  TriMesh surface = mesh;
  if (one_piece) orient_consistently(surface);
  const PieceIndex index(surface);
  const FacesOnPieces faces = faces_on_pieces(index, result);
  const std::uint64_t turned = turned_count(faces);
  const double area = piece_area(mesh);
  Cover cover;
  std::optional<double> volume;
  std::optional<double> truly_turned;
  // Measured once, and only where a face turned or the result falls short.
  std::optional<double> wall;
  const auto wall_of = [&] {
    if (!wall) wall = wall_thickness(surface, 4.0 * h);
    return *wall;
  };
  if (one_piece) {
    cover = covers_of(std::span(&area, 1), faces)[0];
    // More than a few of the faces truly turned over (across a wall thinner than the quads,
    // or folded on a thick part), and a result that encloses far less or more than the piece,
    // have twisted or flattened it, however much of its area the faces cover. A face or two
    // turned at a sharp edge of a thin blade is not such a twist: the share is judged.
    const double out = encloses_negative_volume(surface) ? -1.0 : 1.0;
    if (const double share = truly_turned_share(index.index, out, result); share > kMostTurnedTruly)
      truly_turned = share;
    if (const std::optional<double> share = volume_share(surface, result);
        share && !(*share >= kLeastVolume && *share <= 1.0 / kLeastVolume)) {
      volume = share;
    }
    if (kept(cover, kWellKeptShare) && !truly_turned && !volume) return turned;
  } else {
    // The faces counted turned are against the file's own sides, and pieces of an assembly lie
    // against one another: the result is judged only for what it keeps, each piece turned to
    // agree with itself (a body written inside out is meshed facing out), and half is enough.
    orient_consistently(surface);
    cover = covers_of(std::span(&area, 1), faces_on_pieces(PieceIndex(surface), result))[0];
    if (!(cover.share < kKeptShare)) {
      // Each face is judged turned against the piece it lies on, over the whole run; faces
      // on a hollow body against the solid between its shells, where they cross its wall.
      const std::vector<MappedMesh> pieces = welded_pieces(mesh);
      const double share = truly_turned_on_pieces(pieces, result).share();
      if (share > kMostTurnedTruly) {
        truly_turned = share;
      } else if (const std::optional<HollowBodyTwist> twist =
                     twisted_hollow_body(pieces, result, h)) {
        if (twist->turned > kMostTurnedTruly) truly_turned = twist->turned;
        volume = twist->volume;
        wall = twist->wall;
      } else {
        return turned;
      }
    }
  }
  std::string words = cover.turned > kMostTurned || truly_turned
                          ? turned_words(wall_of(), h, false)
                          : thin_wall_words(wall_of(), h, std::string("; ") + kOtherMethods);
  // Short of the share on a wall no thinner than the quads, the map lost a part of its own
  // making (arms of a statue at a coarse size), which no advice here mends; a body flattened
  // is lost whatever its walls.
  if (words.empty()) {
    if (!volume) return turned;
    words = std::string("; ") + kOtherMethods;
  }
  const std::string turned_share =
      truly_turned ? fmt::format(", {} of theirs turned against it", three_figures(*truly_turned))
                   : "";
  const std::string kept_volume =
      volume ? fmt::format(" and keep {} of its volume", three_figures(*volume)) : "";
  return std::unexpected(Error::invalid_parameters(fmt::format(
      "the mesh would be lost at {}: its quads cover {} of its area facing its way{}{}{}",
      size_words(target, h), three_figures(cover.share), turned_share, kept_volume, words)));
}

LayoutMeasure measure_layout_result(const TriMesh& piece, const PolyMesh& result) {
  TriMesh surface = piece;
  orient_consistently(surface);
  const FacesOnPieces faces = faces_on_pieces(PieceIndex(surface), result);
  LayoutMeasure out;
  out.turned = turned_count(faces);
  for (const FaceOnReference& f : faces.on) {
    out.faces_area += f.area;
    if (f.turned) out.turned_area += f.area;
  }
  const double area = piece_area(piece);
  out.share = covers_of(std::span(&area, 1), faces)[0].share;
  out.volume = volume_share(surface, result);
  return out;
}

std::optional<Error> layout_result_lost(const TriMesh& mesh, const LayoutMeasure& measure,
                                        const SizeTarget& target, double h, bool by_turned) {
  const double turned = measure.faces_area > 0.0 ? measure.turned_area / measure.faces_area : 0.0;
  const bool twisted = by_turned && turned > kMostTurnedTruly;
  const bool flattened =
      measure.volume && !(*measure.volume >= kLeastVolume && *measure.volume <= 1.0 / kLeastVolume);
  if (!twisted && !flattened) return std::nullopt;
  TriMesh surface = mesh;
  orient_consistently(surface);
  const double wall = wall_thickness(surface, 4.0 * h);
  const std::string cover =
      measure.share ? fmt::format("its quads cover {} of its area facing its way, {} of theirs",
                                  three_figures(*measure.share), three_figures(turned))
                    : fmt::format("{} of its quads' area", three_figures(turned));
  const std::string kept_volume =
      flattened ? fmt::format(" and keep {} of its volume", three_figures(*measure.volume)) : "";
  const std::string words = twisted ? turned_words(wall, h, true) : thin_wall_words(wall, h, "");
  return Error::invalid_parameters(
      fmt::format("the mesh would be lost at {}: {} turned against it{}{}; method=triangles "
                  "meshes it",
                  size_words(target, h), cover, kept_volume, words));
}

std::string thin_wall_advice(const TriMesh& mesh, double h) {
  TriMesh surface = mesh;
  orient_consistently(surface);
  return thin_wall_words(wall_thickness(surface, 4.0 * h, kWallFacing), h,
                         "; method=triangles meshes it");
}

bool piece_turns_over(const TriMesh& piece, const PolyMesh& result, std::uint64_t turned,
                      double turned_area) {
  // The faces counted turned include those whose nearest surface is the far side of a wall;
  // the true measure is taken only where they are many.
  const double faces_area = face_area(result);
  return turned > kFewTurnedFaces && faces_area > 0.0 &&
         turned_area > kMostTurnedTruly * faces_area &&
         truly_turned_share(piece, result) > kMostTurnedTruly;
}

Error lost_layout_pieces_error(std::size_t lost, std::size_t pieces, double share,
                               std::size_t turned, const SizeTarget& target, double h) {
  const std::string turned_words =
      turned > 0 ? fmt::format("; its quads turn over on {} of them", turned) : "";
  return Error::invalid_parameters(
      fmt::format("{} of {} pieces would be lost at {}, {} of the mesh's area{}; "
                  "method=triangles meshes it",
                  lost, pieces, size_words(target, h), three_figures(share), turned_words));
}

std::vector<Cover> piece_covers(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  return covers_of(piece_areas(pieces), faces_on_pieces(PieceIndex(pieces), result),
                   pieces.size() == 1);
}

std::vector<double> covered_shares(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  const std::vector<Cover> covers = piece_covers(pieces, result);
  std::vector<double> shares(covers.size());
  for (std::size_t p = 0; p < covers.size(); ++p) shares[p] = covers[p].share;
  return shares;
}

bool folds_or_flattens(const TriMesh& piece, const PolyMesh& result, double turned) {
  if (turned > kMostTurnedTruly) return true;
  const std::optional<double> share = volume_share(piece, result);
  return share && !(*share >= kLeastVolume && *share <= 1.0 / kLeastVolume);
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
  // A one-sided surface has no side for quads to face, and no length of them mends that: a mesh
  // of one piece is refused before any run (a piece of many is lost, below).
  std::optional<TriMesh> one_cleaned;
  if (one_piece) {
    one_cleaned = welded_clean();
    // An edge of more sheets (a surface through itself) joins none of them; parted as the
    // repair parts it, the loop round it shows.
    Result<void> sided = check_two_sided(*one_cleaned);
    if (sided && walls.size() == 1) sided = check_two_sided(walls[0].mesh);
    if (!sided) return std::unexpected(sided.error());
  }
  std::optional<PieceResult> whole;
  bool whole_thin = false;
  // The whole run of a mesh of one piece kept all but more than a few of its faces turned.
  bool whole_twisted = false;
  if (one_piece) {
    Result<PieceResult> run = run_instant_meshes(mesh, inputs);
    // A mesh of one piece is judged by its total area: the input's triangles summed are at
    // least the piece's area, so a result covering half of that facing its way, not turned
    // over on it and not folded onto itself (twice over it), is kept without finding pieces.
    if (run && check_covers_once(run->mesh, input_area)) {
      const FacesOnPieces faces = faces_on_pieces(PieceIndex(mesh), run->mesh);
      const Cover cover = covers_of(std::span(&input_area, 1), faces)[0];
      if (kept(cover, kWellKeptShare) &&
          !(cover.turned > 0.0 &&
            too_few_cells_round(mesh, run->totals.reference_length, inputs))) {
        whole_twisted = truly_turned_share(mesh, run->mesh) > kMostTurnedTruly;
        if (!whole_twisted) {
          run->totals.turned_over = turned_count(faces);
          return run;
        }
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
  TriMesh cleaned = one_cleaned ? std::move(*one_cleaned) : welded_clean();
  // The faces on a mesh of one piece are judged turned against the surface as the run meshes
  // it: its work mesh is turned to agree with itself, whatever the file's triangles do.
  if (one_piece) orient_consistently(cleaned);
  const std::vector<MappedMesh> pieces =
      walls.size() > 1 ? std::move(walls) : cleaned.split_into_pieces();

  double h = 0.0;
  if (whole) {
    h = whole->totals.reference_length;
  } else {
    // The same length the run asks for: it measures the same cleaned surface.
    const Result<double> length = instant_meshes_edge_length(inputs.size_target, cleaned);
    if (!length) return std::unexpected(length.error());
    h = *length;
  }
  const std::vector<double> areas = piece_areas(pieces);

  std::vector<bool> lost(pieces.size(), false);
  std::vector<bool> thin(pieces.size(), whole_thin);
  // One-sided pieces of many: no run of quads keeps them.
  std::vector<bool> no_front(pieces.size(), false);
  // Pieces of many round which the lattice has fewer than four cells: kept only untwisted.
  std::vector<bool> few(pieces.size(), false);
  // A mesh of one piece round which the lattice has fewer than four cells is kept only
  // untwisted, as one measured thin.
  const bool few_cells = one_piece && !whole_thin && too_few_cells_round(cleaned, h, inputs);
  if (!one_piece) {
    // Each piece is measured on its own: a thin or one-sided one is lost before the run, whose
    // work mesh its long edges would blow up, and the others are meshed together without it. A
    // piece shorter than an edge has no edge to split.
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const TriMesh& piece = pieces[p].mesh;
      no_front[p] = one_sided(piece);
      if (no_front[p]) continue;
      const bool reaches = !(bounding_box_diagonal(piece.positions) < h);
      thin[p] = reaches && !check_thick_enough(piece, h);
      few[p] = reaches && !thin[p] && too_few_cells_round(piece, h, inputs);
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) lost[p] = thin[p] || no_front[p];
    InstantMeshesInputs measured = inputs;
    measured.refuse_thin = false;
    Result<PieceResult> run = std::unexpected(Error::numerical_failure("came out with no face"));
    if (std::find(lost.begin(), lost.end(), true) == lost.end()) {
      run = run_instant_meshes(mesh, measured);
    } else if (std::find(lost.begin(), lost.end(), false) != lost.end()) {
      run = run_instant_meshes(joined_pieces(pieces, lost), measured);
    }
    if (!run && run.error().kind() != Error::NumericalFailure) return std::unexpected(run.error());
    if (run) whole = std::move(*run);
  }

  std::vector<bool> redo = lost;
  std::vector<bool> turned_over(pieces.size(), false);
  std::vector<bool> twisted_pieces(pieces.size(), false);
  std::vector<std::uint32_t> piece_of_face;
  const PieceIndex index(pieces);
  const Nests nests = pieces.size() > 1 ? nests_of(pieces) : Nests{};
  const auto in_nest = [&](std::size_t p) { return nests.any && nests.nest[p] != kNoIndex; };
  if (whole) {
    // The whole of a mesh of one piece is asked to keep more than a piece of many.
    const double least = one_piece ? kWellKeptShare : kKeptShare;
    FacesOnPieces faces = faces_on_pieces(index, whole->mesh);
    const std::vector<Cover> covers = covers_of(areas, faces, pieces.size() == 1);
    // A twist turns part of a piece's faces against the rest, whichever way the piece faces.
    std::vector<Cover> twists;
    if (nests.any || std::find(few.begin(), few.end(), true) != few.end())
      twists = twisted_covers(areas, faces);
    const std::vector<bool> twisted_nest =
        nests.any ? twisted_nests(pieces, nests, whole->mesh, faces.piece, twists)
                  : std::vector<bool>{};
    // A result that covers the mesh twice over, folded onto itself, keeps no piece: each is
    // meshed again.
    const bool folded = !check_covers_once(whole->mesh, input_area);
    // A closed piece of many whose faces close round too little or too much of it (a nest is
    // judged whole, above) is meshed again finer.
    std::vector<bool> flat(pieces.size(), false);
    if (!one_piece) {
      flat = pieces_losing_volume(pieces, whole->mesh, faces.piece);
      for (std::size_t p = 0; p < pieces.size(); ++p) flat[p] = flat[p] && !in_nest(p);
    }
    // A run of many pieces with more than a few of its faces truly turned (the share over the
    // whole run: a piece of a face or two is not refused for one) meshes again each piece
    // so turned, alone.
    if (!one_piece) {
      const TurnedOnPieces on = truly_turned_on_pieces(pieces, whole->mesh);
      if (on.share() > kMostTurnedTruly) {
        for (std::size_t p = 0; p < pieces.size(); ++p)
          twisted_pieces[p] = on.share(p) > kMostTurnedTruly;
      }
    }
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      const bool nest_twisted = in_nest(p) && twisted_nest[nests.nest[p]];
      lost[p] = lost[p] || folded || !kept(covers[p], least) || nest_twisted ||
                ((whole_thin || few_cells) && covers[p].turned > 0.0) || whole_twisted ||
                twisted_pieces[p] || flat[p] ||
                (few[p] && (twists[p].turned > 0.0 || twists[p].share < kWellKeptShare));
      turned_over[p] =
          covers[p].turned > kMostTurned || nest_twisted || whole_twisted || twisted_pieces[p];
    }
    if (std::find(lost.begin(), lost.end(), true) == lost.end()) {
      whole->totals.turned_over = turned_count(faces);
      return std::move(*whole);
    }
    piece_of_face = std::move(faces.piece);
    redo = pieces_to_redo(whole->mesh, piece_of_face, lost);
  } else {
    std::fill(lost.begin(), lost.end(), true);
    redo = lost;
  }

  // A lost piece smaller than an edge, or with fewer quads than its box, gets the box; the
  // others are meshed again on their own, one after another so that the peak memory stays
  // that of one run: a lost piece at finer lengths, a kept one that lost scraps hung on at the
  // run's own length first.
  const double cleaned_area = surface_area(cleaned);
  const Ladder finer{h, 1, kFinerSteps, kMostQuads * cleaned_area / (h * h),
                     one_piece ? 0.0 : cleaned_area};
  Ladder same_first = finer;
  same_first.first = 0;
  const auto small_piece = [&](std::size_t p) {
    const double d = bounding_box_diagonal(pieces[p].mesh.positions);
    return (d != 0.0 && d < h) || areas[p] < kBoxFaces * h * h;
  };
  // A one-sided piece bigger than its box is not meshed: no length of quads mends it.
  std::size_t one_sided_left = 0;
  std::optional<std::uint32_t> first_one_sided;
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    if (!no_front[p] || small_piece(p)) continue;
    ++one_sided_left;
    if (!first_one_sided) first_one_sided = p;
  }
  if (first_one_sided) {
    return std::unexpected(Error::invalid_parameters(
        fmt::format("{} of {} pieces would be lost at {}: {}: {}; method=triangles meshes it",
                    one_sided_left, pieces.size(), size_words(inputs.size_target, h),
                    one_sided_left == 1 ? "it is one-sided" : "they are one-sided; the first",
                    *one_sided_words(pieces[*first_one_sided].mesh))));
  }
  std::vector<std::optional<PieceResult>> runs(pieces.size());
  std::optional<Error> stopped;
  std::string turned;
  std::size_t left = 0;
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    if (!redo[p]) continue;
    const bool small = small_piece(p);
    if (lost[p] && small) continue;
    // Turned faces tell a twist only on a mesh of one piece: pieces of an assembly lie against
    // one another, and a thin one among them is kept untwisted where a step keeps it so, else
    // as before, the most of it a step keeps. Meshed alone, one with fewer than four cells
    // round it is judged by the side its faces face, as a mesh of one piece is.
    const Keeping keeping = one_piece ? (thin[p] || few_cells ? Keeping::Thin : Keeping::Most)
                            : thin[p] || twisted_pieces[p] ? Keeping::ThinFirst
                            : few[p]                       ? Keeping::Thin
                                                           : Keeping::Half;
    LadderRun run = run_ladder(pieces[p], areas[p], inputs, lost[p] ? finer : same_first, keeping,
                               pieces.size() == 1 || few[p] || in_nest(p));
    if (run.kept) {
      runs[p] = std::move(run.kept);
    } else if (!small) {
      // A small kept piece that the run joined to a lost one may miss its lattice alone.
      ++left;
      if (!stopped) stopped = std::move(run.stopped);
      // A wall thinner than the quads is what the lattice reaches across; else, round a part
      // the lattice has too few cells round, its girth is.
      const bool twisted = run.turned || turned_over[p];
      if (turned.empty() && (few_cells || twisted)) {
        // A piece of a nest has its wall between it and the next.
        const double wall = wall_thickness(
            in_nest(p) ? nest_solid(pieces, nests, nests.nest[p]) : pieces[p].mesh, 4.0 * h);
        if (few_cells && !(wall < h)) {
          turned = (twisted ? "; its quads turn over on it" : "") +
                   few_cells_words(pieces[p].mesh, h, inputs);
        } else if (twisted) {
          turned = turned_words(wall, h, thin[p]);
        }
      }
      if (turned.empty() && run.volume) {
        turned = fmt::format("; its quads enclose {} of its volume", three_figures(*run.volume));
      }
    }
  }
  if (left > 0)
    return std::unexpected(lost_pieces_error(pieces.size(), left, stopped, inputs, h, turned));

  PieceResult out;
  RemeshTotals& totals = out.totals;
  // The faces of each box appended, [first, end).
  std::vector<std::pair<std::size_t, std::size_t>> boxes;
  if (whole) {
    out.mesh = without_redone_parts(whole->mesh, piece_of_face, redo);
    totals = std::move(whole->totals);
  } else {
    totals.reference_length = h;
  }
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    if (!redo[p]) continue;
    if (runs[p]) {
      const PieceResult& run = *runs[p];
      const auto offset = static_cast<std::uint32_t>(out.mesh.positions.size());
      append_shifted_faces(out.mesh, run.mesh);
      join_totals(totals, run.totals, offset, {});
      const std::uint64_t share = round_count(areas[p] / (h * h));
      const std::uint64_t faces = run.mesh.face_count();
      ++totals.thin_pieces;
      totals.quads_for_thin_pieces += faces > share ? faces - share : 0;
    } else {
      const PolyMesh box = stand_in(pieces[p].mesh);
      out.stand_in_area += face_area(box);
      boxes.push_back({out.mesh.face_count(), out.mesh.face_count() + box.face_count()});
      append_shifted_faces(out.mesh, box);
      ++totals.pieces_boxed;
    }
  }
  totals.pieces = pieces.size();
  const FacesOnPieces faces = faces_on_pieces(index, out.mesh);
  if (nests.any) {
    // Meshed alone, each body of a nest is whole, yet where the wall between them is thinner
    // than the quads, the faces of one cut across the other. Judged by halves of the quads, as
    // a face bent over a corner of the other body turns one half against it.
    const FacesOnPieces on = faces_on_pieces(index, halves_of(out.mesh));
    // Per piece, the area on it facing each way; per nest, the area on it and the area turned
    // against the way most of each piece's faces face.
    std::vector<std::array<double, 2>> sides(pieces.size(), {0.0, 0.0});
    for (std::size_t f = 0; f < on.on.size(); ++f)
      sides[on.piece[f]][on.on[f].turned ? 1 : 0] += on.on[f].area;
    std::vector<std::array<double, 2>> nest_sides(pieces.size(), {0.0, 0.0});
    for (std::uint32_t p = 0; p < pieces.size(); ++p) {
      if (!in_nest(p)) continue;
      nest_sides[nests.nest[p]][0] += sides[p][0] + sides[p][1];
      nest_sides[nests.nest[p]][1] += std::min(sides[p][0], sides[p][1]);
    }
    for (std::uint32_t n = 0; n < pieces.size(); ++n) {
      if (!(nest_sides[n][1] > kMostTurnedTruly * nest_sides[n][0])) continue;
      std::size_t count = 0;
      for (std::uint32_t p = 0; p < pieces.size(); ++p) count += in_nest(p) && nests.nest[p] == n;
      return std::unexpected(Error::invalid_parameters(fmt::format(
          "{} of {} pieces would be lost at {}: meshed alone, the quads of one cross another{}",
          count, pieces.size(), size_words(inputs.size_target, h),
          turned_words(wall_thickness(nest_solid(pieces, nests, n), 4.0 * h), h, false))));
    }
  }
  // Pieces meshed again for their turns may turn alone too. The boxes standing in for pieces
  // are no mesh of them and are left out: a flat piece's box faces away from it on one side.
  if (std::find(twisted_pieces.begin(), twisted_pieces.end(), true) != twisted_pieces.end()) {
    PolyMesh meshed{.positions = out.mesh.positions, .faces = {}};
    std::size_t next = 0;
    for (const auto& [first, end] : boxes) {
      meshed.faces.insert(meshed.faces.end(), out.mesh.faces.begin() + next,
                          out.mesh.faces.begin() + first);
      next = end;
    }
    meshed.faces.insert(meshed.faces.end(), out.mesh.faces.begin() + next, out.mesh.faces.end());
    const double share = truly_turned_on_pieces(pieces, meshed).share();
    if (share > kMostTurnedTruly) {
      return std::unexpected(Error::invalid_parameters(fmt::format(
          "the mesh would be lost at {}: {} of its quads' area turns against its pieces, meshed "
          "alone or not; {}",
          size_words(inputs.size_target, h), three_figures(share), kOtherMethods)));
    }
  }
  totals.turned_over = turned_count(faces);
  totals.statistics = out.mesh.statistics();
  return out;
}

}  // namespace tessivar
