#include "src/mesh/poly_mesh.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <compare>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "src/error.h"

namespace tessivar {
namespace {

using Face = std::vector<std::uint32_t>;

void check_corners(const PolyMesh& mesh) {
  const std::size_t n = mesh.positions.size();
  for (const Face& face : mesh.faces)
    for (const std::uint32_t v : face)
      TESSIVAR_CHECK(v < n, "a polygon face names a missing vertex");
}

// Vertices appended by an operation must stay addressable by 32-bit corners.
std::uint32_t next_vertex_index(const std::vector<Vector3>& positions) {
  TESSIVAR_CHECK(positions.size() < kNoIndex, "a polygon mesh has too many vertices");
  return static_cast<std::uint32_t>(positions.size());
}

std::uint64_t pack(std::uint32_t first, std::uint32_t second) {
  return (std::uint64_t{first} << 32) | second;
}

// True when some vertex appears twice; `scratch` is reused to avoid an allocation per face.
bool has_repeated_vertex(const Face& face, Face& scratch) {
  scratch.assign(face.begin(), face.end());
  std::sort(scratch.begin(), scratch.end());
  return std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end();
}

// Joins odd faces that meet across one side walked in opposite directions.
class OddFacePairing {
 public:
  explicit OddFacePairing(std::vector<Face>& faces) : faces_(faces), used_(faces.size(), 0) {}

  void run() {
    build_side_table();
    std::vector<Face> joined;
    for (std::size_t f = 0; f < faces_.size(); ++f) {
      if (used_[f] || faces_[f].size() % 2 == 0) continue;
      try_join(f, joined);
    }
    std::vector<Face> rebuilt;
    rebuilt.reserve(faces_.size());
    for (std::size_t f = 0; f < faces_.size(); ++f)
      if (!used_[f]) rebuilt.push_back(std::move(faces_[f]));
    for (Face& face : joined) rebuilt.push_back(std::move(face));
    faces_ = std::move(rebuilt);
  }

 private:
  // Directed side (from, to) -> the odd face holding it; a later face overwrites an earlier.
  void build_side_table() {
    for (std::size_t f = 0; f < faces_.size(); ++f) {
      const Face& face = faces_[f];
      if (face.size() % 2 == 0) continue;
      for (std::size_t i = 0; i < face.size(); ++i)
        sides_[pack(face[i], face[(i + 1) % face.size()])] = f;
    }
  }

  // Only the first side with an unused partner decides: when that join would repeat a
  // vertex, the face stays as it is rather than trying its other sides.
  void try_join(std::size_t f, std::vector<Face>& joined) {
    const Face& face = faces_[f];
    const std::size_t u = face.size();
    for (std::size_t i = 0; i < u; ++i) {
      const std::uint32_t a = face[i];
      const std::uint32_t b = face[(i + 1) % u];
      const auto hit = sides_.find(pack(b, a));
      if (hit == sides_.end() || hit->second == f || used_[hit->second]) continue;
      const std::size_t g = hit->second;
      const Face& other = faces_[g];
      const std::size_t m = other.size();
      std::size_t j = 0;
      while (!(other[j] == b && other[(j + 1) % m] == a)) ++j;  // present by the side table
      Face merged;
      merged.reserve(u + m - 2);
      for (std::size_t k = 1; k <= u; ++k) merged.push_back(face[(i + k) % u]);
      for (std::size_t k = 2; k < m; ++k) merged.push_back(other[(j + k) % m]);
      if (has_repeated_vertex(merged, scratch_)) return;
      used_[f] = 1;
      used_[g] = 1;
      joined.push_back(std::move(merged));
      return;
    }
  }

  std::vector<Face>& faces_;
  std::vector<std::uint8_t> used_;
  std::unordered_map<std::uint64_t, std::size_t> sides_;
  Face scratch_;
};

// Cuts an even face of n >= 6 corners into (n - 2) / 2 quads fanning from the start corner
// whose diagonals are shortest in total; ties go to the lowest corner. A start with a diagonal
// for which `taken` holds is passed over; with none left the face stays whole. Returns the
// start used, or none.
template <class Taken>
std::optional<std::size_t> cut_even_face(const std::vector<Vector3>& positions, const Face& face,
                                         const Taken& taken, std::vector<Face>& out) {
  const std::size_t n = face.size();
  std::optional<std::size_t> start;
  double best = 0.0;
  for (std::size_t s = 0; s < n; ++s) {
    double cost = 0.0;
    bool usable = true;
    for (std::size_t k = 3; k <= n - 3 && usable; k += 2) {
      usable = !taken(face[s], face[(s + k) % n]);
      cost += distance(positions[face[s]], positions[face[(s + k) % n]]);
    }
    // The total order keeps NaN costs from making the choice depend on the candidate order.
    if (usable && (!start || std::strong_order(cost, best) < 0)) {
      start = s;
      best = cost;
    }
  }
  if (!start) {
    out.push_back(face);
    return std::nullopt;
  }
  const std::size_t s = *start;
  for (std::size_t k = 1; k + 2 < n; k += 2)
    out.push_back({face[s], face[(s + k) % n], face[(s + k + 1) % n], face[(s + k + 2) % n]});
  return start;
}

// Hashes and compares faces by their corners sorted ascending, kept in one flat array.
class SortedCornerKeys {
 public:
  explicit SortedCornerKeys(const std::vector<Face>& faces) : offsets_(faces.size() + 1, 0) {
    for (std::size_t f = 0; f < faces.size(); ++f) offsets_[f + 1] = offsets_[f] + faces[f].size();
    corners_.reserve(offsets_.back());
    for (const Face& face : faces) {
      const auto begin = corners_.insert(corners_.end(), face.begin(), face.end());
      std::sort(begin, corners_.end());
    }
  }

  std::string_view bytes(std::size_t f) const {
    return {reinterpret_cast<const char*>(corners_.data() + offsets_[f]),
            (offsets_[f + 1] - offsets_[f]) * sizeof(std::uint32_t)};
  }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<std::uint32_t> corners_;
};

// True when `face` walks `other`'s cycle backwards from where `other` holds face's first corner.
bool walks_backwards(const Face& face, const Face& other) {
  const std::size_t n = face.size();
  const std::size_t k =
      static_cast<std::size_t>(std::find(other.begin(), other.end(), face[0]) - other.begin());
  for (std::size_t t = 0; t < n; ++t)
    if (other[(k + n - t) % n] != face[t]) return false;
  return true;
}

template <class Flags>
void erase_flagged(std::vector<Face>& faces, const Flags& flagged) {
  std::size_t kept = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (flagged[f]) continue;
    if (kept != f) faces[kept] = std::move(faces[f]);  // a self-move would empty the face
    ++kept;
  }
  faces.resize(kept);
}

// One pass of doublet removal; returns the number of vertices it dissolved.
std::uint64_t dissolve_doublets_once(PolyMesh& mesh) {
  const std::size_t vertex_count = mesh.positions.size();
  std::vector<std::uint32_t> edge_count(vertex_count, 0);
  std::vector<std::uint8_t> off_two_sided(vertex_count, 0);  // an edge at it is not used twice
  const EdgeUseCounts counts = mesh.edge_use_counts();
  for (const auto& [key, uses] : counts) {
    for (const std::uint32_t v : key) {
      ++edge_count[v];
      if (uses != 2) off_two_sided[v] = 1;
    }
  }

  // Faces of each vertex, one entry per corner, in face order (compressed rows).
  std::vector<std::size_t> first(vertex_count + 1, 0);
  for (const Face& face : mesh.faces)
    for (const std::uint32_t v : face) ++first[v + 1];
  for (std::size_t v = 0; v < vertex_count; ++v) first[v + 1] += first[v];
  std::vector<std::size_t> occurrences(first.back());
  std::vector<std::size_t> fill(first.begin(), first.end() - 1);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    for (const std::uint32_t v : mesh.faces[f]) occurrences[fill[v]++] = f;

  std::vector<std::uint8_t> touched(mesh.faces.size(), 0);
  std::vector<std::uint8_t> emptied(mesh.faces.size(), 0);
  const auto dissolve_in = [&](std::size_t f, std::uint32_t v) {
    touched[f] = 1;
    Face& face = mesh.faces[f];
    if (face.size() == 3)
      face.clear();
    else
      std::erase(face, v);
    if (face.empty()) emptied[f] = 1;
  };

  // Two faces that are not triangles both gain the side between v's two neighbours: an edge
  // that some face already has, or that this pass has made, would be used three times or
  // more. A triangle's third side is that edge, and it goes with the triangle.
  std::unordered_set<std::uint64_t> made;
  const auto side_across = [&](const Face& face, std::uint32_t v) {
    const std::size_t n = face.size();
    const auto at = static_cast<std::size_t>(std::find(face.begin(), face.end(), v) - face.begin());
    return edge_key(face[(at + n - 1) % n], face[(at + 1) % n]);
  };

  std::uint64_t dissolved = 0;
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    if (edge_count[v] != 2 || off_two_sided[v] || first[v + 1] - first[v] != 2) continue;
    const std::size_t p = occurrences[first[v]];
    const std::size_t q = occurrences[first[v] + 1];
    if (touched[p] || touched[q]) continue;
    if (mesh.faces[p].size() == 3 && mesh.faces[q].size() == 3) continue;
    if (mesh.faces[p].size() != 3 && mesh.faces[q].size() != 3) {
      const EdgeKey side = side_across(mesh.faces[p], v);
      if (edge_use_count(counts, side) > 0 || !made.insert(pack(side[0], side[1])).second) continue;
    }
    dissolve_in(p, v);
    dissolve_in(q, v);
    ++dissolved;
  }
  if (dissolved > 0) erase_flagged(mesh.faces, emptied);
  return dissolved;
}

}  // namespace

std::uint32_t edge_use_count(const EdgeUseCounts& counts, EdgeKey key) {
  const auto it =
      std::lower_bound(counts.begin(), counts.end(), key,
                       [](const auto& entry, const EdgeKey& k) { return entry.first < k; });
  return it != counts.end() && it->first == key ? it->second : 0;
}

EdgeUseCounts PolyMesh::edge_use_counts() const {
  std::size_t sides = 0;
  for (const Face& face : faces) sides += face.size();
  // Each key as one 64-bit number, smaller vertex above: numbers sort as the keys do, and
  // equal numbers are the same key, so a parallel sort gives the same list.
  std::vector<std::uint64_t> keys;
  keys.reserve(sides);
  for (const Face& face : faces)
    for (std::size_t i = 0; i < face.size(); ++i) {
      const EdgeKey key = edge_key(face[i], face[(i + 1) % face.size()]);
      keys.push_back(std::uint64_t{key[0]} << 32 | key[1]);
    }
  tbb::parallel_sort(keys.begin(), keys.end());

  EdgeUseCounts counts;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i + 1;
    while (end < keys.size() && keys[end] == keys[i]) ++end;
    const EdgeKey key = {static_cast<std::uint32_t>(keys[i] >> 32),
                         static_cast<std::uint32_t>(keys[i])};
    counts.emplace_back(key, static_cast<std::uint32_t>(end - i));
    i = end;
  }
  return counts;
}

PolyMeshStatistics PolyMesh::statistics() const {
  PolyMeshStatistics stats;
  const EdgeUseCounts counts = edge_use_counts();
  stats.vertices = positions.size();
  stats.edges = counts.size();
  stats.faces = faces.size();

  std::vector<std::uint64_t> edge_count(positions.size(), 0);
  std::vector<std::uint8_t> on_border(positions.size(), 0);
  for (const auto& [key, uses] : counts) {
    for (const std::uint32_t v : key) {
      TESSIVAR_CHECK(v < positions.size(), "a polygon face names a missing vertex");
      ++edge_count[v];
      if (uses == 1) on_border[v] = 1;
    }
    if (uses == 1) ++stats.border_edges;
    if (uses != 1 && uses != 2) ++stats.non_manifold_edges;
  }

  for (const Face& face : faces) {
    if (face.size() == 3)
      ++stats.triangles;
    else if (face.size() == 4)
      ++stats.quads;
    else
      ++stats.other_faces;
  }

  for (std::size_t v = 0; v < positions.size(); ++v) {
    if (edge_count[v] == 0 || on_border[v]) continue;
    ++stats.valence_histogram[edge_count[v]];
    if (edge_count[v] != 4) ++stats.irregular_vertices;
  }
  return stats;
}

void PolyMesh::drop_unused_vertices() {
  std::vector<std::uint32_t> renumbered(positions.size(), kNoIndex);
  std::vector<Vector3> kept;
  for (Face& face : faces) {
    for (std::uint32_t& v : face) {
      TESSIVAR_CHECK(v < positions.size(), "a polygon face names a missing vertex");
      if (renumbered[v] == kNoIndex) {
        renumbered[v] = static_cast<std::uint32_t>(kept.size());
        kept.push_back(positions[v]);
      }
      v = renumbered[v];
    }
  }
  positions = std::move(kept);
}

TriMesh PolyMesh::triangulate() const {
  check_corners(*this);
  TriMesh out;
  out.positions = positions;
  for (const Face& face : faces)
    for (std::size_t j = 1; j + 1 < face.size(); ++j)
      out.triangles.push_back({face[0], face[j], face[j + 1]});
  return out;
}

PolyMesh PolyMesh::split_into_quads() const {
  check_corners(*this);
  PolyMesh out;
  out.positions = positions;
  std::unordered_map<std::uint64_t, std::uint32_t> midpoints;
  std::vector<std::uint32_t> side_midpoints;
  for (const Face& face : faces) {
    const std::size_t n = face.size();
    // A face without corners has no centre; appending one would add a NaN vertex.
    if (n == 0) continue;
    side_midpoints.clear();
    Vector3 centre;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t a = face[i];
      const std::uint32_t b = face[(i + 1) % n];
      const EdgeKey key = edge_key(a, b);
      const auto [it, added] = midpoints.try_emplace(pack(key[0], key[1]), 0);
      if (added) {
        it->second = next_vertex_index(out.positions);
        out.positions.push_back((positions[a] + positions[b]) * 0.5);
      }
      side_midpoints.push_back(it->second);
      centre += positions[a];
    }
    const std::uint32_t c = next_vertex_index(out.positions);
    out.positions.push_back(centre * (1.0 / static_cast<double>(n)));
    for (std::size_t j = 0; j < n; ++j)
      out.faces.push_back({face[j], side_midpoints[j], c, side_midpoints[(j + n - 1) % n]});
  }
  return out;
}

std::uint64_t PolyMesh::pair_odd_faces() {
  check_corners(*this);
  OddFacePairing(faces).run();

  // Where extraction folded the surface, an even face can wrap round faces that already join
  // two of its corners; cutting along that edge would put a third and fourth face on it.
  const auto needs_cut = [](const Face& face) { return face.size() >= 6 && face.size() % 2 == 0; };
  const bool any = std::any_of(faces.begin(), faces.end(), needs_cut);
  const EdgeUseCounts edges = any ? edge_use_counts() : EdgeUseCounts{};
  std::unordered_set<std::uint64_t> chords;
  const auto taken = [&](std::uint32_t a, std::uint32_t b) {
    const EdgeKey key = edge_key(a, b);
    return edge_use_count(edges, key) > 0 || chords.contains(pack(key[0], key[1]));
  };
  std::vector<Face> cut;
  cut.reserve(faces.size());
  for (Face& face : faces) {
    if (!needs_cut(face)) {
      cut.push_back(std::move(face));
      continue;
    }
    const auto start = cut_even_face(positions, face, taken, cut);
    if (!start) continue;
    for (std::size_t k = 3; k + 3 <= face.size(); k += 2) {
      const EdgeKey key = edge_key(face[*start], face[(*start + k) % face.size()]);
      chords.insert(pack(key[0], key[1]));
    }
  }
  faces = std::move(cut);
  return static_cast<std::uint64_t>(
      std::count_if(faces.begin(), faces.end(), [](const Face& f) { return f.size() != 4; }));
}

std::uint64_t PolyMesh::remove_duplicate_faces() {
  check_corners(*this);
  const SortedCornerKeys keys(faces);
  const auto hash = [&keys](std::size_t f) { return std::hash<std::string_view>{}(keys.bytes(f)); };
  const auto same = [&keys](std::size_t f, std::size_t g) {
    return keys.bytes(f) == keys.bytes(g);
  };
  // Holds face numbers; a face stands for its key.
  std::unordered_set<std::size_t, decltype(hash), decltype(same)> table(faces.size(), hash, same);

  std::vector<std::uint8_t> removed(faces.size(), 0);
  std::uint64_t pairs = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const auto hit = table.find(f);
    if (hit != table.end()) {
      const std::size_t h = *hit;
      if (!faces[f].empty() && walks_backwards(faces[f], faces[h])) {
        removed[f] = 1;
        removed[h] = 1;
        table.erase(hit);
        ++pairs;
        continue;
      }
      table.erase(hit);
    }
    table.insert(f);
  }
  if (pairs > 0) {
    erase_flagged(faces, removed);
    drop_unused_vertices();
  }
  return pairs;
}

std::uint64_t PolyMesh::remove_doublets() {
  check_corners(*this);
  std::uint64_t total = 0;
  while (const std::uint64_t dissolved = dissolve_doublets_once(*this)) total += dissolved;
  drop_unused_vertices();
  return total;
}

std::vector<std::vector<std::uint32_t>> quads_to_faces(
    std::span<const std::array<std::uint32_t, 4>> quads) {
  std::vector<std::vector<std::uint32_t>> faces;
  faces.reserve(quads.size());
  for (const auto& q : quads) faces.push_back({q[0], q[1], q[2], q[3]});
  return faces;
}

double face_area(const PolyMesh& mesh) {
  double area = 0.0;
  for (const auto& face : mesh.faces) {
    for (std::size_t i = 2; i < face.size(); ++i) {
      const Vector3 a = mesh.positions[face[0]];
      area += 0.5 * norm(cross(mesh.positions[face[i - 1]] - a, mesh.positions[face[i]] - a));
    }
  }
  return area;
}

}  // namespace tessivar
