#include "src/symmetry/mirror.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/symmetry/check.h"

namespace tessivar {
namespace {

using Face = std::vector<std::uint32_t>;

void check_corners(const PolyMesh& mesh) {
  for (const Face& face : mesh.faces)
    for (const std::uint32_t v : face)
      TESSIVAR_CHECK(v < mesh.vertex_count(), "a polygon face names a missing vertex");
}

// Maps records of remeshed edges onto the whole: ends(record) gives the record's two vertices,
// with_ends(record, h, g) its image with ends (h, g).
template <class Record, class Ends, class WithEnds>
std::vector<Record> mirror_records(const MirrorMap& map, std::span<const Record> records,
                                   const Ends& ends, const WithEnds& with_ends) {
  std::vector<Record> out;
  EdgeSet seen;
  auto add = [&](const Record& record, std::uint32_t h, std::uint32_t g) {
    if (std::binary_search(map.edges.begin(), map.edges.end(), edge_key(h, g)) &&
        seen.insert(h, g)) {
      out.push_back(with_ends(record, h, g));
    }
  };
  for (const Record& record : records) {
    const auto [a, b] = ends(record);
    TESSIVAR_CHECK(a < map.vertex_map.size() && b < map.vertex_map.size(),
                   "an edge names a vertex the remeshed mesh does not have");
    const std::uint32_t h = map.vertex_map[a], g = map.vertex_map[b];
    if (h == kNoIndex || g == kNoIndex) continue;
    TESSIVAR_CHECK(h < map.mirror.size() && g < map.mirror.size(),
                   "a kept vertex has no mirror image");
    add(record, h, g);
    add(record, map.mirror[h], map.mirror[g]);
  }
  return out;
}

// The two vertices of a CurveEdge or a Crease.
template <class Record>
VertexPair ends_of(const Record& record) {
  return {record.a, record.b};
}

// The mean axis coordinate of a face's corners. REQUIRES: the face has corners.
double mean_axis_coordinate(const PolyMesh& mesh, const Face& face, Axis axis) {
  double sum = 0.0;
  for (const std::uint32_t v : face) sum += axis_coordinate(mesh.positions[v], axis);
  return sum / static_cast<double>(face.size());
}

// keep_positive_half, with the faces marked in `folded` (empty: none) dropped whatever their
// side.
KeptHalf keep_half(const PolyMesh& mesh, Axis axis, std::span<const std::uint8_t> folded) {
  check_corners(mesh);
  const std::size_t n = mesh.vertex_count();
  std::vector<std::uint8_t> keep(mesh.face_count(), 0);
  std::vector<std::uint8_t> used_kept(n, 0), used_dropped(n, 0);
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const Face& face = mesh.faces[f];
    keep[f] = !face.empty() && (folded.empty() || !folded[f]) &&
              mean_axis_coordinate(mesh, face, axis) >= 0.0;
    for (const std::uint32_t v : face) (keep[f] ? used_kept : used_dropped)[v] = 1;
  }

  // Where each vertex a kept face uses will lie, so that faces lying in the plane are known
  // before the vertices are numbered: numbering first would keep vertices only they used.
  auto moves = [&](std::uint32_t v) {
    return used_dropped[v] || axis_coordinate(mesh.positions[v], axis) < 0.0;
  };
  std::vector<std::uint8_t> used(n, 0);
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    if (!keep[f]) continue;
    bool in_plane = true;
    for (const std::uint32_t v : mesh.faces[f])
      in_plane = in_plane && (moves(v) || axis_coordinate(mesh.positions[v], axis) == 0.0);
    if (in_plane) {
      keep[f] = 0;
      continue;
    }
    for (const std::uint32_t v : mesh.faces[f]) used[v] = 1;
  }

  KeptHalf half;
  half.vertex_map.assign(n, kNoIndex);
  const auto kept_vertices = static_cast<std::size_t>(std::count(used.begin(), used.end(), 1));
  half.mesh.positions.reserve(kept_vertices);
  half.moved.reserve(kept_vertices);
  const auto kept_faces = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), 1));
  half.mesh.faces.reserve(kept_faces);
  half.source_faces.reserve(kept_faces);
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!used[v]) continue;
    half.vertex_map[v] = static_cast<std::uint32_t>(half.mesh.positions.size());
    Vector3 p = mesh.positions[v];
    double moved = 0.0;
    if (moves(v)) {
      double& c = axis_coordinate(p, axis);
      moved = std::abs(c);
      c = 0.0;
    }
    half.mesh.positions.push_back(p);
    half.moved.push_back(moved);
  }
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    if (!keep[f]) continue;
    Face face;
    face.reserve(mesh.faces[f].size());
    for (const std::uint32_t v : mesh.faces[f]) face.push_back(half.vertex_map[v]);
    half.mesh.faces.push_back(std::move(face));
    half.source_faces.push_back(static_cast<std::uint32_t>(f));
  }
  return half;
}

// mirror_and_weld, handing back the kept half's edge uses too.
std::pair<PolyMesh, std::vector<std::uint32_t>> weld(PolyMesh kept, Axis axis, double tolerance,
                                                     EdgeUseCounts& kept_edges) {
  check_corners(kept);
  const std::size_t n = kept.vertex_count();
  std::vector<std::uint8_t> on_border(n, 0);
  kept_edges = kept.edge_use_counts();
  for (const auto& [key, uses] : kept_edges)
    if (uses == 1) on_border[key[0]] = on_border[key[1]] = 1;

  PolyMesh whole = std::move(kept);
  whole.positions.reserve(2 * n);
  std::vector<std::uint32_t> mirror(n);
  TESSIVAR_CHECK(2 * n < kNoIndex, "a mirrored mesh has too many vertices");
  for (std::uint32_t v = 0; v < n; ++v) {
    double& c = axis_coordinate(whole.positions[v], axis);
    if (on_border[v] && std::abs(c) <= tolerance) {
      c = 0.0;
      mirror[v] = v;
      continue;
    }
    mirror[v] = static_cast<std::uint32_t>(whole.positions.size());
    whole.positions.push_back(mirrored(whole.positions[v], axis));
  }
  const std::size_t kept_faces = whole.faces.size();
  whole.faces.reserve(2 * kept_faces);
  for (std::size_t f = 0; f < kept_faces; ++f) {
    const Face& face = whole.faces[f];
    Face image(face.rbegin(), face.rend());
    for (std::uint32_t& v : image) v = mirror[v];
    whole.faces.push_back(std::move(image));
  }
  return {std::move(whole), std::move(mirror)};
}

// Marks in `folded` the remeshed faces that give way on the folds of the half (see
// mirror_remeshed_half). A fold is an edge lying in the plane, or one whose ends the faces
// that dropped away put on it, with kept faces on both sides. Returns whether a face was
// marked: none is when one face walks the edge both ways.
bool mark_folds(const PolyMesh& remeshed, Axis axis, const PolyMesh& whole,
                std::span<const std::uint32_t> mirror, const EdgeUseCounts& kept_edges,
                std::span<const std::uint32_t> source_faces, std::vector<std::uint8_t>& folded) {
  EdgeSet shared_edges;
  for (const auto& [key, uses] : kept_edges)
    if (uses > 1 && mirror[key[0]] == key[0] && mirror[key[1]] == key[1])
      shared_edges.insert(key[0], key[1]);
  if (shared_edges.empty()) return false;
  // Per shared edge, the kept faces on it in face order.
  std::map<EdgeKey, std::vector<std::uint32_t>> faces_on;
  for (std::uint32_t f = 0; f < source_faces.size(); ++f) {
    const Face& face = whole.faces[f];
    for (std::size_t i = 0; i < face.size(); ++i) {
      const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
      if (shared_edges.contains(a, b)) faces_on[edge_key(a, b)].push_back(f);
    }
  }
  if (folded.empty()) folded.assign(remeshed.face_count(), 0);
  bool marked = false;
  for (const auto& [key, faces] : faces_on) {
    std::uint32_t stays = faces.front();
    double best = mean_axis_coordinate(remeshed, remeshed.faces[source_faces[stays]], axis);
    for (const std::uint32_t f : faces) {
      const double mean = mean_axis_coordinate(remeshed, remeshed.faces[source_faces[f]], axis);
      if (mean > best) {
        best = mean;
        stays = f;
      }
    }
    for (const std::uint32_t f : faces) {
      if (f == stays) continue;
      folded[source_faces[f]] = 1;
      marked = true;
    }
  }
  return marked;
}

}  // namespace

KeptHalf keep_positive_half(const PolyMesh& mesh, Axis axis) { return keep_half(mesh, axis, {}); }

std::pair<PolyMesh, std::vector<std::uint32_t>> mirror_and_weld(PolyMesh kept, Axis axis,
                                                                double tolerance) {
  EdgeUseCounts kept_edges;
  return weld(std::move(kept), axis, tolerance, kept_edges);
}

MirrorMap mirror_remeshed_half(const PolyMesh& remeshed, Axis axis, double tolerance) {
  // Each further round drops at least one more face, so the rounds end; a remesh that follows
  // the plane needs one.
  std::vector<std::uint8_t> folded;
  KeptHalf half;
  EdgeUseCounts kept_edges;
  std::pair<PolyMesh, std::vector<std::uint32_t>> welded;
  do {
    half = keep_half(remeshed, axis, folded);
    welded = weld(std::move(half.mesh), axis, tolerance, kept_edges);
  } while (mark_folds(remeshed, axis, welded.first, welded.second, kept_edges, half.source_faces,
                      folded));
  auto& [whole, mirror] = welded;
  MirrorMap map;
  // The whole's edges are the kept ones and their images.
  map.edges.reserve(2 * kept_edges.size());
  for (const auto& [key, uses] : kept_edges) {
    map.edges.push_back(key);
    map.edges.push_back(edge_key(mirror[key[0]], mirror[key[1]]));
  }
  std::sort(map.edges.begin(), map.edges.end());
  map.edges.erase(std::unique(map.edges.begin(), map.edges.end()), map.edges.end());
  map.mesh = std::move(whole);
  map.mirror = std::move(mirror);
  map.whole_source_faces = half.source_faces;
  map.whole_source_faces.insert(map.whole_source_faces.end(), half.source_faces.begin(),
                                half.source_faces.end());
  map.vertex_map = std::move(half.vertex_map);
  map.moved = std::move(half.moved);
  return map;
}

std::vector<VertexPair> mirror_edge_list(const MirrorMap& map, std::span<const VertexPair> edges) {
  return mirror_records<VertexPair>(
      map, edges, [](const VertexPair& e) { return e; },
      [](const VertexPair&, std::uint32_t h, std::uint32_t g) {
        return VertexPair{h, g};
      });
}

std::vector<CurveEdge> mirror_tagged_edges(const MirrorMap& map,
                                           std::span<const CurveEdge> records) {
  return mirror_records<CurveEdge>(map, records, ends_of<CurveEdge>,
                                   [](const CurveEdge& r, std::uint32_t h, std::uint32_t g) {
                                     return CurveEdge{h, g, r.curve};
                                   });
}

std::vector<Crease> mirror_crease_list(const MirrorMap& map, std::span<const Crease> creases) {
  return mirror_records<Crease>(map, creases, ends_of<Crease>,
                                [](const Crease& r, std::uint32_t h, std::uint32_t g) {
                                  return Crease{h, g, r.weight};
                                });
}

}  // namespace tessivar
