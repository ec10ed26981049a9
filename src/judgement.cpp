#include "src/judgement.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <utility>

#include "src/geometry.h"
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/mesh/topology.h"
#include "src/metrics/folds.h"
#include "src/metrics/turned_over.h"
#include "src/parametrization/cut.h"
#include "src/spatial/bvh.h"
#include "src/thickness.h"

namespace tessivar {
namespace {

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

TriMesh taken_once(const TriMesh& piece) {
  TriMesh once{.positions = piece.positions, .triangles = {}};
  for (const std::uint32_t t : each_once(piece)) once.triangles.push_back(piece.triangles[t]);
  return once;
}

// The mesh with each vertex named by the one `same` gives it (weld_equal_positions).
TriMesh welded_by(TriMesh mesh, std::span<const std::uint32_t> same) {
  for (Triangle& t : mesh.triangles)
    for (std::uint32_t& v : t) v = same[v];
  return mesh;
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

bool closed_faces(const PolyMesh& faces) {
  const PolyMeshStatistics statistics = faces.statistics();
  return statistics.border_edges == 0 && statistics.non_manifold_edges == 0;
}

// Three times the volume a closed piece encloses, vertices at equal positions taken as one (a
// piece parted from others at a shared edge keeps that edge open as two, yet a run seals it),
// each set of three vertices once, turned to agree with itself; none where so turned it does not
// run every edge once each way.
std::optional<double> closed_volume(const TriMesh& piece) {
  if (piece.triangles.empty()) return std::nullopt;
  TriMesh once = taken_once(welded_by(piece, weld_equal_positions(piece.positions)));
  orient_consistently(once);
  const OppositeCorners opposite = opposite_corners(once);
  if (opposite.repeated_edges > 0 || std::ranges::count(opposite.opposite, kNoIndex) > 0) {
    return std::nullopt;
  }
  return std::abs(thrice_enclosed_volume(once));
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
};

Vector3 normal_of(const TriangleCorners& t) { return cross(t[1] - t[0], t[2] - t[0]); }

// The solid angle the triangle spans seen from the point, signed by its side.
double solid_angle(const TriangleCorners& c, const Vector3& point) {
  const Vector3 a = c[0] - point, b = c[1] - point, d = c[2] - point;
  const double la = norm(a), lb = norm(b), ld = norm(d);
  const double across = dot(a, cross(b, d));
  const double along = la * lb * ld + dot(a, b) * ld + dot(b, d) * la + dot(d, a) * lb;
  return 2.0 * std::atan2(across, along);
}

// How often the surface winds round the point: ±1 inside a closed surface, 0 outside.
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

// Whether a half turned against the triangle nearest its centre is truly turned. That
// triangle can be misread: inside a wall thinner than the quads it may be the far side. So a
// turned half counts where its centre lies outside the solid (winding under a half: an open
// surface winds less than whole); inside a wall at least a quad thick where it looks to the
// farther exit, into the material; inside a thinner wall where its corners lie nearest to
// triangles facing both ways, across the wall. index is over a surface turned to agree with
// itself, and out is -1 where it encloses a negative volume (its inside then winds -1), else
// 1; side is the result's quad side.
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

// The result's faces split into their halves, as single faces, and the face each came from.
struct Halves {
  PolyMesh mesh;
  std::vector<std::uint32_t> face;
};

Halves halves_of(const PolyMesh& result) {
  Halves out;
  out.mesh.positions = result.positions;
  for (std::uint32_t f = 0; f < result.face_count(); ++f) {
    const std::vector<std::uint32_t>& face = result.faces[f];
    for (std::size_t i = 2; i < face.size(); ++i) {
      out.mesh.faces.push_back({face[0], face[i - 1], face[i]});
      out.face.push_back(f);
    }
  }
  return out;
}

TriangleCorners corners_of(const PolyMesh& halves, std::size_t f) {
  const std::vector<std::uint32_t>& face = halves.faces[f];
  return {halves.positions[face[0]], halves.positions[face[1]], halves.positions[face[2]]};
}

// The piece turned to agree with itself, and out for truly_turned_half. Where the file's own
// triangles disagree (some turned to agree and some not: a scan's flipped triangles, patches of
// a broken export on either side of an edge of three), a face lying the way the triangle under
// it was written is no turn against the input, whichever side agreeing picked: `as_written`
// marks those triangles.
struct Agreeing {
  TriMesh surface;
  double out = 1.0;
  std::vector<char> as_written;

  explicit Agreeing(const TriMesh& piece) : surface(piece) {
    orient_consistently(surface);
    if (encloses_negative_volume(surface)) out = -1.0;
    std::vector<char> turned(surface.triangle_count(), 0);
    bool some = false, all = true;
    for (std::size_t t = 0; t < turned.size(); ++t) {
      turned[t] = surface.triangles[t] != piece.triangles[t];
      some = some || turned[t];
      all = all && turned[t];
    }
    if (some && !all) as_written = std::move(turned);
  }
};

// The truly turned share of a result over a surface turned to agree with itself (index, out as
// for truly_turned_half; as_written as Agreeing's, by the index's triangles), and the faces with
// a half so turned.
struct TrulyTurned {
  double share = 0.0;
  std::uint64_t faces = 0;
};

TrulyTurned truly_turned(const Bvh& index, double out, const PolyMesh& result,
                         std::span<const char> as_written = {}) {
  if (result.face_count() == 0) return {};
  const Halves halves = halves_of(result);
  const std::vector<FaceOnReference> faces = faces_on_reference(index, halves.mesh);
  double area = 0.0;
  std::vector<std::uint32_t> turned;
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    area += faces[f].area;
    const bool written =
        !as_written.empty() && faces[f].triangle != kNoIndex && as_written[faces[f].triangle] != 0;
    if (faces[f].turned && !written) turned.push_back(f);
  }
  if (turned.empty() || !(area > 0.0)) return {};
  const double side = std::sqrt(area / static_cast<double>(result.face_count()));
  std::vector<double> real(turned.size(), 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, turned.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const TriangleCorners corners = corners_of(halves.mesh, turned[i]);
      const Vector3 normal = cross(corners[1] - corners[0], corners[2] - corners[0]);
      if (truly_turned_half(index, out, corners, normal, side)) real[i] = faces[turned[i]].area;
    }
  });
  TrulyTurned found;
  double sum = 0.0;
  std::uint32_t last = kNoIndex;
  for (std::size_t i = 0; i < turned.size(); ++i) {
    if (!(real[i] > 0.0)) continue;
    sum += real[i];
    if (halves.face[turned[i]] != last) ++found.faces, last = halves.face[turned[i]];
  }
  found.share = sum / area;
  return found;
}

// Per piece of many, the area of the result's halves on it (those whose nearest input triangle
// is the piece's), the part of it truly turned against that piece alone, turned to agree with
// itself (pieces of an assembly lie against and through one another, and a face is judged by
// the solid it lies on), and the faces with a half so turned.
struct TurnedOnPieces {
  std::vector<double> area;
  std::vector<double> turned;
  std::vector<std::uint64_t> faces;
};

TurnedOnPieces truly_turned_on_pieces(std::span<const MappedMesh> pieces,
                                      std::span<const Agreeing> agreeing, const PolyMesh& result) {
  const std::size_t n = pieces.size();
  TurnedOnPieces out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                     std::vector<std::uint64_t>(n, 0)};
  if (result.face_count() == 0 || pieces.empty()) return out;
  std::vector<MappedMesh> surfaces(n);
  for (std::size_t p = 0; p < n; ++p) surfaces[p].mesh = agreeing[p].surface;
  const PieceIndex all(surfaces);
  // Per triangle of the index, whether a face lying the way it was written is no turn.
  std::vector<char> written;
  for (std::size_t p = 0; p < n; ++p) {
    if (agreeing[p].as_written.empty()) {
      written.resize(written.size() + agreeing[p].surface.triangle_count(), 0);
    } else {
      written.insert(written.end(), agreeing[p].as_written.begin(), agreeing[p].as_written.end());
    }
  }
  const Halves halves = halves_of(result);
  const std::vector<FaceOnReference> faces = faces_on_reference(all.index, halves.mesh);
  double area = 0.0;
  std::vector<std::uint32_t> turned;
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    if (faces[f].triangle == kNoIndex) continue;
    area += faces[f].area;
    out.area[all.piece_of[faces[f].triangle]] += faces[f].area;
    if (faces[f].turned && written[faces[f].triangle] == 0) turned.push_back(f);
  }
  if (turned.empty() || !(area > 0.0)) return out;
  std::vector<std::optional<Bvh>> alone(n);
  for (const std::uint32_t f : turned) {
    const std::uint32_t p = all.piece_of[faces[f].triangle];
    if (!alone[p]) alone[p] = Bvh::from_mesh(agreeing[p].surface);
  }
  const double side = std::sqrt(area / static_cast<double>(result.face_count()));
  // The pieces that enclose a solid: inside an open one nothing is hidden.
  std::vector<char> solid(n, 0);
  for (std::size_t p = 0; p < n; ++p) solid[p] = closed(agreeing[p].surface);
  std::vector<char> real(turned.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, turned.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::uint32_t p = all.piece_of[faces[turned[i]].triangle];
      const TriangleCorners corners = corners_of(halves.mesh, turned[i]);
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
      // A half inside another closed piece's solid (bodies of an assembly that cut through one
      // another) is hidden inside it, whichever way it faces. The shells of a hollow body are
      // judged together below.
      const auto other = [&](std::uint32_t t) {
        return all.piece_of[t] != p && solid[all.piece_of[t]];
      };
      const ClosestPoint beside = all.index.closest_point_where(
          centre, std::numeric_limits<double>::infinity(), other);
      if (beside.found) {
        const std::uint32_t q = all.piece_of[beside.triangle];
        if (agreeing[q].out * winding_number(agreeing[q].surface, centre) > 0.5) continue;
      }
      real[i] = truly_turned_half(*alone[p], agreeing[p].out, corners, normal, side);
    }
  });
  std::vector<std::uint32_t> last(n, kNoIndex);
  for (std::size_t i = 0; i < turned.size(); ++i) {
    if (!real[i]) continue;
    const std::uint32_t p = all.piece_of[faces[turned[i]].triangle];
    out.turned[p] += faces[turned[i]].area;
    if (halves.face[turned[i]] != last[p]) ++out.faces[p], last[p] = halves.face[turned[i]];
  }
  return out;
}

// Pieces that lie one inside another: per piece the first piece of its nest (a closed piece
// and every closed piece inside it, through any depth), kNoIndex for a piece in none, and how
// many pieces it lies inside. A body inside another is not an assembly part against it: the
// two faces of the wall between them face apart, and a lattice crosses that wall where it is
// thinner than the quads.
struct Nests {
  std::vector<std::uint32_t> nest;
  std::vector<std::uint32_t> depth;
  bool any = false;
};

Nests nests_of(std::span<const MappedMesh> pieces) {
  const std::size_t n = pieces.size();
  Nests out{std::vector<std::uint32_t>(n, kNoIndex), std::vector<std::uint32_t>(n, 0), false};
  if (n < 2) return out;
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

// Whether the nest's solid turns the piece, as turned to agree with itself, over: a shell
// inside an odd number of others faces into the solid's cavity.
bool turned_for_nest(const Agreeing& agreeing, const Nests& nests, std::size_t p) {
  return (agreeing.out < 0.0) != (nests.depth[p] % 2 == 1);
}

// The pieces of a nest as one solid: each shell turned to face out of it, so that its wall
// reads as the space between them.
TriMesh nest_solid(std::span<const MappedMesh> pieces, std::span<const Agreeing> agreeing,
                   const Nests& nests, std::uint32_t nest) {
  TriMesh solid;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (nests.nest[p] != nest) continue;
    const TriMesh& piece = agreeing[p].surface;
    const bool in = turned_for_nest(agreeing[p], nests, p);
    const auto offset = static_cast<std::uint32_t>(solid.positions.size());
    solid.positions.insert(solid.positions.end(), piece.positions.begin(), piece.positions.end());
    for (Triangle t : piece.triangles) {
      if (in) std::swap(t[1], t[2]);
      solid.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
  }
  return solid;
}

// Per face, the piece most of the vertices of its connected part of the result lie nearest
// (the lowest on a tie; kNoIndex for a face of no corner): a run meshes each shell of a hollow
// body apart, its vertices on the shell, while a face's centre may sag across a thin wall
// nearer the other one.
std::vector<std::uint32_t> part_pieces(const PolyMesh& result, const PieceIndex& index) {
  std::vector<std::uint32_t> parent(result.vertex_count());
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  std::vector<bool> used(result.vertex_count(), false);
  for (const std::vector<std::uint32_t>& face : result.faces) {
    if (face.empty()) continue;
    const std::uint32_t root = find_root(parent, face[0]);
    for (const std::uint32_t v : face) parent[find_root(parent, v)] = root, used[v] = true;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;  // (part, piece), one per vertex
  for (std::uint32_t v = 0; v < result.vertex_count(); ++v) {
    if (!used[v]) continue;
    const ClosestPoint near = index.index.closest_point(result.positions[v]);
    if (near.found) keyed.emplace_back(find_root(parent, v), index.piece_of[near.triangle]);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::uint32_t> most(result.vertex_count(), kNoIndex);
  std::size_t best = 0;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i;
    while (j < keyed.size() && keyed[j] == keyed[i]) ++j;
    const std::uint32_t part = keyed[i].first;
    if (i == 0 || keyed[i - 1].first != part) best = 0;
    if (j - i > best) best = j - i, most[part] = keyed[i].second;
    i = j;
  }
  std::vector<std::uint32_t> out(result.face_count(), kNoIndex);
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (!result.faces[f].empty()) out[f] = most[find_root(parent, result.faces[f][0])];
  }
  return out;
}

// How a result keeps each nest: the share of the area of the faces on its pieces truly turned
// against the solid between its shells (faces across the wall count), the faces so turned, and
// the share of that solid's volume they enclose where they lie on every shell and close. Faces
// follow the shell their connected part lies on (part_pieces), taken as facing the way that
// shell faces as written.
struct NestVerdict {
  double turned = 0.0;
  std::uint64_t faces = 0;
  std::optional<double> volume;
};

std::vector<NestVerdict> nest_verdicts(std::span<const MappedMesh> pieces,
                                       std::span<const Agreeing> agreeing, const Nests& nests,
                                       const PolyMesh& result,
                                       std::span<const std::uint32_t> follows) {
  std::vector<NestVerdict> out(pieces.size());
  if (!nests.any || result.face_count() == 0) return out;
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
      // The run's faces follow each piece's own sides: those on a piece the solid turns over
      // are turned with it, so that a body whose inner shell faces out is judged as one facing in.
      if (turned_for_nest(agreeing[p], nests, p))
        std::reverse(on.faces.back().begin(), on.faces.back().end());
    }
    if (on.faces.empty()) continue;
    const TriMesh solid = nest_solid(pieces, agreeing, nests, n);
    const TrulyTurned turned = truly_turned(Bvh::from_mesh(solid), 1.0, on);
    out[n].turned = turned.share;
    out[n].faces = turned.faces;
    // A closed result of the nest encloses the solid between its shells, not their sum. A
    // shell the run left out is a piece lost, not a body flattened.
    if (every_shell && closed_faces(on)) {
      const double share = thrice_enclosed_volume(on.triangulate()) / thrice_enclosed_volume(solid);
      if (std::isfinite(share)) out[n].volume = share;
    }
  }
  return out;
}

// Per piece, the first piece of the group it is judged with: pieces joined through a connected
// part of the result (piece_of_face) and the shells of a nest.
std::vector<std::uint32_t> groups_of(const PolyMesh& result,
                                     std::span<const std::uint32_t> piece_of_face,
                                     const Nests& nests, std::size_t n) {
  std::vector<std::uint32_t> parent(result.vertex_count());
  for (std::uint32_t v = 0; v < parent.size(); ++v) parent[v] = v;
  for (const std::vector<std::uint32_t>& face : result.faces) {
    if (face.empty()) continue;
    const std::uint32_t root = find_root(parent, face[0]);
    for (const std::uint32_t v : face) parent[find_root(parent, v)] = root;
  }
  std::vector<std::uint32_t> piece_parent(n);
  for (std::uint32_t p = 0; p < n; ++p) piece_parent[p] = p;
  const auto join = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find_root(piece_parent, a), rb = find_root(piece_parent, b);
    // The lower piece stands for the group, whatever the order of the joins.
    piece_parent[std::max(ra, rb)] = std::min(ra, rb);
  };
  std::vector<std::uint32_t> piece_of_part(result.vertex_count(), kNoIndex);
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (result.faces[f].empty() || piece_of_face[f] == kNoIndex) continue;
    std::uint32_t& first = piece_of_part[find_root(parent, result.faces[f][0])];
    if (first == kNoIndex) first = piece_of_face[f];
    join(piece_of_face[f], first);
  }
  for (std::uint32_t p = 0; p < n; ++p)
    if (nests.nest[p] != kNoIndex) join(p, nests.nest[p]);
  std::vector<std::uint32_t> group(n);
  for (std::uint32_t p = 0; p < n; ++p) group[p] = find_root(piece_parent, p);
  return group;
}

}  // namespace

double piece_area(const TriMesh& piece) {
  double area = 0.0;
  for (const std::uint32_t t : each_once(piece)) area += norm(piece.area_vector(t));
  return area;
}

std::optional<double> volume_share(const TriMesh& piece, const PolyMesh& result) {
  if (piece.triangles.empty() || result.faces.empty()) return std::nullopt;
  if (!closed_faces(result)) return std::nullopt;
  TriMesh once = taken_once(piece);
  orient_consistently(once);
  // Turned to agree, a closed surface runs every edge once each way.
  const OppositeCorners opposite = opposite_corners(once);
  if (opposite.repeated_edges > 0 || std::ranges::count(opposite.opposite, kNoIndex) > 0) {
    return std::nullopt;
  }
  const double inside = std::abs(thrice_enclosed_volume(once));
  const double enclosed = std::abs(thrice_enclosed_volume(result.triangulate()));
  if (!(inside > 0.0) || !std::isfinite(enclosed)) return std::nullopt;
  return enclosed / inside;
}

double truly_turned_share(const TriMesh& piece, const PolyMesh& result) {
  const Agreeing agreeing(piece);
  return truly_turned(Bvh::from_mesh(agreeing.surface), agreeing.out, result, agreeing.as_written)
      .share;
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

std::vector<PieceSides> sides_on_pieces(std::span<const MappedMesh> pieces,
                                        const PolyMesh& result) {
  std::vector<PieceSides> out(pieces.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p) out[p].area = piece_area(pieces[p].mesh);
  });
  const PieceIndex index(pieces);
  const std::vector<FaceOnReference> faces = faces_on_reference(index.index, result);
  for (const FaceOnReference& f : faces) {
    const std::uint32_t p = f.triangle == kNoIndex ? 0 : index.piece_of[f.triangle];
    if (p >= out.size()) continue;
    (f.turned ? out[p].turned : out[p].facing) += f.area;
  }
  return out;
}

std::vector<double> kept_shares(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  std::vector<PieceSides> sides = sides_on_pieces(pieces, result);
  std::vector<double> shares(sides.size());
  for (std::size_t p = 0; p < sides.size(); ++p) {
    if (sides.size() > 1) sides[p].facing += sides[p].turned;
    shares[p] = sides[p].kept();
  }
  return shares;
}

PieceJudgement judge_piece(const TriMesh& piece, const PolyMesh& result) {
  PieceJudgement out;
  PieceVerdict& verdict = out.verdict;
  verdict.area = piece_area(piece);
  verdict.one_sided = one_sided(piece);
  const Agreeing agreeing(piece);
  const Bvh index = Bvh::from_mesh(agreeing.surface);
  const std::vector<FaceOnReference> faces = faces_on_reference(index, result);
  double facing = 0.0;
  for (const FaceOnReference& f : faces) {
    if (f.triangle == kNoIndex) continue;
    if (f.turned) {
      ++out.turned_over;
      out.turned_area += f.area;
    }
    const bool written = !agreeing.as_written.empty() && agreeing.as_written[f.triangle] != 0;
    if (!f.turned || verdict.one_sided || written) facing += f.area;
  }
  if (verdict.area > 0.0) verdict.kept = std::min(facing / verdict.area, 1.0);
  if (verdict.one_sided) {
    const Folds folds = measure_folds(result);
    verdict.folded = folds.share;
    verdict.fold_edges = folds.edges;
    return out;
  }
  const TrulyTurned turned = truly_turned(index, agreeing.out, result, agreeing.as_written);
  verdict.turned = turned.share;
  verdict.turned_faces = turned.faces;
  verdict.volume = volume_share(piece, result);
  return out;
}

bool RunJudgement::any_failed() const {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const PieceVerdict& v) { return v.failed(); });
}

RunJudgement judge_run(std::span<const MappedMesh> pieces, const PolyMesh& result,
                       std::span<const std::uint32_t> piece_of_face) {
  const std::size_t n = pieces.size();
  RunJudgement out;
  if (n == 1) {
    const PieceJudgement alone = judge_piece(pieces[0].mesh, result);
    out.pieces = {alone.verdict};
    out.piece_of_face.assign(result.face_count(), 0);
    out.group = {0};
    out.nest = {kNoIndex};
    out.turned_over = alone.turned_over;
    return out;
  }
  out.pieces.resize(n);
  std::vector<Agreeing> agreeing;
  agreeing.reserve(n);
  for (const MappedMesh& piece : pieces) agreeing.emplace_back(piece.mesh);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p) {
      out.pieces[p].area = piece_area(pieces[p].mesh);
      out.pieces[p].one_sided = one_sided(pieces[p].mesh);
    }
  });

  // Where each face lies, and which turn against the pieces as written: the report's count.
  const PieceIndex index(pieces);
  const std::vector<FaceOnReference> faces = faces_on_reference(index.index, result);
  out.piece_of_face.assign(result.face_count(), 0);
  for (std::size_t f = 0; f < result.face_count(); ++f) {
    if (faces[f].turned) ++out.turned_over;
    if (!piece_of_face.empty()) {
      out.piece_of_face[f] = piece_of_face[f];
    } else if (faces[f].triangle != kNoIndex) {
      out.piece_of_face[f] = index.piece_of[faces[f].triangle];
    }
  }
  std::vector<double> on(n, 0.0);
  for (std::size_t f = 0; f < result.face_count(); ++f) on[out.piece_of_face[f]] += faces[f].area;
  for (std::size_t p = 0; p < n; ++p) {
    if (out.pieces[p].area > 0.0) out.pieces[p].kept = std::min(on[p] / out.pieces[p].area, 1.0);
  }

  const TurnedOnPieces turned = truly_turned_on_pieces(pieces, agreeing, result);
  for (std::size_t p = 0; p < n; ++p) {
    if (out.pieces[p].one_sided || !(turned.area[p] > 0.0)) continue;
    out.pieces[p].turned = turned.turned[p] / turned.area[p];
    out.pieces[p].turned_faces = turned.faces[p];
  }

  const Nests nests = nests_of(pieces);
  out.nest = nests.nest;
  std::vector<std::uint32_t> follows;
  if (nests.any) {
    follows = piece_of_face.empty()
                  ? part_pieces(result, index)
                  : std::vector<std::uint32_t>(piece_of_face.begin(), piece_of_face.end());
    const std::vector<NestVerdict> twists = nest_verdicts(pieces, agreeing, nests, result, follows);
    for (std::size_t p = 0; p < n; ++p) {
      if (nests.nest[p] == kNoIndex) continue;
      const NestVerdict& twist = twists[nests.nest[p]];
      PieceVerdict& verdict = out.pieces[p];
      verdict.hollow = true;
      if (twist.turned > verdict.turned) {
        verdict.turned = twist.turned;
        verdict.turned_faces = std::max(verdict.turned_faces, twist.faces);
      }
      if (twist.volume) verdict.volume = twist.volume;
    }
  }

  // Volumes, group by group: a group of closed pieces whose faces close. A nest's are its own.
  out.group = groups_of(result, out.piece_of_face, nests, n);
  std::vector<bool> measured(n, true);
  for (std::size_t p = 0; p < n; ++p) {
    const bool nested = nests.any && nests.nest[p] != kNoIndex;
    if (nested || out.pieces[p].one_sided) measured[out.group[p]] = false;
  }
  std::vector<PolyMesh> faces_of(n);
  for (std::size_t f = 0; f < result.face_count(); ++f)
    faces_of[out.group[out.piece_of_face[f]]].faces.push_back(result.faces[f]);
  std::vector<std::optional<double>> inside(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p)
      if (measured[out.group[p]] && !faces_of[out.group[p]].faces.empty())
        inside[p] = closed_volume(pieces[p].mesh);
  });
  std::vector<std::optional<double>> group_volume(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& r) {
    for (std::size_t g = r.begin(); g < r.end(); ++g) {
      if (out.group[g] != g || !measured[g] || faces_of[g].faces.empty()) continue;
      double sum = 0.0;
      bool all = true;
      for (std::size_t p = g; p < n && all; ++p) {
        if (out.group[p] != g) continue;
        all = inside[p].has_value();
        if (all) sum += *inside[p];
      }
      faces_of[g].positions = result.positions;
      if (!all || !(sum > 0.0) || !closed_faces(faces_of[g])) continue;
      const double enclosed = std::abs(thrice_enclosed_volume(faces_of[g].triangulate()));
      if (std::isfinite(enclosed)) group_volume[g] = enclosed / sum;
    }
  });
  for (std::size_t p = 0; p < n; ++p) {
    if (const std::optional<double>& share = group_volume[out.group[p]])
      out.pieces[p].volume = *share;
  }

  // A one-sided piece is judged by its folds.
  for (std::size_t p = 0; p < n; ++p) {
    if (!out.pieces[p].one_sided) continue;
    PolyMesh mine{.positions = result.positions, .faces = {}};
    for (std::size_t f = 0; f < result.face_count(); ++f)
      if (out.piece_of_face[f] == p) mine.faces.push_back(result.faces[f]);
    const Folds folds = measure_folds(mine);
    out.pieces[p].folded = folds.share;
    out.pieces[p].fold_edges = folds.edges;
  }
  return out;
}

std::vector<std::optional<PieceVerdict>> judge_hollow_bodies(
    std::span<const MappedMesh> pieces, const PolyMesh& result,
    std::span<const std::uint32_t> piece_of_face) {
  std::vector<std::optional<PieceVerdict>> out(pieces.size());
  const Nests nests = nests_of(pieces);
  if (!nests.any) return out;
  std::vector<Agreeing> agreeing;
  agreeing.reserve(pieces.size());
  for (const MappedMesh& piece : pieces) agreeing.emplace_back(piece.mesh);
  const std::vector<NestVerdict> twists =
      nest_verdicts(pieces, agreeing, nests, result, piece_of_face);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (nests.nest[p] == kNoIndex) continue;
    const NestVerdict& twist = twists[nests.nest[p]];
    PieceVerdict& verdict = out[p].emplace();
    verdict.area = piece_area(pieces[p].mesh);
    verdict.hollow = true;
    verdict.turned = twist.turned;
    verdict.turned_faces = twist.faces;
    verdict.volume = twist.volume;
  }
  return out;
}

std::uint64_t turned_over_count(std::span<const MappedMesh> pieces, const PolyMesh& result) {
  const std::vector<FaceOnReference> faces = faces_on_reference(PieceIndex(pieces).index, result);
  return static_cast<std::uint64_t>(
      std::count_if(faces.begin(), faces.end(), [](const FaceOnReference& f) { return f.turned; }));
}

std::string verdict_words(const PieceVerdict& verdict, const TriMesh& wall, double h,
                          std::string_view faces) {
  std::string words =
      fmt::format("its {} cover {} of its area{}", faces, three_figures(verdict.kept),
                  verdict.one_sided ? "" : " facing its way");
  if (verdict.twisted())
    words += fmt::format(", {} of theirs turned against it", three_figures(verdict.turned));
  if (verdict.folds()) words += fmt::format(", {} of theirs folded", three_figures(verdict.folded));
  if (verdict.flattened())
    words += fmt::format(" and keep {} of its volume", three_figures(*verdict.volume));
  if (!(h > 0.0) || !std::isfinite(h) || verdict.one_sided) return words;
  const double thickness = wall_thickness(wall, 4.0 * h);
  if (!(thickness < h)) return words;
  return words + fmt::format("; {} {} thick where half of it is as thin ({} of {})",
                             verdict.twisted()
                                 ? fmt::format("its {} turn over across its wall,", faces)
                                 : std::string("its wall is"),
                             three_figures(thickness), faces, three_figures(h));
}

TriMesh judged_wall(std::span<const MappedMesh> pieces, std::uint32_t piece) {
  const Nests nests = nests_of(pieces);
  if (nests.nest[piece] == kNoIndex) return Agreeing(pieces[piece].mesh).surface;
  std::vector<Agreeing> agreeing;
  agreeing.reserve(pieces.size());
  for (const MappedMesh& p : pieces) agreeing.emplace_back(p.mesh);
  return nest_solid(pieces, agreeing, nests, nests.nest[piece]);
}

}  // namespace tessivar
