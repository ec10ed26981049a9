/*
 * Combs a cross field over a triangle mesh and cuts the mesh where the combing cannot agree. The
 * steps build on each other: a spanning tree of faces fixes the turns and the first seams, pruning
 * drops loose seam branches, and slots and rotations are then read from the seams that remain.
 * Slots come from a disjoint-set forest in a plain parent vector, which find_root shortens even
 * during lookups.
 */
#include "src/parametrization/cut.h"

#include <numeric>

namespace tessivar {

// A root is its own parent, which ends the loop. On the chain 3, 2, 1, 0 a lookup of 3 links 3 to
// 1, steps to 1 and ends at 0.
std::uint32_t find_root(std::vector<std::uint32_t>& parents, std::uint32_t x) {
  while (parents[x] != x) {
    parents[x] = parents[parents[x]];
    x = parents[x];
  }
  return x;
}

// In a forest that starts as single elements, this keeps each root the lowest element of its tree.
void unite_roots(std::vector<std::uint32_t>& parents, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ra = find_root(parents, a);
  const std::uint32_t rb = find_root(parents, b);
  if (ra == rb) return;
  if (ra < rb) {
    parents[rb] = ra;
  } else {
    parents[ra] = rb;
  }
}

// Elements are visited in ascending order and a root is numbered on first sight: parents {0, 1, 0,
// 1} give the numbers 0, 1, 0, 1 and a count of 2.
TreeNumbers number_trees(std::vector<std::uint32_t>& parents) {
  const auto n = static_cast<std::uint32_t>(parents.size());
  TreeNumbers numbers{std::vector<std::uint32_t>(n), 0};
  std::vector<std::uint32_t> of_root(n, kNoIndex);
  for (std::uint32_t x = 0; x < n; ++x) {
    std::uint32_t& number = of_root[find_root(parents, x)];
    if (number == kNoIndex) number = numbers.count++;
    numbers.of[x] = number;
  }
  return numbers;
}

CutGraph CutGraph::build(const WorkSurface& surface, const Topology& topology,
                         const CrossField& field) {
  const TriMesh& mesh = surface.mesh;
  const std::size_t faces = mesh.triangle_count();
  const std::size_t corners = 3 * faces;
  const std::size_t vertices = mesh.vertex_count();
  TESSIVAR_CHECK(topology.opposite.size() == corners, "the topology is not that of the mesh");
  TESSIVAR_CHECK(field.jumps.size() == corners && field.indices.size() >= vertices,
                 "the cross field does not cover the mesh");
  const std::vector<std::uint32_t>& opposite = topology.opposite;

  CutGraph cut;
  cut.face_turns.assign(faces, 0);
  cut.seam_flags.assign(corners, 0);
  cut.corner_rotations.assign(corners, 0);

  // Combing: a breadth-first tree per component, rooted at its lowest face.
  std::vector<std::uint8_t> reached(faces, 0);
  std::vector<std::uint8_t> tree(corners, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(faces);
  for (std::uint32_t root = 0; root < faces; ++root) {
    if (reached[root]) continue;
    reached[root] = 1;
    queue.clear();
    queue.push_back(root);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t f = queue[head];
      for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
        const std::uint32_t o = opposite[c];
        if (o == kNoIndex) continue;
        const std::uint32_t g = o / 3;
        if (reached[g]) continue;
        reached[g] = 1;
        queue.push_back(g);
        tree[c] = tree[o] = 1;
        // Makes the transition formula at the end of build give zero on tree edges: with 1 turn on
        // f and a jump of 3, g gets -2, and 3 - 2 - 1 = 0.
        cut.face_turns[g] = cut.face_turns[f] - field.jumps[c];
      }
    }
  }

  std::vector<std::uint8_t> anchor(vertices, 0);
  for (std::size_t v = 0; v < vertices; ++v) anchor[v] = field.indices[v] != 0;
  std::vector<std::uint32_t> degree(vertices, 0);
  for (std::uint32_t c = 0; c < corners; ++c) {
    if (opposite[c] == kNoIndex) {
      anchor[mesh.corner_vertex(c)] = 1;
      anchor[mesh.corner_vertex(next_corner(c))] = 1;
    } else if (!tree[c]) {
      cut.seam_flags[c] = 1;
      // The opposite corner adds the other end, so a seam edge counts once at both its vertices.
      ++degree[mesh.corner_vertex(c)];
    }
  }

  // The seam corners starting at each vertex, in corner order, stored flat.
  std::vector<std::size_t> offsets(vertices + 1, 0);
  // Counts are stored one place up so that the running sum yields start offsets: 2, 0 and 1 seams
  // give 0, 2, 2, 3.
  for (std::uint32_t c = 0; c < corners; ++c)
    if (cut.seam_flags[c]) ++offsets[mesh.corner_vertex(c) + 1];
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  std::vector<std::uint32_t> listed(offsets.back());
  {
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t c = 0; c < corners; ++c)
      if (cut.seam_flags[c]) listed[fill[mesh.corner_vertex(c)]++] = c;
  }

  // Pruning: seams that end at a vertex that is neither singular nor on a border are peeled
  // back until only paths between anchors and the cycles the surface needs remain.
  std::vector<std::uint32_t> stack;
  for (std::uint32_t v = 0; v < vertices; ++v)
    if (degree[v] == 1 && !anchor[v]) stack.push_back(v);
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    // A lone seam with two loose ends puts both on the stack; the first one taken clears the edge,
    // and the second finds no flag left here.
    for (std::size_t i = offsets[v]; i < offsets[v + 1]; ++i) {
      const std::uint32_t c = listed[i];
      if (!cut.seam_flags[c]) continue;
      const std::uint32_t o = opposite[c];
      cut.seam_flags[c] = cut.seam_flags[o] = 0;
      const std::uint32_t w = mesh.corner_vertex(o);
      --degree[v];
      --degree[w];
      if (degree[w] == 1 && !anchor[w]) stack.push_back(w);
      break;
    }
  }

  // Slots: corners at one vertex joined across non-seam edges.
  std::vector<std::uint32_t> parents(corners);
  std::iota(parents.begin(), parents.end(), 0u);
  for (std::uint32_t c = 0; c < corners; ++c) {
    const std::uint32_t o = opposite[c];
    if (o == kNoIndex || cut.seam_flags[c]) continue;
    // Corner o starts where c ends, so next_corner(o) lies at c's vertex and o at that of
    // next_corner(c).
    unite_roots(parents, c, next_corner(o));
    unite_roots(parents, next_corner(c), o);
  }
  cut.corner_slots.assign(corners, kNoIndex);
  std::vector<std::uint32_t> root_slot(corners, kNoIndex);
  for (std::uint32_t c = 0; c < corners; ++c) {
    const std::uint32_t r = find_root(parents, c);
    if (root_slot[r] == kNoIndex) root_slot[r] = static_cast<std::uint32_t>(cut.slot_count++);
    cut.corner_slots[c] = root_slot[r];
  }

  for (std::uint32_t c = 0; c < corners; ++c) {
    if (!cut.seam_flags[c]) continue;
    const std::uint32_t o = opposite[c];
    const std::int64_t turns =
        std::int64_t{field.jumps[c]} + cut.face_turns[o / 3] - cut.face_turns[c / 3];
    // The remainder keeps the sign of turns, hence the second step: -3 stays -3, becomes 1 after
    // adding 4, and is stored as 1.
    cut.corner_rotations[c] = static_cast<std::uint8_t>(((turns % 4) + 4) % 4);
  }
  return cut;
}

}  // namespace tessivar
