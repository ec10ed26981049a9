// Splitting a triangle mesh into its vertex-connected pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar {
namespace {

// Union-find with path halving over vertex numbers.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t v) {
  while (parent[v] != v) {
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

}  // namespace

std::vector<MappedMesh> TriMesh::split_into_pieces() const {
  const std::size_t vertex_total = positions.size();
  for (const Triangle& tri : triangles) {
    TESSIVAR_CHECK(tri[0] < vertex_total && tri[1] < vertex_total && tri[2] < vertex_total,
                   "a triangle names a missing vertex");
  }

  std::vector<std::uint32_t> parent(vertex_total);
  for (std::size_t v = 0; v < vertex_total; ++v) parent[v] = static_cast<std::uint32_t>(v);
  for (const Triangle& tri : triangles) {
    const std::uint32_t root = find_root(parent, tri[0]);
    parent[find_root(parent, tri[1])] = root;
    parent[find_root(parent, tri[2])] = root;
  }

  // Pieces are numbered by their first triangle in input order.
  std::vector<std::uint32_t> local_number(vertex_total, kNoIndex);
  std::vector<std::uint32_t> piece_of_root(vertex_total, kNoIndex);
  std::vector<MappedMesh> pieces;
  for (const Triangle& tri : triangles) {
    std::uint32_t& piece_number = piece_of_root[find_root(parent, tri[0])];
    if (piece_number == kNoIndex) {
      piece_number = static_cast<std::uint32_t>(pieces.size());
      pieces.emplace_back();
    }
    MappedMesh& piece = pieces[piece_number];
    Triangle mapped;
    for (int k = 0; k < 3; ++k) {
      std::uint32_t& entry = local_number[tri[k]];
      if (entry == kNoIndex) {
        entry = static_cast<std::uint32_t>(piece.mesh.positions.size());
        piece.mesh.positions.push_back(positions[tri[k]]);
        piece.source_vertices.push_back(tri[k]);
      }
      mapped[k] = entry;
    }
    piece.mesh.triangles.push_back(mapped);
  }

  // Each area is a fixed sum, so it is computed once; the total order of floats keeps the
  // sort defined even for NaN sums.
  std::vector<std::int64_t> area_keys(pieces.size());
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    double area = 0.0;
    const TriMesh& mesh = pieces[p].mesh;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) area += norm(mesh.area_vector(t));
    area_keys[p] = total_order_key(area);
  }
  std::vector<std::uint32_t> rank(pieces.size());
  for (std::size_t p = 0; p < rank.size(); ++p) rank[p] = static_cast<std::uint32_t>(p);
  std::stable_sort(rank.begin(), rank.end(), [&](std::uint32_t a, std::uint32_t b) {
    return area_keys[a] > area_keys[b];
  });

  std::vector<MappedMesh> sorted;
  sorted.reserve(pieces.size());
  for (const std::uint32_t p : rank) sorted.push_back(std::move(pieces[p]));
  return sorted;
}

}  // namespace tessivar
