#include "src/remesher/kept_pieces.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
#include "src/math.h"
#include "src/mesh/seal.h"
#include "src/parametrization/cut.h"
#include "src/relax/polygon_normals.h"
#include "src/remesher/piece_loop.h"
#include "src/remesher/result_checks.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

// Below half, what is left of a piece is scraps where the lattice caught it, not the piece.
constexpr double kKeptShare = 0.5;
// A piece whose share of the quads is below the six faces of its box is stood in for by it:
// a lattice of that size cannot show more of it.
constexpr double kBoxFaces = 6.0;
// Finer lengths are h / sqrt(2^k): each step asks for twice the quads, so a piece gets little
// more than it needs. Up to h/16, and no step may ask for more than four times the quads of
// the whole run: a piece that needs more is too thin for the size asked.
constexpr int kFinerSteps = 8;
constexpr double kMostQuads = 4.0;

// The finer lengths tried for a lost piece: h / sqrt(2^k) for k = 1 ... last while the piece
// alone asks for at most most_quads there, leaving out those an earlier ladder tried.
struct Ladder {
  double h = 0.0;
  int last = kFinerSteps;
  double most_quads = 0.0;
  const Ladder* tried = nullptr;

  double length(int k) const { return h / std::sqrt(std::ldexp(1.0, k)); }
  // Whether step k is on the ladder for a piece of that area; once not, no later step is.
  bool reaches(int k, double area) const {
    const double l = length(k);
    return k <= last && area / (l * l) <= most_quads;
  }
};

// The piece's area with each set of three vertices counted once: a sheet modelled twice, back
// to back, is one surface, and the result covers it once.
double piece_area(const TriMesh& mesh) {
  std::vector<std::pair<Triangle, std::uint32_t>> keyed;
  keyed.reserve(mesh.triangle_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    Triangle key = mesh.triangles[t];
    std::sort(key.begin(), key.end());
    keyed.emplace_back(key, t);
  }
  std::sort(keyed.begin(), keyed.end());
  double area = 0.0;
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) {
      area += norm(mesh.area_vector(keyed[i].second));
    }
  }
  return area;
}

// piece_area of each piece, on the pool.
std::vector<double> piece_areas(std::span<const MappedMesh> pieces) {
  std::vector<double> areas(pieces.size(), 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p) areas[p] = piece_area(pieces[p].mesh);
  });
  return areas;
}

// The piece each face of the result lies on: that of the input triangle nearest the mean of
// its corners.
std::vector<std::uint32_t> pieces_under_faces(std::span<const MappedMesh> pieces,
                                              const PolyMesh& result) {
  if (pieces.size() < 2) return std::vector<std::uint32_t>(result.face_count(), 0);
  std::size_t total = 0;
  for (const MappedMesh& piece : pieces) total += piece.mesh.triangle_count();
  std::vector<TriangleCorners> corners;
  std::vector<std::uint32_t> piece_of;
  corners.reserve(total);
  piece_of.reserve(total);
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    const TriMesh& mesh = pieces[p].mesh;
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
      corners.push_back(mesh.triangle_corners(t));
      piece_of.push_back(p);
    }
  }
  const Bvh index = Bvh::build(std::move(corners));
  std::vector<std::uint32_t> out(result.face_count(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, result.face_count(), 64),
                    [&](const auto& r) {
                      for (std::size_t f = r.begin(); f < r.end(); ++f) {
                        const std::vector<std::uint32_t>& face = result.faces[f];
                        if (face.empty()) continue;
                        Vector3 mean;
                        for (const std::uint32_t v : face) mean += result.positions[v];
                        mean *= 1.0 / static_cast<double>(face.size());
                        const ClosestPoint nearest = index.closest_point(mean);
                        if (nearest.found) out[f] = piece_of[nearest.triangle];
                      }
                    });
  return out;
}

// covered_shares with the pieces' areas and the piece under each face given.
std::vector<double> shares_of(std::span<const double> areas, const PolyMesh& result,
                              std::span<const std::uint32_t> piece_of_face) {
  std::vector<double> on(areas.size(), 0.0);
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    on[piece_of_face[f]] += 0.5 * norm(polygon_area_vector(result.positions, result.faces[f]));
  }
  std::vector<double> shares(areas.size(), 1.0);
  for (std::size_t p = 0; p < areas.size(); ++p) {
    if (areas[p] > 0.0) shares[p] = std::min(on[p] / areas[p], 1.0);
  }
  return shares;
}

// The first run of the piece alone on the ladder that covers half of it with no edge of three
// faces or used twice one way. None when no run does, or when a length is refused: a finer
// one needs more triangles still.
std::optional<PieceResult> run_finer(const MappedMesh& piece, double area,
                                     const InstantMeshesInputs& inputs, const Ladder& ladder) {
  InstantMeshesInputs finer = inputs;
  for (int k = 1; ladder.reaches(k, area); ++k) {
    if (ladder.tried != nullptr && ladder.tried->reaches(k, area)) continue;
    finer.size_target = EdgeLengthTarget{ladder.length(k)};
    Result<PieceResult> run = run_instant_meshes(piece.mesh, finer);
    if (!run) {
      // A lattice that caught nothing of the piece may catch it one step finer.
      if (run.error().kind() == Error::NumericalFailure) continue;
      return std::nullopt;
    }
    const std::vector<std::uint32_t> on_piece(run->mesh.face_count(), 0);
    if (shares_of(std::span(&area, 1), run->mesh, on_piece)[0] < kKeptShare) continue;
    // Its borders are judged with the whole result's: loops through pinched vertices of a
    // piece count differently on their own.
    const auto unlimited = [] { return std::numeric_limits<std::uint64_t>::max(); };
    if (!check_result_sound(run->mesh, piece.mesh, unlimited)) continue;
    return std::move(*run);
  }
  return std::nullopt;
}

// run_finer for each of the pieces named, on the pool; slot i answers pieces[named[i]].
std::vector<std::optional<PieceResult>> run_finer_each(std::span<const MappedMesh> pieces,
                                                       std::span<const double> areas,
                                                       std::span<const std::uint32_t> named,
                                                       const InstantMeshesInputs& inputs,
                                                       const Ladder& ladder) {
  std::vector<std::optional<PieceResult>> out(named.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, named.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::uint32_t p = named[i];
      out[i] = run_finer(pieces[p], areas[p], inputs, ladder);
    }
  });
  return out;
}

// Whether the mesh's non-degenerate triangles, with vertices at equal positions (`same`) taken
// as one, form more than one piece: a quick look before the pieces themselves are made. The
// sealing of a run only joins what lies within one such piece.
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
    if (!mesh.is_degenerate(t) && find_root(parent, same[mesh.triangles[t][0]]) != one)
      return true;
  }
  return false;
}

// The result without its connected parts that lie mostly on lost pieces: more of their face
// area, or with no area more of their faces, than on kept ones. Only whole parts go, so what
// stays gains no border.
PolyMesh without_lost_parts(const PolyMesh& result, std::span<const std::uint32_t> piece_of_face,
                            const std::vector<bool>& lost) {
  std::vector<std::uint32_t> parent(result.vertex_count());
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  for (const std::vector<std::uint32_t>& face : result.faces) {
    if (face.empty()) continue;
    const std::uint32_t root = find_root(parent, face[0]);
    for (const std::uint32_t v : face) parent[find_root(parent, v)] = root;
  }
  // Per root vertex: area and faces on lost pieces, then on kept ones.
  struct Weights {
    double lost_area = 0.0;
    double kept_area = 0.0;
    std::size_t lost_faces = 0;
    std::size_t kept_faces = 0;
  };
  std::vector<Weights> weights(result.vertex_count());
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    const std::vector<std::uint32_t>& face = result.faces[f];
    if (face.empty()) continue;
    Weights& w = weights[find_root(parent, face[0])];
    const double area = norm(polygon_area_vector(result.positions, face));
    if (lost[piece_of_face[f]]) {
      w.lost_area += area;
      ++w.lost_faces;
    } else {
      w.kept_area += area;
      ++w.kept_faces;
    }
  }
  PolyMesh out;
  out.positions = result.positions;
  for (const std::vector<std::uint32_t>& face : result.faces) {
    if (!face.empty()) {
      const Weights& w = weights[find_root(parent, face[0])];
      const bool goes =
          w.lost_area != w.kept_area ? w.lost_area > w.kept_area : w.lost_faces > w.kept_faces;
      if (goes) continue;
    }
    out.faces.push_back(face);
  }
  out.drop_unused_vertices();
  return out;
}

// The error for the pieces the ladder does not keep. At four times the quads (h/2) a run's
// ladder holds bit for bit the lengths of this one from its third step, two steps more, and
// four times the quads at most; a second ladder tries those further lengths here, so a size
// named has been seen to keep the pieces.
Error lost_pieces_error(std::span<const MappedMesh> pieces, std::span<const double> areas,
                        std::span<const std::uint32_t> left, const InstantMeshesInputs& inputs,
                        const Ladder& ladder) {
  const std::string subject = pieces.size() == 1
                                  ? std::string("the mesh")
                                  : fmt::format("{} of {} pieces", left.size(), pieces.size());
  const char* them = pieces.size() == 1 ? "it" : "them";
  const Ladder further{ladder.h, ladder.last + 2, 4.0 * ladder.most_quads, &ladder};
  const std::vector<std::optional<PieceResult>> found =
      run_finer_each(pieces, areas, left, inputs, further);
  const bool kept =
      std::all_of(found.begin(), found.end(),
                  [](const std::optional<PieceResult>& run) { return run.has_value(); });
  if (const auto* quads = std::get_if<QuadCountTarget>(&inputs.size_target)) {
    const std::uint64_t more = saturating_count(4.0 * static_cast<double>(quads->quads));
    return Error::invalid_parameters(
        kept ? fmt::format("{} would be lost at {} quads: {} quads keep {}", subject, quads->quads,
                           more, them)
             : fmt::format("{} would be lost at {} quads, and still at {} quads", subject,
                           quads->quads, more));
  }
  const std::string h = format_real(ladder.h);
  const std::string half = format_real(0.5 * ladder.h);
  return Error::invalid_parameters(
      kept ? fmt::format("{} would be lost at edge length {}: edge length {} keeps {}", subject, h,
                         half, them)
           : fmt::format("{} would be lost at edge length {}, and still at edge length {}", subject,
                         h, half));
}

}  // namespace

std::vector<double> covered_shares(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  return shares_of(piece_areas(pieces), result, pieces_under_faces(pieces, result));
}

Result<PieceResult> run_instant_meshes_keeping_pieces(const TriMesh& mesh,
                                                      const InstantMeshesInputs& inputs) {
  Result<PieceResult> whole = run_instant_meshes(mesh, inputs);
  if (!whole && whole.error().kind() != Error::NumericalFailure) return whole;
  if (whole && !more_than_one_piece(mesh, weld_equal_positions(mesh.positions))) return whole;
  // The pieces of the surface the run meshed, told apart by shared positions rather than shared
  // vertex numbers: a flipped triangle of an unwelded file stays apart from its neighbours
  // after the sealing, yet it is a patch of their surface, not a piece to keep on its own.
  TriMesh cleaned = sealed_without_degenerate_triangles(mesh);
  const std::vector<std::uint32_t> same = weld_equal_positions(cleaned.positions);
  for (Triangle& t : cleaned.triangles)
    for (std::uint32_t& v : t) v = same[v];
  const std::vector<MappedMesh> pieces = cleaned.split_into_pieces();
  if (whole && pieces.size() < 2) return whole;

  double h = 0.0;
  if (whole) {
    h = whole->totals.reference_length;
  } else {
    // The run that came out with no face passed this size check before.
    const Result<double> length = instant_meshes_edge_length(inputs.size_target, cleaned);
    if (!length) return std::unexpected(length.error());
    h = *length;
  }
  const std::vector<double> areas = piece_areas(pieces);

  std::vector<bool> lost(pieces.size(), true);
  std::vector<std::uint32_t> piece_of_face;
  if (whole) {
    piece_of_face = pieces_under_faces(pieces, whole->mesh);
    const std::vector<double> shares = shares_of(areas, whole->mesh, piece_of_face);
    for (std::size_t p = 0; p < pieces.size(); ++p) lost[p] = shares[p] < kKeptShare;
    if (std::find(lost.begin(), lost.end(), true) == lost.end()) return whole;
  }

  // A lost piece smaller than an edge, or with fewer quads than its box, gets the box; the
  // others are meshed again at a finer length.
  std::vector<std::uint32_t> finer;
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    if (!lost[p]) continue;
    const double d = bounding_box_diagonal(pieces[p].mesh.positions);
    const bool boxed = (d != 0.0 && d < h) || areas[p] < kBoxFaces * h * h;
    if (!boxed) finer.push_back(p);
  }
  const Ladder ladder{h, kFinerSteps, kMostQuads * surface_area(cleaned) / (h * h)};
  std::vector<std::optional<PieceResult>> runs =
      run_finer_each(pieces, areas, finer, inputs, ladder);
  std::vector<std::uint32_t> left;
  for (std::size_t i = 0; i < finer.size(); ++i) {
    if (!runs[i]) left.push_back(finer[i]);
  }
  if (!left.empty()) return std::unexpected(lost_pieces_error(pieces, areas, left, inputs, ladder));

  PieceResult out;
  RemeshTotals& totals = out.totals;
  if (whole) {
    out.mesh = without_lost_parts(whole->mesh, piece_of_face, lost);
    totals = std::move(whole->totals);
  } else {
    totals.reference_length = h;
  }
  std::size_t next = 0;
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    if (!lost[p]) continue;
    if (next < finer.size() && finer[next] == p) {
      const PieceResult& run = *runs[next++];
      const auto offset = static_cast<std::uint32_t>(out.mesh.positions.size());
      append_shifted_faces(out.mesh, run.mesh);
      join_totals(totals, run.totals, offset, {});
      const std::uint64_t share = round_count(areas[p] / (h * h));
      const std::uint64_t faces = run.mesh.face_count();
      ++totals.thin_pieces;
      totals.quads_for_thin_pieces += faces > share ? faces - share : 0;
    } else {
      append_shifted_faces(out.mesh, box_mesh(pieces[p].mesh));
      ++totals.pieces_boxed;
    }
  }
  totals.pieces = pieces.size();
  totals.statistics = out.mesh.statistics();
  return out;
}

}  // namespace tessivar
