/*
 * Turns a polygon mesh into weights over its vertices, so refined and limit positions follow from
 * topology alone and real positions enter only in apply_stencil. MeshEdges::build collects edges
 * and incidence lists, vertex_rule classifies a vertex from their counts, and subdivide_once and
 * limit_stencil turn that class into weights. limit_stencils works directly on quads, or takes one
 * step first and has compose_stencils fold the result back onto the input vertices. Stencils and
 * edges are numbered by position, so the order in which they are pushed must match the numbers the
 * new faces use.
 */
#include "src/subdivision.h"

#include <algorithm>

#include "src/error.h"

namespace tessivar {

Stencil WeightMap::into_stencil() && {
  // The hash map has no fixed iteration order; sorting makes the entries, and so the rounding of
  // any sum over them, repeatable. Keys are unique, so comparing vertices alone leaves no ties.
  Stencil out;
  out.reserve(weights.size());
  for (const auto& [vertex, weight] : weights) out.push_back({vertex, weight});
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.vertex < b.vertex; });
  return out;
}

MeshEdges MeshEdges::build(const Faces& faces, std::size_t vertex_count) {
  MeshEdges m;
  m.vertex_edges.resize(vertex_count);
  m.vertex_faces.resize(vertex_count);
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    const auto& face = faces[f];
    const std::size_t k = face.size();
    for (std::size_t j = 0; j < k; ++j) {
      const std::uint32_t a = face[j];
      const std::uint32_t b = face[(j + 1) % k];
      TESSIVAR_CHECK(a < vertex_count && b < vertex_count, "a face names a missing vertex");
      m.vertex_faces[a].push_back(f);
      const std::array<std::uint32_t, 2> key{std::min(a, b), std::max(a, b)};
      // The id offered is the edge count before the push, which keeps ids equal to positions in
      // edges. For faces {0,1,2} and {2,1,3}, sides 0-1, 1-2 and 2-0 get ids 0, 1 and 2; side 2-1
      // then finds id 1 again, and 1-3 becomes id 3.
      auto [it, inserted] = m.ids.try_emplace(key, static_cast<std::uint32_t>(m.edges.size()));
      if (inserted) {
        m.edges.push_back(key);
        m.edge_faces.emplace_back();
        m.vertex_edges[a].push_back(it->second);
        m.vertex_edges[b].push_back(it->second);
      }
      // Runs for repeated edges too: the length of this list is what later tells a border edge
      // from an inner one.
      m.edge_faces[it->second].push_back(f);
    }
  }
  return m;
}

VertexRule vertex_rule(const MeshEdges& edges, std::uint32_t v) {
  const auto& around = edges.vertex_edges[v];
  const std::size_t e = around.size();
  const std::size_t c = edges.vertex_faces[v].size();
  std::vector<std::uint32_t> ends;
  for (const std::uint32_t id : around) {
    // One face, or three and more, both make a border edge.
    if (edges.edge_faces[id].size() == 2) continue;
    const auto& pair = edges.edges[id];
    ends.push_back(pair[0] == v ? pair[1] : pair[0]);
  }
  if (ends.empty()) {
    // An inner grid vertex has four corners and four edges, hence Smooth; with no faces it keeps
    // the default Corner.
    return c > 0 && c == e ? VertexRule{VertexRule::Kind::Smooth, {}} : VertexRule{};
  }
  // A vertex on a straight grid border has two corners and three edges. A vertex of a lone quad
  // has one corner and two edges, so it takes the border rule as well, not Corner.
  if (ends.size() == 2 && e == c + 1) return {VertexRule::Kind::Border, {ends[0], ends[1]}};
  return {};
}

namespace {

const std::vector<std::uint32_t>& face_of(const Faces& faces, std::uint32_t f) {
  TESSIVAR_CHECK(f < faces.size(), "a face number is out of range");
  return faces[f];
}

}  // namespace

SubdivisionStep subdivide_once(const Faces& faces, std::size_t vertex_count) {
  const MeshEdges m = MeshEdges::build(faces, vertex_count);
  const std::uint32_t vertex_base = 0;
  // Old vertices keep their numbers. A cube with 8 vertices, 6 faces and 12 edges gets face points
  // 8 to 13 and edge points 14 to 25.
  const auto face_base = static_cast<std::uint32_t>(vertex_count);
  const auto edge_base = static_cast<std::uint32_t>(vertex_count + faces.size());
  SubdivisionStep step;
  step.stencils.reserve(vertex_count + faces.size() + m.edges.size());
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    const VertexRule rule = vertex_rule(m, v);
    if (rule.kind == VertexRule::Kind::Corner) {
      step.stencils.push_back({{v, 1.0}});
      continue;
    }
    WeightMap w;
    if (rule.kind == VertexRule::Kind::Border) {
      w.add(rule.ends[0], 0.125);
      w.add(v, 0.75);
      w.add(rule.ends[1], 0.125);
    } else {
      const double n = static_cast<double>(m.vertex_edges[v].size());
      // The three groups add up to (n - 2)/n + 1/n + 1/n = 1. Among quads with n = 4, v gets 1/2
      // here and 4/64 from its faces, 9/16 in all; each edge neighbour gets 3/32 and each diagonal
      // corner 1/64.
      w.add(v, (n - 2.0) / n);
      for (const std::uint32_t id : m.vertex_edges[v]) {
        const auto& pair = m.edges[id];
        w.add(pair[0] == v ? pair[1] : pair[0], 1.0 / (n * n));
      }
      for (const std::uint32_t f : m.vertex_faces[v]) {
        const auto& face = faces[f];
        const double share = 1.0 / (static_cast<double>(face.size()) * n * n);
        for (const std::uint32_t c : face) w.add(c, share);
      }
    }
    step.stencils.push_back(std::move(w).into_stencil());
  }
  for (const auto& face : faces) {
    Stencil s;
    // Entries stay in corner order, not ascending. A face without corners still pushes an empty
    // stencil, so later numbers do not shift.
    for (const std::uint32_t c : face) s.push_back({c, 1.0 / static_cast<double>(face.size())});
    step.stencils.push_back(std::move(s));
  }
  for (std::size_t id = 0; id < m.edges.size(); ++id) {
    const auto [a, b] = m.edges[id];
    const auto& around = m.edge_faces[id];
    if (around.size() != 2) {
      step.stencils.push_back({{a, 0.5}, {b, 0.5}});
      continue;
    }
    // Between two quads, a and b each end at 0.25 + 2 × 0.0625 = 0.375 and the four other corners
    // at 0.0625.
    WeightMap w;
    w.add(a, 0.25);
    w.add(b, 0.25);
    for (const std::uint32_t f : around) {
      const auto& face = faces[f];
      for (const std::uint32_t c : face) w.add(c, 0.25 / static_cast<double>(face.size()));
    }
    step.stencils.push_back(std::move(w).into_stencil());
  }
  const auto edge_point = [&](std::uint32_t a, std::uint32_t b) {
    // The lookup cannot miss, because build entered every side of these same faces.
    return edge_base + m.ids.at({std::min(a, b), std::max(a, b)});
  };
  for (std::uint32_t f = 0; f < faces.size(); ++f) {
    const auto& face = faces[f];
    const std::size_t k = face.size();
    for (std::size_t j = 0; j < k; ++j) {
      const std::uint32_t c = face[j];
      const std::uint32_t next = face[(j + 1) % k];
      // Adding k before subtracting keeps the unsigned index from wrapping at j = 0.
      const std::uint32_t prev = face[(j + k - 1) % k];
      // Corner, edge point ahead, face point, edge point behind: this order keeps the turning
      // sense of the old face.
      step.new_faces.push_back(
          {vertex_base + c, edge_point(c, next), face_base + f, edge_point(prev, c)});
      step.parent_faces.push_back(f);
    }
  }
  return step;
}

Stencil limit_stencil(const MeshEdges& edges, const Faces& faces, std::uint32_t v) {
  const VertexRule rule = vertex_rule(edges, v);
  if (rule.kind == VertexRule::Kind::Corner) return {{v, 1.0}};
  WeightMap w;
  if (rule.kind == VertexRule::Kind::Border) {
    w.add(rule.ends[0], 1.0 / 6.0);
    w.add(v, 2.0 / 3.0);
    w.add(rule.ends[1], 1.0 / 6.0);
    return std::move(w).into_stencil();
  }
  const double n = static_cast<double>(edges.vertex_edges[v].size());
  // The weights sum to (n² + 4n + n) / (n(n + 5)) = 1; for n = 4 they are 4/9 for v, 1/9 for each
  // edge neighbour and 1/36 for each diagonal corner.
  w.add(v, n / (n + 5.0));
  for (const std::uint32_t id : edges.vertex_edges[v]) {
    const auto& pair = edges.edges[id];
    w.add(pair[0] == v ? pair[1] : pair[0], 4.0 / (n * (n + 5.0)));
  }
  for (const std::uint32_t f : edges.vertex_faces[v]) {
    const auto& face = face_of(faces, f);
    TESSIVAR_CHECK(face.size() == 4, "a limit stencil needs quads round its vertex");
    // v is found because the face comes from v's own list, which holds only if edges was built
    // from these faces; two corners on is the diagonal one.
    const auto j = static_cast<std::size_t>(std::find(face.begin(), face.end(), v) - face.begin());
    w.add(face[(j + 2) % 4], 1.0 / (n * (n + 5.0)));
  }
  return std::move(w).into_stencil();
}

std::vector<Stencil> limit_stencils(const Faces& faces, std::size_t vertex_count) {
  const bool quads =
      std::all_of(faces.begin(), faces.end(), [](const auto& f) { return f.size() == 4; });
  std::vector<Stencil> out;
  if (quads) {
    const MeshEdges m = MeshEdges::build(faces, vertex_count);
    out.reserve(vertex_count);
    for (std::uint32_t v = 0; v < vertex_count; ++v) out.push_back(limit_stencil(m, faces, v));
    return out;
  }
  const SubdivisionStep step = subdivide_once(faces, vertex_count);
  const Faces& fine = step.new_faces;
  const MeshEdges m = MeshEdges::build(fine, step.stencils.size());
  out.reserve(vertex_count);
  // One step leaves only quads, and its first vertex_count vertices are the old ones, so only
  // those rows are needed. Their stencils name fine vertices until composed with the step.
  for (std::uint32_t v = 0; v < vertex_count; ++v) out.push_back(limit_stencil(m, fine, v));
  return compose_stencils(out, step.stencils, vertex_count);
}

std::vector<Stencil> compose_stencils(std::span<const Stencil> rows, std::span<const Stencil> basis,
                                      std::size_t coarse_count) {
  // A dense sum per coarse vertex, shared by all rows. Only touched columns are read and reset, so
  // a row costs its own entries, not coarse_count; skipping a reset would leak weight into the
  // next row.
  std::vector<double> scratch(coarse_count, 0.0);
  std::vector<std::uint32_t> touched;
  std::vector<Stencil> out;
  out.reserve(rows.size());
  for (const Stencil& row : rows) {
    for (const auto& [k, w] : row) {
      TESSIVAR_CHECK(k < basis.size(), "a stencil names a missing row");
      for (const auto& [c, u] : basis[k]) {
        TESSIVAR_CHECK(c < coarse_count, "a stencil names a missing vertex");
        if (scratch[c] == 0.0) touched.push_back(c);
        scratch[c] += u * w;
      }
    }
    std::sort(touched.begin(), touched.end());
    // A column whose sum came back to exactly 0 is entered again when touched again.
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    Stencil composed;
    composed.reserve(touched.size());
    for (const std::uint32_t c : touched) {
      composed.push_back({c, scratch[c]});
      scratch[c] = 0.0;
    }
    touched.clear();
    out.push_back(std::move(composed));
  }
  return out;
}

Vector3 apply_stencil(const Stencil& stencil, std::span<const Vector3> positions) {
  Vector3 sum;
  for (const auto& [v, w] : stencil) {
    TESSIVAR_CHECK(v < positions.size(), "a stencil names a missing vertex");
    sum += positions[v] * w;
  }
  return sum;
}

}  // namespace tessivar
